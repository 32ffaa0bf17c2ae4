#pragma once
// The application list pages: a link's applications (the records below its key in the broker's settings
// container) with their icons, the buttons that add and delete the user's own, and the link's two options
// as a tree. One page class serves the image link (CLinkProperties) and the text link
// (CDocumentLinkProperties); their differences are their traits. The page's one object is the link broker,
// asked for ILinkManagement.
//
// Adds and deletes reach the store at once (Cancel keeps them); the options reach it at Apply, which then
// has the broker refresh its link cache once when the list changed. A failed option write is reported
// and keeps the page dirty.
#include "interfaces/ILinkManagement.h"
#include "links/applications/AppListRecords.h"
#include "links/applications/AppListTraits.h"
#include "platform/ui/ImageList.h"
#include "shared/ConfigurePage.h"

#include <array>
#include <string>
#include <vector>

namespace kf::applications {

// Control ids of dialog 108.
enum AppListControl : int {
    IDC_APPLIST_ADD = 206,
    IDC_APPLIST_DELETE = 207,
    IDC_APPLIST_NOTE = 208,
    IDC_APPLIST_APPLICATIONS = 215,
    IDC_APPLIST_OPTIONS = 220,
    IDC_APPLIST_PICTURE = 230,
};

// Pictures of the tree strip (bitmap 154): an option that is on, one that is off, the group.
constexpr int kAppOptionOnImage = 0, kAppOptionOffImage = 1, kAppGroupImage = 9;

template <typename T> class AppListPage : public kf::config::ConfigurePage<T> {
    using Base = kf::config::ConfigurePage<T>;

public:
    explicit AppListPage(const AppListTraits& traits);

    HRESULT Activate(const kf::ui::Window& parent, const kf::ui::Rect* rect, BOOL modal) override;
    HRESULT GetPageInfo(kf::ui::PROPPAGEINFO* info) override;
    HRESULT Help(std::string_view helpDirectory) override;
    HRESULT TranslateAccelerator(MSG* message) override;

protected:
    HRESULT applyPage() override;
    bool onInitDialog() override;
    void onCommand(int id, int code) override;
    LRESULT onNotify(int id, int code, kf::ui::NotifyInfo& info) override;
    bool onHelp(const kf::ui::HelpInfo& info) override;

private:
    void fillList();
    void buildOptions();
    void toggleOption(kf::ui::Point point);
    void deleteSelected();
    void addApplication();
    void changed();

    const AppListTraits& m_traits;
    std::string m_keyPath;
    std::vector<AppListEntry> m_entries;
    int m_selected = -1;
    struct Option {
        DWORD value = kAppOptionOff;
        kf::ui::TreeItem item = 0;
    };
    std::array<Option, 2> m_options{};
    bool m_optionsBuilt = false;
    bool m_listChanged = false;
    bool m_f1 = false;
    bool m_columnMade = false; // the list of the current window has its column
    kf::ui::ImageList m_smallIcons;
    kf::ui::ImageList m_strip;
};

class CLinkProperties final : public AppListPage<CLinkProperties> {
public:
    CLinkProperties();
};

class CDocumentLinkProperties final : public AppListPage<CDocumentLinkProperties> {
public:
    CDocumentLinkProperties();
};

} // namespace kf::applications
