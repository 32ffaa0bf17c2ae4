// System facts from os-release, uname, sysinfo and sysconf; the thread priority through setpriority.
#include "platform/core/SystemFacts.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kf::core {

namespace {

constexpr std::size_t kOsReleaseLimit = 64 * 1024;

// Returns at most kOsReleaseLimit bytes, or nothing when the file cannot be opened. A shorter file
// makes read fail, but gcount still tells how much arrived, and the buffer is shrunk to that.
std::string readBounded(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kOsReleaseLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

std::string cutAtCharacter(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) return std::string(text);
    // The text is longer than maxBytes here, so text[end] exists and is the first byte left out.
    // For 61 C3 A9 cut to 2 bytes, text[2] is a continuation byte, end drops to 1, and only 61
    // remains.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string osReleasePrettyName(std::string_view text, std::size_t maxBytes)
{
    text = text.substr(0, std::min(text.size(), kOsReleaseLimit));
    std::string_view value;
    bool found = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        constexpr std::string_view key = "PRETTY_NAME=";
        if (line.substr(0, key.size()) != key) continue;
        value = line.substr(key.size());
        found = true; // the last assignment wins, as in a shell
    }
    if (!found) return {};
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Trailing blanks went before the quotes are looked at, so blanks inside the quotes survive.
    char quote = 0;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        quote = value.front();
        value.remove_prefix(1);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quote && c == quote) break;
        // Single quotes keep backslashes literal, as in a shell. The escaped character skips the
        // quote test above, so an escaped quote does not end the value.
        if (c == '\\' && quote != '\'' && i + 1 < value.size()) c = value[++i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        out += c;
        // Stops early on long values, yet leaves more than maxBytes so that cutAtCharacter sees
        // the byte after the cut.
        if (out.size() > maxBytes + 4) break;
    }
    return cutAtCharacter(out, maxBytes);
}

bool isMachine64Bit(std::string_view machine)
{
    // The whole name must match: x86_64 gives true, i686 false.
    for (const std::string_view wide : {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "mips64",
                                        "sparc64", "loongarch64", "ia64", "alpha"})
        if (machine == wide) return true;
    return false;
}

SystemFacts systemFacts()
{
    // Each source that fails leaves its field at the default, which stands for unknown.
    SystemFacts facts;
    std::string release = readBounded("/etc/os-release");
    if (release.empty()) release = readBounded("/usr/lib/os-release");
    facts.osName = osReleasePrettyName(release);
    struct utsname names {};
    if (uname(&names) == 0) {
        facts.kernelRelease = cutAtCharacter(names.release, sizeof names.release);
        facts.is64Bit = isMachine64Bit(names.machine);
    }
    struct sysinfo info {};
    // totalram counts units of mem_unit bytes; widening before the multiplication keeps the
    // product from overflowing where long has 32 bits.
    if (sysinfo(&info) == 0) facts.physicalMemory = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) facts.processors = static_cast<unsigned>(online);
    return facts;
}

// 19 is the weakest nice value. An unprivileged thread generally cannot raise its priority again,
// so call this only on a thread meant to stay in the background.
bool lowerThreadPriority()
{
    // On Linux a nice value set for a thread id applies to that thread alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
}

} // namespace kf::core
