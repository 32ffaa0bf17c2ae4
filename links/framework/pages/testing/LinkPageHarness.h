#pragma once
// Test support for the link pages: the real settings store and link modules registered with kfregsvr into
// the test's root, the pages in a real property frame (offscreen), their controls found by id, and the
// store's values read back with kfreg.
#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/ComPtr.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kf::links::pages::testing {

// Registers the modules with kfregsvr (the Registry module always); fails the test on failure.
void registerModules(const std::vector<std::string>& modules);

// A value as "kfreg get" prints it; nullopt when kfreg finds none.
std::optional<std::string> kfregGet(const std::string& keyBelowUser, const std::string& value);
// "kfreg export" of a key below HKEY_CURRENT_USER (the whole text kfreg prints).
std::string kfregExport(const std::string& keyBelowUser);

class LinkPageHarness {
public:
    LinkPageHarness();
    ~LinkPageHarness();

    // A new store object; its active configuration is the record the pages edit.
    ComPtr<IKeyfoldConfig>& store() { return m_store; }
    _KFCONFIG& configuration();
    // The configuration's link key path below HKEY_CURRENT_USER, as its LinkConfig names it now.
    std::string linkKey();
    void setLinkKey(LONG hasLinkConfig, const std::string& name);

    // Opens a frame over the objects with the pages (the store when objects is empty).
    void open(const std::vector<CLSID>& pages, std::vector<ComPtr<IUnknown>> objects = {});
    kf::ui::PropertyFrame& frame() { return *m_frame; }
    // The window of the frame's current page.
    kf::ui::Window page() const;

    kf::ui::Edit& edit(int id) { return bound<kf::ui::Edit>(id); }
    kf::ui::Button& button(int id) { return bound<kf::ui::Button>(id, kf::ui::ControlKind::CheckBox); }
    kf::ui::ComboBox& comboBox(int id) { return bound<kf::ui::ComboBox>(id); }
    kf::ui::Window item(int id) const { return page().child(id); }

    // Types into the edit (it gets the focus first) and moves the focus on, as the user's Tab would.
    void type(int id, std::string_view text, bool replace = true);
    void leave(int id);
    void ok();
    void apply();

private:
    template <typename C, typename... Args> C& bound(int id, Args... args)
    {
        auto& slot = m_controls[id];
        if (!slot) slot = std::make_unique<C>(args...);
        slot->bind(item(id));
        return static_cast<C&>(*slot);
    }

    ComPtr<IKeyfoldConfig> m_store;
    std::unique_ptr<kf::ui::PropertyFrame> m_frame;
    std::map<int, std::unique_ptr<kf::ui::Control>> m_controls;
};

// The fixture of a link's page tests: the harness over a configuration whose link key has a stored name,
// and at the end of a passing test the check that it answered every box the pages raised.
class LinkPagesTest : public ::testing::Test {
protected:
    explicit LinkPagesTest(std::string storedName) : m_storedName(std::move(storedName)) {}
    void TearDown() override;

    // Makes the configuration a stored one whose link key holds the values.
    void storeSettings(const std::vector<std::pair<std::string, std::string>>& texts,
                       const std::vector<std::pair<std::string, DWORD>>& numbers);
    // A value of the link key as kfreg reads it.
    std::optional<std::string> stored(const std::string& name) { return kfregGet(h.linkKey(), name); }
    // Opens the link's log page without an object, as the broker's global properties do, and checks what
    // the user meets: the frame's caption, the page's tab, the link's icon and a sound layout (saved as the
    // screenshot); "View log file" starts the log viewer, and where none is installed the failure box says
    // notFoundText. The frame stays open.
    void checkLogPage(const CLSID& page, const std::string& tab, int viewLogButton, const std::string& screenshot,
                      const std::string& notFoundText);

    LinkPageHarness h;

private:
    std::string m_storedName;
};

} // namespace kf::links::pages::testing
