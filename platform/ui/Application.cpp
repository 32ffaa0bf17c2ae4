#include "platform/ui/Application.h"

#include "platform/ui/GuiThread.h"

#include <QApplication>

namespace kf::ui {

struct Application::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
};

Application::Application(int& argc, char** argv) : m_impl(std::make_unique<Impl>(argc, argv))
{
    // Programs end when asked to, not when their last window closes (the tray program has none open).
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() = default;

int Application::exec() { return QApplication::exec(); }

bool Application::exists() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void Application::quit(int code)
{
    postToGuiThread([code] { QCoreApplication::exit(code); });
}

} // namespace kf::ui
