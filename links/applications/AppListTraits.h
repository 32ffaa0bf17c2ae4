#pragma once
// What tells the two application list pages apart: the image link's page (LinkProperties, records below
// "\Simple Images") and the text link's page (DoucmentLinkProperties, records below "\Text Documents").
// One page class and one add dialog serve both; every text, value name and topic that differs is here.
#include "platform/core/Types.h"

#include <array>
#include <string_view>

namespace kf::applications {

// One format of the add dialog's list: its text and the name written into SupportedFormats.
struct AppListFormat {
    std::string_view text;
    std::string_view name;
};

// One option of the page's tree: its value name below the link's key and its text.
struct AppListOption {
    std::string_view valueName;
    std::string_view text;
};

struct AppListTraits {
    std::string_view pictureModule;   // the module whose pictures hold the tree strip (154) and the link picture (207)
    std::string_view title;           // the page's tab (string 104)
    std::string_view subkey;          // the link's key below the broker's container, with its leading "\"
    std::string_view note;            // text 208 of the page
    std::string_view optionGroup;     // the tree's group item
    std::array<AppListOption, 2> options;
    std::string_view frameCaption;    // the property frame's caption
    std::string_view pageAnchor;      // the page's place in the help document
    std::string_view addCaption;      // the add dialog's caption
    std::string_view addStep4;        // the add dialog's fourth step
    std::string_view addAnchor;       // the add dialog's place in the help document
    std::array<AppListFormat, 5> formats;
    std::array<std::string_view, 2> emptyTexts; // the record's two text values, written empty by the add dialog
    // Context-help topics: list, Delete, Add, first and second option; path, Browse, name, icons, formats.
    unsigned topicList, topicDelete, topicAdd, topicOption1, topicOption2;
    unsigned topicPath, topicBrowse, topicName, topicIcons, topicFormats;
};

// The image link's page and the text link's page.
const AppListTraits& imageListTraits();
const AppListTraits& textListTraits();

// Option values as the pages keep them: 0x77 on, 0x99 off (also what a missing value shows as).
constexpr DWORD kAppOptionOn = 0x77;
constexpr DWORD kAppOptionOff = 0x99;

} // namespace kf::applications
