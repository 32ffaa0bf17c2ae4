#include "outside/conversion/OutputFormat.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/HResult.h"

#include <cstdio>

namespace kf::conversion {

namespace {

using kf::image::ImageFormat;

constexpr DWORD kFormatBits = 0xFFFF;
// The text codes an OCR engine produces (TXT to IPDF).
constexpr DWORD kOcrTextBits = 0x0FF0;

struct ImageFormatBit {
    DWORD bit;
    ImageFormat format;
};
// One bit of the low word per picture format; a code has one of them.
constexpr ImageFormatBit kImageFormats[] = {
    {KFTRANSFER_JP2, ImageFormat::Jpeg2000},
    {KFTRANSFER_JPG & kFormatBits, ImageFormat::Jpeg},
    {KFTRANSFER_PNG, ImageFormat::Png},
    {KFTRANSFER_GIF, ImageFormat::Gif},
    {KFTRANSFER_BMP & kFormatBits, ImageFormat::Bmp},
};

} // namespace

OutputFormat outputFormatFor(DWORD transfer)
{
    const DWORD format = transfer & kFormatBits;
    // The OCR bit and the text codes come first: a searchable PDF carries PDF bits as well.
    if ((transfer & KFTRANSFER_OCR) || (format & kOcrTextBits)) return {OutputKind::OcrText, ImageFormat::Unknown};
    if (format & (KFTRANSFER_PDF & kFormatBits)) return {OutputKind::Pdf, ImageFormat::Unknown};
    if (format & (KFTRANSFER_TIFF & kFormatBits)) {
        const auto kind = (transfer & KFTRANSFER_MPAGE) ? OutputKind::TiffDocument : OutputKind::ImageFiles;
        return {kind, ImageFormat::Tiff};
    }
    for (const auto& entry : kImageFormats)
        if (format & entry.bit) return {OutputKind::ImageFiles, entry.format};
    if (format == 0) return {OutputKind::PageFile, ImageFormat::Unknown};
    char text[64];
    std::snprintf(text, sizeof text, "no output format in transfer code 0x%X", static_cast<unsigned>(transfer));
    throw kf::core::HResultError(E_INVALIDARG, text);
}

} // namespace kf::conversion
