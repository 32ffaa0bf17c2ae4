/*
 * Answers the engine's two calls by applying a settings document to a page image. ProcessImage
 * parses the document, enhances the page, drops it if blank, chooses one stream and writes what
 * processStream makes of it. The description is read anew in each call, and the call is journalled
 * before an outcome is decided, so refused and failing calls are recorded too.
 */
#include "outside/lucentawrapper/LucentaWrapperStandIn.h"

#include "outside/lucentawrapper/EngineDocument.h"
#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/standins/StandInDescription.h"
#include "platform/core/Text.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"

#include <cstdlib>

namespace kf::standins {
namespace {

constexpr const char* kName = "LucentaWrapper";

// Text that does not parse as an integer gives the fallback; a missing attribute arrives here as
// an empty string.
int number(const std::string& text, int fallback) { return static_cast<int>(kf::core::parseInteger(text).value_or(fallback)); }

// The comparison is case-sensitive, and an unknown name gives -1, the same value processStream
// starts with when there is no dropout.
int channelOf(const std::string& name)
{
    if (name == "Red") return 0;
    if (name == "Green") return 1;
    if (name == "Blue") return 2;
    return -1;
}

// The order counts: margins are whitened before the rotation, so top and left refer to the page as
// it came in. The dropout channel is looked up first but used at the grey conversion, so it has no
// effect on an RGB stream.
Bitmap processStream(const Bitmap& page, const EngineStream& stream)
{
    int channel = -1;
    if (const auto* dropout = stream.find("Dropout"); dropout && dropout->attribute("enabled") == "1")
        channel = channelOf(dropout->attribute("channel"));
    Bitmap result = page;
    if (const auto* edge = stream.find("EdgeCleanup"); edge && edge->attribute("enabled") == "1")
        result = enhancePage(whitenMargins(result, number(edge->attribute("top"), 0), number(edge->attribute("bottom"), 0),
                                           number(edge->attribute("left"), 0), number(edge->attribute("right"), 0)),
                             {.cleanEdges = true}, {});
    if (const auto* rotate = stream.find("Rotate")) result = rotatePage(result, number(rotate->attribute("amount"), 0));

    if (stream.name == "RGBStream") return stretchLevels(kf::image::toColour(result), 1);
    const Bitmap grey = greyPage(result, channel);
    if (stream.name == "GrayStream") return stretchLevels(grey, 1);
    // Without this element the type is "Dynamic", which keeps the "Fixed" branch from following a
    // null pointer. An element without a type gives an empty string and so ends in diffusion.
    const auto* reduction = stream.find("BitDepthReduction");
    const std::string type = reduction ? reduction->attribute("type") : "Dynamic";
    Bitmap bitonal = type == "Fixed"     ? thresholdPage(grey, number(reduction->attribute("threshold"), 128))
                     : type == "Dynamic" ? thresholdPage(grey, midpointThreshold(grey))
                                         : diffusePage(grey);
    if (const auto* despeckle = stream.find("Despeckle"); despeckle && despeckle->attribute("enabled") == "1") {
        const int radius = number(despeckle->attribute("radius"), 5);
        bitonal = removeSpecks(bitonal, radius, radius);
    }
    return bitonal;
}

// The page-level enhancements the document switches on.
PageEnhancements pageEnhancements(const EngineDocument& document)
{
    // An absent element counts as off, and so does any value but "1", "true" included.
    const auto on = [&](const char* name) {
        const auto* element = document.find(name);
        return element && element->attribute("enabled") == "1";
    };
    PageEnhancements enhancements{.orient = on("AutoOrient"), .straighten = on("Straighten"), .crop = on("AutoCrop"),
                                  .removeBackground = on("RemoveBackground")};
    if (const auto* background = document.find("RemoveBackground"))
        enhancements.backgroundSensitivity = number(background->attribute("sensitivity"), 32);
    return enhancements;
}

// A single stream is taken without measuring the page. Otherwise the first stream whose being RGB
// or not agrees with the page wins, and the first of all if none agrees. The result points into
// the document, and is null when it has no streams.
const EngineStream* chooseStream(const EngineDocument& document, const Bitmap& page)
{
    if (document.streams.empty()) return nullptr;
    if (document.streams.size() == 1) return &document.streams.front();
    const auto* detect = document.find("AutoColorDetect");
    const double threshold = detect ? number(detect->attribute("threshold"), 50) : 50;
    // Strictly above: at a threshold of 50 a page measuring exactly 50 is not colourful.
    const bool colourful = meanChromaPercent(kf::image::toColour(page)) > threshold;
    for (const auto& stream : document.streams)
        if ((stream.name == "RGBStream") == colourful) return &stream;
    return &document.streams.front();
}

} // namespace

HRESULT LucentaWrapperStandIn::ProcessImage(const BSTR& inputFile, const BSTR& outputFile, const BSTR& vendorId,
                                            const BSTR& productId, const BSTR& settings, LONG grayLevel)
{
    const StandInDescription description(kName);
    description.journal("ProcessImage",
                        {{"input", inputFile}, {"output", outputFile}, {"vendor", vendorId}, {"product", productId},
                         {"grayLevel", std::to_string(grayLevel)}},
                        {{"settings", settings}});
    // S_FALSE is a success code, so a caller testing with SUCCEEDED does not notice that nothing
    // was written.
    if (description.number(kName, "Installed", 1) != 1) return S_FALSE;
    const std::string fault = description.text(kName, "Fault");
    if (fault == "crash") std::abort();
    if (fault == "fail") return E_FAIL;

    const auto document = parseEngineDocument(settings);
    if (!document) return E_INVALIDARG;
    try {
        // The enhancements come first, so the blank test and the choice of stream judge the
        // enhanced page.
        const Bitmap page = enhancePage(kf::image::readImage(inputFile), pageEnhancements(*document),
                                        std::string(outputFile) + ".straighten.bmp");
        if (const auto* blank = document->find("RemoveBlankPages"); blank && blank->attribute("enabled") == "1") {
            // The threshold counts hundredths of a percent: 50, also the fallback, allows 0.5
            // percent of ink. A dropped page answers S_OK without output, even if the document has
            // no stream.
            const double allowed = number(blank->attribute("threshold"), 50) * 0.01;
            if (inkPercent(greyPage(page)) <= allowed) return S_OK;
        }
        const EngineStream* stream = chooseStream(*document, page);
        if (!stream) return E_INVALIDARG;
        kf::image::writeBmp(outputFile, processStream(page, *stream));
        return S_OK;
    } catch (...) {
        // Exceptions must not leave a COM method, so failures in reading, processing or writing
        // become an HRESULT here.
        return kf::core::hresultFromCurrentException("LucentaWrapper ProcessImage");
    }
}

HRESULT LucentaWrapperStandIn::IsEngineInstalled()
{
    const StandInDescription description(kName);
    description.journal("IsEngineInstalled", {});
    return description.number(kName, "Installed", 1) == 1 ? S_OK : S_FALSE;
}

} // namespace kf::standins
