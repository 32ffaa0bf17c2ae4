#pragma once
// All windows of a process live on its GUI thread (the thread that created the application object).
// Calls from other threads are carried over to that thread: a "run" waits for the answer, a "post"
// returns at once. Every operation of Window and of the controls goes through here, so worker threads
// may call them; they never touch a widget themselves.
//
// A run from a worker waits until the GUI thread has carried it out. The GUI thread must therefore never
// wait for a worker that is itself running something on the GUI thread.
//
// Messages to windows take the message layer instead (Window::sendMessage, PostMessage/SendMessage to a
// window's hwnd()): they share the GUI thread's one message queue with every other window hosted there,
// and a thread that waits in SendMessage keeps handling what is sent to its own windows meanwhile, so two
// threads that send to each other both get their answers. A run waits without serving anything: a
// thread whose windows the GUI thread sends to must not wait in a run.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kf::ui {

// Whether the caller is the GUI thread (also true while no application object exists yet).
bool isGuiThread();
// Runs fn on the GUI thread and returns when it has run. An exception of fn reaches the caller.
void runOnGuiThread(const std::function<void()>& fn);
// Queues fn for the GUI thread's event loop and returns at once; it runs after the caller's pending
// posts, in order.
void postToGuiThread(std::function<void()> fn);

// Called on the GUI thread: runs work on a thread of its own and meanwhile keeps the GUI thread's event
// loop running (painting, timers, input, posted calls and messages) until work has returned. For calls
// that wait for a window of another process, so that this process's windows stay alive meanwhile. An
// exception of work reaches the caller after the loop.
void runWhileWorking(const std::function<void()>& work);

// Runs fn on the GUI thread and answers its result.
template <typename F> auto onGuiThread(F&& fn) -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    if (isGuiThread()) return fn();
    if constexpr (std::is_void_v<R>) {
        runOnGuiThread([&] { fn(); });
    } else {
        std::optional<R> result;
        runOnGuiThread([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

} // namespace kf::ui
