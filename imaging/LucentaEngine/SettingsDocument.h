#pragma once
// The engine's XML settings document, built from a job-time Lucenta settings string for one page side.
#include "platform/core/Types.h"

#include <string>
#include <string_view>

namespace kf::lucenta {

// The settings text split into its main part S and its defaults section D ("#...#" that starts after the
// text's first character); D is empty when there is none.
struct SplitSettings {
    std::string main;
    std::string defaults;
};
SplitSettings splitDefaultsSection(std::string_view settings);

// What the engine gets besides the page paths.
struct EngineSettings {
    std::string document;
    std::string vendorId = "0000";
    std::string productId = "0000";
    LONG grayLevel = 0;
};

// The document for the main part and its defaults, for a page of colorMode (1 bitonal, 2 grey, 4
// colour). Fields that are missing or fail their check come from the defaults, else from constants.
// Every text taken from the settings is written with XML's special characters escaped, so a value can
// never add attributes or elements.
EngineSettings buildSettingsDocument(std::string_view main, std::string_view defaults, LONG colorMode);

} // namespace kf::lucenta
