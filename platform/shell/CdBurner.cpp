/*
 * Burns the staging folder by running xorriso twice, once to write a new session and once to list
 * the disc, and deletes a staged file only when that listing names it. Paths relative to the
 * staging folder, with forward slashes, are the key that both sides are compared by. The staged
 * set is read before the burn, so a file added meanwhile stays for the next one. Choosing a drive
 * is separate: recorderAddress takes an override from the environment or the kernel's drive table.
 */
#include "platform/shell/CdBurner.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/shell/Run.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace kf::shell {
namespace {

// The values of one row of the cdrom info table ("Can write CD-R:\t\t1\t0"), one per drive.
std::vector<std::string> rowValues(std::string_view info, std::string_view label)
{
    for (const std::string& line : kf::core::split(info, '\n')) {
        // The label must start the line, and the first such row wins. A table without the row
        // gives an empty list, which leaves recordableDrives with no drives.
        if (line.rfind(label, 0) != 0) continue;
        std::vector<std::string> values;
        std::istringstream rest(line.substr(label.size()));
        for (std::string value; rest >> value;) values.push_back(value);
        return values;
    }
    return {};
}

// Staged files as paths relative to the staging folder ("sub/b.tif").
std::set<std::string> stagedFiles(const std::filesystem::path& staging)
{
    // Only files are collected: an empty folder does not count as staged, and folders emptied by a
    // burn remain in place.
    std::set<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(staging))
        if (item.is_regular_file()) files.insert(item.path().lexically_relative(staging).generic_string());
    return files;
}

std::string lastLines(const std::string& text)
{
    // Keeps the end of the text, so a log entry stays bounded: of 2500 bytes the last 2000 remain.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

} // namespace

std::filesystem::path cdStagingFolder()
{
    const auto folder = kf::core::ensureFolder(kf::core::Folder::UserAppData) / "CD Burning";
    // A folder that already exists is not an error here, so this can be called before every use.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw kf::core::HResultError(kf::core::hresultFromErrno(error.value()), "creating " + folder.string());
    return folder;
}

std::vector<std::string> recordableDrives(std::string_view cdromInfo)
{
    const auto names = rowValues(cdromInfo, "drive name:");
    const auto writesCdR = rowValues(cdromInfo, "Can write CD-R:");
    std::vector<std::string> drives;
    // The same position in both rows is the same drive: names "sr1 sr0" with values "1 0" give
    // only "/dev/sr1". Checking both lengths covers a row that is missing or shorter.
    for (std::size_t i = 0; i < names.size() && i < writesCdR.size(); ++i)
        if (writesCdR[i] == "1") drives.push_back("/dev/" + names[i]);
    return drives;
}

std::optional<std::string> recorderAddress()
{
    // A variable set to nothing counts as unset; any other value is returned as it is, without a
    // look at the drive table.
    if (const char* address = std::getenv("KEYFOLD_CD_RECORDER"); address && *address) return std::string(address);
    std::ifstream file("/proc/sys/dev/cdrom/info");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    const auto drives = recordableDrives(text.str());
    if (drives.empty()) return std::nullopt;
    return drives.front();
}

std::vector<std::string> parseFindListing(std::string_view listing)
{
    std::vector<std::string> paths;
    for (const std::string& line : kf::core::split(listing, '\n')) {
        std::string path;
        // Holds the quote character that is open, or 0 outside quotes; inside one kind of quote
        // the other kind is plain text. So 'it'"'"'s.pdf' becomes it's.pdf. The state starts
        // afresh on each line.
        char quote = 0;
        for (const char c : line) {
            if (quote) {
                if (c == quote)
                    quote = 0;
                else
                    path.push_back(c);
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c != '\r') {
                path.push_back(c);
            }
        }
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

HRESULT burnStagedFiles(const std::string& address)
{
    // Everything below may throw, and the handler at the end turns it into an HRESULT, so callers
    // only have to check the return value.
    try {
        const auto staging = cdStagingFolder();
        const std::set<std::string> staged = stagedFiles(staging);
        if (staged.empty()) {
            kf::core::logInfo("CD burn: nothing is staged in " + staging.string());
            return S_OK;
        }
        RunResult burned;
        // A failed HRESULT means that xorriso did not start and becomes an exception. A program
        // that ran and failed shows only in its exit code, which is checked separately.
        kf::core::throwIfFailed(runAndCapture({"xorriso", "-outdev", address, "-joliet", "on", "-map", staging.string(),
                                               "/", "-commit"},
                                              &burned),
                                "starting xorriso");
        if (burned.exitCode != 0) {
            kf::core::logError("CD burn to " + address + " failed (xorriso exit " + std::to_string(burned.exitCode) +
                               "); the " + std::to_string(staged.size()) + " staged files are kept: " +
                               lastLines(burned.errors));
            return E_FAIL;
        }
        // The disc is read by a second run, so the deletion rests on what can be found there and
        // not on the first run's exit code.
        RunResult listed;
        kf::core::throwIfFailed(runAndCapture({"xorriso", "-indev", address, "-find", "/", "-type", "f"}, &listed),
                                "starting xorriso");
        if (listed.exitCode != 0) {
            kf::core::logError("CD burn to " + address + " cannot be read back (xorriso exit " +
                               std::to_string(listed.exitCode) + "); the staged files are kept");
            return E_FAIL;
        }
        std::size_t removed = 0;
        for (const std::string& path : parseFindListing(listed.output)) {
            // Drops the leading slashes, so "/sub/b.tif" matches the staged "sub/b.tif". A path of
            // slashes alone becomes empty and matches nothing.
            const std::string relative = path.substr(path.find_first_not_of('/') == std::string::npos ? path.size()
                                                                                                    : path.find_first_not_of('/'));
            if (!staged.count(relative)) continue; // on the disc from an earlier session, or not burned now
            std::error_code error;
            // Counts only deletions that took place. A path listed twice is counted once, and a
            // file that cannot be deleted keeps the total short, which makes the result E_FAIL.
            if (std::filesystem::remove(staging / relative, error)) ++removed;
        }
        if (removed == staged.size())
            kf::core::logInfo("CD burn to " + address + ": " + std::to_string(removed) + " files written");
        else
            kf::core::logWarning("CD burn to " + address + ": " + std::to_string(removed) + " of " +
                                 std::to_string(staged.size()) + " staged files were found on the disc; the rest stay staged");
        return removed == staged.size() ? S_OK : E_FAIL;
    } catch (...) {
        return kf::core::hresultFromCurrentException("burning the staged files to CD");
    }
}

} // namespace kf::shell
