/*
 * Gathers a document's pages: encoded image bytes go to a scratch store, while the page texts wait
 * in memory as entries with placeholders. addEncodedPage appends its images and hands their places
 * to addStoredPage, which a caller that codes in parts calls itself after appendToStore. The entry
 * list and the image counter change only at the end of addStoredPage, after the steps that can
 * throw, so a failed page leaves nothing but unnamed bytes in the store.
 */
#include "pdf/PdfDocument.h"

#include "platform/core/HResult.h"

#include <cstdio>

#include <zlib.h>

namespace kf::pdf {
namespace {

std::string hexId(const GUID& g, bool uuidForm)
{
    // The "uuid:" form is the longer: 5 + 32 digits + 4 hyphens + the closing null make 42 bytes.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer,
                  uuidForm ? "uuid:%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
                           : "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return buffer;
}

} // namespace

PdfDocument::PdfDocument(const PdfEnvironment& environment)
{
    m_info.author = environment.userName();
    // A name that is not valid UTF-8 or holds control characters is dropped whole, not repaired.
    if (!isWritableText(m_info.author)) m_info.author.clear();
    m_info.created.secondsSinceEpoch = environment.now();
    // The offset depends on the moment it is asked for, so the time must be set first.
    m_info.created.utcOffsetSeconds = environment.utcOffset(m_info.created.secondsSinceEpoch);
    if (const auto document = environment.newGuid()) {
        m_info.fileId = hexId(*document, false);
        m_info.documentId = hexId(*document, true);
    }
    if (const auto instance = environment.newGuid()) m_info.instanceId = hexId(*instance, true);
}

void PdfDocument::ensureStore()
{
    if (!m_store) m_store = std::make_unique<kf::core::ScratchFile>("~PD", ".tmp");
}

void PdfDocument::addEncodedPage(ImageKind kind, double widthPoints, double heightPoints, int pixelWidth,
                                 int pixelHeight, const std::vector<EncodedImage>& images, const PageUnderlay& underlay)
{
    ensureStore();
    if (images.size() > 1 && kind != ImageKind::Ccitt)
        throw kf::core::HResultError(E_INVALIDARG, "only CCITT pages come in strips");
    // Bytes of a page that fails later stay in the store unreferenced; the store only grows.
    std::vector<StripInfo> stored;
    for (const EncodedImage& image : images) stored.push_back({image.bytes.size(), m_store->append(image.bytes), image.rows});
    addStoredPage(kind, widthPoints, heightPoints, pixelWidth, pixelHeight, std::move(stored), underlay);
}

std::uint64_t PdfDocument::appendToStore(std::string_view bytes)
{
    ensureStore();
    return m_store->append(bytes);
}

void PdfDocument::addStoredPage(ImageKind kind, double widthPoints, double heightPoints, int pixelWidth, int pixelHeight,
                                std::vector<StripInfo> images, const PageUnderlay& underlay)
{
    ensureStore();
    if (images.size() > 1 && kind != ImageKind::Ccitt)
        throw kf::core::HResultError(E_INVALIDARG, "only CCITT pages come in strips");
    PageLayout layout;
    layout.kind = kind;
    layout.widthPoints = widthPoints;
    layout.heightPoints = heightPoints;
    layout.pixelWidth = pixelWidth;
    layout.pixelHeight = pixelHeight;
    layout.firstImageNumber = m_imageCounter;
    layout.deflateContent = options.ObjectGeneration == PDFUSEDEFLATE;
    layout.underlay = underlay;
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. In a store of 100 bytes, offset 90 takes a length of 10 but not 11.
    for (const StripInfo& image : images)
        if (image.offset > m_store->size() || image.length > m_store->size() - image.offset)
            throw kf::core::HResultError(E_INVALIDARG, "a page image outside the image store");
    layout.images = std::move(images);
    const auto imageCount = static_cast<std::int32_t>(layout.images.size());
    std::vector<PageEntry> entries = buildPageEntries(layout);
    // With the room reserved, the moves below cannot throw halfway, so a page's entries go in
    // together or not at all.
    m_entries.reserve(m_entries.size() + entries.size());
    for (PageEntry& entry : entries) m_entries.push_back(std::move(entry));
    // Strips count one by one: a page of 3 strips added at counter 5 leaves it at 8.
    m_imageCounter += imageCount;
}

std::int32_t PdfDocument::addSharedObject(std::string entries, std::optional<std::string_view> stream, bool isCoded)
{
    SharedObject object{std::move(entries), std::nullopt};
    if (stream && isCoded) {
        object.stream = std::string(*stream);
        object.entries += "/Length " + decimal(static_cast<std::int64_t>(object.stream->size()));
    } else if (stream) {
        std::string packed(compressBound(static_cast<uLong>(stream->size())), '\0');
        // In: the room in packed, which compressBound makes enough for the worst case. Out: the
        // bytes really written, to which packed is then cut.
        uLongf packedSize = static_cast<uLongf>(packed.size());
        const bool isPacked = compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                                       reinterpret_cast<const Bytef*>(stream->data()), static_cast<uLong>(stream->size())) == Z_OK;
        if (isPacked) packed.resize(packedSize);
        object.stream = isPacked ? std::move(packed) : std::string(*stream);
        // The length is taken after the stream is set, so it counts the bytes as written, packed
        // or plain.
        object.entries += "/Length " + decimal(static_cast<std::int64_t>(object.stream->size())) + (isPacked ? "/Filter/FlateDecode" : "");
    }
    m_shared.push_back(std::move(object));
    return static_cast<std::int32_t>(m_shared.size() - 1);
}

} // namespace kf::pdf
