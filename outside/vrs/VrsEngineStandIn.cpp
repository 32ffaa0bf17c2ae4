// The stand-in of the VirtualReScan engine library (VRScmd5.so). It reads the VRS profile named in the
// call from "profiles" beside itself, the property-set document line by line, and the page (BMP), and
// writes the processed page:
//   BlnkPgDeletion 1      a blank page (at most 0.1 % ink) gives no output and success
//   AutoOrientation 1     turned upright by Tesseract's orientation detection
//   AutoDeskew 1          straightened by the deskew filter
//   AutoCrop 1            cut to the paper where it lies on a dark background
//   EdgeCleanup 1         dark areas that reach the page's edge made white
//   BGBleach 1            the paper's level made white
//   AutoBrightness 1      levels stretched from the 1st to the 99th percentile
//   ColorMode 1/2/3       24-bit colour, 8-bit grey, black and white at 128 (with AdvancedClarity 1: at the
//                         midpoint of the 5th and 95th grey percentiles)
//   DespeckleEnable 1     black specks within DespeckleWidth x DespeckleHeight removed (black and white)
// Errors: 101 profile missing, 102 page unreadable, 103 output not written, 104 an enhancement failed, 900 planted by a profile line
// "StandInFault=error"; "StandInFault=throw" throws, "StandInFault=crash" ends the process and "StandInFault=hang" never returns. Every call goes to the journal of "StandIns/VRScmd5.ini".
#include "outside/standins/PageEnhance.h"
#include "outside/standins/PageWork.h"
#include "outside/standins/StandInDescription.h"
#include "outside/vrs/VrsProfile.h"
#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/image/BitmapConversions.h"
#include "platform/image/Bmp.h"
#include "platform/image/ImageFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>

namespace {

using kf::standins::StandInDescription;

constexpr int kProfileMissing = 101;
constexpr int kPageUnreadable = 102;
constexpr int kOutputFailed = 103;
constexpr int kEnhancementFailed = 104;
constexpr int kPlantedFault = 900;
constexpr double kBlankInkPercent = 0.1;

std::map<std::string, long> documentProperties(const std::string& document)
{
    static const std::regex kLine(R"re(<shortProperty name="([^"]*)"><value>(-?[0-9]+)</value></shortProperty>)re");
    std::map<std::string, long> properties;
    for (std::sregex_iterator it(document.begin(), document.end(), kLine), end; it != end; ++it)
        properties[(*it)[1].str()] = std::stol((*it)[2].str());
    return properties;
}

int processPage(const char* input, const char* profileName, const char* document, const char* output)
{
    const auto profile = kf::standins::readVrsProfile(kf::core::moduleFolder(reinterpret_cast<const void*>(&processPage)) / "profiles",
                                                      profileName ? profileName : "");
    if (!profile) return kProfileMissing;
    if (const auto fault = profile->find("StandInFault"); fault != profile->end()) {
        if (fault->second == "throw") throw kf::core::HResultError(E_FAIL, "planted engine exception");
        if (fault->second == "error") return kPlantedFault;
        if (fault->second == "crash") std::abort();
        if (fault->second == "hang")
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    kf::image::Bitmap page;
    try {
        page = kf::image::readImage(input);
    } catch (...) {
        return kPageUnreadable;
    }
    const auto properties = documentProperties(document ? document : "");
    const auto on = [&](const char* name) {
        const auto found = properties.find(name);
        return found != properties.end() && found->second == 1;
    };
    const auto value = [&](const char* name, long fallback) {
        const auto found = properties.find(name);
        return found == properties.end() ? fallback : found->second;
    };
    if (on("BlnkPgDeletion") && kf::standins::inkPercent(kf::standins::greyPage(page)) <= kBlankInkPercent) return 0;
    try {
        const kf::standins::PageEnhancements enhancements{.orient = on("AutoOrientation"), .straighten = on("AutoDeskew"),
                                                          .crop = on("AutoCrop"), .cleanEdges = on("EdgeCleanup"),
                                                          .removeBackground = on("BGBleach")};
        page = kf::standins::enhancePage(page, enhancements, std::string(output ? output : "page") + ".straighten.bmp");
    } catch (...) {
        return kEnhancementFailed;
    }
    if (on("AutoBrightness")) page = kf::standins::stretchLevels(page, 1);
    switch (value("ColorMode", 1)) {
    case 1: page = kf::image::toColour(page); break;
    case 2: page = kf::standins::greyPage(page); break;
    default: {
        const auto grey = kf::standins::greyPage(page);
        page = kf::standins::thresholdPage(grey, on("AdvancedClarity") ? kf::standins::midpointThreshold(grey) : 128);
        if (on("DespeckleEnable"))
            page = kf::standins::removeSpecks(page, static_cast<int>(value("DespeckleWidth", 0)),
                                              static_cast<int>(value("DespeckleHeight", 0)));
    }
    }
    try {
        kf::image::writeBmp(output, page);
    } catch (...) {
        return kOutputFailed;
    }
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ProcessImageEx(const char* input, const char* profile, const char* reserved,
                                                          const char* document, const char* output, void* buffer,
                                                          int bufferSize)
{
    const StandInDescription description("VRScmd5");
    description.journal("ProcessImageEx",
                        {{"input", input ? input : ""}, {"profile", profile ? profile : ""},
                         {"reserved", reserved ? reserved : ""}, {"output", output ? output : ""},
                         {"bufferSize", std::to_string(bufferSize)}},
                        {{"document", document ? document : ""}});
    if (!buffer || bufferSize <= 0) return kOutputFailed;
    return processPage(input, profile, document, output);
}

__attribute__((visibility("default"))) int GetVRSErrorText(int error, char* text, int size, int* length)
{
    StandInDescription("VRScmd5").journal("GetVRSErrorText", {{"error", std::to_string(error)}});
    const char* message = error == kProfileMissing   ? "The VRS profile was not found."
                          : error == kPageUnreadable ? "The page image cannot be read."
                          : error == kOutputFailed   ? "The processed page cannot be written."
                          : error == kEnhancementFailed ? "The page cannot be enhanced."
                          : error == kPlantedFault   ? "The engine failed."
                                                     : "Unknown engine error.";
    if (!text || size <= 0) return 0;
    std::snprintf(text, static_cast<std::size_t>(size), "%s", message);
    if (length) *length = static_cast<int>(std::strlen(text));
    return 0;
}

__attribute__((visibility("default"))) int CloseVRS()
{
    StandInDescription("VRScmd5").journal("CloseVRS", {});
    return 0;
}

__attribute__((visibility("default"))) int termcmd()
{
    StandInDescription("VRScmd5").journal("termcmd", {});
    return 0;
}

} // extern "C"
