/*
 * Runs one page through load, optional first crop, deskew, optional second crop and save, all on
 * one image whose memory the store holds. The file is written only by the last step, so an earlier
 * return or exception leaves it as it was. Exceptions end here as HRESULTs.
 */
#include "imaging/FilterBox/StraightenFile.h"

#include "imaging/FilterBox/AutoCrop.h"
#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "platform/core/Log.h"

#include <new>

namespace kf::filterbox {

HRESULT StraightenFile(const std::filesystem::path& page, bool crop) noexcept
{
    constexpr double kCropLevel = 20.0;
    try {
        // The page's memory: the crops cut it where it lies.
        PixelStore store;
        // Declared after store so that it is destroyed before the memory it may point into.
        WorkingImage image;
        PageInfo info;
        if (const HRESULT hr = LoadImage(page, image, info, &store); FAILED(hr)) return hr;
        if (info.Width < 2 || info.Height < 2) return E_INVALIDARG;
        CropBox box;
        if (crop) CropImage(image, kCropLevel, box, false, true);
        double angle = 0;
        DeskewImage(image, angle, info.XDpi, info.YDpi, false, &store);
        if (crop) CropImage(image, kCropLevel, box, false, false);
        if (!crop && angle == 0) return S_FALSE;
        info.OutputFormat = info.PixelFormat;
        // The turn enlarges the canvas (1275 by 1650 at 2.5 degrees becomes 1345 by 1704), so
        // without crop the loaded size is asked for instead.
        info.OutputWidth = crop ? static_cast<LONG>(image.width()) : info.Width;
        info.OutputHeight = crop ? static_cast<LONG>(image.height()) : info.Height;
        return SaveImage(page, image, info);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const kf::core::HResultError& e) {
        if (e.hresult() != E_OUTOFMEMORY) kf::core::logWarning("Straightening " + page.string() + ": " + e.what());
        return e.hresult();
    } catch (...) {
        return kf::core::hresultFromCurrentException("Straightening " + page.string());
    }
}

} // namespace kf::filterbox
