#pragma once
// CRarevEzovConfig: the desktop link's page in the scan configuration sheet. It picks the DeskLink folder
// for one scan configuration (PP_DefaultFolder, PP_ScanToSelFolder in the configuration's link key) and
// keeps it as the link's default (DefaultFolder, Location, ScanToSelFolder in the link key).
//
// Opening reads the link key (found through the broker that the configuration's LinkSignature names, or
// the system's link broker when there is no active configuration) and the configuration's key, then
// prepares the pane; the preparation's set-up writes at once, also when
// the user cancels later. Apply writes the configuration's key first and only then names it in the
// configuration record (HasLinkConfig 1, LinkConfig, KFCNFGFLAG_SAVE); a store that cannot be written goes
// through storeFailed, so the choice is never dropped silently.
#include "interfaces/IKeyfoldConfig.h"
#include "links/desklink/RarevEzovPage.h"

#include <optional>
#include <string>

namespace kf::desklink {

class CRarevEzovConfig final : public RarevEzovPage<CRarevEzovConfig> {
public:
    CRarevEzovConfig();

    // The link key as found when the page opened; nothing when there is none.
    const std::optional<std::string>& linkKey() const { return m_linkKey; }

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    HRESULT applyPage() override;

private:
    // What the worker reads when the page opens.
    struct Opening {
        std::optional<std::string> linkKey;
        std::string currentFolder;
        std::string readDefaultFolder;
        std::string readProfileFolder;
        bool scanToCurrent = false;
        std::string executablePath;
        PreparationResult pane;
    };
    // The configuration's own key: the store's link profile path and its LinkConfig; nothing when the
    // record names none.
    std::optional<std::string> profileKeyOf(IKeyfoldConfig& store) const;
    bool applyTo(IKeyfoldConfig& store);

    _KFCONFIG* m_config = nullptr;  // the store's active configuration, edited in place
    std::optional<std::string> m_linkKey;
    std::string m_readDefaultFolder;
    std::string m_readProfileFolder;
};

} // namespace kf::desklink
