#pragma once
// CUserUpdates: the "Online &Updates" property page (class UserUpdates), a native page in four views.
//
//   Start:      the component's version and "Go Online", or the installation's TrevalonUpdate.htm shown
//               as sealed rich text in place of the start text;
//   Components: the verified version list (rows IsInstalled answers 1 or 3 for), the registration fields
//               and Install;
//   Download:   the progress of one download in two read-only edits, and Cancel;
//   Test:       every scripting method by hand, reached only through navigate(View::Test).
//
// The views reach the scripting object only through the host handler's GetExternal. Going online runs on a
// worker thread; the page's thread only fills the list. The page's objects are the tray handler (for the
// active scanner index). Methods run on the GUI thread.
#include "interfaces/IUserHtmlExtension.h"
#include "platform/ui/PropertyPageBase.h"
#include "updates/UpdateList.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf::updates {

class CUserHtmlExtension;
class CUserUiHandler;

class CUserUpdates : public kf::ui::PropertyPageBase<CUserUpdates>, private UpdatePageHost {
public:
    enum class View { Start, Components, Download, Test };

    CUserUpdates();
    ~CUserUpdates() override;

    // IPropertyPage
    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT Show(unsigned showCommand) override;
    HRESULT Apply() override;

    // The key update lists must be signed with, in place of the installed one (set before Activate).
    void setUpdateKey(std::string publicKeyPem) { m_updateKey = std::move(publicKeyPem); }
    // The folder looked in for TrevalonUpdate.htm, in place of the module's own (set before Activate).
    void setModuleFolder(std::filesystem::path folder) { m_moduleFolder = std::move(folder); }
    void navigate(View view);
    View view() const { return m_view; }
    // The scripting object of the current activation, through the host handler (null when inactive).
    ComPtr<IUserHtmlExtension> external() const;
    // Whether a Go Online is under way.
    bool isGoingOnline() const { return m_goingOnline; }
    // Fills the Components view from a verified list and the IsInstalled answer of each entry (in list
    // order): rows are the entries answered 1 or 3. The page must be active.
    void fillList(const UpdateList& list, const std::vector<LONG>& states);

    // Control ids of the views.
    enum : int {
        kStartHeading = 1101, kStartVersion, kStartRule, kStartText, kGoOnline, kStartNote, kStartOverride,
        kList = 1201, kRegIdLabel, kRegId, kEmailLabel, kEmail, kComponentsGoOnline, kInstall, kComponentsStatus,
        kDownloadHeading = 1301, kDownloadVersion, kDownloadText, kProgressLabel, kProgressUpdates, kProgressPCts, kDownloadNote,
        kDownloadCancel,
        kTestHeading = 1401, kTestVersion, kTestRegIdLabel, kTestRegId, kTestEmailLabel, kTestEmail, kTestReg, kTestUrl, kTestGoOnline,
        kTestType, kTestTemplate, kTestWanted, kTestIsInstalled, kTestIsInstalledResult, kTestInstallType, kTestInstallUrl,
        kTestInstall, kTestInstallResult,
    };

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    bool onContextMenu(int id, kf::ui::Point screenPoint) override;
    void onPaint(kf::ui::Painter& painter) override;

private:
    // UpdatePageHost
    void enableFrameButtons(bool enabled) override;
    void enableOk(bool enabled) override;
    void closeWithOk() override;
    void showError(std::string_view text, std::string_view caption) override;

    LONG activeScannerIndex();
    void goOnline();
    void install();
    void joinWorker();

    std::string m_updateKey;
    std::filesystem::path m_moduleFolder;
    View m_view = View::Start;
    ComPtr<CUserUiHandler> m_handler;
    ComPtr<CUserHtmlExtension> m_extension;
    std::vector<UpdateEntry> m_offered;
    std::thread m_worker;
    bool m_goingOnline = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kf::updates
