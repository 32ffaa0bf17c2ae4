/*
 * Keeps the presenters and the modal runner that the process uses, and supplies two of the
 * runners. Each setter stores a plain pointer under a fixed name through slot(), and the matching
 * getter reads it back through current(), which falls back to the default when the pointer is
 * null. Nothing here owns a stored object.
 */
#include "platform/ui/Presenters.h"

#include "platform/core/Log.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/ModalRunner.h"

#include <QCoreApplication>
#include <QVariant>

namespace kf::ui {

namespace detail {
MessageBoxPresenter& defaultMessageBoxPresenter();
MenuPresenter& defaultMenuPresenter();
ColourPresenter& defaultColourPresenter();
FileDialogPresenter& defaultFileDialogPresenter();
// Declared ahead because modalRunner() uses it before its definition further down.
ModalRunner& defaultModalRunner();
} // namespace detail

namespace {

// Presenters are kept as properties of the application object, which every module of the process
// shares; before it exists they are kept here.
void* slot(const char* name, void* value, bool set)
{
    static QVariantMap early;
    QObject* app = QCoreApplication::instance();
    if (set) {
        if (app) app->setProperty(name, QVariant::fromValue(value));
        else early[QString::fromLatin1(name)] = QVariant::fromValue(value);
        return value;
    }
    // A name that was never set gives an invalid QVariant, whose void* value is null, just as
    // after a setter was called with nullptr.
    return app ? app->property(name).value<void*>() : early.value(QString::fromLatin1(name)).value<void*>();
}

// T must be the very type whose pointer the setter stored under this name, since the way through
// void* loses the type and static_cast cannot check it.
template <typename T> T& current(const char* name, T& fallback)
{
    void* p = slot(name, nullptr, false);
    return p ? *static_cast<T*>(p) : fallback;
}

} // namespace

void setMessageBoxPresenter(MessageBoxPresenter* presenter) { slot("kfUiMessageBoxPresenter", presenter, true); }
void setMenuPresenter(MenuPresenter* presenter) { slot("kfUiMenuPresenter", presenter, true); }
void setColourPresenter(ColourPresenter* presenter) { slot("kfUiColourPresenter", presenter, true); }
void setFileDialogPresenter(FileDialogPresenter* presenter) { slot("kfUiFileDialogPresenter", presenter, true); }
void setModalRunner(ModalRunner* runner) { slot("kfUiModalRunner", runner, true); }

MessageBoxPresenter& messageBoxPresenter() { return current("kfUiMessageBoxPresenter", detail::defaultMessageBoxPresenter()); }
MenuPresenter& menuPresenter() { return current("kfUiMenuPresenter", detail::defaultMenuPresenter()); }
ColourPresenter& colourPresenter() { return current("kfUiColourPresenter", detail::defaultColourPresenter()); }
FileDialogPresenter& fileDialogPresenter() { return current("kfUiFileDialogPresenter", detail::defaultFileDialogPresenter()); }
ModalRunner& modalRunner() { return current("kfUiModalRunner", detail::defaultModalRunner()); }

namespace detail {

// Runs the window as the system does: a nested event loop until it ends.
class EventLoopRunner final : public ModalRunner {
public:
    int run(ModalSession& session) override
    {
        // Returns only after the window has ended, so the result read next is final.
        session.runEventLoop();
        return session.result();
    }
};

ModalRunner& defaultModalRunner()
{
    // Made on the first call and shared by all later ones.
    static EventLoopRunner runner;
    return runner;
}

} // namespace detail

int NoDisplayRunner::run(ModalSession& session)
{
    // The event loop is not run and the session is left open; ending the window is up to the
    // caller, which sees kWindowNotShown.
    const std::string caption = session.window().text();
    kf::core::logError("no display: " + (caption.empty() ? std::string("a window without a caption") : "the window \"" + caption + "\"") +
                       " cannot be shown and is refused");
    return kWindowNotShown;
}

} // namespace kf::ui
