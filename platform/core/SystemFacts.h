#pragma once
// What the system says about itself for an About box: the distribution's name, the kernel release, the
// physical memory and the processors. Reads only local files and system calls: no program is started
// and no display, bus or desktop is needed. Nothing here names the host or the machine.
#include <cstdint>
#include <string>
#include <string_view>

namespace kf::core {

struct SystemFacts {
    std::string osName;            // PRETTY_NAME of os-release; empty when there is none
    std::string kernelRelease;     // the kernel's release (uname); empty when unknown
    std::uint64_t physicalMemory = 0; // bytes; 0 when unknown
    unsigned processors = 0;       // processors online; 0 when unknown
    bool is64Bit = false;          // the machine's architecture is a 64-bit one
};

// Reads the facts: os-release from /etc/os-release, else /usr/lib/os-release.
SystemFacts systemFacts();

// The PRETTY_NAME value of an os-release text: only the first 64 KiB are looked at, one level of quotes
// and backslash escapes are undone, control characters are dropped, and the value is cut at a character
// boundary to at most maxBytes. Empty when the key is absent.
std::string osReleasePrettyName(std::string_view text, std::size_t maxBytes = 255);

// Whether a machine name (uname's) is a 64-bit architecture.
bool isMachine64Bit(std::string_view machine);

// Text cut to at most maxBytes without splitting a UTF-8 character.
std::string cutAtCharacter(std::string_view text, std::size_t maxBytes);

// Lowers the calling thread's scheduling priority to the lowest (a background worker); false when the
// system refuses.
bool lowerThreadPriority();

} // namespace kf::core
