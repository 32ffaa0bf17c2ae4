#pragma once
// The dialog utilities every link page shares: the balloon on an edit, the check for forbidden
// characters, the question before a missing folder is made, and the completion of a typed folder.
#include <string>
#include <string_view>
#include <system_error>

namespace kf::ui {
class Dialog;
}

namespace kf::links {

// Shows message as a balloon on the edit control, without title and icon (title is not shown).
void ShowBalloonTip(kf::ui::Dialog& dialog, int controlId, std::string_view message, std::string_view title);

// True when text holds none of characters; otherwise shows message as a balloon on the control and
// answers false.
bool CheckIllegalCharacters(kf::ui::Dialog& dialog, std::string_view text, std::string_view characters, int controlId,
                            std::string_view message, std::string_view title);

// True when folder exists. Otherwise asks, in a Yes/No box without owner, with questionFormat (one "%s",
// filled with folder) under caption; Yes makes the folder with its missing parents and answers whether
// it exists then, No answers false. When the folder could not be made, failure receives the system's
// reason; after No it is cleared. A format with other conversions than one "%s" asks with the folder's
// name alone.
bool ConfirmCreateFolder(std::string_view folder, std::string_view questionFormat, std::string_view caption,
                         std::error_code* failure = nullptr);

// A typed folder as the pages keep it: a text starting with "/" stays as it is; any other text is taken
// below the user's home folder (home + "/" + text). The working folder is never used: the process that
// hosts a page has whatever folder its starter left. "~" is not expanded. An empty text stays empty.
std::string JoinFolderPath(std::string_view path);

} // namespace kf::links
