/*
 * Offers a business-card application as a link of the link manager and hands it the pages of a
 * transfer. GetFirstLink detects the application and stores its record, after which the other
 * calls look records up by position, counted from kFirstCardLink. ExecuteTransfer loads the stored
 * records itself, then collects the session's documents and starts the program for them. The
 * records in m_records are shared by all these steps. Calls that may throw are wrapped so that the
 * caller gets an HRESULT.
 */
#include "links/applications/CardLink.h"

#include "links/applications/CardLinkPages.h"
#include "links/applications/LinkPositions.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"

namespace kf::applications {
namespace {

// The settings key of the link manager's container, or nothing when there is no manager or container.
std::optional<std::string> settingsPathOf(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return std::nullopt;
    BSTR container;
    if (FAILED(management->GetStorageContainer(&container))) return std::nullopt;
    return container + kCardAppsSubkey;
}

} // namespace

// The pauses between card starts go through this shared sleeper.
CPrestoLink::CPrestoLink() : m_sleeper(std::make_shared<ClockSleeper>()) {}

const CardAppRecord* CPrestoLink::recordOf(ULONG linkid) const
{
    // Position kFirstCardLink is record 0 and the next position is record 1. Callers take a null
    // result as an unknown position and answer E_INVALIDARG.
    return recordAtPosition(m_records, kFirstCardLink, linkid);
}

// This is a plain, case-sensitive search within the formats text, so a format also counts as
// present when it is part of a longer name.
HRESULT CPrestoLink::formatFlag(ULONG currentlink, const char* format, LONG* pVal) const
{
    if (!pVal) return E_POINTER;
    const CardAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *pVal = record->SupportedFormats.find(format) != std::string::npos ? 1 : 0;
    return S_OK;
}

HRESULT CPrestoLink::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    const CardAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *extensions = record->SupportedFormats;
    // The formats are remembered because ReadCardAppRegistration passes them to the next
    // detection.
    m_formats = record->SupportedFormats;
    return S_OK;
}

HRESULT CPrestoLink::get_AcceptAll(ULONG currentlink, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    if (!recordOf(currentlink)) return E_INVALIDARG;
    *pVal = 0;
    return S_OK;
}

HRESULT CPrestoLink::get_AcceptStack(ULONG currentlink, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    if (!recordOf(currentlink)) return E_INVALIDARG;
    *pVal = 1;
    return S_OK;
}

// True means that at least one record is held, whether from this detection or from before. The
// early returns therefore answer from m_records instead of reporting a failure.
bool CPrestoLink::ReadCardAppRegistration(IUnknown* pUnk)
{
    const auto settingsPath = settingsPathOf(pUnk);
    if (!settingsPath) return !m_records.empty();
    // Without a settings key to keep the record in, nothing is detected.
    try {
        kf::registry::Key::create(HKEY_CURRENT_USER, *settingsPath);
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning("business-card link: no settings key " + *settingsPath + ": " + error.what());
        return !m_records.empty();
    }
    auto found = findRegisteredCardApp(m_formats);
    if (found) {
        // The record is added before it is stored, so the link can still be listed by this object
        // when the registry write fails.
        m_records.push_back(*found);
        try {
            storeCardAppRecord(*settingsPath, *found);
        } catch (const kf::core::HResultError& error) {
            kf::core::logWarning("business-card link: the record of " + found->name + " cannot be stored: " + error.what());
        }
    }
    return !m_records.empty();
}

bool CPrestoLink::LoadCardAppRecords(IUnknown* pUnk)
{
    const auto settingsPath = settingsPathOf(pUnk);
    if (!settingsPath) return !m_records.empty();
    for (auto& record : readStoredCardApps(*settingsPath)) m_records.push_back(std::move(record));
    return !m_records.empty();
}

HRESULT CPrestoLink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        // With no record there is no first position, so the caller gets E_FAIL and value is not
        // set.
        if (!ReadCardAppRegistration(pUnk)) return E_FAIL;
        *value = kFirstCardLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PrestoLink::GetFirstLink");
    }
}

HRESULT CPrestoLink::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    return nextPosition(m_records.size(), kFirstCardLink, currentlink, nextlink);
}

HRESULT CPrestoLink::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const CardAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *name = record->name;
    return S_OK;
}

// The result is set to null before the checks, so a failure leaves no stale pointer behind. On
// success detach passes the picture's reference to the caller, who must release it.
HRESULT CPrestoLink::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    const CardAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    try {
        // A program file has one icon here, index 0.
        if (record->Presentation != 0) return E_FAIL;
        const kf::ui::Image icon = kf::ui::Image::fileIcon(record->ExecutablePath);
        if (icon.isNull()) return E_FAIL;
        *pPicture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PrestoLink::GetLinkPresentation");
    }
}

HRESULT CPrestoLink::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = GUID_NULL;
    return E_NOTIMPL;
}

HRESULT CPrestoLink::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CPrestoLink::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG*)
{
    try {
        // Loading comes first because this object may not have listed its links before the
        // transfer. The position is checked before the subtraction, which is unsigned and would
        // wrap for a position below kFirstCardLink.
        LoadCardAppRecords(pUnk);
        if (!recordOf(linkid)) return E_INVALIDARG;
        return SendPagesToCardApp(linkid - kFirstCardLink, pUnk);
    } catch (...) {
        return kf::core::hresultFromCurrentException("PrestoLink::ExecuteTransfer");
    }
}

HRESULT CPrestoLink::SendPagesToCardApp(std::size_t index, IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    LONG session = 0;
    HRESULT hr = management->StartDocumentEnum(&session);
    // Session 0 with a successful result means there is nothing to enumerate, and the transfer
    // then ends as a success.
    if (FAILED(hr) || session == 0) return hr;
    std::vector<std::string> pages;
    BSTR file;
    while (SUCCEEDED(management->GetNextDocument(&session, &file))) pages.push_back(file);

    // A bad index makes at() throw, which ExecuteTransfer turns into an HRESULT.
    const CardAppRecord record = m_records.at(index);
    const CardPages split = splitCardPages(pages);
    if (split.singles.empty() && split.cards.empty()) return hr;
    // Every start is made even when one fails; the first failure is the transfer's answer.
    const auto keepFirstFailure = [&hr](HRESULT start) {
        if (FAILED(start) && SUCCEEDED(hr)) hr = start;
        return start;
    };
    // The program is started first and told whether single pages will follow. hr is still a
    // success here, so the first failed start sets it and later ones cannot replace it.
    keepFirstFailure(StartCardApp(record, !split.singles.empty(), *m_sleeper));
    if (!split.singles.empty()) keepFirstFailure(kf::shell::startDetached(singlePagesCommand(record.ExecutablePath, split.singles)));
    // Single pages share one command, but each card gets its own, followed by a pause if the start
    // succeeded. Two single pages and three cards make four detached starts and at most three
    // pauses.
    for (const auto& card : split.cards) {
        if (SUCCEEDED(keepFirstFailure(kf::shell::startDetached(cardCommand(record.ExecutablePath, card))))) m_sleeper->sleep(kCardPauseMs);
    }
    if (FAILED(hr)) kf::core::logWarning("business-card link: pages for " + record.ExecutablePath + " not handed over: " + kf::core::nameForHResult(hr));
    return hr;
}

HRESULT CPrestoLink::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kCardLinkVersion;
    return S_OK;
}

HRESULT CPrestoLink::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kCardLinkType;
    return S_OK;
}

} // namespace kf::applications
