#include "links/desklink/DeskLinkTransfer.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/RarevEzovAutomation.h"
#include "links/desklink/DeskLinkSettings.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ipc/Activation.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/registry/Registry.h"
#include "shared/Directories.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kf::desklink {
namespace {

using kf::core::HResultError;
using kf::registry::Key;

constexpr int kMaxItemNumber = 998;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A DeskLink call that failed: the transfer ends at once unless the step handles it.
void check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) throw HResultError(hr, std::string("DeskLink's ") + what + " failed");
}

// Every occurrence of from in text replaced by to; an empty from changes nothing. Case matters: Linux paths
// that differ in case are different folders.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

std::string readText(const Key& key, const char* name) { return key.readString(name).value_or(""); }

class Transfer {
public:
    Transfer(const std::string& program, ILinkManagement& management, const TransferOptions& options)
        : m_program(program), m_management(management), m_options(options)
    {
    }

    HRESULT run();

private:
    void readLinkKey();
    void readProfileKey();
    void waitForLoading() const;
    void findFolder();
    void rebuildFolder();
    void makeTarget();
    void importDocuments();
    // Stores the folder settings after the folder was rebuilt or made (a registry failure is logged).
    void writeFolders(const std::string& defaultFolder);
    void writeSettings(const std::string& defaultFolder, const std::string& documents);
    const std::string& documentsFolder();
    void pause() const { std::this_thread::sleep_for(std::chrono::milliseconds(m_options.waits.pauseMs)); }
    // DeskLink's server holds its bus name while it runs: the Linux form of its main window existing.
    bool isDeskLinkRunning() const { return kf::ipc::busNameHasOwner(kf::ipc::programBusNameFor(m_program)); }
    ComPtr<IRarevEzovFolder> folderFromPath(const std::string& path) const
    {
        ComPtr<IRarevEzovFolder> folder;
        check(m_service->FolderFromPath(path, folder.put()), "FolderFromPath");
        if (!folder) throw HResultError(E_POINTER, "DeskLink answered no folder for " + path);
        return folder;
    }

    const std::string& m_program;
    ILinkManagement& m_management;
    const TransferOptions& m_options;

    std::string m_linkKeyPath;
    std::string m_profileKeyPath;   // empty when the profile key is not to be read or written
    std::string m_working;          // the folder the documents are meant for
    std::string m_configured;       // DefaultFolder as read
    std::string m_toSave;           // DefaultFolder as it is to be saved
    std::string m_profileFolder;
    std::string m_location;
    std::string m_documents;        // found by the rebuild, or looked up when a later step needs it
    bool m_currentFolderMode = false;
    LONG m_invokeType = 0;

    std::vector<std::string> m_sources;
    std::size_t m_imported = 0;
    HRESULT m_result = S_OK;
    ComPtr<IRarevEzovApplication> m_application;
    ComPtr<IRarevEzovFolderService> m_service;
    ComPtr<IRarevEzovFolder> m_found;
    ComPtr<IRarevEzovFolder> m_target;
};

void Transfer::readLinkKey()
{
    const auto key = Key::tryOpen(HKEY_CURRENT_USER, m_linkKeyPath, KEY_ALL_ACCESS);
    if (key) {
        m_working = readText(*key, kDefaultFolderValue);
        m_location = readText(*key, kLocationValue);
        if (key->readDword(kScanToSelFolderValue) == 1u && isDeskLinkRunning()) m_currentFolderMode = true;
    }
    m_configured = m_toSave = m_working;
}

void Transfer::readProfileKey()
{
    BSTR profile;
    if (FAILED(m_management.GetInvokeContext(&m_invokeType, &profile))) return;
    // The profile text names one key below LinkProfiles; a path in it would reach other keys.
    if (profile.empty() || profile.find('\\') != std::string::npos) {
        kf::core::logWarning("desktop link: the profile \"" + profile + "\" is no key name: its settings are neither read nor written");
        return;
    }
    ComPtr<IKeyfoldConfig> store;
    BSTR profiles;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid())) ||
        FAILED(store->GetLinkCustomProfile(&profiles)) || profiles.empty()) {
        kf::core::logWarning("desktop link: the settings store gives no profile path: the configuration's settings are neither read nor written");
        return;
    }
    m_profileKeyPath = profiles + "\\" + profile;
    if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, m_profileKeyPath, KEY_ALL_ACCESS)) {
        if (key->readValue(kProfileDefaultFolderValue)) m_working = readText(*key, kProfileDefaultFolderValue);
        m_profileFolder = m_working;
        if (key->readDword(kProfileScanToSelFolderValue) == 1u && isDeskLinkRunning()) m_currentFolderMode = true;
    }
}

void Transfer::waitForLoading() const
{
    const HANDLE loaded = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoadingEventName);
    if (!loaded) return;
    // Whatever the outcome: a DeskLink that never says it has loaded is still asked.
    WaitForSingleObject(loaded, m_options.waits.loadingMs);
    CloseHandle(loaded);
}

const std::string& Transfer::documentsFolder()
{
    if (m_documents.empty()) {
        std::string folder;
        try {
            folder = kf::core::ensureFolder(kf::core::Folder::Documents).string();
        } catch (const HResultError& error) {
            throw HResultError(E_FAIL, std::string("the Documents folder cannot be had: ") + error.what());
        }
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        m_documents = folder;
    }
    return m_documents;
}

void Transfer::writeFolders(const std::string& defaultFolder)
{
    const std::string& documents = documentsFolder();
    try {
        writeSettings(defaultFolder, documents);
    } catch (const HResultError& error) {
        // The documents still go where DeskLink was told; the next transfer rebuilds the settings again.
        kf::core::logWarning(std::string("desktop link: the folder settings are not written: ") + error.what());
    }
}

void Transfer::writeSettings(const std::string& defaultFolder, const std::string& documents)
{
    Key link = Key::create(HKEY_CURRENT_USER, m_linkKeyPath);
    link.writeString(kDefaultFolderValue, defaultFolder);
    link.writeString(kLocationValue, documents);
    if (m_invokeType != 0 && !m_profileKeyPath.empty())
        Key::create(HKEY_CURRENT_USER, m_profileKeyPath)
            .writeString(kProfileDefaultFolderValue, replaceAll(m_profileFolder, m_location, documents));
}

void Transfer::findFolder()
{
    m_result = E_FAIL;
    try {
        if (!m_location.empty()) {
            ComPtr<IRarevEzovFolder> root;
            check(m_service->get_LocationFolder(root.put()), "LocationFolder");
            if (!root) throw HResultError(E_POINTER, "DeskLink answered no location folder");
            BSTR rootPath;
            check(root->get_LocationPath(&rootPath), "LocationPath");
            // Paths that differ in case are different folders here: whole paths compare exactly.
            if (rootPath != m_location) check(m_service->SetFolderLocation(root.get(), m_location), "SetFolderLocation");
        }
        if (m_currentFolderMode) {
            BSTR current;
            check(m_service->get_CurrentFolder(&current), "CurrentFolder");
            if (!current.empty()) m_working = current;
        }
        m_found = folderFromPath(m_working);
        m_result = S_OK;
    } catch (const HResultError& error) {
        kf::core::logInfo(std::string("desktop link: rebuilding the folder: ") + error.what());
        rebuildFolder();
    }
}

void Transfer::rebuildFolder()
{
    m_result = E_FAIL;
    const std::string documents = documentsFolder();
    m_working = m_working.empty() ? documents + "/" + kDefaultFolderName + "/" : replaceAll(m_working, m_location, documents);
    kf::shared::CreateDirectoryPath(m_working);
    ComPtr<IRarevEzovFolder> folder;
    if (SUCCEEDED(m_service->FolderFromPath(m_working, folder.put())) && folder) {
        m_found = folder;
        m_result = S_OK;
        if (!m_location.empty()) m_toSave = replaceAll(m_toSave, m_location, documents);
        writeFolders(m_location.empty() ? m_working : m_toSave);
        return;
    }
    m_working.clear();
    kf::shared::CreateDirectoryPath(documents);
    m_found = folderFromPath(documents);
    m_result = S_OK;
}

void Transfer::makeTarget()
{
    BSTR foundPath;
    check(m_found->get_Path(&foundPath), "Path");
    if (m_working.empty()) {
        const std::string appended = foundPath + kDefaultFolderName;
        LONG creationValue = 0;
        ComPtr<IRarevEzovFolder> made;
        if (SUCCEEDED(m_found->get_CreationValue(&creationValue)) &&
            SUCCEEDED(m_found->CreateSubfolder(kDefaultFolderName, creationValue, made.put())) && made) {
            m_target = made;
            pause();
        } else {
            m_target = folderFromPath(appended);
        }
        writeFolders(replaceAll(m_toSave, m_location, documentsFolder()));
        return;
    }
    ComPtr<IRarevEzovFolder> folder;
    if (SUCCEEDED(m_service->FolderFromPath(m_working, folder.put())) && folder) {
        m_target = folder;
        pause();
        return;
    }
    if (m_working.starts_with(foundPath)) {
        std::string rest = m_working.substr(foundPath.size());
        // Paths end with "/": the folder's name is what stands before it.
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        LONG creationValue = 0;
        ComPtr<IRarevEzovFolder> made;
        if (SUCCEEDED(m_found->get_CreationValue(&creationValue)))
            (void)m_found->CreateSubfolder(rest, creationValue, made.put());  // a folder made meanwhile is found below
        pause();
    }
    m_target = folderFromPath(m_working);
}

void Transfer::importDocuments()
{
    // Names DeskLink refused in this transfer, and those of the items it filed: each document's search still
    // starts at n = 1, but a name already known to be taken is passed over without asking DeskLink again. The
    // name chosen is always one DeskLink has just accepted. Without this, the k-th document of a job asked k
    // times, one bus round trip each.
    std::unordered_set<std::string> taken;
    for (std::size_t index = 0; index < m_sources.size(); ++index) {
        const std::string& source = m_sources[index];
        const kf::core::LocalTime now = m_options.clock();
        const std::string ending = sourceEnding(source);
        std::string name;
        for (int n = 1; n <= kMaxItemNumber && name.empty(); ++n) {
            std::string candidate = itemName(now, n, ending);
            if (taken.contains(candidate)) continue;
            BOOL available = 0;
            check(m_target->NameAvailable(candidate, &available), "NameAvailable");
            if (available)
                name = std::move(candidate);
            else
                taken.insert(std::move(candidate));
        }
        // Filing under a taken name would fail or replace an item: the document stays where it is.
        if (name.empty()) throw HResultError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "DeskLink has no free item name for " + source);
        BSTR answer;
        check(m_application->Import(source, name, 1, index == 0 ? 1 : 0, 1, &answer), "Import");
        ++m_imported;
        taken.insert(name);
        std::error_code ec;
        if (!std::filesystem::remove(source, ec))
            kf::core::logWarning("desktop link: " + source + " was filed into DeskLink but cannot be deleted: " + ec.message());
    }
}

HRESULT Transfer::run()
{
    BSTR container;
    if (const HRESULT hr = m_management.GetStorageContainer(&container); FAILED(hr)) return hr;
    m_linkKeyPath = container + kLinkKeySuffix;
    readLinkKey();
    readProfileKey();

    // The proxies of DeskLink's interfaces come from this module: it is linked never to be unloaded, because
    // the remoting table keeps their makers.
    registerRarevEzovRemoting();
    const HRESULT created = CoCreateInstance(CLSID_RarevEzovApplication, nullptr, CLSCTX_LOCAL_SERVER, IRarevEzovApplication::iid,
                                             m_application.putVoid());
    if (created == E_NOINTERFACE) {
        // DeskLink's own registration is DeskLink's business: a link neither rewrites it nor elevates.
        kf::core::logError("desktop link: DeskLink's application interface cannot be had (E_NOINTERFACE); its registration is not repaired");
        return created;
    }
    if (FAILED(created) || !m_application) {
        kf::core::logError("desktop link: DeskLink cannot be reached: " + kf::core::nameForHResult(created));
        return FAILED(created) ? created : E_POINTER;
    }

    LONG session = 0;
    if (const HRESULT hr = m_management.StartDocumentEnum(&session); FAILED(hr)) return hr;
    if (session == 0) return E_FAIL;  // no session: the documents cannot be walked
    for (BSTR file; SUCCEEDED(m_management.GetNextDocument(&session, &file));) m_sources.push_back(file);

    waitForLoading();
    try {
        check(m_application->AfterLoading(), "AfterLoading");
        check(m_application->get_FolderService(m_service.put()), "FolderService");
        if (!m_service) throw HResultError(E_NOINTERFACE, "DeskLink answered no folder service");
        findFolder();
        makeTarget();
        pause();
        if (FAILED(m_application->put_ImportFolder(m_target.get())))
            kf::core::logWarning("desktop link: DeskLink did not take the import folder");
        importDocuments();
        const HRESULT finished = m_application->FinishImports(1, 1);
        check(finished, "FinishImports");
        m_result = finished;
        if (m_configured != m_working) {
            ComPtr<IRarevEzovFolder> configured;
            (void)m_service->FolderFromPath(m_configured, configured.put());
        }
        return m_result;
    } catch (const HResultError& error) {
        kf::core::logError(std::string("desktop link: ") + error.what() + " (" + std::to_string(m_imported) + " of " +
                           std::to_string(m_sources.size()) + " documents filed)");
        // A document that was not filed must not count as delivered: the failure is the answer.
        if (m_imported < m_sources.size()) return error.hresult();
        return FAILED(m_result) ? m_result : S_FALSE;
    }
}

} // namespace

std::string itemName(const kf::core::LocalTime& time, int n, const std::string& ending)
{
    const int month = time.month >= 1 && time.month <= 12 ? time.month : 1;
    char date[32];
    std::snprintf(date, sizeof date, "%s %02d, %04d", kMonths[month - 1], time.day, time.year);
    return "Keyfold " + std::string(date) + " (" + std::to_string(n) + ")" + ending;
}

std::string sourceEnding(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto point = name.rfind('.');
    return point == std::string::npos ? std::string() : name.substr(point);
}

HRESULT TransferToRarevEzov(const std::string& executablePath, ILinkManagement& management, const TransferOptions& options)
{
    return Transfer(executablePath, management, options).run();
}

} // namespace kf::desklink
