/*
 * Maps the theme calls onto Qt: the style's name tells whether the application is themed, and a
 * dialog's autoFillBackground flag stands for its texture, off meaning that the parent shows
 * through.
 */
#include "platform/ui/Theme.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/detail/WindowRef.h"

#include <QApplication>
#include <QStyle>

namespace kf::ui {

bool isThemeSupportAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

bool isAppThemed()
{
    return onGuiThread([] {
        if (!isThemeSupportAvailable()) return false;
        return QApplication::style()->name().compare(QStringLiteral("windows"), Qt::CaseInsensitive) != 0;
    });
}

HRESULT enableThemeDialogTexture(const Window& dialog, DWORD flags)
{
    return onGuiThread([&]() -> HRESULT {
        QWidget* w = detail::widgetOf(dialog);
        if (!w) return E_HANDLE;
        // ETDT_DISABLE wins when both are given. ETDT_ENABLE without ETDT_USETABTEXTURE leaves the
        // background alone and still answers S_OK.
        if (flags & ETDT_DISABLE) w->setAutoFillBackground(true);
        else if ((flags & ETDT_ENABLE) && (flags & ETDT_USETABTEXTURE)) w->setAutoFillBackground(false);
        w->update();
        return S_OK;
    });
}

bool hasThemeDialogTexture(const Window& dialog)
{
    return onGuiThread([&] {
        QWidget* w = detail::widgetOf(dialog);
        // A top-level window never counts, as it has no parent to show through.
        return w && !w->isWindow() && !w->autoFillBackground();
    });
}

} // namespace kf::ui
