#pragma once
// SmtpConfiguration: the SMTP link's page of one scan configuration (dialog 108). It edits the smtp values
// of the configuration's link key: protocol (SMTP or SMTPS), server, port, account, password, integrated
// log-on, recipient, sender and size limit, and the peer checks of SMTPS (a CA file and public-key pins).
// The page counts as changed from the moment it has loaded or defaulted its values, so OK writes them all.
#include "links/framework/pages/CheckedEdit.h"
#include "links/framework/pages/LinkConfigurationPage.h"
#include "links/framework/pages/PasswordField.h"

#include <optional>
#include <string>

namespace kf::links {

constexpr CLSID CLSID_SmtpConfiguration = makeGuid("89C59084-5B3B-4CDF-84EE-448D1FE3C492");

// Control ids of dialog 108.
enum SmtpConfigurationControl : int {
    IDC_SMTP_LIMIT = 202,
    IDC_SMTP_HOST = 203,
    IDC_SMTP_USER = 204,
    IDC_SMTP_PASSWORD = 205,
    IDC_SMTP_PORT = 206,
    IDC_SMTP_WIA = 208,
    IDC_SMTP_SMTP = 209,
    IDC_SMTP_SMTPS = 210,
    IDC_SMTP_EMAIL_TO = 211,
    IDC_SMTP_EMAIL_FROM = 212,
    IDC_SMTP_CA_FILE = 230,
    IDC_SMTP_CLEAR_WARNING = 231,
    IDC_SMTP_CA_BROWSE = 232,
    IDC_SMTP_PINNED_KEY = 233,
    IDC_SMTP_ICON = 240,
};

class SmtpConfiguration final : public kf::links::pages::LinkConfigurationPage<SmtpConfiguration> {
public:
    SmtpConfiguration();

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;

protected:
    void loadSettings(const kf::registry::Key& key) override;
    void setDefaults() override;
    bool commitFields() override;
    std::vector<kf::registry::Value> settingsValues() override;
    void saved() override;
    unsigned helpTopic(int controlId) const override;
    bool selectsAllOnFocus(int controlId) const override { return controlId == IDC_SMTP_PASSWORD; }

    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    void applyProtocolStates();
    void changed();

    kf::links::pages::CheckedEdit m_host, m_port, m_user, m_emailTo, m_emailFrom, m_limit, m_caFile, m_pinnedKey;
    kf::links::pages::PasswordField m_password;
    bool m_smtps = false;
    bool m_wia = false;
    bool m_filling = false;
    std::optional<std::string> m_storedPassword, m_pendingPassword;
};

} // namespace kf::links
