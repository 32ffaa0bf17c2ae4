#pragma once
// Showing help: a help document of the installation's help folder opened in the desktop's browser, and
// a control's explanation in a small pop-up. The help documents and the topic table come with the
// installation (its "Help" data folder); without them nothing is shown.
#include "platform/ui/Notifications.h"

#include <filesystem>
#include <string_view>

namespace kf::shared {

// Opens a help document ("RA4Zozi\RA4Zozi.htm": "\" or "/" between folders) at an anchor
// ("#scan_settings_tab.htm", or empty). A "_csh.htm" variant of the document is preferred when it
// exists; a document is found as written or in lower case. The browser gets one argument, the document's
// "file://" address with the anchor. An "http://" or "https://" address is handed over as it stands
// (with the anchor); an address of any other scheme is refused. False (and nothing opened) when no
// document exists or the address is refused.
bool ShowHelpTopic(std::string_view document, std::string_view anchor);
// The same within one help folder.
bool ShowHelpTopicIn(const std::filesystem::path& helpFolder, std::string_view document, std::string_view anchor);

// Shows the text of a topic number from the help folder's topic table ("CSHelp.topics": one
// "number<TAB>text" per line, the number in decimal) in a pop-up 30 pixels above the pointer of the
// help request. False when the table or the topic is missing (nothing is shown).
bool ShowContextHelpPopup(const kf::ui::HelpInfo& request, unsigned topic);
bool ShowContextHelpPopupFrom(const std::filesystem::path& topicTable, const kf::ui::HelpInfo& request, unsigned topic);

} // namespace kf::shared
