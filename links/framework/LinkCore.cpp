/*
 * Answers the broker's calls on a framework link by turning public link ids into table indexes and
 * passing the work to the link definition. GetFirstLink defines the link table and writes the
 * settings back, while ExecuteTransfer only reads them, so either can be the first call on a new
 * object. Until one of them has filled the table, calls that take an id find no entry. A transfer
 * walks the broker's documents, then either writes a job file and starts the agent or runs the
 * link's own transfer. Older links wrap that in a job log, sharing the file count and log name
 * through members.
 */
#include "links/framework/LinkCore.h"

#include "links/framework/LinkTransfer.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Files.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "shared/ResourceStrings.h"

namespace kf::links {
namespace {

// Null for the two Accept flags, which have no file type; Flag must settle those before it
// searches for this text.
const char* flagText(LinkFlag flag)
{
    switch (flag) {
    case LinkFlag::TiffG4: return "TIF";
    case LinkFlag::Jpeg: return "JPG";
    case LinkFlag::Gif: return "GIF";
    case LinkFlag::Html: return "HTML";
    case LinkFlag::Ascii: return "TXT";
    // The rich-text flag asks for "RTL", so lists naming "RTF" answer 0, as every link of this kind does.
    case LinkFlag::Rtl: return "RTL";
    default: return nullptr;
    }
}

} // namespace

// Only an older link gets a log object, so a null m_log also tells RunOwnTransfer's callee that no
// job log is kept.
LinkCore::LinkCore(LinkDescription description) : m_impl(std::move(description))
{
    if (m_impl.description().variant == LinkVariant::Older) m_log = std::make_unique<kf::agents::LinkLog>();
}

std::optional<std::size_t> LinkCore::indexOf(ULONG id) const
{
    // The lower bound is tested first so that the unsigned subtraction can't wrap. With one link
    // in the table, 64000 gives index 0 and 64001 gives nothing.
    if (id < kFrameworkLinkIdBase || id - kFrameworkLinkIdBase >= m_impl.GetLinkCount()) return std::nullopt;
    return id - kFrameworkLinkIdBase;
}

HRESULT LinkCore::NativeExtensions(ULONG id, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    const auto index = indexOf(id);
    if (!index) return E_INVALIDARG;
    *extensions = kf::core::toUpper(m_impl.link(*index).extensions);
    return S_OK;
}

HRESULT LinkCore::Flag(ULONG id, LONG* value, LinkFlag flag)
{
    if (!value) return E_POINTER;
    const auto index = indexOf(id);
    if (!index) return E_INVALIDARG;
    // The Accept flags have fixed answers but still need a valid id. The others search the
    // upper-cased list for a substring: "pdf,tif" answers 1 for TiffG4 and 0 for Jpeg, and a list
    // naming "JPEG" instead of "JPG" also answers 0.
    if (flag == LinkFlag::AcceptAll) *value = 0;
    else if (flag == LinkFlag::AcceptStack) *value = 1;
    else *value = kf::core::toUpper(m_impl.link(*index).extensions).find(flagText(flag)) != std::string::npos ? 1 : 0;
    return S_OK;
}

// The result tells whether a table exists, not whether the registry could be read; a caught
// registry error can still end in true.
bool LinkCore::LoadSettings(IUnknown* pUnk, bool create)
{
    if (!pUnk) return false;
    std::string path;
    if (FAILED(m_impl.GetSettingsKey(pUnk, path))) return false;
    // Registry failures are not reported: the table is defined either way when the key can be had.
    try {
        // Creating goes through WriteGlobalSettings with reread, which reads the stored value
        // before writing it back, so a walk keeps an existing setting. Without create, a missing
        // key is left missing.
        if (create) {
            kf::registry::Key key = kf::registry::Key::create(HKEY_CURRENT_USER, path);
            m_impl.WriteGlobalSettings(key, true);
        } else if (auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, path)) {
            m_impl.ReadGlobalSettings(*key);
        }
    } catch (const std::exception& e) {
        kf::core::logWarning("settings of " + m_impl.description().name + " not loaded: " + e.what());
    }
    return m_impl.GetLinkCount() != 0;
}

HRESULT LinkCore::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    if (!LoadSettings(pUnk, true)) return E_FAIL;
    *value = kFrameworkLinkIdBase;
    return S_OK;
}

HRESULT LinkCore::GetNextLink(ULONG id, ULONG* next)
{
    if (!next) return E_POINTER;
    if (id < kFrameworkLinkIdBase) return E_FAIL;
    // The end of the walk is reported as E_INVALIDARG: with one link, id 64000 gives 64001 >=
    // 64001 and stops there. An id below the base answers E_FAIL instead.
    if (id + 1 >= kFrameworkLinkIdBase + m_impl.GetLinkCount()) return E_INVALIDARG;
    *next = id + 1;
    return S_OK;
}

HRESULT LinkCore::GetLinkName(ULONG id, BSTR* name)
{
    if (!name) return E_POINTER;
    const auto index = indexOf(id);
    if (!index) return E_INVALIDARG;
    *name = m_impl.GetLinkNameAt(*index);
    return S_OK;
}

HRESULT LinkCore::GetLinkPresentation(ULONG id, IPicture** picture)
{
    if (!picture) return E_POINTER;
    *picture = nullptr;
    const auto index = indexOf(id);
    if (!index) return E_INVALIDARG;
    // Loading a picture may throw, and no exception may cross the COM boundary, so it becomes an
    // HRESULT here. The out pointer was cleared beforehand and stays null if loading fails before
    // setting it.
    try {
        return m_impl.LoadLinkIcon(*index, picture);
    } catch (...) {
        return kf::core::hresultFromCurrentException(m_impl.description().name + "::GetLinkPresentation");
    }
}

HRESULT LinkCore::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = m_impl.description().propertiesPage;
    // The GUID is written even when the answer is E_NOTIMPL, so the caller then holds the null
    // GUID.
    return guid->isNull() ? E_NOTIMPL : S_OK;
}

HRESULT LinkCore::GetConfigurationGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = m_impl.description().configurationPage;
    return guid->isNull() ? E_NOTIMPL : S_OK;
}

// Needs the broker's ILinkManagement behind pUnk; a null pointer, a refused interface and an empty
// result all answer E_FAIL.
HRESULT LinkCore::StartTransfer(IUnknown* pUnk)
{
    ComPtr<ILinkManagement> management;
    if (!pUnk || FAILED(pUnk->QueryInterface(ILinkManagement::iid, management.putVoid())) || !management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT LinkCore::ExecuteTransfer(ULONG id, IUnknown* pUnk)
{
    // The result is ignored on purpose of the next check: without a table indexOf finds nothing
    // and the call ends with E_INVALIDARG.
    LoadSettings(pUnk, false);
    const auto index = indexOf(id);
    if (!index) return E_INVALIDARG;
    const std::string operation = m_impl.description().name + "::DoTransfer";
    if (m_impl.description().variant == LinkVariant::Current) {
        try {
            return DoTransfer(*index, pUnk);
        } catch (...) {
            return kf::core::hresultFromCurrentException(operation);
        }
    }

    // The older variant keeps a job log of its own around the transfer.
    if (!m_log) return E_FAIL;
    const LinkDescription& d = m_impl.description();
    // Reset because DoTransfer can return before it counts files; the log would otherwise show the
    // count of an earlier run.
    m_fileCount = 0;
    m_jobLogName = m_log->StartJob(m_impl.link(*index).name, d.logHelperText, "", "");
    HRESULT hr = E_FAIL;
    try {
        hr = DoTransfer(*index, pUnk);
    } catch (const std::exception& e) {
        m_log->WriteLine(m_jobLogName, operation + " Exception " + e.what());
        hr = kf::core::hresultFromCurrentException(operation);
    }
    // Only S_OK counts as success. Another success code such as S_FALSE is logged with the failure
    // text and opens the log browser, yet is still returned unchanged.
    m_log->WriteResult(m_jobLogName, hr == S_OK, m_fileCount, hr == S_OK ? d.successText : d.failureText);
    if (hr != S_OK) kf::agents::LaunchLogBrowser("Links/LogBrowser");
    return hr;
}

std::string LinkCore::configurationKey(ILinkManagement& management)
{
    LONG type = 0;
    BSTR profile;
    // Only invocation type 1 carries on to a profile; other types, like a failed call, yield an
    // empty key and the transfer goes on without one.
    if (FAILED(management.GetInvokeContext(&type, &profile)) || type != 1) return {};
    ComPtr<IKeyfoldConfig> config;
    if (FAILED(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, config.putVoid())) || !config)
        return {};
    BSTR path;
    if (FAILED(config->GetLinkCustomProfile(&path))) return {};
    return JobFile::configurationKey(path, profile);
}

// The steps run in a fixed order: key, document walk, count, then delivery. Exceptions are left to
// ExecuteTransfer, which turns them into an HRESULT.
HRESULT LinkCore::DoTransfer(std::size_t index, IUnknown* pUnk)
{
    ComPtr<ILinkManagement> management;
    if (!pUnk || FAILED(pUnk->QueryInterface(ILinkManagement::iid, management.putVoid())) || !management) return E_FAIL;
    const LinkDescription& d = m_impl.description();
    const std::string key = configurationKey(*management);

    // A walk that could not start delivers nothing: answering success would have the job's files
    // counted as sent.
    LONG session = 0;
    const HRESULT started = management->StartDocumentEnum(&session);
    if (FAILED(started)) return started;
    if (session == 0) {
        kf::core::logError(d.name + ": the broker gave no document session; nothing was transferred");
        return E_FAIL;
    }
    JobFileContent content{.key = key, .files = {}, .declaredCount = 0};
    for (BSTR file; SUCCEEDED(management->GetNextDocument(&session, &file));) {
        // A file over the limit is skipped, not fatal: of three files with one too big, two are
        // sent and m_fileCount is 2.
        if (d.maxFileBytes && LinkUtil::IsFileTooBig(file, d.maxFileBytes)) {
            kf::core::logWarning(std::string(file) + ": " + kf::shared::LoadResourceString(d.tooBigText));
            continue;
        }
        content.files.push_back(std::move(file));
    }
    m_fileCount = static_cast<int>(content.files.size());
    // This branch comes before the check for an empty list, so a link's own transfer can be called
    // with no files.
    if (d.transfer) return RunOwnTransfer(index, *management, std::move(content));
    // Applies only to links with a size limit; without one, an empty walk still writes a job file
    // and starts the agent.
    if (d.maxFileBytes && content.files.empty()) {
        kf::core::logError(d.name + ": no file to transfer; nothing was started");
        return E_FAIL;
    }

    const std::filesystem::path jobFile = JobFile::write(d.jobFilePrefix, d.jobFileLayout, content);
    // The agent owns the job file once it runs; a job file no agent will read is removed.
    HRESULT hr = E_FAIL;
    // Both ways of failing need the cleanup: a thrown exception is passed on after the deletion, a
    // failed HRESULT is returned below.
    try {
        hr = m_impl.StartAgent(jobFile);
    } catch (...) {
        kf::core::deleteFile(jobFile);
        throw;
    }
    if (FAILED(hr)) kf::core::deleteFile(jobFile);
    return hr;
}

HRESULT LinkCore::RunOwnTransfer(std::size_t index, ILinkManagement& management, JobFileContent content)
{
    // The key and file list are moved out of content, which is why it is taken by value. The
    // management reference and log pointer are borrowed and must not be kept past the call.
    LinkTransfer transfer{.index = index, .management = management, .settingsKey = {}, .configurationKey = std::move(content.key),
                          .files = std::move(content.files), .log = m_log.get(), .jobLogName = m_jobLogName, .fileCount = m_fileCount};
    // A missing settings key doesn't stop the transfer; clearing it keeps a partly filled path
    // from reaching the link.
    if (FAILED(m_impl.GetSettingsKey(&management, transfer.settingsKey))) transfer.settingsKey.clear();
    const HRESULT hr = m_impl.description().transfer(transfer);
    m_fileCount = transfer.fileCount;
    return hr;
}

HRESULT LinkCore::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = m_impl.typeFlags();
    return S_OK;
}

HRESULT LinkCore::GetLinkPreferences(const BSTR& link, _KFPREFCONFIG* prefs)
{
    if (!prefs) return E_POINTER;
    // The preferences bit of the type word is tested before the name is looked up, so a link
    // without it answers E_NOTIMPL for any name.
    if (!(m_impl.typeFlags() & kf::link::kLinkTypeHasPreferences)) return E_NOTIMPL;
    return m_impl.FindLinkByName(link, prefs);
}

} // namespace kf::links
