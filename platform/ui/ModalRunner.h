#pragma once
// Modal windows (dialogs run with doModal, property frames) run through a modal runner. The default
// runner shows the window and runs a nested event loop until the window ends, so every other window of
// the process keeps its timers and messages. Tests install a runner that drives the open window by
// script and ends it, instead of waiting for a user.
#include "platform/ui/Window.h"

namespace kf::ui {

class Dialog;
class PropertyFrame;

// One modal run of a window.
class ModalSession {
public:
    virtual Window window() const = 0;
    virtual bool isEnded() const = 0;
    // The result the window ended with (-1 while it runs).
    virtual int result() const = 0;
    // Runs a nested event loop until the window ends.
    virtual void runEventLoop() = 0;
    // The dialog or the frame that runs (one of them is set).
    virtual Dialog* dialog() = 0;
    virtual PropertyFrame* frame() = 0;

protected:
    ~ModalSession() = default;
};

class ModalRunner {
public:
    // Answers the window's result; the window is destroyed afterwards when it still exists. A runner that
    // cannot show the window leaves it unended and answers kWindowNotShown: doModal then answers -1 and a
    // property frame is cancelled and fails its caller.
    virtual int run(ModalSession& session) = 0;

protected:
    ~ModalRunner() = default;
};

constexpr int kWindowNotShown = -1;

// The runner of a process without a display: nobody could ever end a window there, so each modal window
// is refused at once with an error in the log that names it, instead of waiting for ever.
class NoDisplayRunner final : public ModalRunner {
public:
    int run(ModalSession& session) override;
};

// The runner of the process (nullptr restores the default). The caller keeps the runner alive while it
// is set. Set it on the GUI thread.
void setModalRunner(ModalRunner* runner);
ModalRunner& modalRunner();

} // namespace kf::ui
