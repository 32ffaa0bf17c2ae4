#pragma once
// InstanceChannel: one window of a program per user session. The first process of the program listens
// under the program's name on a local socket in the user's runtime folder (per user, 0700), named also for
// the session bus it runs on; a later process of the same session hands its request to that one and ends
// instead of opening a second window.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kf::ui {

class InstanceChannel {
public:
    // name: the program's name (letters, digits, '-', '_', '.'), the socket's name in the runtime folder.
    explicit InstanceChannel(std::string name);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Hands request (one line, at most kMaxRequest bytes) to the process that listens under the name. True
    // when it took the request within timeoutMs; false when nobody listens, or the listener did not answer
    // in time (it is then taken as hung, and the caller may listen in its place). Any thread; blocks.
    bool handOver(std::string_view request, int timeoutMs);

    // Listens for the requests of later processes; each reaches onRequest on the GUI thread. False when
    // another process listens already (it answered a hand-over), or the socket cannot be made (logged).
    // Needs the application object. A socket left by a process that ended is replaced.
    bool listen(std::function<void(const std::string&)> onRequest);

    static constexpr std::size_t kMaxRequest = 4096;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::ui
