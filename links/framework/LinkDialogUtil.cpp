/*
 * Helps link pages check typed text and settle on a folder. The character check reports through
 * the balloon on the offending edit, while the folder question uses a message box and hands a
 * failed creation's reason back to the caller. No state is kept between calls.
 */
#include "links/framework/LinkDialogUtil.h"

#include "platform/core/Format.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Messages.h"
#include "shared/Directories.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kf::links {

void ShowBalloonTip(kf::ui::Dialog& dialog, int controlId, std::string_view message, std::string_view /*title*/)
{
    dialog.edit(controlId).showBalloonTip("", message, kf::ui::TTI_NONE);
}

bool CheckIllegalCharacters(kf::ui::Dialog& dialog, std::string_view text, std::string_view characters, int controlId,
                            std::string_view message, std::string_view title)
{
    // Empty text passes, as does any text when the character list is empty.
    if (text.find_first_of(characters) == std::string_view::npos) return true;
    ShowBalloonTip(dialog, controlId, message, title);
    return false;
}

bool ConfirmCreateFolder(std::string_view folder, std::string_view questionFormat, std::string_view caption,
                         std::error_code* failure)
{
    // Cleared before anything else, so a false answer with no error means the user declined.
    if (failure) failure->clear();
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; such a path is treated as
    // missing and leads to the question.
    if (fs::is_directory(fs::path(folder), ec)) return true;
    const std::string path(folder);
    auto question = kf::core::formatChecked(questionFormat, "s", {path});
    if (!question) {
        kf::core::logWarning("folder question: the format \"" + std::string(questionFormat) + "\" is refused; asking with the folder alone");
        question = path;
    }
    if (kf::ui::messageBox(kf::ui::Window(), *question, caption, kf::ui::MB_YESNO) != kf::ui::IDYES) return false;
    if (kf::shared::CreateDirectoryPath(path)) return true;
    // The reason, for the caller's message: the same creation again tells it.
    fs::create_directories(fs::path(path), ec);
    // Guarantees a nonzero reason even if the second attempt reports none, so the caller can tell
    // this from a No.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    kf::core::logWarning("folder \"" + path + "\" could not be made: " + ec.message());
    if (failure) *failure = ec;
    return false;
}

std::string JoinFolderPath(std::string_view path)
{
    // The empty test must come first, since front() needs a character. "scans" becomes home +
    // "/scans".
    if (path.empty() || path.front() == '/') return std::string(path);
    return kf::core::folderPath(kf::core::Folder::Home).string() + "/" + std::string(path);
}

} // namespace kf::links
