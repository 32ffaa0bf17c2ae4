/*
 * Lays a document record down as numbered PDF objects in a single forward pass. Bytes already
 * written are not revisited, so saveDocument works out the object numbers first, from the counts
 * of page and shared objects, and then writes the objects in exactly that order. Output counts the
 * bytes and notes an offset at every beginObject, so an object's number is its place in that list.
 * The cross-reference section is built from these offsets at the end, and the file takes its final
 * name only after the number of objects matches the plan.
 */
#include "pdf/PdfWriter.h"

#include "pdf/SrgbProfile.h"
#include "pdf/XmpPacket.h"
#include "platform/core/HResult.h"

#include <algorithm>
#include <cstdio>

namespace kf::pdf {
namespace {

using kf::core::HResultError;

// Fixed by the writing order in saveDocument: these are the first three objects begun, and page
// objects follow from 4. Moving one of those writes means changing these numbers too.
constexpr std::int32_t kInfo = 1;
constexpr std::int32_t kCatalog = 2;
constexpr std::int32_t kPageTree = 3;
// Cross-reference entries hold ten digits.
constexpr std::uint64_t kLargestOffset = 9'999'999'999ULL;

// The output of one save: counts bytes, records object offsets and gathers small texts before they go
// to the file.
class Output {
public:
    explicit Output(kf::core::CompanionFile& file) : m_file(file) {}

    void put(std::string_view text)
    {
        m_pending += text;
        m_written += text.size();
        if (m_pending.size() >= kFlushSize) flush();
    }
    // Begins the next object: its offset is the count of bytes written so far.
    std::int32_t beginObject()
    {
        if (m_written > kLargestOffset) throw HResultError(E_FAIL, "the file outgrows its cross-reference offsets");
        // Right only if nothing of the object has been put yet. Object 1 starts at 15, after a
        // 9-byte version line and a 6-byte comment line.
        m_offsets.push_back(m_written);
        return static_cast<std::int32_t>(m_offsets.size());
    }
    void copyFromStore(const kf::core::ScratchFile& store, std::uint64_t offset, std::uint64_t length)
    {
        // The copy goes straight to the file, so the gathered text has to go first, or the image
        // bytes would land before their own dictionary.
        flush();
        m_file.appendFrom(store.descriptor(), store.path(), offset, length);
        m_written += length;
    }
    void flush()
    {
        m_file.write(m_pending);
        m_pending.clear();
    }
    std::uint64_t written() const { return m_written; }
    const std::vector<std::uint64_t>& offsets() const { return m_offsets; }

private:
    static constexpr std::size_t kFlushSize = 64000;
    kf::core::CompanionFile& m_file;
    std::string m_pending;
    std::uint64_t m_written = 0;
    std::vector<std::uint64_t> m_offsets;
};

std::string objectHeader(std::int32_t number) { return decimal(number) + " 0 obj\n<<"; }

std::string reference(std::int32_t number) { return decimal(number) + " 0 R"; }

void writeInfo(Output& out, const DocumentInfo& info)
{
    const std::string date = pdfString(pdfDate(info.created));
    std::string text = objectHeader(out.beginObject()) + "/CreationDate" + date + "/ModDate" + date;
    const std::pair<const char*, const std::string*> entries[] = {
        {"Author", &info.author},   {"Title", &info.title},     {"Creator", &info.creator},
        {"Producer", &info.producer}, {"Subject", &info.subject}, {"Keywords", &info.keywords},
    };
    for (const auto& [key, value] : entries)
        if (!value->empty()) text += std::string("/") + key + pdfString(*value);
    out.put(text + ">>\r\nendobj\r\n");
}

// The dictionary has to bring its own /Length and closing ">>"; the line break put after the bytes
// is not part of that length.
void writeStream(Output& out, const std::string& dictionary, std::string_view bytes)
{
    out.put(objectHeader(out.beginObject()) + dictionary + "stream\r\n");
    out.put(bytes);
    out.put("\r\nendstream\r\nendobj\r\n");
}

} // namespace

// Each entry is exactly 20 bytes, so a reader can reach one by its number: offset 15 becomes
// "0000000015 00000 n" and CR LF. Object 0 heads the free list and is not in the vector, hence the
// added one: 7 objects give "0 8" and /Size 8.
std::string crossReference(const std::vector<std::uint64_t>& offsets, std::uint64_t xrefOffset, const std::string& fileId)
{
    char line[40];
    std::string text = "xref\r\n0 " + decimal(static_cast<std::int64_t>(offsets.size()) + 1) + " \r\n0000000000 65535 f\r\n";
    for (const std::uint64_t offset : offsets) {
        if (offset > kLargestOffset) throw HResultError(E_FAIL, "an object offset needs more than ten digits");
        std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offset));
        text += line;
    }
    text += "trailer<</Size " + decimal(static_cast<std::int64_t>(offsets.size()) + 1) + "/Root " + decimal(kCatalog) +
            " 0 R/Info " + decimal(kInfo) + " 0 R";
    text += fileId.empty() ? ">>\r\n" : "/ID[<" + fileId + "><" + fileId + ">]>>\r\n";
    text += "startxref\r\n" + decimal(static_cast<std::int64_t>(xrefOffset)) + "\r\n%%EOF\r\n";
    return text;
}

void saveDocument(const PdfDocument& doc, const std::filesystem::path& target)
{
    if (target.empty()) throw HResultError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no file name to save to");
    const bool isPdfA = doc.options.Compatibility == PDFCOMPAT_A;
    const auto& entries = doc.entries();
    // PDF/A-1 is PDF 1.4, which has no JPEG 2000; the store holds coded bytes only, so such pages cannot
    // be re-encoded here.
    if (isPdfA && std::any_of(entries.begin(), entries.end(), [](const PageEntry& e) { return e.kind == ImageKind::Jpx; }))
        throw HResultError(E_INVALIDARG, "JPEG 2000 pages cannot go into a PDF/A document");

    std::int32_t objectsOfPages = 0;
    for (const PageEntry& entry : entries) objectsOfPages += entry.objectCount;
    const auto& shared = doc.sharedObjects();
    const std::int32_t firstShared = kPageTree + 1 + objectsOfPages;
    // The last object of the file, which the catalog names long before it is written. Page entries
    // of 3, 1 and 3 objects take 4 to 10 and two shared objects 11 and 12; in PDF/A the profile is
    // then 13, the intent 14 and the metadata 2 + 7 + 2 + 4 = 15.
    const std::int32_t metadata = kCatalog + objectsOfPages + static_cast<std::int32_t>(shared.size()) + (isPdfA ? 4 : 2);

    kf::core::CompanionFile file(target);
    Output out(file);
    // Any setting other than PDFCOMPAT_15, PDF/A included, is written as 1.4. The four bytes above
    // 127 mark the file as binary for transfer programs.
    out.put(std::string("%PDF-1.") + (doc.options.Compatibility == PDFCOMPAT_15 ? "5" : "4") + "\n%\xB2\xB0\xDF\x99\n");
    writeInfo(out, doc.info());

    std::string catalog = objectHeader(out.beginObject()) + "/Type/Catalog/Pages " + reference(kCatalog + 1);
    if (isPdfA) catalog += "/OutputIntents[" + reference(metadata - 1) + "]";
    out.put(catalog + "/Metadata " + reference(metadata) + ">>\r\nendobj\r\n");

    std::string kids;
    int pageCount = 0;
    std::int32_t next = kCatalog + 2;
    std::vector<std::int32_t> firstObjects;
    for (const PageEntry& entry : entries) {
        firstObjects.push_back(next);
        // An entry of three objects opens a page with page, content and image; any other entry
        // adds only an image and is not a kid.
        if (entry.objectCount == 3) {
            kids += (pageCount++ ? " " : "") + reference(next);
        }
        next += entry.objectCount;
    }
    out.put(objectHeader(out.beginObject()) + "/Type/Pages/Count " + decimal(pageCount) + "/MediaBox[0 0 0 0]/Kids[" +
            kids + "]>>\r\nendobj\r\n");

    for (std::size_t i = 0; i < entries.size(); ++i) {
        PageEntry entry = entries[i];
        entry.firstObject = firstObjects[i];
        entry.firstShared = firstShared;
        const FilledEntry filled = fillPlaceholders(entry);
        if (entry.objectCount == 3) {
            // The filled text already carries its object header, so the returned number is not
            // needed; the call still has to come first to record the offset.
            out.beginObject();
            out.put(filled.pageText);
            out.beginObject();
            out.put(filled.contentText);
        }
        out.beginObject();
        out.put(filled.imageHead);
        out.copyFromStore(doc.store(), entry.storeOffset, entry.storeLength);
        out.put(entry.imageTail);
    }

    for (const SharedObject& object : shared) {
        std::string dictionary = object.entries;
        fillSharedReferences(dictionary, firstShared);
        if (object.stream)
            writeStream(out, dictionary + ">>", *object.stream);
        else
            out.put(objectHeader(out.beginObject()) + dictionary + ">>\r\nendobj\r\n");
    }

    if (isPdfA) {
        const std::string_view profile = srgbProfileDeflated();
        const std::int32_t profileObject = metadata - 2;
        writeStream(out, "/N 3/Alternate/DeviceRGB/Length " + decimal(static_cast<std::int64_t>(profile.size())) +
                             "/Filter/FlateDecode>>", profile);
        out.put(objectHeader(out.beginObject()) +
                "/Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier(sRGB IEC61966-2.1)" +
                "/Info(sRGB IEC61966-2.1)/DestOutputProfile " + reference(profileObject) + ">>\r\nendobj\r\n");
    }
    const std::string packet = xmpPacket(doc.info(), isPdfA);
    writeStream(out, "/Length " + decimal(static_cast<std::int64_t>(packet.size())) + "/Type/Metadata/Subtype/XML>>", packet);

    // A differing count means that references point at the wrong objects; throwing here keeps the
    // file from being committed.
    if (out.offsets().size() != static_cast<std::size_t>(metadata))
        throw HResultError(E_UNEXPECTED, "object numbers out of step");
    const std::uint64_t xrefOffset = out.written();
    out.put(crossReference(out.offsets(), xrefOffset, doc.info().fileId));
    // put holds back anything below 64,000 bytes, so without this the end of the file would be
    // missing.
    out.flush();
    file.commitNoReplace();
}

} // namespace kf::pdf
