#pragma once
// CRarevEzovProps: the desktop link's properties page, shown by the link broker with itself as the page's
// object. It sets the link's default folder (DefaultFolder, Location) and whether documents go to
// DeskLink's current folder instead (ScanToSelFolder), below the link key. It knows no scan configuration.
//
// Opening sets the frame's caption and reads the link key on a worker; the preparation's set-up runs in
// full each time it runs and writes ScanToSelFolder with the check box. Apply writes the link key; a broker
// without a container, or a key that cannot be written, goes through storeFailed.
#include "links/desklink/RarevEzovPage.h"

#include <optional>
#include <string>

namespace kf::desklink {

class CRarevEzovProps final : public RarevEzovPage<CRarevEzovProps> {
public:
    CRarevEzovProps();

    // IPropertyPage: the frame offers its "?" button once the page shows.
    HRESULT Show(unsigned showCommand) override;

protected:
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    HRESULT applyPage() override;

private:
    struct Opening {
        bool containerFailed = false;
        std::optional<std::string> linkKey;
        std::string currentFolder;
        bool scanToCurrent = false;
        std::string executablePath;
        PreparationResult pane;
    };
};

} // namespace kf::desklink
