/*
 * Passes link job records from push to pop, oldest first, under one mutex; pop does not wait for a
 * record but answers nothing when there is none.
 */
#include "tray/LinkJobs.h"

namespace kf::tray {

void LinkJobQueue::push(LinkJobRecord record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}

std::optional<LinkJobRecord> LinkJobQueue::pop()
{
    std::lock_guard lock(m_mutex);
    if (m_records.empty()) return std::nullopt;
    std::optional<LinkJobRecord> record(std::move(m_records.front()));
    m_records.pop_front();
    return record;
}

std::size_t LinkJobQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

} // namespace kf::tray
