/*
 * Serves folders, a folder service and document import over real directories, while a script can
 * make a call answer a set result, hang or crash. A method checks its out pointer, if it has one,
 * and passes its work to run, which counts the call, applies the fault and writes the journal. The
 * location and the current folder are kept in the script, so all service objects share them. The
 * import folder belongs to one application object, under its mutex, and must be set before Import.
 * Paths from callers become folder objects through folderFromPath, whose exceptions run turns into
 * results.
 */
#include "outside/desklink/DeskLinkStandIn.h"

#include "outside/desklink/StandInScript.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace kf::desklink {
namespace {

namespace fs = std::filesystem;
using kf::core::HResultError;

bool isListed(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// An empty path becomes "/"; a path that already ends with a slash is returned unchanged.
std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

[[noreturn]] void crash(std::string_view operation, const std::vector<std::string>& arguments, std::string_view when)
{
    // The journal entry has to come first, since nothing runs after _Exit.
    StandInScript::journal(operation, arguments, when);
    // An abrupt end, as a crash is: no destructors, no goodbye on the bus.
    std::_Exit(134);
}

// One call: counts it, meets its scripted fault, runs work and logs the answer. work gets the call's fault
// so that Import can crash halfway through an item.
template <typename Work>
HRESULT run(std::string_view operation, const std::vector<std::string>& arguments, Work&& work)
{
    // The methods check their out pointers before they get here, so a call with a null one is
    // neither counted nor journaled and uses up no fault.
    const std::optional<Fault> fault = StandInScript::nextCall(operation);
    // A scripted answer replaces the work entirely: nothing changes on disk or in the script's
    // values.
    if (fault && fault->kind == Fault::Kind::Answer) {
        StandInScript::journal(operation, arguments, fault->answer);
        return fault->answer;
    }
    if (fault && fault->kind == Fault::Kind::Hang) {
        // Written before the sleep because this call never returns.
        StandInScript::journal(operation, arguments, "hang");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Import is left out because it handles this fault itself, partway through the copy.
    if (fault && fault->kind == Fault::Kind::CrashBefore && operation != "Import") crash(operation, arguments, "crash");
    HRESULT hr = S_OK;
    try {
        hr = work(fault);
    } catch (...) {
        // Exceptions from the file helpers and folderFromPath end here as an HRESULT, so none
        // crosses the interface to the caller.
        hr = kf::core::hresultFromCurrentException(operation);
    }
    // The effects of the work stay on disk although the caller gets no answer. This crash comes
    // even when the work failed.
    if (fault && fault->kind == Fault::Kind::CrashAfter) crash(operation, arguments, "crash after the work");
    StandInScript::journal(operation, arguments, hr);
    return hr;
}

// Passes the reference on to the caller, who must release it.
template <typename I> HRESULT handOut(ComPtr<I> object, I** out)
{
    *out = object.detach();
    return S_OK;
}

} // namespace

// Reads the script on each call, so a location set by SetFolderLocation counts at once. Closing
// slashes are dropped, "/a//" giving "/a", but a lone "/" stays.
std::string standInLocation()
{
    std::string location = StandInScript::value("Location");
    if (location.empty()) location = kf::core::folderPath(kf::core::Folder::Documents).string();
    while (location.size() > 1 && location.back() == '/') location.pop_back();
    return location;
}

ComPtr<IRarevEzovFolder> folderFromPath(const std::string& path)
{
    if (path.empty() || path.front() != '/') throw HResultError(E_INVALIDARG, "not an absolute path: \"" + path + "\"");
    const std::string folder = withSlash(path);
    // Refusal is tested before existence, so a refused folder answers E_ACCESSDENIED even when it
    // is not there. A path given without its closing slash matches a list entry written either
    // way.
    if (isListed(StandInScript::list("RefusedFolders"), path) || isListed(StandInScript::list("RefusedFolders"), folder))
        throw HResultError(E_ACCESSDENIED, "refused folder " + path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw HResultError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "no folder " + path);
    return StandInFolder::make(folder);
}

HRESULT StandInFolder::get_Path(BSTR* path)
{
    if (!path) return E_POINTER;
    return run("Path", {m_path}, [&](auto&) {
        *path = m_path;
        return S_OK;
    });
}

HRESULT StandInFolder::get_CreationValue(LONG* value)
{
    if (!value) return E_POINTER;
    return run("CreationValue", {m_path}, [&](auto&) {
        *value = kStandInCreationValue;
        return S_OK;
    });
}

HRESULT StandInFolder::get_LocationPath(BSTR* path)
{
    if (!path) return E_POINTER;
    return run("LocationPath", {m_path}, [&](auto&) {
        *path = standInLocation();
        return S_OK;
    });
}

HRESULT StandInFolder::CreateSubfolder(const BSTR& name, LONG creationValue, IRarevEzovFolder** folder)
{
    if (!folder) return E_POINTER;
    return run("CreateSubfolder", {m_path, name, std::to_string(creationValue)}, [&](auto&) -> HRESULT {
        // The caller has to pass back the number that get_CreationValue gave it.
        if (creationValue != kStandInCreationValue) return E_INVALIDARG;
        const fs::path child = kf::core::childPath(m_path, name);
        if (isListed(StandInScript::list("RefusedFolders"), child.string())) return E_ACCESSDENIED;
        std::error_code ec;
        // create_directory returns false without an error when the directory was already there;
        // that case gets its own result, and a real error is translated from errno.
        if (!fs::create_directory(child, ec)) return ec ? kf::core::hresultFromErrno(ec.value()) : HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        return handOut(ComPtr<IRarevEzovFolder>(StandInFolder::make(withSlash(child.string()))), folder);
    });
}

HRESULT StandInFolder::NameAvailable(const BSTR& itemName, BOOL* available)
{
    if (!available) return E_POINTER;
    return run("NameAvailable", {m_path, itemName}, [&](auto&) {
        // A "*" in the list refuses every name. A refused name is still a successful call, with
        // the answer 0 in available.
        const auto refused = StandInScript::list("RefusedNames");
        bool free = !isListed(refused, "*") && !isListed(refused, itemName);
        if (free) {
            try {
                std::error_code ec;
                // Looks at the entry itself and not at a link's target, so a dangling symbolic
                // link also counts as taken.
                free = !fs::exists(fs::symlink_status(kf::core::childPath(m_path, itemName), ec));
            } catch (const HResultError&) {
                free = false;  // a name that would leave the folder is never available
            }
        }
        *available = free ? 1 : 0;
        return S_OK;
    });
}

HRESULT StandInFolder::SubfolderFromPath(const BSTR& path, IRarevEzovFolder** folder)
{
    if (!folder) return E_POINTER;
    // m_path ends with "/", so plain joining works: "/a/" and "b" give "/a/b".
    return run("SubfolderFromPath", {m_path, path}, [&](auto&) { return handOut(folderFromPath(m_path + path), folder); });
}

HRESULT StandInFolderService::FolderFromPath(const BSTR& path, IRarevEzovFolder** folder)
{
    if (!folder) return E_POINTER;
    return run("FolderFromPath", {path}, [&](auto&) { return handOut(folderFromPath(path), folder); });
}

HRESULT StandInFolderService::get_LocationFolder(IRarevEzovFolder** folder)
{
    if (!folder) return E_POINTER;
    return run("LocationFolder", {}, [&](auto&) {
        // Built without folderFromPath, so the location is answered even when it is refused or no
        // such directory exists.
        return handOut(ComPtr<IRarevEzovFolder>(StandInFolder::make(withSlash(standInLocation()))), folder);
    });
}

HRESULT StandInFolderService::SetFolderLocation(IRarevEzovFolder* folder, const BSTR& path)
{
    return run("SetFolderLocation", {path}, [&](auto&) -> HRESULT {
        // Checked inside run, unlike the out pointers elsewhere, so a null folder is counted and
        // journaled.
        if (!folder) return E_POINTER;
        folderFromPath(path);  // the new location must be a folder
        StandInScript::setValue("Location", path);
        return S_OK;
    });
}

HRESULT StandInFolderService::SetCurrentFolder(const BSTR& base, const BSTR& directory)
{
    return run("SetCurrentFolder", {base, directory}, [&](auto&) {
        // Joined as given: the slash between the two must come from the caller. A folder that
        // fails the check leaves the previous CurrentFolder in place.
        const std::string folder = base + directory;
        folderFromPath(folder);
        StandInScript::setValue("CurrentFolder", folder);
        return S_OK;
    });
}

HRESULT StandInFolderService::get_CurrentFolder(BSTR* path)
{
    if (!path) return E_POINTER;
    return run("CurrentFolder", {}, [&](auto&) {
        *path = StandInScript::value("CurrentFolder");
        return S_OK;
    });
}

HRESULT StandInApplication::AfterLoading()
{
    return run("AfterLoading", {}, [](auto&) { return S_OK; });
}

HRESULT StandInApplication::get_FolderService(IRarevEzovFolderService** service)
{
    if (!service) return E_POINTER;
    return run("FolderService", {}, [&](auto&) {
        // Each call makes a new service; it has no state of its own, so one answers like another.
        return handOut(ComPtr<IRarevEzovFolderService>(StandInFolderService::make()), service);
    });
}

HRESULT StandInApplication::put_ImportFolder(IRarevEzovFolder* folder)
{
    return run("ImportFolder", {}, [&](auto&) -> HRESULT {
        if (!folder) return E_POINTER;
        // The folder comes back from the caller as a relay of one of ours: ask it, never cast it.
        BSTR path;
        // Asked before the lock is taken, so m_mutex is not held during a call that may leave this
        // process. A failure here or in the check below keeps the earlier import folder.
        if (const HRESULT hr = folder->get_Path(&path); FAILED(hr)) return hr;
        folderFromPath(path);
        const std::lock_guard lock(m_mutex);
        m_importFolder = withSlash(path);
        return S_OK;
    });
}

HRESULT StandInApplication::Import(const BSTR& source, const BSTR& itemName, BOOL flag1, BOOL firstDocument, BOOL flag3, BSTR* result)
{
    if (!result) return E_POINTER;
    // Built ahead because both run and the crash inside the copy write these arguments to the
    // journal.
    const std::vector<std::string> arguments{source, itemName, std::to_string(flag1), std::to_string(firstDocument), std::to_string(flag3)};
    return run("Import", arguments, [&](const std::optional<Fault>& fault) -> HRESULT {
        std::string folder;
        {
            // Copies the path and lets go of the lock, so a long file copy does not block
            // put_ImportFolder.
            const std::lock_guard lock(m_mutex);
            folder = m_importFolder;
        }
        if (folder.empty()) return E_UNEXPECTED;
        const fs::path item = kf::core::childPath(folder, itemName);
        // The source is only read; the item appears under its name complete, and never replaces a file.
        const kf::core::OwnedInputFile input(source);
        kf::core::CompanionFile output(item);
        // Writes half of the source, 500 bytes of 1001, and ends the process before the commit, so
        // the item never appears under its own name.
        if (fault && fault->kind == Fault::Kind::CrashBefore) {
            output.appendFrom(input.descriptor(), source, 0, input.size() / 2);
            crash("Import", arguments, "crash before the item is complete");
        }
        output.appendFrom(input.descriptor(), source, 0, input.size());
        // The result is set only after the commit, so a caller that gets a path gets one of a
        // finished item.
        output.commitNoReplace();
        *result = item.string();
        return S_OK;
    });
}

HRESULT StandInApplication::FinishImports(BOOL flag1, BOOL flag2)
{
    return run("FinishImports", {std::to_string(flag1), std::to_string(flag2)}, [](auto&) { return S_OK; });
}

} // namespace kf::desklink
