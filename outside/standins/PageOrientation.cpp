// The page's orientation from Tesseract's orientation and script detection.
#include "outside/standins/PageEnhance.h"

#include "outside/standins/PageWork.h"
#include "platform/core/HResult.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>

namespace kf::standins {
namespace {

// Below this confidence Tesseract's answer is a guess: the page stays as it is.
constexpr float kLeastConfidence = 1.5f;

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};

} // namespace

int uprightTurn(const kf::image::Bitmap& page)
{
    const Bitmap grey = greyPage(page);
    std::unique_ptr<Pix, PixFree> pix(pixCreate(grey.width(), grey.height(), 8));
    if (!pix) throw kf::core::HResultError(E_OUTOFMEMORY, "no memory for the orientation's page");
    pixSetResolution(pix.get(), static_cast<int>(grey.dpiX()), static_cast<int>(grey.dpiY()));
    for (int y = 0; y < grey.height(); ++y) {
        l_uint32* line = pixGetData(pix.get()) + static_cast<std::ptrdiff_t>(y) * pixGetWpl(pix.get());
        const std::uint8_t* in = grey.row(y);
        for (int x = 0; x < grey.width(); ++x) SET_DATA_BYTE(line, x, in[x]);
    }
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "osd", tesseract::OEM_DEFAULT) != 0)
        throw kf::core::HResultError(E_FAIL, "Tesseract's orientation data (osd) cannot be loaded");
    api.SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api.SetImage(pix.get());
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    if (!api.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence) || confidence < kLeastConfidence) return 0;
    // Tesseract names the turn the page shows (clockwise); turning back is the rest of the circle.
    return (360 - degrees) % 360;
}

} // namespace kf::standins
