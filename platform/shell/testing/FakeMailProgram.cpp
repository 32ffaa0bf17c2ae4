/*
 * Builds a small desktop below a test folder, with a shell script as its mail program, and reads
 * back how that script was started. The constructor saves the environment, points it at the new
 * folders and writes the script, its desktop entry and the list of defaults; the destructor puts
 * the environment back. Script and class talk through files beside the script: setExitStatus
 * writes the status it answers with, and recordedArguments reads the arguments it left.
 * parseMailto then takes apart an address found among those arguments.
 */
#include "platform/shell/testing/FakeMailProgram.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace kf::testing {
namespace {

// Has to name each variable the constructor sets or unsets, because the destructor restores only
// what was saved from this list.
constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DISPLAY",
                                      "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "MAILER", "BROWSER",
                                      "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"};

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns "%2F" into 2 * 16 + 15 = 47, a slash. A "+" stays a plus. A cut or non-hex escape such as
// "%4" or "%G1" makes the whole text invalid.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

} // namespace

// The other paths are built from m_root, which works because m_root is declared before them.
FakeMailProgram::FakeMailProgram(const std::filesystem::path& root)
    : m_root(root / "desktop"), m_dataHome(m_root / "data"), m_configHome(m_root / "config"), m_recorder(m_root / "bin" / "fake-mail")
{
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        // Keeps unset apart from set but empty, so that the destructor can unset a variable again
        // instead of leaving it empty.
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::filesystem::create_directories(m_dataHome / "applications");
    std::filesystem::create_directories(m_root / "system");
    std::filesystem::create_directories(m_configHome);
    ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (m_root / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_configHome.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_root / "system-config").c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("BROWSER", "false", 1);
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "MAILER", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        ::unsetenv(name);
    // Records its arguments NUL-separated, then answers the status kept beside it.
    writeTestFile(m_recorder, "#!/bin/sh\n"
                              "here=$(dirname \"$0\")\n"
                              "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$here/argv.part\"\n"
                              "mv \"$here/argv.part\" \"$here/argv\"\n"
                              "exit $(cat \"$here/status\" 2>/dev/null || echo 0)\n");
    ::chmod(m_recorder.c_str(), 0755);
    // The entry's Exec line names the recorder and the list below names the entry; both links are
    // needed for a mailto address to reach the script.
    writeEntry(defaultEntryLines());
    writeTestFile(m_configHome / "mimeapps.list", std::string("[Default Applications]\nx-scheme-handler/mailto=") + kEntryId + "\n");
}

FakeMailProgram::~FakeMailProgram()
{
    for (const auto& [name, value] : m_saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

std::string FakeMailProgram::defaultEntryLines() const
{
    return std::string("Type=Application\nName=") + kName + "\nIcon=" + kIconName + "\nExec=" + m_recorder.string() + " %u\n";
}

void FakeMailProgram::writeEntry(const std::string& lines)
{
    writeTestFile(m_dataHome / "applications" / kEntryId, "[Desktop Entry]\n" + lines);
}

void FakeMailProgram::removeDefault() { writeTestFile(m_configHome / "mimeapps.list", "[Default Applications]\n"); }

// The script reads this file at each start, so a change needs no new script. Without the file it
// exits with 0.
void FakeMailProgram::setExitStatus(int status) { writeTestFile(m_recorder.parent_path() / "status", std::to_string(status)); }

std::optional<std::vector<std::string>> FakeMailProgram::recordedArguments() const
{
    const auto file = m_recorder.parent_path() / "argv";
    std::error_code error;
    // The script writes to argv.part and renames it when done, so an existing argv file is
    // complete.
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    const std::string bytes = kf::core::readFile(file);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends with a NUL, so "a\0\0b\0" gives "a", an empty argument and "b".
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(bytes.substr(start, end - start));
    return arguments;
}

// Looks before it checks the time, so a timeout of 0 still gives one look. A record left by an
// earlier start is returned at once.
std::optional<std::vector<std::string>> FakeMailProgram::waitForStart(int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (auto arguments = recordedArguments()) return arguments;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Splits at "&" and "=" before decoding, so escaped separators stay part of a value:
// "mailto:?subject=a%26b&attach=/x" gives the subject "a&b" and one attachment. Other keys are
// dropped once their value decodes, while a part without "=" fails the whole address. A repeated
// subject replaces the earlier one.
std::optional<MailtoAddress> parseMailto(const std::string& address)
{
    constexpr std::string_view kPrefix = "mailto:?";
    if (!address.starts_with(kPrefix)) return std::nullopt;
    MailtoAddress parsed;
    std::string_view rest = std::string_view(address).substr(kPrefix.size());
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const auto value = percentDecoded(pair.substr(equals + 1));
        if (!value) return std::nullopt;
        if (pair.substr(0, equals) == "subject") parsed.subject = *value;
        else if (pair.substr(0, equals) == "attach") parsed.attachments.push_back(*value);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return parsed;
}

} // namespace kf::testing
