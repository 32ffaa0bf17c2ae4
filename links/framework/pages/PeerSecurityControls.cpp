/*
 * Connects the system's file dialog to a checked edit, so that a picked path passes the same
 * commit as a typed one.
 */
#include "links/framework/pages/PeerSecurityControls.h"

#include "platform/ui/FileDialogs.h"

#include <filesystem>

namespace kf::links::pages {

bool BrowseCaFile(kf::ui::Dialog& dialog, CheckedEdit& field)
{
    kf::ui::FileDialogRequest request;
    request.kind = kf::ui::FileDialogKind::Open;
    request.owner = dialog.window();
    request.title = "CA file";
    if (!field.value().empty()) request.start = std::filesystem::path(field.value()).parent_path().string();
    request.filters = {{"Certificates (*.pem, *.crt, *.cer)", "*.pem;*.crt;*.cer"}, {"All files", "*"}};
    request.flags = kf::ui::OFN_FILEMUSTEXIST | kf::ui::OFN_HIDEREADONLY;
    const auto chosen = kf::ui::getOpenFileName(request);
    if (!chosen) return false;
    // Taken before the edit changes, as the comparison below needs the old value: picking the same
    // file again answers false, and so does a commit that fails.
    const std::string before = field.value();
    dialog.edit(field.id()).setText(*chosen);
    return field.commit(dialog) && field.value() != before;
}

} // namespace kf::links::pages
