/*
 * Drives link pages as a user would and reads the results back from outside. Modules must be
 * registered first, since the harness constructor looks up the settings store by its ProgID. A
 * test then sets the link key, opens a frame and works its controls; open, type, leave, ok and
 * apply pump events before they return, so that queued handlers have run. Stored values are read
 * through a separate program, which shows what reached the registry and not what a page holds in
 * memory.
 */
#include "links/framework/pages/testing/LinkPageHarness.h"

#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "links/framework/pages/LinkLogPage.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kf::links::pages::testing {

using namespace kf::ui;
using namespace kf::ui::testing;

void registerModules(const std::vector<std::string>& modules)
{
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
    // A failed ASSERT_ leaves this function alone, not the calling test; the modules after the
    // failed one stay unregistered.
    for (const std::string& module : modules) ASSERT_EQ(kf::com::runRegistrar({module}), 0) << module;
}

std::optional<std::string> kfregGet(const std::string& keyBelowUser, const std::string& value)
{
    int status = -1;
    std::string out = kf::testing::programOutput({KF_REG, "get", "HKCU\\" + keyBelowUser, value}, &status);
    if (status != 0) return std::nullopt;
    // One line end is removed, the one the program prints; a line end belonging to the value
    // itself survives.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string kfregExport(const std::string& keyBelowUser)
{
    int status = -1;
    // The exit status is joined to the text, so comparing two exports also compares whether both
    // succeeded.
    return kf::testing::programOutput({KF_REG, "export", "HKCU\\" + keyBelowUser}, &status) + "<exit " +
           std::to_string(status) + ">";
}

LinkPageHarness::LinkPageHarness()
{
    CLSID clsid{};
    // EXPECT_ is used because ASSERT_ returns from the function, which googletest does not support
    // in a constructor.
    EXPECT_EQ(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, m_store.putVoid()), S_OK);
}

LinkPageHarness::~LinkPageHarness()
{
    // An open frame is cancelled first, which ends it without pressing OK or Apply. The control
    // wrappers are bound to windows inside the frame, so they are dropped before the frame itself.
    if (m_frame && m_frame->isOpen()) m_frame->pressCancel();
    m_controls.clear();
    m_frame.reset();
}

_KFCONFIG& LinkPageHarness::configuration()
{
    _KFCONFIG* record = nullptr;
    EXPECT_EQ(m_store->GetActiveConfig(&record), S_OK);
    return *record;
}

std::string LinkPageHarness::linkKey()
{
    BSTR path;
    EXPECT_EQ(m_store->GetLinkCustomProfile(&path), S_OK);
    // LinkConfig is read at each call, so the answer follows a name that a page has written in the
    // meantime. A path kept from before that change names the old key.
    return path + "\\" + std::string(configuration().LinkConfig);
}

void LinkPageHarness::setLinkKey(LONG hasLinkConfig, const std::string& name)
{
    _KFCONFIG& record = configuration();
    record.HasLinkConfig = hasLinkConfig;
    // Zeroing the whole field and copying at most its size less one keeps a terminating zero; a
    // longer name is cut.
    std::memset(record.LinkConfig, 0, sizeof record.LinkConfig);
    std::strncpy(record.LinkConfig, name.c_str(), sizeof record.LinkConfig - 1);
}

void LinkPageHarness::open(const std::vector<CLSID>& pages, std::vector<ComPtr<IUnknown>> objects)
{
    PropertyFrameParams params;
    params.caption = "Scan configuration";
    params.pages = pages;
    // An empty list stands for the store. To open without an object, pass a list holding one null
    // pointer: it is not empty, so it goes through as given.
    params.objects = objects.empty() ? std::vector<ComPtr<IUnknown>>{ComPtr<IUnknown>(m_store.get())} : std::move(objects);
    m_frame = std::make_unique<PropertyFrame>(std::move(params));
    ASSERT_EQ(m_frame->create(), S_OK);
    m_frame->window().show(SW_SHOW);
    processEvents();
}

Window LinkPageHarness::page() const
{
    const auto children = m_frame->pageArea().children();
    // The visible child is taken as the current page. With none visible the first child serves,
    // and with no children an empty Window is returned.
    for (const Window& child : children)
        if (child.isVisible()) return child;
    return children.empty() ? Window() : children.front();
}

void LinkPageHarness::type(int id, std::string_view text, bool replace)
{
    Window field = item(id);
    field.setFocus();
    processEvents();
    // Selecting the whole text makes the typing overwrite it; without this the characters go in at
    // the edit's current selection.
    if (replace) edit(id).setSel(0, -1);
    typeText(field, text);
    processEvents();
}

void LinkPageHarness::leave(int id)
{
    // The focus leaves the page for the frame, as a click outside the field moves it.
    (void)id;
    m_frame->window().setFocus();
    processEvents();
}

void LinkPageHarness::ok()
{
    m_frame->pressOk();
    processEvents();
}

void LinkPageHarness::apply()
{
    m_frame->pressApply();
    processEvents();
}

void LinkPagesTest::TearDown()
{
    // A test that failed may have stopped before its boxes came up, and unanswered ones would then
    // add a second, misleading failure.
    if (!HasFailure()) {
        EXPECT_TRUE(kf::ui::testing::scripted().messageBoxes.allAnswered());
    }
}

void LinkPagesTest::storeSettings(const std::vector<std::pair<std::string, std::string>>& texts,
                                  const std::vector<std::pair<std::string, DWORD>>& numbers)
{
    // The name must be set before linkKey is called, because the path of the key created below is
    // built from it.
    h.setLinkKey(1, m_storedName);
    kf::registry::Key key = kf::registry::Key::create(HKEY_CURRENT_USER, h.linkKey());
    for (const auto& [name, text] : texts) key.writeString(name, text);
    for (const auto& [name, number] : numbers) key.writeDword(name, number);
}

void LinkPagesTest::checkLogPage(const CLSID& page, const std::string& tab, int viewLogButton, const std::string& screenshot,
                                 const std::string& notFoundText)
{
    using namespace kf::ui;
    using namespace kf::ui::testing;
    // The single null pointer keeps open from putting the store in its place.
    h.open({page}, {ComPtr<IUnknown>()});
    EXPECT_EQ(h.frame().caption(), "Keyfold 4.6 Link Properties");
    EXPECT_EQ(h.frame().tabTitle(0), tab);
    StaticControl icon(ControlKind::Icon);
    icon.bind(h.item(kLogPageIcon));
    EXPECT_FALSE(icon.icon().isNull()) << "the link's icon";
    EXPECT_TRUE(layoutProblems(h.page()).empty());
    saveScreenshot(h.frame().window(), screenshot);
    // Launches recorded earlier would upset the count of one expected below.
    scripted().launches.clear();
    click(h.item(viewLogButton));
    processEvents();
    ASSERT_EQ(scripted().launches.size(), 1u);
    EXPECT_EQ(scripted().launches[0], std::vector<std::string>{(kf::core::programFolder() / "Links" / "LogBrowser").string()});

    // Without the recorder the start is real, and there is no viewer below the test program.
    kf::shell::setLaunchRecorder({});
    // The answer is queued ahead of the click that raises the box.
    scripted().messageBoxes.answer(IDOK);
    click(h.item(viewLogButton));
    processEvents();
    // The recorder is put back before the next ASSERT_, which may leave the function early and
    // would otherwise let later launches start for real.
    kf::shell::setLaunchRecorder([](const std::vector<std::string>& argv) { scripted().launches.push_back(argv); });
    ASSERT_EQ(scripted().messageBoxes.shown().size(), 1u);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].text, notFoundText);
    EXPECT_EQ(scripted().messageBoxes.shown()[0].caption, "Keyfold 4 Link Failure");
}

} // namespace kf::links::pages::testing
