/*
 * Works out which folder DeskLink's pane shows first and brings DeskLink's location into line with
 * the Documents folder. One Preparation object carries a run: it takes the folder from the input
 * or sets one up, looks it up in the pane, moves the location if it differs, and hands back a
 * PreparationResult. The helpers at the top turn a failed DeskLink call into an HResultError,
 * which run catches and logs, so its caller sees such a failure as prepared being false. The free
 * functions below the class build the label, put DeskLink's current folder back and read stored
 * folder values.
 */
#include "links/desklink/FolderPanePreparation.h"

#include "links/desklink/DeskLinkSettings.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "shared/Directories.h"

#include <chrono>
#include <thread>

namespace kf::desklink {
namespace {

using kf::core::HResultError;
using kf::registry::Key;

// The two uses differ by one byte: rebased keeps an old location of exactly 260 bytes, while
// FolderValue::read refuses a text of 260 bytes and takes one of 259.
constexpr std::size_t kMaxFolderBytes = 260;

// A DeskLink call that failed ends the preparation.
void check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) throw HResultError(hr, std::string("DeskLink's ") + what + " failed");
}

// The object a DeskLink call answers through its out pointer; the call failing or answering nothing
// ends the preparation.
template <typename I, typename Call> ComPtr<I> answered(Call&& call, const char* what)
{
    // A call can succeed and still leave the pointer null, so both are tested; callers may use the
    // result without a check of their own. Where null is a valid answer, as in lookUp, this helper
    // must not be used.
    ComPtr<I> object;
    check(call(object.put()), what);
    if (!object) throw HResultError(E_POINTER, std::string("DeskLink's ") + what + " answered nothing");
    return object;
}

// The getter is passed as a member pointer, so the one helper serves both Path and LocationPath.
std::string text(IRarevEzovFolder& folder, HRESULT (IRarevEzovFolder::*member)(BSTR*), const char* what)
{
    BSTR value;
    check((folder.*member)(&value), what);
    return value;
}

// Matches part at any position, not just at the start. The test for an empty part is needed
// because find reports an empty text as found at 0, which would make an unset location count as
// contained in every folder.
bool contains(const std::string& text, const std::string& part) { return !part.empty() && text.find(part) != std::string::npos; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // An empty from matches at every position, so the loop below would not end; the text comes
    // back unchanged instead.
    if (from.empty()) return text;
    // The search goes on behind the inserted text. Replacing "/a" with "/a/a" in "/a/b" therefore
    // gives "/a/a/b" and stops, where a search from the same position would find its own insertion
    // again and again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// Makes the folder on disk; only absolute paths, and a failure is no reason to stop (DeskLink's lookup
// tells whether the folder is there).
void makeOnDisk(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/') return;
    if (!kf::shared::CreateDirectoryPath(folder)) kf::core::logWarning("desktop link page: the folder " + folder + " cannot be made");
}

// Good for a single run, since run moves the result out of the object. It keeps only a reference
// to the pane, which must outlive it.
class Preparation {
public:
    Preparation(IRarevEzovFolderControl& pane, PreparationInput input) : m_pane(pane), m_in(std::move(input)) {}

    PreparationResult run()
    {
        m_out.currentFolder = m_in.currentFolder;
        m_out.profileFolder = m_in.readProfileFolder;
        try {
            // Has to come first: setUp, rebased and the location check below all read m_documents.
            m_documents = documentsFolder();
            ComPtr<IRarevEzovFolder> found;
            // With a stored folder, the first pass looks that folder up and the second runs setUp
            // if it was not found. Without one, both passes run setUp. Finding nothing in either
            // pass is no error: prepared still becomes true and found stays null.
            for (int attempt = 1; attempt <= 2 && !found; ++attempt) {
                if (!m_out.currentFolder.empty()) m_out.chosenFolder = m_out.currentFolder;
                else setUp(attempt);
                makeOnDisk(m_out.chosenFolder);
                found = lookUp(m_out.chosenFolder);
                if (!found) found = lookUp(rebased(m_out.chosenFolder));
                // Emptying the folder is what sends the next pass into setUp instead of repeating
                // the same lookup.
                if (!found) m_out.currentFolder.clear();
            }
            // DeskLink's location follows the Documents folder; the pane roots where it is now.
            ComPtr<IRarevEzovFolder> root = locationFolder();
            m_out.locationPath = text(*root, &IRarevEzovFolder::get_LocationPath, "LocationPath");
            if (m_out.locationPath != m_documents) {
                check(service()->SetFolderLocation(root.get(), m_documents), "SetFolderLocation");
                m_out.locationPath = text(*locationFolder(), &IRarevEzovFolder::get_LocationPath, "LocationPath");
                // The folder object was obtained before the location moved, so it is looked up
                // again by the path it now reports.
                if (found) found = lookUp(text(*found, &IRarevEzovFolder::get_Path, "Path"));
            }
            m_out.found = found;
            // Set as the last step, so an error thrown at any earlier point leaves it false.
            m_out.prepared = true;
        } catch (const HResultError& error) {
            kf::core::logWarning(std::string("desktop link page: the folder pane is not prepared: ") + error.what());
            // Only the folder object is dropped. The texts gathered so far stay in the result,
            // among them savedCurrentFolder, which is needed to undo a change setUp already made.
            m_out.found.reset();
            m_out.prepared = false;
        }
        // A member is not moved by a plain return, so the move is spelled out.
        return std::move(m_out);
    }

private:
    ComPtr<IRarevEzovFolderService> service()
    {
        // Fetched on first use and kept for the rest of the run. A failure throws out of the
        // assignment, so m_service is never left holding a half-made answer.
        if (!m_service)
            m_service = answered<IRarevEzovFolderService>([&](IRarevEzovFolderService** out) { return m_pane.get_FolderService(out); },
                                                          "FolderService");
        return m_service;
    }
    ComPtr<IRarevEzovFolder> locationFolder()
    {
        ComPtr<IRarevEzovFolderService> folders = service();
        // Asked for anew on each call and not kept, because SetFolderLocation changes what
        // DeskLink answers; callers fetch it again after they move the location.
        return answered<IRarevEzovFolder>([&](IRarevEzovFolder** out) { return folders->get_LocationFolder(out); }, "LocationFolder");
    }
    ComPtr<IRarevEzovFolder> lookUp(const std::string& path)
    {
        ComPtr<IRarevEzovFolder> folder;
        // Null with a success code means that DeskLink does not know the path, which run treats as
        // a reason to try further; only a failing code throws.
        check(m_pane.FolderFromPath(path, folder.put()), "FolderFromPath");
        return folder;
    }
    // The chosen folder moved along with DeskLink's root or the Documents folder.
    std::string rebased(const std::string& chosen)
    {
        std::string oldLocation;
        if (m_in.linkKey) {
            if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, *m_in.linkKey))
                oldLocation = key->readString(kLocationValue).value_or("");
            if (oldLocation.size() > kMaxFolderBytes) oldLocation.clear();
        }
        const std::string rootPath = text(*locationFolder(), &IRarevEzovFolder::get_Path, "Path");
        // With a root path of "/old/" and Documents at "/new", "/old/Keyfold Docs/" loses the root
        // and becomes "/new/Keyfold Docs/".
        if (contains(chosen, rootPath)) return m_documents + "/" + replaceAll(chosen, rootPath, "");
        // Otherwise the location stored in the link key is exchanged for the Documents folder.
        // When none was stored, replaceAll returns the chosen folder as it is and the second
        // lookup repeats the first.
        return replaceAll(chosen, oldLocation, m_documents);
    }

    // The first-use set-up: DeskLink's "Keyfold Docs" folder below its root, stored as the default.
    void setUp(int attempt)
    {
        ComPtr<IRarevEzovFolderService> folders = service();
        ComPtr<IRarevEzovFolder> root = locationFolder();
        BSTR current;
        check(folders->get_CurrentFolder(&current), "CurrentFolder");
        // Read ahead of the SetCurrentFolder call below, which overwrites it in DeskLink.
        m_out.savedCurrentFolder = current;
        // The first-time steps run when the caller asks for them or when no default folder was
        // stored. The directory is made on disk before DeskLink is pointed at it, and root is
        // fetched again because the location has moved.
        if (m_in.setUpInFull || m_in.readDefaultFolder.empty()) {
            const std::string keyfoldDocs = m_documents + "/" + kDefaultFolderName;
            makeOnDisk(keyfoldDocs);
            check(folders->SetFolderLocation(root.get(), m_documents), "SetFolderLocation");
            // Paths have no drive: the base is empty and the directory the whole path.
            check(folders->SetCurrentFolder("", keyfoldDocs + "/"), "SetCurrentFolder");
            root = locationFolder();
        }
        // Covers the case where the steps above were skipped and DeskLink's location still lies
        // elsewhere.
        if (text(*root, &IRarevEzovFolder::get_LocationPath, "LocationPath") != m_documents) {
            check(folders->SetFolderLocation(root.get(), m_documents), "SetFolderLocation");
            root = locationFolder();
        }
        const std::string rootPath = text(*root, &IRarevEzovFolder::get_Path, "Path");
        const std::string rootLocation = text(*root, &IRarevEzovFolder::get_LocationPath, "LocationPath");

        ComPtr<IRarevEzovFolder> folder;
        LONG creationValue = 0;
        // DeskLink supplies the value that CreateSubfolder wants. If either call fails, or no
        // folder comes back, the folder is looked up below the root instead, and only a failure
        // there ends the run.
        HRESULT made = root->get_CreationValue(&creationValue);
        if (SUCCEEDED(made)) made = root->CreateSubfolder(kDefaultFolderName, creationValue, folder.put());
        if (SUCCEEDED(made) && folder) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_in.waitMs));
        } else {
            // It is there already: DeskLink finds it below the root.
            folder = answered<IRarevEzovFolder>([&](IRarevEzovFolder** out) { return root->SubfolderFromPath(kDefaultFolderName, out); },
                                                "SubfolderFromPath");
        }
        m_out.chosenFolder = folder ? text(*folder, &IRarevEzovFolder::get_Path, "Path") : rootPath;

        if (m_in.linkKey) {
            writeValues(*m_in.linkKey, [&](Key& key) {
                key.writeString(kDefaultFolderValue, m_out.chosenFolder);
                // The location is stored only for a folder that contains the Documents path;
                // rebased reads it as the old location when Documents has moved since.
                if (contains(m_out.chosenFolder, m_documents)) key.writeString(kLocationValue, m_documents);
                if (m_in.writeScanToSelFolder) key.writeDword(kScanToSelFolderValue, m_in.scanToCurrent ? 1u : 0u);
            });
        }
        if (m_in.profileKey) {
            // The value travels in opposite directions: the first attempt adapts the profile's own
            // folder and makes it the chosen one, the second stores the chosen folder as the
            // profile's.
            if (attempt == 1) {
                m_out.profileFolder = replaceAll(m_out.profileFolder, rootLocation, m_documents);
                if (writeValues(*m_in.profileKey, [&](Key& key) { key.writeString(kProfileDefaultFolderValue, m_out.profileFolder); }))
                    m_out.chosenFolder = m_out.profileFolder;
            } else {
                if (writeValues(*m_in.profileKey, [&](Key& key) { key.writeString(kProfileDefaultFolderValue, m_out.chosenFolder); }))
                    m_out.profileFolder = m_out.chosenFolder;
            }
        }
    }

    // Writes into a key made when missing; false when the key cannot be had (a write that fails is logged).
    template <typename F> bool writeValues(const std::string& path, F&& write)
    {
        // Held in an optional so that the key outlives the first try block. The two blocks keep a
        // key that cannot be had apart from a write that throws; such a write also skips the
        // writes after it in the same callback.
        std::optional<Key> key;
        try {
            key.emplace(Key::create(HKEY_CURRENT_USER, path));
        } catch (const HResultError& error) {
            kf::core::logWarning(std::string("desktop link page: ") + error.what());
            return false;
        }
        try {
            write(*key);
        } catch (const HResultError& error) {
            kf::core::logWarning(std::string("desktop link page: ") + error.what());
        }
        return true;
    }

    IRarevEzovFolderControl& m_pane;
    PreparationInput m_in;
    PreparationResult m_out;
    // Carries no closing "/", so paths below it are built by adding one.
    std::string m_documents;
    ComPtr<IRarevEzovFolderService> m_service;
};

} // namespace

std::string documentsFolder()
{
    std::string folder;
    try {
        // Whatever standard exception comes up is turned into an HResultError, the one type the
        // callers catch.
        folder = kf::core::ensureFolder(kf::core::Folder::Documents).string();
    } catch (const std::exception& error) {
        throw HResultError(E_FAIL, std::string("the Documents folder cannot be had: ") + error.what());
    }
    // The size test keeps a bare "/" from becoming empty.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

PreparationResult prepareFolderPane(IRarevEzovFolderControl& pane, PreparationInput input)
{
    return Preparation(pane, std::move(input)).run();
}

std::string folderLabel(const std::string& folder, const std::string& locationPath)
{
    if (!contains(folder, locationPath)) return folder;
    // With the location "/home/u/Documents" the last "/" is at 7, so "/home/u/Documents/Keyfold
    // Docs/" is cut from 8 on and reads "Documents/Keyfold Docs/". The offset is measured in the
    // location and applied to the folder, so it fits a folder that starts with the location.
    const auto slash = locationPath.rfind('/');
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    return from <= folder.size() ? folder.substr(from) : folder;
}

void restoreCurrentFolder(IRarevEzovFolderControl& pane, const std::string& saved)
{
    try {
        ComPtr<IRarevEzovFolderService> folders =
            answered<IRarevEzovFolderService>([&](IRarevEzovFolderService** out) { return pane.get_FolderService(out); }, "FolderService");
        const std::string documents = documentsFolder();
        std::string base;
        std::string directory;
        // For Documents at "/home/u/Documents", a saved "/home/u/Documents/Keyfold Docs/" is split
        // into that base and the directory "/Keyfold Docs/". A saved "/mnt/a/b" outside it goes
        // with an empty base and the directory "/mnt/a/".
        if (contains(saved, documents)) {
            base = documents;
            directory = replaceAll(saved, documents, "");
        } else {
            // No drive: the directory is the path up to its last "/".
            const auto slash = saved.rfind('/');
            directory = slash == std::string::npos ? std::string() : saved.substr(0, slash + 1);
        }
        check(folders->SetCurrentFolder(base, directory), "SetCurrentFolder");
    } catch (const HResultError& error) {
        kf::core::logWarning(std::string("desktop link page: DeskLink's current folder is not put back: ") + error.what());
    }
}

std::optional<std::string> FolderValue::read(const std::string& keyPath, const char* name)
{
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, keyPath);
    // A missing key or value is an ordinary state and passes without a log line; only a value that
    // is there and unusable is logged.
    if (!key) return std::nullopt;
    const auto value = key->readValue(name);
    if (!value) return std::nullopt;
    const auto folder = value->text();
    // The order matters: the value must be a text before its size is read, and not empty before
    // its first character is.
    if (!folder || folder->size() >= kMaxFolderBytes || folder->empty() || folder->front() != '/') {
        kf::core::logWarning("desktop link page: " + keyPath + "\\" + name + " names no folder and is passed over");
        return std::nullopt;
    }
    return folder;
}

} // namespace kf::desklink
