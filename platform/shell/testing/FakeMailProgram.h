#pragma once
// Test support: a desktop with a fake default mail program. The XDG folders of the process (and of the
// programs it starts) point into a folder of the test's own; the fake program's desktop entry is the
// default "mailto" handler, and the program records the arguments it is started with. The display is a
// dummy one, so that the desktop's tools start handlers at all.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kf::testing {

class FakeMailProgram {
public:
    // Sets up the folders below root and the environment; the destructor restores the environment.
    explicit FakeMailProgram(const std::filesystem::path& root);
    ~FakeMailProgram();
    FakeMailProgram(const FakeMailProgram&) = delete;
    FakeMailProgram& operator=(const FakeMailProgram&) = delete;

    static constexpr const char* kEntryId = "fake-mail.desktop";
    static constexpr const char* kName = "Fake Mail";
    static constexpr const char* kIconName = "fake-mail";

    // Rewrites the handler's desktop entry below the user's data folder with these lines after
    // "[Desktop Entry]"; the default lines name the recorder, "Fake Mail" and the theme icon.
    void writeEntry(const std::string& lines);
    std::string defaultEntryLines() const;
    // Makes no program the default mail program.
    void removeDefault();
    // The exit status the fake program answers with from now on.
    void setExitStatus(int status);

    const std::filesystem::path& recorder() const { return m_recorder; }
    const std::filesystem::path& dataHome() const { return m_dataHome; }
    // The arguments of the fake program's last start (its own path first); nothing before the first start.
    std::optional<std::vector<std::string>> recordedArguments() const;
    // Waits (bounded) until the fake program has been started; its arguments, or nothing.
    std::optional<std::vector<std::string>> waitForStart(int timeoutMs) const;

private:
    std::filesystem::path m_root, m_dataHome, m_configHome, m_recorder;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A "mailto:" address taken apart: the subject and the attach values, percent-decoded, in order.
struct MailtoAddress {
    std::string subject;
    std::vector<std::string> attachments;
};
std::optional<MailtoAddress> parseMailto(const std::string& address);

} // namespace kf::testing
