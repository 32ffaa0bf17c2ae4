// A frame with a page from a registered plug-in module, created through the class table: the page's
// windows come from the module's own copy of the kit and still reach the frame, and the frame them.
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/tests/plugin/TestPageProbe.h"

#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <dlfcn.h>

using namespace kf::ui;
using namespace kf::ui::testing;

namespace {

// Registers the module as kfregsvr does, in this process: the module links the toolkit, and a separate
// registration process would load and unload the toolkit's libraries with it.
HRESULT registerModule(const char* path)
{
    // RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded later, so its
    // copy of the kit does not mix with the one in this process. RTLD_NOW makes an unresolved
    // symbol fail here and not during a later call.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return CO_E_DLLNOTFOUND;
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    // The call has to finish before dlclose(), after which the function pointer may no longer be
    // valid.
    const HRESULT hr = registerServer ? registerServer() : E_NOINTERFACE;
    dlclose(module);
    return hr;
}

class PluginPage : public kf::com::testing::LeakCheckedTest {
protected:
    void SetUp() override { ASSERT_EQ(registerModule(KF_TEST_PAGES), S_OK) << "the page module registers"; }

    std::string log(const PropertyFrame& frame)
    {
        ComPtr<ITestPageProbe> probe;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and the null check below makes the result an empty text.
        EXPECT_EQ(frame.page(0).as(probe), S_OK);
        std::string text;
        if (probe) probe->GetLog(&text);
        return text;
    }

    // As a member it is constructed before SetUp() registers the module, and it lasts until the
    // test is over.
    kf::testing::TempRoot root;
};

TEST_F(PluginPage, ComesFromTheClassTableAndWorksWithTheFrameAcrossModules)
{
    PropertyFrameParams params;
    // This caption is meant to be replaced: the page sets its own through the frame, which shows
    // that calls from the module reach it.
    params.caption = "<:::fi-7160:::>";
    params.pages = {CLSID_KfUiTestPage, makeGuid("7D3C1A5F-0000-0000-0000-000000000000")};
    {
        PropertyFrame frame(params);
        ASSERT_EQ(frame.create(), S_OK);
        frame.window().show(SW_SHOW);
        processEvents();
        ASSERT_EQ(frame.pageCount(), 1) << "the unregistered class is left out";
        EXPECT_EQ(frame.tabTitle(0), "Probe");
        EXPECT_EQ(frame.caption(), "Scan Configuration Properties") << "the page set the caption through the frame";
        EXPECT_TRUE(frame.isContextHelpShown());

        const Window page = frame.pageArea().children().at(0);
        const Window edit = page.child(202);
        ASSERT_TRUE(edit.isWindow());
        typeText(edit, "x");
        // WM_USER is 1024, so the page logs this message as 1281.
        frame.broadcast(WM_USER + 257, 0, 0);
        pressKey(edit, VK_F1);
        rightClick(edit, Point{3, 3});
        frame.pressOk();
        EXPECT_EQ(frame.result(), IDOK);
        // The log holds one line for each step above, in order: typing, broadcast, F1, right click
        // and OK. The "x" after "apply" is the text typed into the field.
        EXPECT_EQ(log(frame), "changed\nmessage 1281\nhelp 202\ncontext menu 202 mouse\napply x\n");
    }
    // Comes after the inner block, so that the frame and its page are released before unused
    // modules are unloaded.
    CoFreeUnusedLibraries();
}

} // namespace

TEST_F(PluginPage, HostedControlsComeFromTheClassTableAndFillTheirPlace)
{
    const GUID unregistered = makeGuid("7D3C1A5F-0000-0000-0000-000000000001");
    // Control 10 has a class that works, 11 one that refuses, 12 one that is not registered, and
    // 13 is no hosted control at all. The dialog must still be created, with an object for 10
    // alone.
    Dialog dialog(DialogTemplate{128, "Hosts", 200, 120, kCaption, {}, {
        {10, ControlKind::Hosted, "", {5, 5, 90, 50}, kTabStop, CLSID_KfUiTestHosted},
        {11, ControlKind::Hosted, "", {100, 5, 90, 50}, kTabStop, CLSID_KfUiTestHostedRefusing},
        {12, ControlKind::Hosted, "", {5, 60, 90, 50}, kTabStop, unregistered},
        {13, ControlKind::Static, "Plain", {100, 60, 90, 8}},
    }});
    ASSERT_TRUE(dialog.create());
    dialog.window().show(SW_SHOW);
    processEvents();

    struct Row {
        int id;
        bool hosted;
    };
    for (const Row row : {Row{10, true}, Row{11, false}, Row{12, false}, Row{13, false}})
        EXPECT_EQ(dialog.hostedControl(row.id) != nullptr, row.hosted) << "control " << row.id;

    ComPtr<ITestPageProbe> probe;
    ASSERT_EQ(ComPtr<IUnknown>(dialog.hostedControl(10)).as(probe), S_OK);
    // Converts the template's units to pixels, the measure in which the control logs its size.
    const Rect place = dialog.mapDialogRect({5, 5, 90, 50});
    std::string log;
    probe->GetLog(&log);
    EXPECT_EQ(log, "create " + std::to_string(place.width()) + "x" + std::to_string(place.height()) + "\n");
    EXPECT_TRUE(widgetOf(dialog.item(10))->findChild<QWidget*>() != nullptr) << "the control's window lies in its place";
    EXPECT_EQ(layoutProblems(dialog.window()), std::vector<std::string>{});

    // The probe holds its own reference, so the log can still be read after the dialog has let go
    // of the object.
    dialog.destroyWindow();
    EXPECT_EQ(dialog.hostedControl(10), nullptr) << "the object goes with the window";
    probe->GetLog(&log);
    // Skips the first line, which was checked above: from "create ...\ndestroy\n" the part after
    // the first line break remains.
    EXPECT_EQ(log.substr(log.find('\n') + 1), "destroy\n");
}
