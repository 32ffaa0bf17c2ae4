#pragma once
// The document record: metadata, options and the pages added so far, whose encoded images wait in the
// image store (a "~PD" file in the private temp folder, made on first use and removed with the record).
#include "interfaces/IPageBinderConverter.h"
#include "pdf/PageEntry.h"
#include "pdf/PdfEnvironment.h"
#include "pdf/PdfText.h"
#include "platform/core/Files.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::pdf {

struct DocumentInfo {
    std::string creator = "MVQ PDF generator - Creator";
    std::string author;   // the user's name by default
    std::string producer = "MVQ PDF generator - Producer";
    std::string title = "MVQ Generated Doc - Title";
    std::string subject = "MVQ Generated Doc - Subject";
    std::string keywords;
    DocumentTime created;       // the moment the record was made, with the zone's offset then
    std::string fileId;         // 32 lower-case hex digits; empty when no GUID could be made
    std::string documentId;     // "uuid:" form of the same GUID
    std::string instanceId;     // "uuid:" form of a second GUID
};

// An object written once for the whole document, after the pages (a font and its parts, which several
// pages name): its dictionary's entries without "<<" and ">>", and for a stream its bytes as written.
// Entries name other shared objects as "#SHRn# R".
struct SharedObject {
    std::string entries;
    std::optional<std::string> stream;
};

// One image of a page, already encoded, with its row count when the page comes in strips.
struct EncodedImage {
    std::string_view bytes;
    std::int32_t rows = 0;
};

class PdfDocument {
public:
    explicit PdfDocument(const PdfEnvironment& environment = PdfEnvironment::system());

    DocumentInfo& info() { return m_info; }
    const DocumentInfo& info() const { return m_info; }
    _PDFOPTIONS options{PDFCOMPAT_15, PDFSTANDARD, PDFUSEDEFLATE, PDFQUALITY_LOW};

    // Makes the image store if it is not there yet. Throws HResultError; a failure leaves no store, so the
    // next call tries again.
    void ensureStore();
    bool hasStore() const { return m_store != nullptr; }
    const kf::core::ScratchFile& store() const { return *m_store; }

    // Adds a page of encoded images (several only for a CCITT page in strips, from the top): the bytes go
    // to the image store and the page's entries are recorded with the options in force now. Throws
    // HResultError; the document then keeps its pages and image counter as they were.
    void addEncodedPage(ImageKind kind, double widthPoints, double heightPoints, int pixelWidth, int pixelHeight,
                        const std::vector<EncodedImage>& images, const PageUnderlay& underlay = {});

    // Appends bytes to the image store, made if need be, and answers the offset at which they begin: a
    // page's image may go in this way, in parts as it is coded, before addStoredPage names it. Bytes that no
    // page names stay in the store unused. Throws HResultError.
    std::uint64_t appendToStore(std::string_view bytes);
    // Adds a page as addEncodedPage does, whose images lie in the image store already. Throws HResultError:
    // E_INVALIDARG for an image outside the store, as addEncodedPage otherwise.
    void addStoredPage(ImageKind kind, double widthPoints, double heightPoints, int pixelWidth, int pixelHeight,
                       std::vector<StripInfo> images, const PageUnderlay& underlay = {});

    // Adds a shared object and answers its n for "#SHRn#". A stream's bytes are Flate-compressed here (kept
    // plain when that fails) and its /Length and /Filter entries added; a stream that is coded already
    // (isCoded: its entries name its filter) is kept as it is and gets its /Length only.
    std::int32_t addSharedObject(std::string entries, std::optional<std::string_view> stream = std::nullopt,
                                 bool isCoded = false);
    const std::vector<SharedObject>& sharedObjects() const { return m_shared; }

    const std::vector<PageEntry>& entries() const { return m_entries; }
    // The number of image objects made so far; the next image is named "Im" and this number.
    std::int32_t imageCounter() const { return m_imageCounter; }

private:
    DocumentInfo m_info;
    std::unique_ptr<kf::core::ScratchFile> m_store;
    std::vector<PageEntry> m_entries;
    std::vector<SharedObject> m_shared;
    std::int32_t m_imageCounter = 0;
};

} // namespace kf::pdf
