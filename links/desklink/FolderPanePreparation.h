#pragma once
// The preparation of DeskLink's folder pane that both desktop link pages run when they open: it settles
// the folder the page starts from (making DeskLink's "Keyfold Docs" folder on first use), stores it, and
// looks it up in the pane. It talks to DeskLink and waits, so the pages run it on a worker; the result
// goes back to the GUI thread, which selects the folder and labels it.
//
// Paths are file-system paths; DeskLink's folder paths end with "/". Whole paths compare exactly.
#include "interfaces/RarevEzovAutomation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Types.h"

#include <optional>
#include <string>

namespace kf::desklink {

struct PreparationInput {
    std::string currentFolder;      // the folder the settings name; empty: the set-up runs
    std::string readDefaultFolder;  // DefaultFolder as read (the configuration page skips its first-time
                                    // steps when one was stored)
    std::string readProfileFolder;  // PP_DefaultFolder as read
    std::optional<std::string> linkKey;     // below HKEY_CURRENT_USER; nothing: there is none
    std::optional<std::string> profileKey;  // the configuration's own key, when it has link settings
    bool setUpInFull = false;       // the properties page: the first-time steps every time
    bool writeScanToSelFolder = false;  // the properties page: ScanToSelFolder in the set-up
    bool scanToCurrent = false;     // the check box as shown
    DWORD waitMs = 300;             // after DeskLink made a folder
};

struct PreparationResult {
    bool prepared = false;              // false: DeskLink failed; no label, no polling
    ComPtr<IRarevEzovFolder> found;     // the folder to select; null when DeskLink knows none
    std::string chosenFolder;
    std::string currentFolder;
    std::string profileFolder;          // PP_DefaultFolder as it stands afterwards
    std::string locationPath;           // DeskLink's location, for the label
    std::string savedCurrentFolder;     // DeskLink's current folder before the set-up changed it
};

// The Documents folder, made when missing, without a closing "/".
std::string documentsFolder();

// Runs the preparation; DeskLink's errors end it with prepared false (what was written stays written).
PreparationResult prepareFolderPane(IRarevEzovFolderControl& pane, PreparationInput input);

// The folder label: folder from the name of the location's last folder on when folder contains the
// location, else all of folder.
std::string folderLabel(const std::string& folder, const std::string& locationPath);

// Puts DeskLink's current folder back to saved (errors ignored).
void restoreCurrentFolder(IRarevEzovFolderControl& pane, const std::string& saved);

// A stored folder value: REG_SZ or REG_EXPAND_SZ of at most 260 bytes naming an absolute path; nothing for
// anything else (a number, an overlong text, a relative path).
class FolderValue {
public:
    static std::optional<std::string> read(const std::string& keyPath, const char* name);
};

} // namespace kf::desklink
