#pragma once
// Who is calling: process and thread ids with their start times, which name one process or thread for
// good even when the kernel reuses an id.
#include <cstdint>

namespace kf::kobj {

struct Identity {
    int pid = 0;
    std::uint64_t pidStart = 0;
    unsigned tid = 0;
    std::uint64_t tidStart = 0;
};

// The calling thread's identity (looked up once per thread, again after a fork).
const Identity& currentIdentity();
// Whether that process, or that thread of it, still runs.
bool isAlive(int pid, std::uint64_t pidStart);
bool isThreadAlive(int pid, unsigned tid, std::uint64_t tidStart);

} // namespace kf::kobj
