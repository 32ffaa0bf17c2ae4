/*
 * Formats status texts, numbers them and keeps them in a locked queue that messages copies and
 * update opens to the caller.
 */
#include "tray/StatusQueue.h"

#include "platform/core/Text.h"
#include "platform/core/Time.h"

namespace kf::tray {

DWORD StatusQueue::add(bool now, DWORD type, DWORD timeout, std::string_view pattern,
                       const std::vector<kf::core::FormatArg>& inserts, std::string* storedText)
{
    // Formatting precedes the emptying of the queue, so a pattern that throws leaves the waiting
    // messages alone.
    const std::string text = kf::core::formatMessage(pattern, inserts);
    StatusMessage message{};
    kf::core::copyToFieldTruncated(message.text, sizeof message.text, text);
    message.timeout = timeout;
    message.remaining = timeout;
    message.shownAt = -1;
    message.type = type;
    if (storedText) *storedText = message.text;
    std::lock_guard lock(m_mutex);
    if (!m_counterStarted) {
        m_counter = kf::core::tickCount();
        m_counterStarted = true;
    }
    // Numbers are given under the lock, so they follow the queue's order.
    message.id = ++m_counter;
    if (now) m_queue.clear();
    m_queue.push_back(message);
    return message.id;
}

std::vector<StatusMessage> StatusQueue::messages() const
{
    std::lock_guard lock(m_mutex);
    return {m_queue.begin(), m_queue.end()};
}

} // namespace kf::tray
