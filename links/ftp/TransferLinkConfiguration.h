#pragma once
// TransferLinkConfiguration: the secure FTP link's page of one scan configuration (dialog 108). It edits
// the ftp values of the configuration's link key: protocol, server, account, password, folder, passive
// mode, and the peer checks (FTPS: a CA file, public-key pins and whether data may travel in the clear;
// SFTP: the host key's fingerprint, which "Check server" reads from the server).
#include "links/framework/pages/CheckedEdit.h"
#include "links/framework/pages/LinkConfigurationPage.h"
#include "links/framework/pages/PasswordField.h"

#include <memory>
#include <string>

namespace kf::links {

constexpr CLSID CLSID_TransferLinkConfiguration = makeGuid("7E995E6C-48DF-430B-BDCB-873AA4E8CBE3");

// Control ids of dialog 108.
enum TransferConfigurationControl : int {
    IDC_FTP_PASSIVE = 201,
    IDC_FTP_HOST = 202,
    IDC_FTP_USER = 204,
    IDC_FTP_PASSWORD = 205,
    IDC_FTP_FOLDER = 206,
    IDC_FTP_PORT = 210,
    IDC_FTP_FTP = 211,
    IDC_FTP_FTPS = 212,
    IDC_FTP_SFTP = 213,
    IDC_FTP_PROTOCOL_LABEL = 215,
    IDC_FTP_HOST_LABEL = 216,
    IDC_FTP_USER_LABEL = 217,
    IDC_FTP_PASSWORD_LABEL = 218,
    IDC_FTP_FOLDER_LABEL = 219,
    IDC_FTP_PORT_LABEL = 220,
    IDC_FTP_CA_FILE = 230,
    IDC_FTP_CLEAR_WARNING = 231,
    IDC_FTP_CA_BROWSE = 232,
    IDC_FTP_PINNED_KEY = 233,
    IDC_FTP_ALLOW_CLEAR_DATA = 234,
    IDC_FTP_HOST_KEY = 235,
    IDC_FTP_CHECK_SERVER = 236,
    IDC_FTP_ICON = 240,
};

// Protocol codes of ftpProtocol.
enum TransferProtocol : DWORD { kProtocolFtp = 1, kProtocolSftp = 2, kProtocolFtps = 3 };

class TransferLinkConfiguration final : public kf::links::pages::LinkConfigurationPage<TransferLinkConfiguration> {
public:
    TransferLinkConfiguration();
    ~TransferLinkConfiguration() override;

    HRESULT Deactivate() override;

protected:
    void loadSettings(const kf::registry::Key& key) override;
    void setDefaults() override;
    bool commitFields() override;
    std::vector<kf::registry::Value> settingsValues() override;
    void saved() override;
    unsigned helpTopic(int controlId) const override;
    // Only the password selects its whole text on focus (its placeholder is replaced whole).
    bool selectsAllOnFocus(int controlId) const override { return controlId == IDC_FTP_PASSWORD; }

    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onUserMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

private:
    void setProtocol(DWORD code);
    void applyProtocolStates();
    void changed();
    void checkServer();

    kf::links::pages::CheckedEdit m_host, m_port, m_user, m_folder, m_caFile, m_pinnedKey, m_hostKey;
    kf::links::pages::PasswordField m_password;
    DWORD m_protocol = kProtocolFtp;
    bool m_passive = false;
    bool m_allowClearData = false;
    bool m_filling = false;
    std::optional<std::string> m_storedPassword, m_pendingPassword;

    struct Probe;
    std::shared_ptr<Probe> m_probe; // the running "Check server", if any
};

} // namespace kf::links
