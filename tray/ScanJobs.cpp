/*
 * Keeps job records and their threads under one mutex. start adds both, the job's thread claims
 * its record by id, and finish removes the record only; the thread object stays until joinAll.
 */
#include "tray/ScanJobs.h"

#include "tray/GatedThread.h"

namespace kf::tray {

ScanJobList::~ScanJobList() { joinAll(); }

bool ScanJobList::start(ScanJobRecord record, std::function<void()> body)
{
    GatedThread gated(std::move(body));
    record.threadId = gated.threadId;
    bool added = false;
    {
        std::lock_guard lock(m_mutex);
        try {
            m_records.push_back(record);
            m_threads.push_back(std::move(gated.thread));
            added = true;
        } catch (...) {
            // If storing the thread failed, its record is already last and is taken out again; if
            // storing the record failed, the last one has another id and stays.
            if (m_records.size() && m_records.back().threadId == record.threadId) m_records.pop_back();
        }
    }
    gated.open(added);
    return added;
}

std::optional<ScanJobRecord> ScanJobList::claim(DWORD threadId, DWORD state)
{
    std::lock_guard lock(m_mutex);
    for (auto& record : m_records)
        if (record.threadId == threadId) {
            record.state = state;
            return record;
        }
    return std::nullopt;
}

void ScanJobList::finish(DWORD threadId)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (it->threadId == threadId) {
            it->state = kJobFinished;
            m_records.erase(it);
            return;
        }
}

std::size_t ScanJobList::size() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void ScanJobList::joinAll()
{
    // The threads are moved out first because a job calling finish needs the mutex; joining while
    // holding it would deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

} // namespace kf::tray
