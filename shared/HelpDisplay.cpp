#include "shared/HelpDisplay.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/shell/Launch.h"
#include "platform/ui/TextPopup.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace kf::shared {

namespace {

// The document as a relative path with "/" between its folders.
std::string relativePath(std::string_view document)
{
    std::string path(document);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return path;
}

// The file of a document in the folder, as written or in lower case; empty when neither exists.
fs::path findDocument(const fs::path& folder, const std::string& document)
{
    std::error_code ec;
    for (const std::string& name : {document, kf::core::toLower(document)}) {
        const fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

// Whether text starts with an address scheme ("name:"; a letter, then letters, digits, "+", "-" or ".").
// A one-letter scheme is taken as one too: help documents are relative paths.
bool hasScheme(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

} // namespace

bool ShowHelpTopicIn(const fs::path& helpFolder, std::string_view document, std::string_view anchor)
{
    const std::string lower = kf::core::toLower(document);
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        // A web address goes to the default program as it stands, as one argument.
        return SUCCEEDED(kf::shell::openWithDefaultProgram(std::string(document) + kf::shell::percentEncode(anchor, "#/")));
    }
    if (hasScheme(document)) {
        kf::core::logWarning("help address refused, only http and https addresses are opened: " + std::string(document));
        return false;
    }
    const std::string path = relativePath(document);
    if (path.empty() || path.find("..") != std::string::npos) return false; // a document never leaves the help folder
    fs::path found;
    // A page written for context help ("_csh.htm") takes the place of the document when there is one.
    if (kf::core::toLower(path).find("_csh.htm") == std::string::npos) {
        const auto dot = kf::core::toLower(path).rfind(".htm");
        if (dot != std::string::npos) found = findDocument(helpFolder, path.substr(0, dot) + "_csh" + path.substr(dot));
    }
    if (found.empty()) found = findDocument(helpFolder, path);
    if (found.empty()) {
        kf::core::logInfo("help document not found: " + path);
        return false;
    }
    return SUCCEEDED(kf::shell::openWithDefaultProgram(kf::shell::fileUrl(found) + kf::shell::percentEncode(anchor, "#/")));
}

bool ShowHelpTopic(std::string_view document, std::string_view anchor)
{
    return ShowHelpTopicIn(kf::core::folderPath(kf::core::Folder::Help), document, anchor);
}

bool ShowContextHelpPopupFrom(const fs::path& topicTable, const kf::ui::HelpInfo& request, unsigned topic)
{
    std::error_code ec;
    if (!fs::is_regular_file(topicTable, ec)) return false;
    const auto text = kf::core::StringTable::load(topicTable).text(topic);
    if (!text || text->empty()) return false;
    kf::ui::FontSpec font; // "Tahoma,8,,"
    const kf::ui::Point at{request.mousePosition.x, request.mousePosition.y - 30};
    kf::ui::showTextPopup(*text, at, font, kf::ui::Rect{7, 4, 5, 5});
    return true;
}

bool ShowContextHelpPopup(const kf::ui::HelpInfo& request, unsigned topic)
{
    return ShowContextHelpPopupFrom(kf::core::folderPath(kf::core::Folder::Help) / "CSHelp.topics", request, topic);
}

} // namespace kf::shared
