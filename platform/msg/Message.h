#pragma once
// Thread message queues and windows: the names and semantics component code is written against.
//
// Every thread gets a message queue on its first call here. Messages posted to a thread or to one of its
// windows are taken in the order they were posted by GetMessage/PeekMessage and handed to the window
// procedure by DispatchMessage. A message sent with SendMessage to a window of another thread is handled
// by that thread the next time it takes messages or waits (GetMessage, PeekMessage, WaitMessage,
// MsgWaitForMultipleObjects, its own SendMessage or an outgoing bus call), ahead of posted messages, and
// the sender blocks until the answer comes back.
//
// Deadlock rule: a thread that waits for the answer of its SendMessage handles the messages sent to it
// meanwhile (and the bus calls to objects it exported). Two threads that send to each other therefore both
// get their answers; only a target thread that never takes messages again blocks its senders.
//
// Windows of a process that runs a Qt GUI application are hosted on the Qt GUI thread: their procedures run
// there, fed by the Qt event loop, whichever thread created them. That thread stays the window's owner:
// GetWindowThreadProcessId names it, PostQuitMessage from the window procedure ends the owner's loop, and
// destroying the window wakes the owner's GetMessage so a loop "while the window exists" ends.
#include "platform/core/Types.h"
#include "platform/kobj/KernelObjects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>

struct WindowHandle;
// A window: an opaque handle, never dereferenced; null is no window. Values fit in 32 bits.
using HWND = WindowHandle*;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_ENDSESSION = 0x0016;
constexpr std::uint32_t WM_NCDESTROY = 0x0082;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t WM_APP = 0x8000;

constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;

constexpr std::uint32_t PM_NOREMOVE = 0x0000;
constexpr std::uint32_t PM_REMOVE = 0x0001;
constexpr int GWLP_USERDATA = -21;

namespace kf::msg {

// Owns a record that travels with a posted message (see postMessage below). Copies share the record;
// it is freed with the last copy unless a receiver took it with takePayload.
class Payload {
public:
    Payload() = default;
    template <typename T> static Payload wrap(std::unique_ptr<T> record)
    {
        T* raw = record.release();
        return Payload(raw, typeid(T), [](void* p) { delete static_cast<T*>(p); });
    }
    void* get() const;
    // Hands the record to the caller when it has type T; null otherwise (and for an empty payload).
    void* release(const std::type_info& type);
    explicit operator bool() const { return get() != nullptr; }

private:
    struct Box;
    Payload(void* record, const std::type_info& type, void (*deleter)(void*));
    std::shared_ptr<Box> m_box;
};

} // namespace kf::msg

struct MSG {
    HWND hwnd = nullptr;
    std::uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;                 // tick count when it was posted
    kf::msg::Payload payload;       // the record behind lParam when one was posted with ownership
};

// The creation record of WM_CREATE (its lParam points to one).
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
};

BOOL PostMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// FALSE when the thread has no message queue (it never called this layer, or it has ended).
BOOL PostThreadMessage(DWORD threadId, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// The window procedure's answer; 0 when the window does not exist or its thread ended before answering.
LRESULT SendMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: GetMessage answers WM_QUIT once no posted message is left.
// Called from the procedure of a window hosted for another thread, it ends that owner thread's loop.
void PostQuitMessage(int exitCode);

// Takes the next message (window filter: null for all; range: 0, 0 for all). Waits for one. Answers
// FALSE for WM_QUIT, TRUE otherwise. Timers produce WM_TIMER when no posted message is waiting.
BOOL GetMessage(MSG* msg, HWND window, std::uint32_t filterMin, std::uint32_t filterMax);
// As GetMessage without waiting: FALSE when no message is available.
BOOL PeekMessage(MSG* msg, HWND window, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t removeFlags);
// Runs the message's window procedure; 0 for thread messages and windows that no longer exist.
LRESULT DispatchMessage(const MSG* msg);
// There is no keyboard translation; kept so message loops read as they are written.
inline BOOL TranslateMessage(const MSG*) { return FALSE; }
// Waits until a message is available for GetMessage/PeekMessage.
BOOL WaitMessage();
// Waits until one of the kernel objects is signalled (WAIT_OBJECT_0 + its index), a message that wakeMask
// names is available (WAIT_OBJECT_0 + count: posted messages and the quit request for QS_POSTMESSAGE or
// QS_ALLPOSTMESSAGE, due timers for QS_TIMER), or timeoutMs passes (WAIT_TIMEOUT). A message already
// waiting ends the wait at once, whether or not the thread has looked at it before. Messages sent to the
// thread and calls delivered to it are handled during the wait without ending it. Waiting for all objects
// at once is not offered: WAIT_FAILED with ERROR_INVALID_PARAMETER.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs, DWORD wakeMask);

// Timers post WM_TIMER (wParam = id) every elapseMs to the window, or to the calling thread when window is
// null (the id is then chosen and returned). Setting an existing id restarts it. 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, std::uint32_t elapseMs);
BOOL KillTimer(HWND window, UINT_PTR id);

// Sends WM_DESTROY and WM_NCDESTROY, then removes the window and its timers; posted messages still
// queued for it are dropped (with their records).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// The default handling: WM_CLOSE destroys the window; everything else answers 0.
LRESULT DefWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// The owner thread's id (0 for no window); processId, when given, receives this process's id.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// One value slot per window (GWLP_USERDATA); answers the previous value, 0 for another index.
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND window, int index);

namespace kf::msg {

using WindowProc = std::function<LRESULT(HWND, std::uint32_t, WPARAM, LPARAM)>;

// Creates a window owned by the calling thread and sends it WM_CREATE with lParam pointing to a
// CREATESTRUCT holding createParam. The window is hosted on the Qt GUI thread when the process runs a Qt
// GUI application, else on the calling thread. A WM_CREATE answer of -1 destroys it again: null.
HWND createWindow(WindowProc procedure, void* createParam = nullptr);

// Posts with ownership of a record: lParam is the record's address. The receiver may keep it with
// takePayload; otherwise it is freed after the message has been handled or dropped.
template <typename T> BOOL postMessage(HWND window, std::uint32_t message, WPARAM wParam, std::unique_ptr<T> record);
template <typename T> BOOL postThreadMessage(DWORD threadId, std::uint32_t message, WPARAM wParam, std::unique_ptr<T> record);
// Inside a window procedure: takes the record posted with the message being handled (lParam); null when
// none of type T travels with it.
template <typename T> std::unique_ptr<T> takePayload(LPARAM lParam);
// For a thread message taken by GetMessage/PeekMessage.
template <typename T> std::unique_ptr<T> takePayload(MSG& msg);

// Thread messages that reach the Qt GUI thread while its Qt loop (not GetMessage) runs go to this handler,
// which the GUI thread installs for itself. Without one, WM_QUIT ends the Qt loop with its exit code and
// other thread messages are dropped (their records freed).
void setThreadMessageHandler(std::function<void(MSG&)> handler);

// Whether the calling thread is the one that hosts windows for a Qt GUI application.
bool isGuiThread();

// What a window of another process becomes when a bus call carries one here. A handle means something
// only inside its own process, so this stand-in is no window of this one (IsWindow is false, messages
// posted or sent to it go nowhere); it is not null, so the callee can tell that the caller gave a window.
HWND foreignWindow();
bool isForeignWindow(HWND window);

// ---- internals of the templates above
BOOL postWithPayload(HWND window, DWORD threadId, std::uint32_t message, WPARAM wParam, Payload payload);
void* takeDispatchedPayload(LPARAM lParam, const std::type_info& type);

template <typename T> BOOL postMessage(HWND window, std::uint32_t message, WPARAM wParam, std::unique_ptr<T> record)
{
    return postWithPayload(window, 0, message, wParam, Payload::wrap(std::move(record)));
}
template <typename T> BOOL postThreadMessage(DWORD threadId, std::uint32_t message, WPARAM wParam, std::unique_ptr<T> record)
{
    return postWithPayload(nullptr, threadId, message, wParam, Payload::wrap(std::move(record)));
}
template <typename T> std::unique_ptr<T> takePayload(LPARAM lParam)
{
    return std::unique_ptr<T>(static_cast<T*>(takeDispatchedPayload(lParam, typeid(T))));
}
template <typename T> std::unique_ptr<T> takePayload(MSG& msg)
{
    return std::unique_ptr<T>(static_cast<T*>(msg.payload.release(typeid(T))));
}

} // namespace kf::msg
