/*
 * Runs each link job on a thread of its own. start stores the record before it opens the gate, the
 * running thread removes that record through take, and the thread handles stay in m_threads until
 * joinAll collects them. size therefore counts records not yet taken, not running threads.
 */
#include "tray/LinkThreads.h"

#include "tray/ExeModule.h"
#include "tray/GatedThread.h"

namespace kf::tray {

LinkThreads::~LinkThreads() { joinAll(); }

bool LinkThreads::start(LinkJobRecord record, std::function<void()> body)
{
    GatedThread gated(std::move(body));
    record.threadId = gated.threadId;
    bool added = false;
    {
        std::lock_guard lock(m_mutex);
        try {
            const DWORD threadId = record.threadId;
            // Room is made first so that the push_back below cannot throw once the record is in
            // the map.
            m_threads.reserve(m_threads.size() + 1);
            m_records.emplace(threadId, std::move(record));
            m_threads.push_back(std::move(gated.thread));
            added = true;
        } catch (...) {
        }
    }
    gated.open(added);
    return added;
}

std::optional<LinkJobRecord> LinkThreads::take(DWORD threadId)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_records.find(threadId);
    if (found == m_records.end()) return std::nullopt;
    LinkJobRecord record = std::move(found->second);
    m_records.erase(found);
    return record;
}

std::size_t LinkThreads::size() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void LinkThreads::joinAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // take needs the same lock, so joining while holding it could hang.
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

} // namespace kf::tray
