#pragma once
// Link jobs: a set of existing documents to hand to the link(s) of a button's event profile without
// scanning. Event routing fills a record and queues it in the module's link-job queue, then posts
// WM_LINKJOB (0, 0) to the tray window; the window procedure takes the record out of the queue and
// starts a link thread for it.
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kf::tray {

struct LinkJobRecord {
    std::string deviceName;              // hardware name of the device the event belongs to
    std::string button;                  // the button name given by the injector; not used by the link thread
    std::string eventName;               // the event profile's key name
    GUID deviceClass{};                  // the device's class id
    std::vector<std::string> documents;  // full paths of the documents to deliver, in order
    DWORD threadId = 0;                  // the link thread's id once started; key of the link-thread map
};

// The module's link-job queue, first in first out. Thread-safe; the lock is held only while a record
// is moved in or out.
class LinkJobQueue {
public:
    void push(LinkJobRecord record);
    // The oldest record, removed from the queue; nothing when the queue is empty.
    std::optional<LinkJobRecord> pop();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<LinkJobRecord> m_records;
};

} // namespace kf::tray
