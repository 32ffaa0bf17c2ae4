#pragma once
// The running link threads, each with the link-job record it works on, found by the thread's own id.
// A thread is let run only once its record is in the map, so it always finds it. Thread-safe; the lock
// is held only while a record moves in or out.
#include "tray/LinkJobs.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kf::tray {

class LinkThreads {
public:
    ~LinkThreads();
    // Starts body on a new thread for the record (its threadId is set to the thread's id). Answers
    // whether the thread runs; when the record cannot be kept the thread ends without running body.
    bool start(LinkJobRecord record, std::function<void()> body);
    // The calling thread's record, removed from the map; nothing when there is none.
    std::optional<LinkJobRecord> take(DWORD threadId);
    std::size_t size() const;
    // Waits for every thread started so far, outside the lock.
    void joinAll();

private:
    mutable std::mutex m_mutex;
    std::map<DWORD, LinkJobRecord> m_records;
    std::vector<std::thread> m_threads;
};

// The body of a link thread: takes its record from the map, copies the documents for each link of the
// event profile into a job folder of that link's own and hands them to the link through its broker, with
// one status line per link. 0, or 0xFFFFFFFF when the thread has no record. The documents are only read.
DWORD LinkThread(LinkThreads& threads);

// The name of a link's folder below the temporary folder (after "KF_"): the text after the signature's
// last "{" (the whole signature without one), with backslash, colon, slash, asterisk, question mark,
// double quote, angle brackets, space, hyphen, exclamation mark, closing brace and control characters
// replaced by "_", cut to 200 bytes at a whole character.
std::string linkFolderName(const std::string& signature);

} // namespace kf::tray
