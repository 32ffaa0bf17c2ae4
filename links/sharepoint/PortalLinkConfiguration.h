#pragma once
// PortalLinkConfiguration: the SharePoint link's page of one scan configuration (dialog 108). It edits the
// sp_ values of the configuration's link key: site, account, password, folder, file naming, protocol,
// integrated authentication, and the peer checks of HTTPS (a CA file and public-key pins).
#include "links/framework/pages/CheckedEdit.h"
#include "links/framework/pages/LinkConfigurationPage.h"
#include "links/framework/pages/PasswordField.h"

#include <string>
#include <string_view>

namespace kf::links {

constexpr CLSID CLSID_PortalLinkConfiguration = makeGuid("FC6A5522-B8E4-4C98-8B57-AA74912D36E2");

// Control ids of dialog 108.
enum PortalConfigurationControl : int {
    IDC_SP_URL = 201,
    IDC_SP_USER = 202,
    IDC_SP_PASSWORD = 203,
    IDC_SP_FOLDER = 204,
    IDC_SP_COUNT = 205,
    IDC_SP_PREFIX = 207,
    IDC_SP_FORMAT = 208,
    IDC_SP_WIA = 214,
    IDC_SP_HTTP = 215,
    IDC_SP_HTTPS = 216,
    IDC_SP_CA_FILE = 230,
    IDC_SP_CLEAR_WARNING = 231,
    IDC_SP_CA_BROWSE = 232,
    IDC_SP_PINNED_KEY = 233,
    IDC_SP_ICON = 240,
};

class PortalLinkConfiguration final : public kf::links::pages::LinkConfigurationPage<PortalLinkConfiguration> {
public:
    PortalLinkConfiguration();

    // The characters each text field refuses, and the list its balloon names.
    static constexpr std::string_view kSetA = "\\:;&%*~`$\"";
    static constexpr std::string_view kSetB = "/:;&%*~`$'\"";
    static constexpr std::string_view kSetC = "\\/:;&%*~`$\"";
    // Removes every character of set from text; true when one was removed.
    static bool StripCharacters(std::string& text, std::string_view set);
    // " c" for each character of set, in order; the apostrophe is not named.
    static std::string BalloonList(std::string_view set);

protected:
    void loadSettings(const kf::registry::Key& key) override;
    void setDefaults() override;
    bool commitFields() override;
    std::vector<kf::registry::Value> settingsValues() override;
    void saved() override;
    unsigned helpTopic(int controlId) const override;

    bool onInitDialog() override;
    void onCommand(int id, int code) override;

private:
    void fillFormats();
    void applyFormatStates();
    void applySecureStates();
    void stripField(int id, std::string_view set, unsigned message);
    bool commitCount();
    bool commitUser();
    void changed();

    kf::links::pages::CheckedEdit m_url, m_user, m_folder, m_prefix, m_caFile, m_pinnedKey;
    kf::links::pages::PasswordField m_password;
    std::string m_count = "1";
    DWORD m_format = 0;
    DWORD m_warned = 0;
    bool m_secure = true;
    bool m_wia = false;
    bool m_formatsFilled = false;
    bool m_filling = false;
    std::optional<std::string> m_storedPassword;
    std::string m_pendingPassword;
};

} // namespace kf::links
