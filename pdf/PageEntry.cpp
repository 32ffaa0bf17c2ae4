/*
 * Builds the PDF object texts of one page in two steps. buildPageEntries lays out the page, its
 * content stream and one image head per strip, with marks such as #OBJ0# where object numbers
 * belong. Once the entry's firstObject and firstShared are set, fillPlaceholders puts the numbers
 * in. The image bytes never pass through here: an entry carries only their offset and length in
 * the store, and its head stops right after the stream keyword, where the data must follow.
 */
#include "pdf/PageEntry.h"

#include "pdf/PdfText.h"
#include "platform/core/HResult.h"

#include <zlib.h>

namespace kf::pdf {
namespace {

// Each page names object 3 as its parent, so the page tree has to be written under that number.
constexpr std::int32_t kPageTree = 3;

const char* procSet(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Ccitt: return "/PDF/ImageB";
    case ImageKind::Dct: return "/PDF/ImageC";
    case ImageKind::DctGrey: return "/PDF/ImageB";
    case ImageKind::Jpx: return "";
    }
    return "";
}

std::string imageHead(ImageKind kind, std::int32_t number, int width, int height, std::uint64_t length)
{
    const std::string n = decimal(number), w = decimal(width), h = decimal(height), l = decimal(static_cast<std::int64_t>(length));
    switch (kind) {
    case ImageKind::Ccitt:
        // K -1 declares Group 4 coding. Columns and Rows repeat the image's size because the
        // decoder takes them from its parameters.
        return "#OBJ2# obj\n<</Type/XObject/Name/Im" + n + "/Filter/CCITTFaxDecode" +
               "/Subtype/Image/DecodeParms<</K -1/Columns " + w + "/Rows " + h + ">>" +
               "/ColorSpace/DeviceGray/Width " + w + "/Height " + h + "/BitsPerComponent 1/Length " + l +
               ">>stream\r\n";
    // Colour space and bit depth are left out because JPEG 2000 data carries its own.
    case ImageKind::Jpx:
        return "#OBJ2# obj\n<</Type/XObject/Name/Im" + n + "/Filter/JPXDecode" + "/Width " + w + "/Height " + h +
               "/Subtype/Image/Length " + l + ">>stream\r\n";
    case ImageKind::Dct:
    case ImageKind::DctGrey:
        return "#OBJ2# obj\n<</Type/XObject/Name/Im" + n + "/Filter/DCTDecode" +
               (kind == ImageKind::Dct ? "/ColorSpace/DeviceRGB" : "/ColorSpace/DeviceGray") + "/Width " + w +
               "/Height " + h + "/Subtype/Image/BitsPerComponent 8/Length " + l + ">>stream\r\n";
    }
    return {};
}

std::string contentObject(const std::string& content, bool deflate)
{
    if (deflate) {
        // The one-call compress at the default level; content that does not shrink into this room stays plain.
        std::string packed(content.size() + 64, '\0');
        // The size goes in as the room available and comes back as the bytes used, so the text
        // must be cut to it before /Length is taken. The room exceeds the content by 64 bytes, so
        // a short text that grows slightly is still stored deflated.
        uLongf packedSize = static_cast<uLongf>(packed.size());
        if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                     reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size())) == Z_OK) {
            packed.resize(packedSize);
            return "#OBJ1# obj\n<</Length " + decimal(static_cast<std::int64_t>(packed.size())) +
                   "/Filter/FlateDecode>>stream\r\n" + packed + "\r\nendstream\r\nendobj\r\n";
        }
    }
    return "#OBJ1# obj\n<</Length " + decimal(static_cast<std::int64_t>(content.size())) + ">>stream\r\n" + content +
           "\r\nendstream\r\nendobj\r\n";
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value)
{
    // The search goes on behind the inserted value, so a value that held the mark itself could not
    // cause an endless loop.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

} // namespace

// PDF paints in stream order, so the underlay comes first, then the images, then the overlay on
// top.
std::string pageContent(const PageLayout& layout)
{
    const double w = layout.widthPoints, h = layout.heightPoints;
    const std::string& under = layout.underlay.content;
    const std::string& over = layout.underlay.overlay;
    if (layout.images.size() == 1)
        return (under.empty() ? "" : under + "\n") + "q\n" + fixed(w, 2) + " 0 0 " + fixed(h, 2) + " 0 0 cm\n/Im" +
               decimal(layout.firstImageNumber) + " Do\nQ" + (over.empty() ? "" : "\n" + over);
    std::string content = under.empty() ? "" : under + "\n";
    double covered = 0;
    for (std::size_t j = 0; j < layout.images.size(); ++j) {
        // PDF measures from the bottom edge, so strips are placed from the top down by subtracting
        // the height covered so far. On a page 792 points and 2200 pixels high, strips of 550 rows
        // are 198 points each, and the first two lie at 594 and 396.
        const double height = layout.images[j].rows * h / layout.pixelHeight;
        covered += height;
        const double bottom = h - covered;
        if (j > 0) content += "\r\n";
        // The q and Q pair restores the coordinates, so one strip's shift and scale do not carry
        // over to the next.
        content += "q\n1 0 0 1 0 " + fixed(bottom, 3) + " cm\n" + fixed(w, 3) + " 0 0 " + fixed(height, 3) +
                   " 0 0 cm\n/Im" + decimal(layout.firstImageNumber + static_cast<std::int32_t>(j)) + " Do\nQ";
    }
    return over.empty() ? content : content + "\n" + over;
}

std::vector<PageEntry> buildPageEntries(const PageLayout& layout)
{
    const std::size_t count = layout.images.size();
    // Must stay ahead of the rest, since entries.front() below needs at least one entry.
    if (count == 0) throw kf::core::HResultError(E_INVALIDARG, "a page without images");
    if (count > 1 && layout.kind != ImageKind::Ccitt)
        throw kf::core::HResultError(E_INVALIDARG, "only CCITT pages come in strips");
    const std::string w = fixed(layout.widthPoints, 2), h = fixed(layout.heightPoints, 2);
    std::vector<PageEntry> entries(count);
    for (std::size_t j = 0; j < count; ++j) {
        PageEntry& entry = entries[j];
        const StripInfo& image = layout.images[j];
        entry.kind = layout.kind;
        entry.storeOffset = image.offset;
        entry.storeLength = image.length;
        // The first entry also owns the page and content objects, so a page of three strips takes
        // 3 + 1 + 1 = 5 objects.
        entry.objectCount = j == 0 ? 3 : 1;
        entry.imagesOnPage = static_cast<std::int32_t>(count);
        entry.imageNumber = layout.firstImageNumber + static_cast<std::int32_t>(j);
        // A single image takes its height from the page; only strips use their own row count.
        entry.imageHead = imageHead(layout.kind, entry.imageNumber, layout.pixelWidth,
                                    count == 1 ? layout.pixelHeight : image.rows, image.length);
    }
    PageEntry& first = entries.front();
    const std::string& fonts = layout.underlay.fonts;
    // Only the first image is named here; #OBJ3# later expands to the references of all strips,
    // and the R behind it closes the last one.
    first.pageText = "#OBJ0# obj\n<</Parent #PRNT# R/Type/Page/MediaBox[0 0 " + w + " " + h +
                     "]/Rotate 0/CropBox[0 0 " + w + " " + h + "]/Resources<<" +
                     (fonts.empty() ? "" : "/Font<<" + fonts + ">>") + "/XObject<</Im" +
                     decimal(layout.firstImageNumber) + " #OBJ3# R" + layout.underlay.images + ">>/ProcSet[" + procSet(layout.kind) +
                     (fonts.empty() ? "" : "/Text") + "]>>/Contents[#OBJ1# R]>>\r\nendobj\r\n";
    first.contentText = contentObject(pageContent(layout), layout.deflateContent);
    return entries;
}

FilledEntry fillPlaceholders(const PageEntry& entry)
{
    const std::int32_t first = entry.firstObject;
    // In a three-object entry the image comes after page and content; a later strip's entry is the
    // image alone.
    const std::int32_t image = entry.objectCount == 3 ? first + 2 : first;
    std::string references = decimal(first + 2) + " 0";
    // With first object 10 and images 1 to 3 this gives "12 0 R /Im2 13 0 R /Im3 14 0". It holds
    // only if the later strips' entries are numbered directly after the first entry's three
    // objects.
    for (std::int32_t j = 1; j < entry.imagesOnPage; ++j)
        references += " R /Im" + decimal(entry.imageNumber + j) + " " + decimal(first + 2 + j) + " 0";
    // Works on copies, so the entry keeps its marks and can be filled again with other numbers.
    FilledEntry filled{entry.pageText, entry.contentText, entry.imageHead};
    for (std::string* text : {&filled.pageText, &filled.contentText, &filled.imageHead}) {
        replaceAll(*text, "#OBJ0#", decimal(first) + " 0");
        replaceAll(*text, "#OBJ1#", decimal(first + 1) + " 0");
        replaceAll(*text, "#OBJ2#", decimal(image) + " 0");
        replaceAll(*text, "#OBJ3#", references);
        replaceAll(*text, "#PRNT#", decimal(kPageTree) + " 0");
    }
    // Only the page's resources name shared objects; the content stream may hold compressed bytes.
    fillSharedReferences(filled.pageText, entry.firstShared);
    return filled;
}

void fillSharedReferences(std::string& text, std::int32_t firstShared)
{
    constexpr std::string_view kMark = "#SHR";
    // With firstShared 20, "#SHR2#" becomes "22 0". The bound on n in the digit loop keeps it from
    // overflowing; a longer run of digits then lacks its closing # and throws.
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
        std::size_t end = at + kMark.size();
        std::int32_t n = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && n < 100000) n = n * 10 + (text[end++] - '0');
        if (end == at + kMark.size() || end >= text.size() || text[end] != '#')
            throw kf::core::HResultError(E_INVALIDARG, "a shared object placeholder without its number");
        const std::string number = decimal(firstShared + n) + " 0";
        text.replace(at, end + 1 - at, number);
        at += number.size();
    }
}

} // namespace kf::pdf
