// A plug-in module with one property page, built like every page module: it links its own copy of the
// dialog kit, so a frame of the program shows a page whose windows another copy of the kit made.
#include "platform/com/Module.h"
#include "platform/ui/Frame.h"
#include "platform/ui/HostedControl.h"
#include "platform/ui/PropertyPageBase.h"
#include "platform/ui/tests/plugin/TestPageProbe.h"

using namespace kf::ui;

namespace {

// The edit control's id, 202, is the one Apply reads and onCommand watches, so the three must
// change together.
DialogTemplate probeTemplate()
{
    DialogTemplate t;
    t.id = 126;
    t.cx = 160;
    t.cy = 60;
    t.style = kChild;
    t.controls = {
        {-1, ControlKind::Static, "&Name:", {7, 9, 40, 8}},
        {202, ControlKind::Edit, "", {50, 7, 100, 12}, kTabStop | kBorder},
    };
    return t;
}

// Notes what the frame and the user do to it in a text log. Tests work with the page from outside
// the module, so they read the log through ITestPageProbe rather than from the object's members.
class CProbePage final : public PropertyPageBase<CProbePage, false, ITestPageProbe> {
public:
    CProbePage() : PropertyPageBase(probeTemplate(), PageResources{}) {}

    // Hands out the whole log and does not clear it, so a later read repeats the earlier lines.
    HRESULT GetLog(std::string* log) override
    {
        if (!log) return E_POINTER;
        *log = m_log;
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override
    {
        const HRESULT hr = PropertyPageBase::GetPageInfo(info);
        // Set after the base class has filled the structure, so this title replaces the one it
        // gave.
        if (SUCCEEDED(hr)) info->pszTitle = "Probe";
        return hr;
    }
    HRESULT Show(unsigned command) override
    {
        // As the configuration pages do: the frame gets its help button and its caption from the page.
        if (Frame* f = frame(); f && (command == SW_SHOWNORMAL || command == SW_SHOW)) {
            f->setContextHelp(true);
            f->setCaption("Scan Configuration Properties");
        }
        // Called last, so the frame has its help button and caption before the page shows. A page
        // without a Frame, or one being hidden, comes straight here.
        return PropertyPageBase::Show(command);
    }
    HRESULT Apply() override
    {
        // Notes the text as it stands at this moment: with "abc" in the field the line is "apply
        // abc".
        note("apply " + edit(202).text());
        return S_OK;
    }

protected:
    LRESULT onUserMessage(unsigned message, WPARAM, LPARAM) override
    {
        note("message " + std::to_string(message));
        return 0;
    }
    bool onHelp(const HelpInfo& info) override
    {
        note("help " + std::to_string(info.controlId));
        return true;
    }
    bool onContextMenu(int id, Point point) override
    {
        // The point (-1, -1) is how Win32 marks a context menu asked for by keyboard, so control
        // 202 gives "context menu 202 keyboard" there and "context menu 202 mouse" for any other
        // point.
        note("context menu " + std::to_string(id) + (point == Point{-1, -1} ? " keyboard" : " mouse"));
        return true;
    }
    void onCommand(int id, int code) override
    {
        if (id == 202 && code == EN_CHANGE) note("changed");
        // The base class gets every command, noted or not.
        PropertyPageBase::onCommand(id, code);
    }

private:
    void note(const std::string& line) { m_log += line + "\n"; }
    std::string m_log;
};

// A hosted control: a child dialog whose list box (id 1) fills the place; its log tells what it was asked.
class CTestHosted final : public kf::com::ObjectBase<CTestHosted, false, IHostedControl, ITestPageProbe> {
public:
    // The template's sizes are only placeholders, as both windows are moved before the dialog is
    // shown. The dialog takes the area in its parent, while the list box starts at 0,0 inside the
    // dialog. An area {10, 20, 110, 70} gives a list box {0, 0, 100, 50} and the line "create
    // 100x50".
    HRESULT CreateControlWindow(const Window& parent, const Rect& area) override
    {
        DialogTemplate t;
        t.id = 127;
        t.style = kChild;
        t.controls = {{1, ControlKind::ListBox, "", {0, 0, 10, 10}, kTabStop}};
        m_dialog = std::make_unique<Dialog>(t);
        // Leaves before the log line, so "create" in the log means that a window was made.
        if (!m_dialog->create(parent)) return E_FAIL;
        m_dialog->window().move(area);
        m_dialog->item(1).move(Rect{0, 0, area.width(), area.height()});
        m_dialog->window().show(SW_SHOW);
        m_log += "create " + std::to_string(area.width()) + "x" + std::to_string(area.height()) + "\n";
        return S_OK;
    }
    HRESULT DestroyControlWindow() override
    {
        if (m_dialog) m_dialog->destroyWindow();
        // Written even when there was no window to destroy, so it records the call. The log lives
        // in the control and can still be read afterwards.
        m_log += "destroy\n";
        return S_OK;
    }
    HRESULT GetLog(std::string* log) override
    {
        if (!log) return E_POINTER;
        *log = m_log;
        return S_OK;
    }

private:
    std::unique_ptr<Dialog> m_dialog;
    std::string m_log;
};

// Has no log and does not offer ITestPageProbe. Destroying succeeds although nothing was made, so
// a host may clean up after the refusal as usual.
class CTestHostedRefusing final : public kf::com::ObjectBase<CTestHostedRefusing, false, IHostedControl> {
public:
    HRESULT CreateControlWindow(const Window&, const Rect&) override { return E_FAIL; }
    HRESULT DestroyControlWindow() override { return S_OK; }
};

// Ties each class id to the function that makes its object; a new class needs an entry here to be
// in the module's table.
constexpr kf::com::ClassEntry kClasses[] = {
    {.clsid = CLSID_KfUiTestHosted, .progId = "KfUiTest.Hosted.1", .versionIndependentProgId = "KfUiTest.Hosted",
     .description = "Hosted Class", .threadingModel = "Apartment", .create = &CTestHosted::createInstance},
    {.clsid = CLSID_KfUiTestHostedRefusing, .progId = "KfUiTest.HostedRefusing.1",
     .versionIndependentProgId = "KfUiTest.HostedRefusing", .description = "HostedRefusing Class",
     .threadingModel = "Apartment", .create = &CTestHostedRefusing::createInstance},
    {.clsid = CLSID_KfUiTestPage, .progId = "KfUiTest.ProbePage.1", .versionIndependentProgId = "KfUiTest.ProbePage",
     .description = "ProbePage Class", .threadingModel = "Apartment", .create = &CProbePage::createInstance},
};
constexpr kf::com::ServerTable kServer{.classes = kClasses};

} // namespace

KF_COM_MODULE(kServer)
