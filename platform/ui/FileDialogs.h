#pragma once
// The system's file dialogs: the folder chooser and the open and save dialogs. Each is shown by the
// process's file dialog presenter (Presenters.h); any thread may call, the dialog runs on the GUI thread
// and the caller waits. The rules a dialog applies before it lets the user finish (the folder chooser's
// accept test, the OFN_* checks and their prompts) are the same whichever presenter shows it:
// fileChoiceAccepted decides, and the prompts are message boxes.
#include "platform/ui/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::ui {

constexpr unsigned OFN_READONLY = 0x00000001;
constexpr unsigned OFN_OVERWRITEPROMPT = 0x00000002;   // save: a name that exists asks to replace it
constexpr unsigned OFN_HIDEREADONLY = 0x00000004;
constexpr unsigned OFN_NOCHANGEDIR = 0x00000008;
constexpr unsigned OFN_PATHMUSTEXIST = 0x00000800;     // the name's folder must exist
constexpr unsigned OFN_FILEMUSTEXIST = 0x00001000;     // open: the file must exist (implies the path)
constexpr unsigned OFN_CREATEPROMPT = 0x00002000;      // open: a name that does not exist asks to create it

// One line of the type drop-down: "Dictionaries" with "*.dic;*.txt".
struct FileFilter {
    std::string description;
    std::string patterns; // separated by ";"
};

enum class FileDialogKind { Folder, Open, Save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    Window owner;
    std::string title;
    std::string start;                         // the folder (or file) the dialog opens on
    std::vector<FileFilter> filters;           // Open and Save
    int filterIndex = 1;                       // the filter chosen first, from 1
    std::string defaultExtension;              // Save: added to a name without one ("txt", no dot)
    unsigned flags = 0;                        // OFN_*
    std::function<bool(const std::string&)> accept; // Folder: OK is enabled only while this holds
};

class FileDialogPresenter {
public:
    // The chosen path, or nothing when the user cancelled. A presenter lets the user finish only with a
    // path fileChoiceAccepted accepts.
    virtual std::optional<std::string> choose(const FileDialogRequest& request) = 0;

protected:
    ~FileDialogPresenter() = default;
};

// The folder chooser (directories only). OK is enabled only while accept(path) holds; no accept takes
// every folder.
std::optional<std::string> chooseFolder(const Window& owner, std::string_view title, std::string_view start,
                                        std::function<bool(const std::string&)> accept = {});

// The open and save dialogs; the chosen path (with the default extension added when the request has
// one), or nothing when the user cancelled.
std::optional<std::string> getOpenFileName(FileDialogRequest request);
std::optional<std::string> getSaveFileName(FileDialogRequest request);

// The name as the dialog returns it: a Save name without an extension gets the default extension.
std::string completedFileName(const FileDialogRequest& request, const std::string& path);
// Whether the dialog lets the user finish with path (already completed): the accept test, and the
// checks of the flags with their boxes (owned by the request's owner), which the user answers.
bool fileChoiceAccepted(const FileDialogRequest& request, const std::string& path);

} // namespace kf::ui
