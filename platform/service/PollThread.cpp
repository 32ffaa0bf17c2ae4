/*
 * Runs a poll loop on its own thread over two descriptors, the watched one and an eventfd that the
 * destructor writes to.
 */
#include "platform/service/PollThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kf::service {

PollThread::PollThread(int fd, short events, std::function<bool()> onReady, bool callAtStart)
    : m_wake(eventfd(0, EFD_CLOEXEC))
{
    if (m_wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_thread = std::thread([fd, events, wake = m_wake, onReady = std::move(onReady), callAtStart] {
        if (callAtStart && !onReady()) return;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;
            // Checked first, so that destruction wins when both descriptors are ready.
            if (fds[1].revents) return;
            if (fds[0].revents && !onReady()) return;
        }
    });
}

PollThread::~PollThread()
{
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    // Joining comes before closing, as the thread may still be polling the eventfd.
    m_thread.join();
    ::close(m_wake);
}

} // namespace kf::service
