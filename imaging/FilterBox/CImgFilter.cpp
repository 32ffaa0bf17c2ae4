#include "imaging/FilterBox/CImgFilter.h"

#include "imaging/FilterBox/AutoCrop.h"
#include "imaging/FilterBox/CImgLibrary.h"
#include "imaging/FilterBox/DeskewImage.h"
#include "imaging/FilterBox/PageBitmap.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>

namespace kf::filterbox {
namespace {

constexpr double kCropLevel = 20.0;

// Mirrors box left to right in an image width pixels wide and pulls it inside the image: while its right
// end reaches the image's width, even steps move it left (while it can move) and odd steps narrow it;
// then the same for its bottom end against height, the step count going on.
void mirrorAndFit(CropBox& box, LONG width, LONG height)
{
    box.X = width - box.Width - box.X;
    int step = 0;
    while (box.X + box.Width >= width) {
        if (step % 2 == 0) {
            if (box.X > 0) --box.X;
        } else {
            --box.Width;
        }
        ++step;
    }
    while (box.Y + box.Height >= height) {
        if (step % 2 == 0) {
            if (box.Y > 0) --box.Y;
        } else {
            --box.Height;
        }
        ++step;
    }
}

} // namespace

std::filesystem::path straightenedPath(const std::filesystem::path& page)
{
    std::string name = page.filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return page.parent_path() / (name + "DSKW.BMP");
}

bool isBackPageName(const std::filesystem::path& page)
{
    const std::string name = kf::core::toLower(page.filename().string());
    const auto at = name.find("b.bmp", 1);
    return at != std::string::npos;
}

void CImgFilter::setNextKey(LONG key)
{
    std::lock_guard lock(m_mutex);
    m_nextKey = std::clamp(key, kFirstKey, kLastKey);
}

HRESULT CImgFilter::UpdateScanParams(_KFSCANINFO* pScanInfo)
{
    if (!pScanInfo) return E_POINTER;
    _KFSCANINFO& info = *pScanInfo;
    {
        std::lock_guard lock(m_mutex);
        const LONG key = m_nextKey;
        m_nextKey = key == kLastKey ? kFirstKey : key + 1;
        info.Compression = key;
        m_scanRecords[key] = info;
    }
    if (info.DataType == KFSCANMODE_BITONAL) info.DataType = KFSCANMODE_GREY;
    // 64-bit products: a bed limit of a large resolution and bed must not wrap.
    const auto bedLimit = [](LONG32 resolution, LONG32 thousandths) {
        return static_cast<LONG32>(std::clamp<long long>(static_cast<long long>(resolution) * thousandths / 1000,
                                                         INT32_MIN, INT32_MAX));
    };
    const LONG32 d = info.Xresolution / 2;
    info.Window.xPos = std::max(info.Window.xPos - d, 0);
    info.Window.xExtent = std::min(info.Window.xExtent + d, bedLimit(info.Xresolution, info.ADFBedWidth));
    info.Window.yExtent = std::min(info.Window.yExtent + info.Yresolution / 2, bedLimit(info.Yresolution, info.ADFBedHeight));
    info.WidthPixels = info.Window.xExtent - info.Window.xPos;
    info.Lines = info.Window.yExtent - info.Window.yPos;
    return S_OK;
}

HRESULT CImgFilter::Straighten(const BSTR& Filename, LONG mode)
{
    try {
        // A store of pixel memory that no other page uses now, given back for the next page.
        std::unique_ptr<PixelStore> store;
        {
            std::lock_guard lock(m_mutex);
            if (!m_idleStores.empty()) {
                store = std::move(m_idleStores.back());
                m_idleStores.pop_back();
            }
        }
        if (!store) store = std::make_unique<PixelStore>();
        const HRESULT hr = straighten(std::filesystem::path(Filename), mode, *store);
        std::lock_guard lock(m_mutex);
        m_idleStores.push_back(std::move(store));
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const kf::core::HResultError& e) {
        if (e.hresult() != E_OUTOFMEMORY) kf::core::logWarning("Straighten " + Filename + ": " + e.what());
        return e.hresult();
    } catch (...) {
        return kf::core::hresultFromCurrentException("Straighten " + Filename);
    }
}

HRESULT CImgFilter::straighten(const std::filesystem::path& page, LONG mode, PixelStore& store)
{
    // A colour page is worked on in its blue alone; its red and green are made for the part kept, from
    // the page itself, which stays as scanned until the result replaces it.
    WorkingImage image;
    PageInfo info;
    PageColours colours;
    if (const HRESULT hr = LoadMeasuredImage(page, image, info, colours, &store); FAILED(hr)) return hr;
    if (info.Width < 2 || info.Height < 2) {
        kf::core::logWarning("Straighten " + page.string() + ": a page under 2 pixels is not straightened");
        return E_INVALIDARG;
    }

    std::optional<CropMemoryEntry> front;
    std::optional<_KFSCANINFO> record;
    {
        std::lock_guard lock(m_mutex);
        if (isBackPageName(page))
            if (const auto it = m_cropMemory.find(mode); it != m_cropMemory.end()) front = it->second;
        if (const auto it = m_scanRecords.find(mode); it != m_scanRecords.end()) record = it->second;
    }
    const bool isBack = front.has_value();
    CropMemoryEntry entry = front.value_or(CropMemoryEntry{});

    if (isBack) mirrorAndFit(entry.FirstBox, info.Width, static_cast<LONG>(image.height()));
    CropImage(image, kCropLevel, entry.FirstBox, isBack, true);
    const CropBox firstBox = entry.FirstBox;
    double angle = entry.Angle;
    DeskewImage(image, angle, info.XDpi, info.YDpi, isBack, &store);
    // A back page is turned by its front's angle negated; a front page by the angle found, 0 when none.
    const double turn = isBack ? -entry.Angle : angle;
    entry.Angle = angle;
    if (isBack) mirrorAndFit(entry.SecondBox, static_cast<LONG>(image.width()), static_cast<LONG>(image.height()));
    CropImage(image, kCropLevel, entry.SecondBox, isBack, false);
    {
        std::lock_guard lock(m_mutex);
        m_cropMemory[mode] = entry;
    }

    if (record) {
        switch (record->DataType) {
        case KFSCANMODE_BITONAL: info.OutputFormat = PixelFormat1bppIndexed; break;
        case KFSCANMODE_GREY: info.OutputFormat = PixelFormat8bppIndexed; break;
        case KFSCANMODE_COLOR: info.OutputFormat = PixelFormat24bppRGB; break;
        default: info.OutputFormat = info.PixelFormat; break;  // the page's own format
        }
        if (record->AutoBack == 2) {
            info.OutputWidth = static_cast<LONG>(image.width());
            info.OutputHeight = static_cast<LONG>(image.height());
        } else {
            info.OutputWidth = record->Window.xExtent - record->Window.xPos;
            info.OutputHeight = record->Window.yExtent - record->Window.yPos;
        }
    } else {
        // Without the job's record: a 1-bit page of the loaded size, less the bottom two thousandths of
        // the working image's rows.
        info.OutputFormat = PixelFormat1bppIndexed;
        const int lastRow = std::max(0, static_cast<int>(std::trunc(0.998 * image.height() - 1.0)));
        runImageStep("SaveImage", page, [&] { cropImage(image, 0, 0, image.width() - 1, lastRow); });
        info.OutputWidth = info.Width;
        info.OutputHeight = info.Height;
    }

    WorkingImage redAndGreen;
    if (colours.isColour()) {
        const CanvasPart second = cropRegion(entry.SecondBox);
        redAndGreen = colours.redAndGreen(firstBox, turn, {second.left, second.top, image.width(), image.height()}, store, image);
    }
    colours.release();

    // SaveImage writes a companion file and renames it over its target: with a key above 3 the page is
    // replaced by that one rename, else the result appears beside it. On failure nothing changes.
    const std::filesystem::path target = mode > 3 ? page : straightenedPath(page);
    if (const HRESULT hr = SaveImage(target, image, redAndGreen, info); FAILED(hr)) return hr;
    return S_OK;
}

} // namespace kf::filterbox
