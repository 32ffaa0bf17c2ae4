/*
 * Turns the command line into a list of files, checks them and passes them to xdg-email as the
 * attachments of one message. runMailSender starts the link log's job first, because each later
 * line is written under the name StartJob returns. handOver writes the lines that explain what
 * happened and answers only success or failure; runMailSender turns that into the single result
 * line and the exit status. No state outlives a run.
 */
#include "agents/MailSender.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/shell/MailHandOff.h"
#include "shared/LinkLog.h"
#include "shared/ResourceStrings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kf::agents {
namespace {

constexpr const char* kSubject = "Trevalon Keyfold Desktop Documents Link";
constexpr const char* kLinkName = "Email";
constexpr const char* kLogBrowser = "Links/LogBrowser";
constexpr const char* kNoMailTool = "The desktop's mail program could not be reached.";
constexpr unsigned kUnspecifiedError = 1001;
constexpr unsigned kAttachmentNotFound = 1002;
constexpr unsigned kAttachmentNotOpened = 1003;

enum class Outcome { Success, Failure };

// Gives the job's file list in the log, "a.pdf" and "b.pdf" becoming "a.pdf,b.pdf". Empty parts do
// not occur here, since mailSenderFiles drops them.
std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ',';
        text += part;
    }
    return text;
}

bool hasControlCharacter(const std::string& text)
{
    // Read as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative and
    // pass for control characters.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The event line for a file the mail program could not be handed, or empty when every file can go.
// A control character in a name would reach the mail program as another file's name.
std::string fileProblem(const std::string& file)
{
    std::error_code error;
    // With the error_code form a path that cannot be examined does not throw; it counts as not
    // found.
    if (!std::filesystem::exists(file, error)) return kf::shared::LoadResourceString(kAttachmentNotFound);
    // Opening the stream tests read permission. The regular-file test stands before it, so a
    // folder or a pipe is not opened; opening a pipe could block.
    if (hasControlCharacter(file) || !std::filesystem::is_regular_file(file, error) || !std::ifstream(file))
        return kf::shared::LoadResourceString(kAttachmentNotOpened);
    return {};
}

// The tool's own account of its failure: its last line naming itself (the programs it runs write others).
std::string toolMessage(std::string_view errors)
{
    std::string message = "No program opens mailto: addresses.";
    // Each match overwrites the one before, so the last wins; the default stays when no line
    // starts with the tool's name.
    for (const auto& line : kf::core::split(errors, '\n'))
        if (line.starts_with("xdg-email:")) message = line;
    return message;
}

// Hands the files over and writes the event lines; the outcome.
Outcome handOver(LinkLog& log, const std::string& job, const std::vector<std::string>& files)
{
    if (!kf::shell::hasMailHandOff()) {
        log.WriteLine(job, kNoMailTool);
        log.WriteLine(job, "xdg-email, the desktop's mail tool, is not installed.");
        return Outcome::Failure;
    }
    // Nothing to attach is a success, but the tool must have been found first.
    if (files.empty()) return Outcome::Success;
    // Every file is checked before the tool starts, so one bad file stops the hand-off instead of
    // opening a message with only some of them.
    for (const auto& file : files) {
        if (const std::string problem = fileProblem(file); !problem.empty()) {
            log.WriteLine(job, problem);
            return Outcome::Failure;
        }
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(display && *display) && !(wayland && *wayland))
        kf::core::logWarning("MailSender: no DISPLAY or WAYLAND_DISPLAY: the desktop's mail program may not be found");

    std::vector<std::filesystem::path> attachments(files.begin(), files.end());
    kf::shell::RunResult result;
    const HRESULT hr = kf::shell::composeMail(kSubject, attachments, &result);
    // A failure here means the tool did not start; its exit code is looked at only after this
    // test.
    if (FAILED(hr)) {
        log.WriteLine(job, kNoMailTool);
        log.WriteLine(job, "xdg-email cannot be started: " + kf::core::nameForHResult(hr));
        return Outcome::Failure;
    }
    switch (result.exitCode) {
    case kf::shell::kMailHandOffDone:
        log.WriteLine(job, "The message was successfully transferred to the Email client.");
        return Outcome::Success;
    case kf::shell::kMailHandOffFileMissing:
        log.WriteLine(job, kf::shared::LoadResourceString(kAttachmentNotFound));
        return Outcome::Failure;
    case kf::shell::kMailHandOffNoPermission:
        log.WriteLine(job, kf::shared::LoadResourceString(kAttachmentNotOpened));
        return Outcome::Failure;
    case kf::shell::kMailHandOffNoMailProgram: {
        log.WriteLine(job, kNoMailTool);
        log.WriteLine(job, toolMessage(result.errors));
        return Outcome::Failure;
    }
    default:
        log.WriteLine(job, kf::shared::LoadResourceString(kUnspecifiedError));
        return Outcome::Failure;
    }
}

} // namespace

std::vector<std::string> mailSenderFiles(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    std::error_code error;
    // The existence test keeps a real file with a comma in its name whole. Otherwise
    // "a.pdf,,b.pdf" gives "a.pdf" and "b.pdf".
    if (arguments.size() == 1 && !std::filesystem::exists(arguments.front(), error)) {
        std::string_view rest = arguments.front();
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            if (const auto part = rest.substr(0, comma); !part.empty()) files.emplace_back(part);
            // Without a further comma the part above was the whole rest, and the empty view set
            // here ends the loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return files;
    }
    for (const auto& argument : arguments)
        if (!argument.empty()) files.push_back(argument);
    return files;
}

int runMailSender(const std::vector<std::string>& arguments)
{
    kf::shared::SetResourceModule("MailSender");
    const std::vector<std::string> files = mailSenderFiles(arguments);
    LinkLog log;
    const std::string job = log.StartJob(kLinkName, kLinkName, joined(files), (kf::core::programFolder() / "MailSender").string());
    const Outcome outcome = handOver(log, job, files);
    if (outcome == Outcome::Success) {
        log.WriteResult(job, true, 0, "The transfer to the Email client has completed successfully.");
        return 0;
    }
    log.WriteResult(job, false, 0, "The transfer to the Email client has failed.");
    // Whether the viewer starts does not matter to the exit status, which is 1 either way.
    LaunchLogBrowser(kLogBrowser);
    return 1;
}

} // namespace kf::agents
