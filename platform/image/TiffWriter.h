#pragma once
// A multi-page TIFF document written page by page. Pages are added to a companion file beside the
// target; commit() renames it over the target, so the document appears only complete. Each page is
// written once, when it is added: earlier pages are never decoded or coded again.
#include "platform/image/Bitmap.h"
#include "platform/image/Tiff.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace kf::image {

class TiffWriter {
public:
    enum class Mode {
        Replace,   // a new document; any file at the target is replaced on commit
        Append,    // adds pages after those of the existing document (its bytes are copied unchanged);
                   // a target that does not exist starts a new document
    };

    // Throws HResultError: the file system's error, or ERROR_INVALID_DATA when the document to append
    // to is not a readable TIFF.
    explicit TiffWriter(const std::filesystem::path& target, Mode mode = Mode::Replace);
    // Without commit() the companion file is removed and the target stays as it was.
    ~TiffWriter();
    TiffWriter(TiffWriter&&) noexcept;
    TiffWriter& operator=(TiffWriter&&) noexcept;

    // Codes bitmap as the next page. 1-bit pages are bitonal (white-is-zero or black-is-zero after the
    // palette); an 8-bit grey ramp is grey, other palettes stay palettes; 24 and 32 bits are RGB.
    // Resolution in dots per inch. Throws HResultError: E_INVALIDARG for Group 4 with a bitmap of more
    // than 1 bit, the system's error when writing fails.
    void addPage(const Bitmap& bitmap, const TiffOptions& options = {});
    // Adds a page from CCITT Group 4 data that is already coded (from a device), as it is: one strip,
    // white-is-zero, MSB first. The data is not checked.
    void addGroup4Page(std::span<const std::uint8_t> data, int width, int height, double dpiX, double dpiY);
    // Adds every page of another TIFF file. Uncompressed, LZW, Deflate, PackBits and CCITT pages are
    // copied with their coded strips unchanged; others are decoded and coded again (JPEG as JPEG,
    // the rest as LZW). Throws HResultError like readTiff.
    void addPagesOf(const std::filesystem::path& tiffFile);

    // Pages in the document so far, those of an appended document included.
    int pageCount() const;
    // Completes the document and renames it over the target. Throws HResultError; the target then
    // stays as it was. No page can be added afterwards.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::image
