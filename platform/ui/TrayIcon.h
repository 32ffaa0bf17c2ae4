#pragma once
// TrayIcon: the program's icon in the desktop's notification area. The tray program talks to this
// interface only, so its logic runs the same with the real icon on a desktop and with a stand-in in tests
// (where no notification area exists).
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <functional>
#include <memory>
#include <string_view>

namespace kf::ui {

class TrayIcon {
public:
    enum class Activation { Click, DoubleClick, ContextMenu, MiddleClick };
    using ActivationHandler = std::function<void(Activation activation, Point screenPoint)>;

    virtual ~TrayIcon() = default;
    virtual void setIcon(const Image& icon) = 0;
    virtual void setToolTip(std::string_view text) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // A balloon message at the icon; icon is TTI_NONE, TTI_INFO, TTI_WARNING or TTI_ERROR.
    virtual void showMessage(std::string_view title, std::string_view text, int icon, int timeoutMs) = 0;
    // Called on the GUI thread when the user clicks the icon.
    virtual void setActivationHandler(ActivationHandler handler) = 0;
    // Where the icon is on the screen; empty when the desktop does not say.
    virtual Rect geometry() const = 0;
};

// Whether the desktop has a notification area.
bool isSystemTrayAvailable();
// The real icon in the desktop's notification area; nothing when the desktop has none.
std::unique_ptr<TrayIcon> createSystemTrayIcon();

} // namespace kf::ui
