#pragma once
// CUserHtmlExtension: the scripting object of the update page's views (class UserHtmlExtension).
//
// Besides IUserHtmlExtension, the page sets what the object knows of it: its host, the active scanner
// index, and the key that update lists must be signed with. Going online fetches the list that
// GetUpdateURL names and keeps it only when its signature verifies; DownloadandInstall accepts only
// addresses of that list. Created by ProgID, the object has no page: no host, index 0.
//
// The object lives on the page's thread. Releasing it while a download runs aborts the download, joins its
// worker and removes the partial file.
#include "interfaces/IHardwareStatus.h"
#include "interfaces/IUserHtmlExtension.h"
#include "platform/com/ComObject.h"
#include "updates/InstalledCheck.h"
#include "updates/UpdateDownload.h"
#include "updates/UpdateList.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kf::updates {

class CUserHtmlExtension : public kf::com::ComObject<CUserHtmlExtension, IUserHtmlExtension> {
public:
    CUserHtmlExtension();
    ~CUserHtmlExtension() override;

    // IUserHtmlExtension
    HRESULT GetKFVersion(BSTR* version) override;
    HRESULT IsInstalled(LONG type, const BSTR& progid, const BSTR& version, LONG* status) override;
    HRESULT DownloadandInstall(LONG type, const BSTR& url, LONG* status) override;
    HRESULT GetUpdateURL(BSTR* url) override;
    HRESULT UpdateRegInfo(const BSTR& RegId, const BSTR& Email) override;
    HRESULT GetStoredParam(const BSTR& Param, BSTR* Value) override;
    HRESULT StoreParam(const BSTR& Param, const BSTR& Value) override;
    HRESULT OpenFullBrowser(const BSTR& url) override;
    HRESULT ConnectUpdater(IUnknown* pTExt, IUnknown* PPct) override;
    HRESULT DisConnectUpdater(LONG abort) override;
    HRESULT LaunchTrevalonUpdate(const BSTR& bstrUpdaterPath) override;
    HRESULT GetCommonFolder(BSTR* folder) override;

    // Set by the page.
    void setPageHost(UpdatePageHost* host) { m_host = host; }
    void setScannerIndex(LONG index) { m_scannerIndex = index; }
    // The public key (PEM) update lists must verify with; the installed one by default.
    void setUpdateKey(std::string publicKeyPem) { m_updateKey = std::move(publicKeyPem); }
    // The device table to read the scanner model from, in place of the device service's.
    void setHardwareStatus(IHardwareStatus* status) { m_hardware = status; }
    void setInstallContext(InstallContext context) { m_context = std::move(context); }

    // Fetches and verifies the list GetUpdateURL names. S_OK keeps it; otherwise *error says why and no
    // list is kept. Blocks while it fetches: the page runs fetchVerifiedList on a worker instead.
    HRESULT goOnline(std::string* error);
    // The CA file the update server's certificate may be signed by (OnLineUpdates\CAFile), besides the
    // system store; the key lists must verify with.
    std::filesystem::path caFile() const;
    const std::string& updateKey() const { return m_updateKey; }
    const InstallContext& installContextOf() const { return m_context; }
    // Keeps a list verified elsewhere.
    void setUpdateList(std::optional<UpdateList> list) { m_list = std::move(list); }
    const std::optional<UpdateList>& updateList() const { return m_list; }
    bool isDownloading() const { return m_download && m_download->isRunning(); }

private:
    std::string hardwareText();
    void onDownloadStatus(unsigned stringId);
    void onDownloadPercent(int percent);
    void onDownloadFinished(DownloadEnd end, const std::string& reason);
    void setElement(IHTMLInputTextElement* element, const std::string& text);
    void dropElements();

    UpdatePageHost* m_host = nullptr;
    LONG m_scannerIndex = 0;
    std::string m_updateKey;
    ComPtr<IHardwareStatus> m_hardware;
    InstallContext m_context;
    std::optional<UpdateList> m_list;
    ComPtr<IHTMLInputTextElement> m_status;
    ComPtr<IHTMLInputTextElement> m_percent;
    bool m_abort = false;
    std::unique_ptr<UpdateDownload> m_download;
};

// Fetches the list at url and its signature, and verifies them with publicKeyPem. A list that has expired or
// is older than the newest one this user has used (ListSequence of the user's OnLineUpdates key) is refused;
// an accepted newer one becomes the newest. The list and the signature must each arrive within deadline,
// however steadily the server sends: a server that drips them fails with a text that says so. Any thread.
inline constexpr std::chrono::milliseconds kListDeadline{60000};
std::optional<UpdateList> fetchVerifiedList(const std::string& url, const std::filesystem::path& caFile,
                                            const std::string& publicKeyPem, std::string* error,
                                            std::chrono::milliseconds deadline = kListDeadline);

// The caption and text strings of the component.
std::string updateString(unsigned id);

} // namespace kf::updates
