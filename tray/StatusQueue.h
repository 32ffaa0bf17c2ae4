#pragma once
// The status queue: short texts for the status window, put in by every thread of the tray program (and by
// the scan process through its sink) and taken out by the tray window. Thread-safe.
#include "platform/core/Format.h"
#include "platform/core/Types.h"

#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace kf::tray {

// Status kinds.
constexpr DWORD kStatusProgress = 0x33330000;
constexpr DWORD kStatusAttention = 0x33330001;
constexpr DWORD kStatusFailure = 0x33330002;

struct StatusMessage {
    char text[260];   // at most 259 bytes, cut at a whole character, zero-terminated
    DWORD timeout;    // display time asked for by the sender
    DWORD remaining;  // counted down by the status window's timer
    LONG shownAt;     // -1 until shown
    DWORD type;       // status kind
    DWORD id;         // message number
};

class StatusQueue {
public:
    // Formats pattern with FormatMessage-style inserts ("%1", "%2!d!"), queues the message (after emptying
    // the queue when now is set) and answers its number. Throws HResultError when the pattern's inserts do
    // not fit the arguments; nothing is queued then. storedText, when given, receives the text as queued
    // (cut to the field), taken before another thread's message can empty the queue.
    DWORD add(bool now, DWORD type, DWORD timeout, std::string_view pattern, const std::vector<kf::core::FormatArg>& inserts,
              std::string* storedText = nullptr);
    // A copy of the waiting messages, oldest first.
    std::vector<StatusMessage> messages() const;
    // Runs fn on the queue under its lock (the tray window counts messages down and removes them).
    template <typename F> void update(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        fn(m_queue);
    }

private:
    mutable std::mutex m_mutex;
    std::deque<StatusMessage> m_queue;
    bool m_counterStarted = false;
    DWORD m_counter = 0;  // the last number given; starts at the tick count of the first message
};

} // namespace kf::tray
