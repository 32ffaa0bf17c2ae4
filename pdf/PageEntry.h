#pragma once
// The hand-off from page intake to the writer: one record per image object, carrying the page's object
// texts with placeholders that the writer fills with object numbers when it saves the document.
//
// Placeholders: "#OBJ0#" the entry's page object, "#OBJ1#" its content stream, "#OBJ2#" its image object,
// "#OBJ3#" the image references of the page's resource dictionary, "#PRNT#" the page tree, "#SHRn#" the
// document's n-th shared object (from 0).
#include <cstdint>
#include <string>
#include <vector>

namespace kf::pdf {

enum class ImageKind {
    Ccitt, // CCITT group 4 (CCITTFaxDecode, K -1), 1 bit grey; may come in strips
    Jpx,   // a JP2 file (JPXDecode): PDF 1.5 only
    Dct,   // a JPEG file (DCTDecode), written as DeviceRGB
    DctGrey, // a one-channel JPEG file (DCTDecode), written as DeviceGray
};

struct PageEntry {
    std::uint64_t storeOffset = 0;  // position of the encoded image in the image store
    std::uint64_t storeLength = 0;  // its length in bytes
    std::int32_t firstObject = 0;   // set by the writer
    std::int32_t firstShared = 0;   // the object number of the document's first shared object; set by the writer
    std::int32_t objectCount = 3;   // 3 for the first image of a page, 1 for every further strip
    std::int32_t imagesOnPage = 1;  // 1, or the page's number of strips
    std::int32_t imageNumber = 0;   // the image's resource name is "Im" and this number
    std::string pageText;           // page object (first entry of a page only)
    std::string contentText;        // content stream object (first entry of a page only)
    std::string imageHead;          // image object up to and with "stream\r\n"
    std::string imageTail = "\r\nendstream\r\nendobj\r\n";
    ImageKind kind = ImageKind::Dct;
};

// One encoded image of a page: its place in the image store and, for a strip, its row count.
struct StripInfo {
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::int32_t rows = 0;
};

// What a page draws besides its image: content operators under it (a text layer, say) and over it (the
// text mask of a mixed raster page), and the entries of the page's font and image resources they name,
// which refer to shared objects of the document as "#SHRn# R".
struct PageUnderlay {
    std::string content;
    std::string fonts;
    std::string overlay;
    std::string images;   // XObject entries besides the page's own image
};

// What the page texts are made of.
struct PageLayout {
    ImageKind kind = ImageKind::Dct;
    double widthPoints = 0;
    double heightPoints = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    // One element for a page of one image (its rows are not used), several for a CCITT page in strips,
    // stacked from the top.
    std::vector<StripInfo> images;
    std::int32_t firstImageNumber = 0;  // the document's image counter when the page is added
    bool deflateContent = true;         // the content stream is Flate-compressed (plain when that fails)
    PageUnderlay underlay;              // nothing when empty
};

// The entries of one page. Throws HResultError(E_INVALIDARG) for a page without images, or in strips
// when it is not CCITT.
std::vector<PageEntry> buildPageEntries(const PageLayout& layout);
// The page's content stream before compression.
std::string pageContent(const PageLayout& layout);
// The texts of entry with its placeholders replaced; entry.firstObject must be set. Page tree is object 3.
struct FilledEntry {
    std::string pageText, contentText, imageHead;
};
FilledEntry fillPlaceholders(const PageEntry& entry);
// Replaces every "#SHRn#" of text by the reference number of shared object n, the first being firstShared.
// Throws HResultError(E_INVALIDARG) for a placeholder without its number or closing '#'.
void fillSharedReferences(std::string& text, std::int32_t firstShared);

} // namespace kf::pdf
