#pragma once
// The stand-in of the outside enhancement engine. Its description, "StandIns/LucentaWrapper.ini":
//   [LucentaWrapper]
//   Installed=1          IsEngineInstalled answers S_OK (0: S_FALSE, and ProcessImage does nothing)
//   Fault=fail|crash     ProcessImage answers E_FAIL, or ends the process
//   Journal=/path        every call is appended there, with its document
// ProcessImage reads the BMP page and the settings document and writes the processed page (BMP):
//   RemoveBlankPages enabled="1"  a page whose ink (grey below 128) covers at most threshold x 0.01 % of it is
//                                 dropped: no output, S_OK
//   the stream sets the depth     bitonal by BitDepthReduction (Fixed: at its threshold; Dynamic: at the
//                                 midpoint of the 5th and 95th percentiles; others: error diffusion); grey and
//                                 RGB levels stretched from the 1st to the 99th percentile. With a bitonal and
//                                 an RGB stream, RGB when the mean colourfulness exceeds AutoColorDetect's
//                                 threshold (percent)
//   AutoOrient, Straighten,       enabled="1": the page is turned upright (Tesseract's orientation detection),
//   AutoCrop, RemoveBackground    straightened (the deskew filter), cut to the paper on a dark background, and
//                                 its paper's level made white (within sensitivity), in that order, first
//   Dropout                       grey taken from the named channel; EdgeCleanup enabled="1" whitens the margin
//                                 bands (pixels) and the dark areas that reach the edge; Rotate turns by 90,
//                                 180 or 270 degrees; Despeckle enabled="1" removes black specks within radius
//                                 x radius pixels from a bitonal page
// A document that is not well formed answers E_INVALIDARG and writes nothing.
#include "interfaces/ILucentaWrapper.h"
#include "platform/com/ComObject.h"

namespace kf::standins {

class LucentaWrapperStandIn final : public kf::com::ComObject<LucentaWrapperStandIn, ILucentaWrapper> {
public:
    HRESULT ProcessImage(const BSTR& inputFile, const BSTR& outputFile, const BSTR& vendorId, const BSTR& productId,
                         const BSTR& settings, LONG grayLevel) override;
    HRESULT IsEngineInstalled() override;
};

constexpr CLSID CLSID_LucentaWrapper = makeGuid("3B0C52E4-6D1A-4F7E-9A35-C8E2B1D04F61");

} // namespace kf::standins
