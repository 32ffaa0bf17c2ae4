/*
 * Wraps Qt's system tray icon behind the TrayIcon interface. Each call that touches the Qt icon
 * goes through onGuiThread with its arguments captured by reference, so the code relies on that
 * call having finished before the method returns. In the other direction Qt's activated signal is
 * translated to an Activation and handed to the stored handler with the pointer's position. The
 * factory asks for a notification area first and makes the icon object on the GUI thread too.
 */
#include "platform/ui/TrayIcon.h"

#include "platform/ui/GuiThread.h"
#include "platform/ui/Messages.h"
#include "platform/ui/detail/ImageImpl.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace kf::ui {

namespace {

class SystemTrayIcon final : public TrayIcon {
public:
    SystemTrayIcon()
    {
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!m_handler) return;
            // Reasons without a case of their own end as Click, so a plain Trigger and an Unknown
            // reason look alike to the handler.
            const Activation activation = reason == QSystemTrayIcon::DoubleClick ? Activation::DoubleClick
                                          : reason == QSystemTrayIcon::Context   ? Activation::ContextMenu
                                          : reason == QSystemTrayIcon::MiddleClick ? Activation::MiddleClick
                                                                                 : Activation::Click;
            // The signal carries a reason but no position, so the pointer's place at this moment
            // stands for the clicked point.
            const QPoint p = QCursor::pos();
            m_handler(activation, Point{p.x(), p.y()});
        });
    }
    void setIcon(const Image& icon) override
    {
        onGuiThread([&] { m_icon.setIcon(QIcon(QPixmap::fromImage(detail::qimageOf(icon)))); });
    }
    void setToolTip(std::string_view text) override
    {
        onGuiThread([&] { m_icon.setToolTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); });
    }
    void show() override { onGuiThread([&] { m_icon.show(); }); }
    void hide() override { onGuiThread([&] { m_icon.hide(); }); }
    bool isVisible() const override { return onGuiThread([&] { return m_icon.isVisible(); }); }
    void showMessage(std::string_view title, std::string_view text, int icon, int timeoutMs) override
    {
        onGuiThread([&] {
            // A value other than the three tested, TTI_NONE included, gives a message without an
            // icon.
            const auto kind = icon == TTI_ERROR ? QSystemTrayIcon::Critical
                              : icon == TTI_WARNING ? QSystemTrayIcon::Warning
                              : icon == TTI_INFO ? QSystemTrayIcon::Information
                                                 : QSystemTrayIcon::NoIcon;
            m_icon.showMessage(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), kind, timeoutMs);
        });
    }
    // An empty handler switches the reports off, since the slot tests it before each use.
    void setActivationHandler(ActivationHandler handler) override { m_handler = std::move(handler); }
    Rect geometry() const override
    {
        return onGuiThread([&] {
            const QRect r = m_icon.geometry();
            return Rect::fromSize(r.x(), r.y(), r.width(), r.height());
        });
    }

private:
    QSystemTrayIcon m_icon;
    ActivationHandler m_handler;
};

} // namespace

bool isSystemTrayAvailable()
{
    // A process without a GUI application object has no desktop to put an icon on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return onGuiThread([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
}

std::unique_ptr<TrayIcon> createSystemTrayIcon()
{
    if (!isSystemTrayAvailable()) return nullptr;
    return onGuiThread([]() -> std::unique_ptr<TrayIcon> {
        // Asked again in the same GUI-thread call that makes the icon, as the notification area
        // can go away between the two trips.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
        return std::make_unique<SystemTrayIcon>();
    });
}

} // namespace kf::ui
