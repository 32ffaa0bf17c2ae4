/*
 * Gives the update page's views their scripting calls: versions, stored registration texts, the
 * address of the update list, and the download of a listed package. goOnline or setUpdateList puts
 * a verified list into m_list, DownloadandInstall looks an address up in it and starts an
 * UpdateDownload, and the download's callbacks write to the two connected text elements and steer
 * the page host. onDownloadFinished hands a verified package to the desktop. The scripting calls
 * mostly return S_OK and report the outcome through their out parameter. fetchVerifiedList uses no
 * object state, so a worker thread can run it.
 */
#include "updates/UserHtmlExtension.h"

#include "platform/com/Activation.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/StringTable.h"
#include "platform/net/HttpDownload.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "settings/ProductKey.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KF_PROJECT_VERSION
#define KF_PROJECT_VERSION ""
#endif
#ifndef KF_UPDATE_MODEL
#define KF_UPDATE_MODEL "KF4"
#endif

namespace kf::updates {
namespace {

using kf::registry::Key;

// DisConnectUpdater shows string 1006 when one of these bits is set in its argument, and string
// 1007 for another positive value such as 1. The mask is itself a positive LONG, so passing it
// whole also meets the test abort > 0.
constexpr LONG kAbortFailureBits = 0x70000000;
constexpr std::size_t kValueBytes = 259;

std::string updatesKeyPath() { return kf::settings::productPath("OnLineUpdates"); }
std::string paramStorePath() { return kf::settings::productPath("OnLineUpdates", "ParamStore"); }

// A text value as the pages see it: REG_SZ and REG_EXPAND_SZ as they stand, cut to 259 bytes; other
// types and missing values give "".
std::string readText(const Key& key, std::string_view name)
{
    // A value that cannot be read counts as missing, so callers fall back to their default without
    // a handler for the read.
    try {
        const auto value = key.readValue(name);
        if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
        std::string text = value->text().value_or(std::string());
        if (text.size() > kValueBytes) text.resize(kValueBytes);
        return text;
    } catch (const kf::core::HResultError&) {
        return {};
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // std::tolower is defined only for EOF and values an unsigned char can hold, so a negative
    // char has to be cast first.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The machine's registered owner or organisation, from the two keys that may hold it.
std::string registeredValue(std::string_view name)
{
    for (const char* path : {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"}) {
        // The try stands inside the loop: a failure on the first key still leaves the second to be
        // asked.
        try {
            if (const auto key = Key::tryOpen(HKEY_LOCAL_MACHINE, path)) {
                const std::string text = readText(*key, name);
                if (!text.empty()) return text;
            }
        } catch (const kf::core::HResultError&) {
        }
    }
    return {};
}

// The user's full name from the account's comment field (its first comma-separated part).
std::string accountFullName()
{
    // getpwuid returns storage that a later call may overwrite, so the field is copied before it
    // is cut.
    const passwd* account = ::getpwuid(::getuid());
    if (!account || !account->pw_gecos) return {};
    std::string name = account->pw_gecos;
    // Without a comma, find gives npos and substr keeps the whole text; "One Two,Room 4" gives
    // "One Two".
    return name.substr(0, name.find(','));
}

} // namespace

std::string updateString(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

// The key and the install context start from the installation; setUpdateKey and setInstallContext
// replace them later.
CUserHtmlExtension::CUserHtmlExtension()
    : m_updateKey(installedUpdateKey()), m_context(installContext(kf::core::moduleFolder(reinterpret_cast<const void*>(&updateString))))
{
}

// The download's callbacks hold a bare this, so the download has to end while the other members
// still exist.
CUserHtmlExtension::~CUserHtmlExtension()
{
    // The download's destructor aborts the transfer and joins its worker before the object goes.
    m_download.reset();
}

HRESULT CUserHtmlExtension::GetKFVersion(BSTR* version)
{
    if (!version) return E_POINTER;
    *version = KF_PROJECT_VERSION;
    // A build that leaves KF_PROJECT_VERSION undefined gets the empty default above and reports
    // 4.6.
    if (version->empty()) *version = "4.6";
    return S_OK;
}

HRESULT CUserHtmlExtension::IsInstalled(LONG type, const BSTR& progid, const BSTR& version, LONG* status)
{
    if (!status) return E_POINTER;
    *status = static_cast<LONG>(isInstalled(type, progid, version, m_context));
    return S_OK;
}

HRESULT CUserHtmlExtension::DownloadandInstall(LONG type, const BSTR& url, LONG* status)
{
    if (!status) return E_POINTER;
    // The comma operator stores the status and then yields S_OK: the call itself succeeds, and the
    // refusal stands in *status.
    if (type >= 1 && type <= 3) return *status = KFINSTALL_NOTIMPL, S_OK;
    if (type != 4) return *status = KFINSTALL_WRONGPARM, S_OK;
    *status = KFINSTALL_NOTFOUND;
    // Only a package the verified list names is ever fetched: its size and digest are what the
    // download is checked against.
    const UpdateEntry* entry = m_list ? m_list->findByUrl(url) : nullptr;
    // One download at a time. A running one gives KFINSTALL_NOTFOUND, the same answer as a missing
    // list or an address the list lacks.
    if (!entry || isDownloading()) return S_OK;
    m_abort = false;
    DownloadEvents events;
    events.status = [this](unsigned id) { onDownloadStatus(id); };
    events.percent = [this](int percent) { onDownloadPercent(percent); };
    events.finished = [this](DownloadEnd end, const std::string& reason) { onDownloadFinished(end, reason); };
    auto download = std::make_unique<UpdateDownload>(*entry, caFile(), std::move(events));
    // m_download is replaced only after a successful start; when start fails, the new object is
    // dropped and the earlier, finished one stays.
    if (FAILED(download->start())) return S_OK;
    m_download = std::move(download);
    *status = KFINSTALL_FOUND;
    return S_OK;
}

// Gives one of three answers: the model's short name without its blanks, KF_UPDATE_MODEL when the
// device table cannot be created or read, or "" when the table answers but the index is out of
// range or bit 0 of the flags is clear.
std::string CUserHtmlExtension::hardwareText()
{
    ComPtr<IHardwareStatus> status = m_hardware;
    // The created table stays in the local pointer, not in m_hardware, so the next call asks for
    // it anew.
    if (!status && FAILED(CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_ALL, IHardwareStatus::iid,
                                           reinterpret_cast<void**>(status.put()))))
        return KF_UPDATE_MODEL;
    LONG count = 0;
    if (FAILED(status->Count(&count))) return KF_UPDATE_MODEL;
    // An empty table has count 0, so even the default index 0 ends here.
    if (m_scannerIndex < 0 || m_scannerIndex >= count) return {};
    BSTR hw, host, name, shortName;
    LONG address = 0, flags = 0;
    if (FAILED(status->RetrieveHardwareInfo(m_scannerIndex, &hw, &host, &name, &shortName, &address, &flags))) return KF_UPDATE_MODEL;
    if (!(flags & 1)) return {};
    std::erase(shortName, ' ');
    return shortName;
}

// Without a usable address *url is empty and the result still S_OK; fetchVerifiedList turns the
// empty address into an error text.
HRESULT CUserHtmlExtension::GetUpdateURL(BSTR* url)
{
    if (!url) return E_POINTER;
    url->clear();
    try {
        const Key key = Key::create(HKEY_CURRENT_USER, updatesKeyPath());
        const std::string override = readText(key, "Override");
        // An Override value replaces the installed address but passes the same test. A base with
        // its own "?" or "#" is refused because the query is appended to it below.
        const std::string base = override.empty() ? installedListUrl() : override;
        // The list is only ever fetched over https: another address gives none.
        if (!base.starts_with("https://") || base.find_first_of("?# ") != std::string::npos) return S_OK;
        // The values are encoded so that an "&" or "=" inside one is not read as the start of
        // another parameter.
        const auto encode = [](std::string_view text) { return kf::shell::percentEncode(text, ""); };
        *url = base + "?regid=" + encode(readText(key, "RegId")) + "&email=" + encode(readText(key, "eMail")) + "&hw=" +
               encode(hardwareText());
    } catch (const kf::core::HResultError&) {
        url->clear();
    }
    return S_OK;
}

// Writes the values that GetUpdateURL puts into the address, so they have to be stored before the
// address is asked for. A registry failure is not reported.
HRESULT CUserHtmlExtension::UpdateRegInfo(const BSTR& RegId, const BSTR& Email)
{
    try {
        Key key = Key::create(HKEY_CURRENT_USER, updatesKeyPath());
        key.writeString("RegId", RegId);
        key.writeString("eMail", Email);
    } catch (const kf::core::HResultError&) {
    }
    return S_OK;
}

HRESULT CUserHtmlExtension::GetStoredParam(const BSTR& Param, BSTR* Value)
{
    if (!Value) return E_POINTER;
    Value->clear();
    try {
        if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, paramStorePath())) *Value = readText(*key, Param);
    } catch (const kf::core::HResultError&) {
    }
    // A stored value wins. Only an empty one falls back to the machine's registration, and only
    // for the three names below; other names give "".
    if (!Value->empty()) return S_OK;
    const bool first = equalsIgnoringCase(Param, "FIRSTNAME"), last = equalsIgnoringCase(Param, "LASTNAME");
    if (first || last) {
        std::string owner = registeredValue("RegisteredOwner");
        if (owner.empty()) owner = accountFullName();
        // The first blank divides the name: "One Two Three" gives "One" and "Two Three". Without a
        // blank, or with a leading one, the whole text is the first name and the last name is
        // empty.
        const auto blank = owner.find(' ');
        if (first) *Value = blank == std::string::npos || blank == 0 ? owner : owner.substr(0, blank);
        else *Value = blank == std::string::npos || blank == 0 ? std::string() : owner.substr(blank + 1);
    } else if (equalsIgnoringCase(Param, "COMPANY")) {
        *Value = registeredValue("RegisteredOrganization");
    }
    return S_OK;
}

// Storing "" does not hide the registration's defaults, since GetStoredParam treats an empty value
// as missing.
HRESULT CUserHtmlExtension::StoreParam(const BSTR& Param, const BSTR& Value)
{
    try {
        Key::create(HKEY_CURRENT_USER, paramStorePath()).writeString(Param, Value);
    } catch (const kf::core::HResultError&) {
    }
    return S_OK;
}

HRESULT CUserHtmlExtension::OpenFullBrowser(const BSTR& url)
{
    // Only web addresses go to the browser: a page never opens a local file or program this way.
    if (!url.starts_with("https://") && !url.starts_with("http://")) return S_OK;
    if (FAILED(kf::shell::openWithDefaultProgram(url))) return S_OK;
    // The page closes only after the browser was opened; an object created without a page has no
    // host to close.
    if (m_host) m_host->closeWithOk();
    return S_OK;
}

// Takes the elements that the download's callbacks write to. An argument that is null or no text
// element leaves the earlier element in place.
HRESULT CUserHtmlExtension::ConnectUpdater(IUnknown* pTExt, IUnknown* PPct)
{
    const auto element = [](IUnknown* object) {
        ComPtr<IHTMLInputTextElement> text;
        if (object) object->QueryInterface(IHTMLInputTextElement::iid, reinterpret_cast<void**>(text.put()));
        return text;
    };
    if (auto text = element(pTExt)) {
        m_status = text;
        setElement(m_status.get(), updateString(1005));
    }
    if (auto text = element(PPct)) {
        m_percent = text;
        setElement(m_percent.get(), "0 %");
    }
    // The frame's buttons stay off until DisConnectUpdater or the end of the download turns them
    // on.
    if (m_host) m_host->enableFrameButtons(false);
    return S_OK;
}

// A positive abort with both elements connected writes the closing text and stops the transfer.
// Any other call only lets go of the elements and enables the buttons.
HRESULT CUserHtmlExtension::DisConnectUpdater(LONG abort)
{
    if (abort > 0 && m_status && m_percent) {
        setElement(m_status.get(), updateString((abort & kAbortFailureBits) ? 1006 : 1007));
        setElement(m_percent.get(), "");
        // The elements go before the abort, so that status or percent reports still on their way
        // cannot overwrite the closing text.
        dropElements();
        m_abort = true;
        // The transfer stops at once; its end report follows through the message queue.
        if (m_download) m_download->abort();
    }
    if (m_host) m_host->enableFrameButtons(true);
    dropElements();
    return S_OK;
}

HRESULT CUserHtmlExtension::LaunchTrevalonUpdate(const BSTR& bstrUpdaterPath)
{
    // Only a program of this installation is started: a page cannot name any other file.
    std::error_code error;
    // canonical resolves links and ".." and fails for a missing file, so a link in the programs
    // folder that points elsewhere is judged by its target.
    const auto real = std::filesystem::canonical(bstrUpdaterPath, error);
    if (error) return S_OK;
    const auto programs = std::filesystem::weakly_canonical(kf::core::folderPath(kf::core::Folder::InstallPrograms), error);
    // The folders must be equal, so a program in a subfolder is refused too.
    if (error || real.parent_path() != programs) return S_OK;
    struct stat info{};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(real.c_str(), X_OK) != 0) return S_OK;
    kf::shell::startDetached({real.string()});
    return S_OK;
}

HRESULT CUserHtmlExtension::GetCommonFolder(BSTR* folder)
{
    if (!folder) return E_POINTER;
    *folder = (kf::core::installPrefix() / "lib").string();
    return S_OK;
}

// Nothing of the fetched text is used before its signature verifies. error is written without a
// null test, so callers must pass a string.
std::optional<UpdateList> fetchVerifiedList(const std::string& url, const std::filesystem::path& caFile,
                                            const std::string& publicKeyPem, std::string* error,
                                            std::chrono::milliseconds deadline)
{
    if (url.empty()) return *error = "no https address of the update list is set", std::nullopt;
    kf::net::HttpDownloadOptions options{.caFile = caFile, .maxBytes = UpdateList::kMaxBytes, .deadline = deadline};
    std::string text, signature;
    HRESULT hr = kf::net::fetchHttps(url, options, &text, error);
    if (SUCCEEDED(hr)) {
        // The signature may take at most 1024 bytes; the CA file and the deadline carry over from
        // the first request.
        options.maxBytes = 1024;
        hr = kf::net::fetchHttps(signatureUrl(url), options, &signature, error);
    }
    if (FAILED(hr)) return std::nullopt;
    auto list = verifiedUpdateList(text, signature, publicKeyPem, error);
    if (!list) return std::nullopt;
    // The newest list used so far is remembered, so that an older one served later is refused.
    try {
        Key key = Key::create(HKEY_CURRENT_USER, updatesKeyPath());
        const auto seen = key.readValue("ListSequence");
        // A missing value or one of another type counts as 0, as for a user who has not used a
        // list yet.
        const DWORD newestSeen = seen && seen->type == REG_DWORD ? seen->dword().value_or(0) : 0;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (!isCurrentList(*list, now, newestSeen, error)) return std::nullopt;
        // Written only after isCurrentList accepts, so a refused list cannot raise the mark. With
        // 7 stored, an accepted list 8 stores 8, while 7 writes nothing.
        if (list->sequence > newestSeen) key.writeDword("ListSequence", list->sequence);
    } catch (const kf::core::HResultError& failure) {
        *error = std::string("the newest list used cannot be read or kept: ") + failure.what();
        // A sequence that cannot be checked or kept refuses the list, since an older one could
        // pass unnoticed later.
        return std::nullopt;
    }
    return list;
}

std::filesystem::path CUserHtmlExtension::caFile() const
{
    try {
        if (const auto key = Key::tryOpen(HKEY_CURRENT_USER, updatesKeyPath())) return readText(*key, "CAFile");
    } catch (const kf::core::HResultError&) {
    }
    return {};
}

HRESULT CUserHtmlExtension::goOnline(std::string* error)
{
    BSTR url;
    // The result needs no test: a failure leaves url empty, which fetchVerifiedList reports.
    GetUpdateURL(&url);
    m_list = fetchVerifiedList(url, caFile(), m_updateKey, error);
    return m_list ? S_OK : E_FAIL;
}

void CUserHtmlExtension::setElement(IHTMLInputTextElement* element, const std::string& text)
{
    if (element) element->put_value(text);
}

void CUserHtmlExtension::dropElements()
{
    m_status.reset();
    m_percent.reset();
}

// Without a connected element, before ConnectUpdater or after DisConnectUpdater, the report is
// dropped.
void CUserHtmlExtension::onDownloadStatus(unsigned stringId)
{
    if (m_status) setElement(m_status.get(), updateString(stringId));
}

void CUserHtmlExtension::onDownloadPercent(int percent)
{
    if (m_percent) setElement(m_percent.get(), std::to_string(percent) + " %");
}

void CUserHtmlExtension::onDownloadFinished(DownloadEnd end, const std::string& reason)
{
    // Closing the frame releases the page's hold on this object: it stays alive to the end of the call.
    const ComPtr<CUserHtmlExtension> self(this);
    const std::filesystem::path file = m_download ? m_download->file() : std::filesystem::path();
    switch (end) {
    // An abort asked for through DisConnectUpdater has already set the closing text and enabled
    // the buttons there.
    case DownloadEnd::Aborted: m_abort = false; break;
    case DownloadEnd::Failed:
        kf::core::logError("Updates: the download failed: " + reason);
        // The mask selects the failure text 1006; the call also drops the elements and enables the
        // buttons.
        DisConnectUpdater(kAbortFailureBits);
        break;
    case DownloadEnd::NoData:
        if (m_host) m_host->enableOk(true);
        break;
    case DownloadEnd::Refused:
        kf::core::logError("Updates: the package was refused: " + reason);
        if (m_host) m_host->showError(updateString(1000), updateString(1008));
        if (m_host) m_host->enableOk(true);
        break;
    case DownloadEnd::Verified:
        // The desktop's package installer asks the user, and for administrator rights, before it installs.
        if (SUCCEEDED(kf::shell::openWithDefaultProgram(file.string()))) {
            if (m_host) m_host->closeWithOk();
        } else {
            std::error_code ignored;
            // Removes the package's whole folder, since nothing could be found to open the file.
            std::filesystem::remove_all(file.parent_path(), ignored);
            if (m_host) m_host->showError(updateString(1000), updateString(1008));
        }
        // closeWithOk can lead to the page's Deactivate, which clears m_host, so it is tested
        // again.
        if (m_host) m_host->enableOk(true);
        break;
    }
}

} // namespace kf::updates
