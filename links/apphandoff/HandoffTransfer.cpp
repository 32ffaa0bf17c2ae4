#include "links/apphandoff/HandoffTransfer.h"

#include "interfaces/JobFile.h"
#include "links/apphandoff/HandoffCommand.h"
#include "platform/core/Files.h"
#include "platform/shell/Launch.h"

#include <cstdio>

namespace kf::apphandoff {
namespace fs = std::filesystem;
using kf::links::LinkTransfer;

namespace {

// The pattern with its "%s" replaced by the text, taken as it is.
std::string format(std::string pattern, const std::string& text)
{
    const std::size_t at = pattern.find("%s");
    return at == std::string::npos ? pattern : pattern.replace(at, 2, text);
}

std::string notStarted(const std::string& command, HRESULT hr)
{
    char line[64];
    std::snprintf(line, sizeof line, "\" resulted in error %u (HRESULT %x)", static_cast<unsigned>(win32FromHResult(hr)),
                  static_cast<unsigned>(hr));
    return "The attempt to create a process from \"" + command + line;
}

// Writes the job file that lists the files; empty when it could not be written (logged).
fs::path writeJobFile(const LinkTransfer& transfer, const std::vector<std::string>& files)
{
    try {
        const fs::path jobFile = kf::links::JobFile::write(
            "kf_", kf::links::JobFileLayout::Application, kf::links::JobFileContent{.key = {}, .files = files, .declaredCount = 0});
        for (const auto& file : files) transfer.logLine(format("Added scanned file \"%s\" to the job file.", file));
        transfer.logLine(format("Successfully created job file \"%s\".", jobFile.string()));
        return jobFile;
    } catch (const kf::core::HResultError& e) {
        // No file of this call is left, so there is no path to name: the system's text says why.
        transfer.logLine(kf::core::messageForHResult(e.hresult()));
        return {};
    }
}

// One hand-over of files to the program: S_OK once every start of it ran.
HRESULT runTransfer(const LinkTransfer& transfer, const HandoffSettings& settings, const std::vector<std::string>& files)
{
    if (!transfer.log) return E_FAIL;
    std::error_code ec;
    if (settings.appPath.empty() || !fs::exists(settings.appPath, ec)) {
        transfer.logLine(format("The specified application does not exist: \"%s\"", settings.appPath));
        return E_FAIL;
    }
    const auto words = splitArguments(settings.appArgs);
    if (!words) {
        transfer.logLine(format("The command line arguments \"%s\" leave a quote open; the application was not started.",
                                settings.appArgs));
        return E_INVALIDARG;
    }
    fs::path jobFile;
    std::vector<fs::path> handed;
    if (settings.useJobFile) {
        jobFile = writeJobFile(transfer, files);
        if (jobFile.empty()) return E_FAIL;
        handed.push_back(jobFile);
    } else {
        handed.assign(files.begin(), files.end());
    }
    // The program runs as the path names it: a bare name is the file in the current folder, never one
    // found on the search path.
    fs::path program = settings.appPath;
    if (!program.is_absolute()) program = fs::absolute(program, ec);
    const auto commands = handoffCommands(program, *words, handed);
    if (!commands) {
        transfer.logLine(format("The desktop entry \"%s\" cannot be started.", program.string()));
        if (!jobFile.empty()) kf::core::deleteFile(jobFile);
        return E_FAIL;
    }
    bool anyStarted = false;
    for (const auto& argv : *commands) {
        const std::string command = describeCommand(argv);
        transfer.logLine(format("Our command line is \"%s\".", command));
        const HRESULT hr = kf::shell::startDetached(argv);
        if (FAILED(hr)) {
            transfer.logLine(notStarted(command, hr));
            // A job file no program will read is removed; the scanned files stay.
            if (!anyStarted && !jobFile.empty()) kf::core::deleteFile(jobFile);
            return hr;
        }
        anyStarted = true;
        transfer.logLine(format("The attempt to create a process from \"%s\" was successful.", command));
    }
    return S_OK;
}

} // namespace

HandoffSettings transferSettings(const LinkTransfer& transfer)
{
    HandoffSettings settings;
    if (holdsApplication(transfer.configurationKey)) {
        try {
            if (auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, transfer.configurationKey); key && SUCCEEDED(settings.read(*key)))
                return settings;
        } catch (const kf::core::HResultError&) {
        }
        settings = {};
    }
    if (transfer.settingsKey.empty()) return settings;
    try {
        if (auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, transfer.settingsKey)) settings.read(*key);
    } catch (const kf::core::HResultError&) {
    }
    return settings;
}

HRESULT handOff(LinkTransfer& transfer)
{
    if (!transfer.log) return E_FAIL;
    const HandoffSettings settings = transferSettings(transfer);
    HRESULT hr = S_OK;
    std::vector<std::string> list;
    for (const auto& file : transfer.files) {
        // A relative path would be read against the program's folder, and one starting with "-" as an
        // option: only absolute paths are handed over.
        if (!fs::path(file).is_absolute()) {
            transfer.logLine(format("The scanned file \"%s\" has no absolute path; it was not sent to the application.", file));
            hr = E_INVALIDARG;
            break;
        }
        list.push_back(file);
        if (settings.everyImage) {
            hr = runTransfer(transfer, settings, list);
            if (FAILED(hr)) break;
            list.clear();
        }
    }
    if (SUCCEEDED(hr) && !settings.everyImage) hr = runTransfer(transfer, settings, list);
    transfer.fileCount = hr == S_OK ? static_cast<int>(transfer.files.size()) : 0;
    return hr;
}

} // namespace kf::apphandoff
