// The tray program's windows as message-layer windows that do what the core relies on: the status window
// registers itself and hides on WM_CLOSE, the progress dialog keeps what it was told, and the About box
// names the product and version. The panel is the real one.
#include "platform/core/Text.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"
#include "shared/ResourceStrings.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayMessages.h"
#include "tray/TrayUi.h"

#include <cstring>

namespace kf::tray {

namespace {

// These codes must equal the ones TrayWindow sends: kStatusShowHide, kStatusShare and the code it
// forwards for OCR progress 2.
constexpr WPARAM kShowHide = 0x88;
constexpr WPARAM kPercent = 0x99;
constexpr WPARAM kOcrPercent = 0x33330006;

class StatusWindow final : public IStatusWindow {
public:
    ~StatusWindow() override
    {
        // The module's entry is cleared only while it still names this window, so another window
        // that has registered since keeps its entry. It goes before DestroyWindow, so nobody picks
        // up a handle that is about to die.
        HWND expected = m_window;
        Module().statusWindow.compare_exchange_strong(expected, nullptr);
        if (IsWindow(m_window)) DestroyWindow(m_window);
    }
    HWND Create(HWND) override
    {
        // The procedure calls back into this object through the captured pointer, so the object
        // must live as long as the window; the destructor keeps to that by destroying the window.
        m_window = kf::msg::createWindow([this](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
            return procedure(hwnd, message, wParam, lParam);
        });
        if (m_window) {
            Module().statusWindow = m_window;
            m_visible = true;
        }
        return m_window;
    }
    bool isVisible() const override { return m_visible; }

private:
    LRESULT procedure(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_CLOSE:
            // Hidden, never destroyed; a running local scan keeps it shown.
            if (!Module().localScan) m_visible = false;
            return 0;
        case WM_STATUSUPDATE:
            // Show/hide takes 1 for show and other values for hide, but while a local scan runs
            // either request leaves the window shown. The percent message carries the share still
            // to do: 30 left becomes 70 done, and 0 left would be 100 but is capped at 99.
            if (wParam == kShowHide && !Module().localScan) m_visible = lParam == 1;
            else if (wParam == kShowHide) m_visible = true;
            else if (wParam == kPercent) m_percent = std::min<LONG>(99, 100 - static_cast<LONG>(lParam));
            else if (wParam == kOcrPercent) return m_abort ? (m_abort = false, 1) : 0;
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
    }

    HWND m_window = nullptr;
    bool m_visible = false;
    bool m_abort = false;
    LONG m_percent = 0;
};

// Makes the real panel: the panel object deletes itself when its window is gone, so nothing here owns it.
class PanelMaker final : public IButtonPanel {
public:
    PanelMaker(HardwareSnapshot table, CTrayHandler* handler) : m_table(std::move(table)), m_handler(handler) {}
    HWND Create(HWND) override
    {
        HWND made = nullptr;
        // The lambda fills a local by reference that is returned right after, so it must have run
        // on the GUI thread before onGuiThread returns.
        kf::ui::onGuiThread([&] {
            auto* panel = new CKeyfoldPanel(m_table, m_handler, defaultPanelEnvironment(m_handler));
            if (!panel->Show(kf::ui::Window())) {
                // A panel that never got its window cannot delete itself along with it, so it is
                // freed here and Create answers null.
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

class ProgressDialog final : public IProgressDialog {
public:
    ~ProgressDialog() override
    {
        // IsWindow covers a window that was never made as well as one that has already gone.
        if (IsWindow(m_window)) DestroyWindow(m_window);
    }
    HWND Create(HWND) override
    {
        m_window = kf::msg::createWindow([](HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
            return DefWindowProc(hwnd, message, wParam, lParam);
        });
        return m_window;
    }
    DWORD ShowProgress(const void*) override
    {
        m_visible = true;
        // Must not be 0: TrayWindow::progressDialog takes 0 as "no dialog" and drops the object.
        return kScale;
    }
    void SetLine(const std::string& text, bool firstLine) override { (firstLine ? m_upper : m_lower) = text; }
    void DrawLine(const std::string& text, bool firstLine, bool) override { (firstLine ? m_upper : m_lower) = text; }
    void SetCancelled() override { m_cancelled = true; }
    bool isVisible() const override { return m_visible; }
    void Show() override { m_visible = true; }

private:
    static constexpr DWORD kScale = 100;
    HWND m_window = nullptr;
    std::string m_upper;
    std::string m_lower;
    bool m_cancelled = false;
    bool m_visible = false;
};

class AboutBox final : public IAboutBox {
public:
    std::string text() const override
    {
        // The line break and KF_VERSION are joined as adjacent literals, so KF_VERSION has to be a
        // string literal.
        return kf::shared::LoadResourceString(100) + "\n" KF_VERSION;
    }
    void DoModal() override
    {
        const std::string body = text();
        kf::ui::onGuiThread([&] { kf::ui::messageBox(kf::ui::Window(), body, kf::shared::LoadResourceString(100), kf::ui::MB_OK); });
    }
};

class StandInTrayUi final : public TrayUi {
public:
    std::unique_ptr<IStatusWindow> makeStatusWindow() override { return std::make_unique<StatusWindow>(); }
    std::unique_ptr<IButtonPanel> makePanel(HardwareSnapshot table, CTrayHandler* handler) override
    {
        return std::make_unique<PanelMaker>(std::move(table), handler);
    }
    std::unique_ptr<IProgressDialog> makeProgressDialog() override { return std::make_unique<ProgressDialog>(); }
    std::unique_ptr<IAboutBox> makeAboutBox() override { return std::make_unique<AboutBox>(); }
    void showError(const std::string& text, const std::string& caption) override
    {
        // The box opens after this call has returned, when the caller's strings may be gone; the
        // lambda therefore holds copies.
        kf::ui::postToGuiThread([text, caption] { kf::ui::messageBox(kf::ui::Window(), text, caption, kf::ui::MB_OK); });
    }
};

} // namespace

std::unique_ptr<TrayUi> makeStandInTrayUi() { return std::make_unique<StandInTrayUi>(); }

} // namespace kf::tray
