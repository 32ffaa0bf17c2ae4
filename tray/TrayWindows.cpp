// The tray program's windows as the core makes them: each is made on the GUI thread and owns itself.
#include "interfaces/TrayMessages.h"
#include "platform/core/Text.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldAbout.h"
#include "tray/KeyfoldPanel.h"
#include "tray/KeyfoldProgress.h"
#include "tray/KeyfoldStatus.h"
#include "tray/TrayUi.h"

#include <cstring>
#include <functional>

namespace kf::tray {

namespace {

// Makes the status window on the GUI thread; the window deletes its object when it is destroyed, so
// this keeps only its handle.
class StatusMaker final : public IStatusWindow {
public:
    ~StatusMaker() override
    {
        const HWND made = m_window;
        if (!made) return;
        kf::ui::postToGuiThread([made] {
            CKeyfoldStatus* status = CKeyfoldStatus::current();
            if (status && status->hwnd() == made) status->destroyWindow();
        });
    }
    HWND Create(HWND) override
    {
        kf::ui::onGuiThread([&] {
            auto* status = new CKeyfoldStatus();
            if (!status->Show(kf::ui::Window())) {
                delete status;
                return;
            }
            m_window = status->hwnd();
        });
        return m_window;
    }
    bool isVisible() const override
    {
        const HWND made = m_window;
        return made && IsWindow(made) && Module().statusWindow.load() == made;
    }

private:
    HWND m_window = nullptr;
};

// Makes the real panel: the panel object deletes itself when its window is gone, so nothing here owns it.
class PanelMaker final : public IButtonPanel {
public:
    PanelMaker(HardwareSnapshot table, CTrayHandler* handler) : m_table(std::move(table)), m_handler(handler) {}
    HWND Create(HWND) override
    {
        HWND made = nullptr;
        kf::ui::onGuiThread([&] {
            auto* panel = new CKeyfoldPanel(m_table, m_handler, defaultPanelEnvironment(m_handler));
            if (!panel->Show(kf::ui::Window())) {
                delete panel;
                return;
            }
            made = panel->hwnd();
        });
        return made;
    }

private:
    HardwareSnapshot m_table;
    CTrayHandler* m_handler;
};

// The progress dialog, made and driven on the GUI thread. The window deletes its object when it is
// destroyed (also by its own OK command); the handle tells whether it still exists.
class ProgressMaker final : public IProgressDialog {
public:
    ~ProgressMaker() override
    {
        const HWND made = m_window;
        CKeyfoldProgress* dialog = m_dialog;
        if (!made) return;
        kf::ui::postToGuiThread([made, dialog] {
            if (IsWindow(made)) dialog->destroyWindow();
        });
    }
    DWORD ShowProgress(HWND, const void* record) override
    {
        if (!record) return 0;
        _KFSCANINFO info{};
        std::memcpy(&info, record, sizeof info);
        return kf::ui::onGuiThread([&]() -> DWORD {
            auto* dialog = new CKeyfoldProgress();
            const LONG factor = dialog->Create(kf::ui::Window(), info);
            if (factor <= 0) {
                if (dialog->isWindow()) dialog->destroyWindow(); // deletes itself
                else delete dialog;
                return 0;
            }
            m_dialog = dialog;
            m_window = dialog->hwnd();
            return static_cast<DWORD>(factor);
        });
    }
    void* object() const override { return m_window && IsWindow(m_window) ? m_dialog : nullptr; }
    void SetLine(const std::string& text, bool front) override
    {
        onDialog([text, front](CKeyfoldProgress& d) { d.SetLine(text, front); });
    }
    void DrawLine(const std::string& text, bool front, bool indent) override
    {
        onDialog([text, front, indent](CKeyfoldProgress& d) { d.DrawLine(text, front, indent); });
    }
    void SetBottomUp() override
    {
        onDialog([](CKeyfoldProgress& d) { d.SetBottomUp(); });
    }
    void Show() override
    {
        onDialog([](CKeyfoldProgress& d) {
            if (!d.window().isVisible()) d.window().show(kf::ui::SW_SHOWNA);
        });
    }

private:
    // Queued for the GUI thread in order; dropped when the window has gone meanwhile.
    void onDialog(std::function<void(CKeyfoldProgress&)> action)
    {
        const HWND made = m_window;
        CKeyfoldProgress* dialog = m_dialog;
        if (!made) return;
        kf::ui::postToGuiThread([made, dialog, action = std::move(action)] {
            if (IsWindow(made)) action(*dialog);
        });
    }

    HWND m_window = nullptr;
    CKeyfoldProgress* m_dialog = nullptr;
};

class AboutBox final : public IAboutBox {
public:
    void DoModal() override
    {
        // The box runs its loop on the GUI thread; the caller (the tray window's thread) goes on, so that a
        // second About command reaches the open box and closes it.
        kf::ui::postToGuiThread([] {
            CKeyfoldAbout box;
            box.doModal(kf::ui::Window());
        });
    }
};

class WindowsTrayUi final : public TrayUi {
public:
    std::unique_ptr<IStatusWindow> makeStatusWindow() override { return std::make_unique<StatusMaker>(); }
    std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot table, CTrayHandler* handler) override
    {
        return std::make_unique<PanelMaker>(std::move(table), handler);
    }
    std::unique_ptr<IProgressDialog> makeProgressDialog() override { return std::make_unique<ProgressMaker>(); }
    std::unique_ptr<IAboutBox> makeAboutBox() override { return std::make_unique<AboutBox>(); }
    void showError(const std::string& text, const std::string& caption) override
    {
        kf::ui::postToGuiThread([text, caption] { kf::ui::messageBox(kf::ui::Window(), text, caption, kf::ui::MB_OK); });
    }
};

} // namespace

std::unique_ptr<TrayUi> makeTrayUi() { return std::make_unique<WindowsTrayUi>(); }

} // namespace kf::tray
