/*
 * Offers PDF programs as link positions and starts the chosen one with a job's documents.
 * BuildPdfAppList fills m_records with the help of the broker object the caller passes in, and the
 * getters then resolve a position to a record through recordOf, so they answer E_INVALIDARG until
 * a list has been built. GetFirstLink and ExecuteTransfer both build it, which lets a transfer run
 * on an object that was not enumerated before. Exceptions from building the list, loading an icon
 * or launching are turned into HRESULTs before they reach the COM caller.
 */
#include "links/applications/ReaderLink.h"

#include "links/applications/LinkPositions.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "platform/shell/EntryLaunch.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"

#include <optional>

namespace kf::applications {

const PdfAppRecord* CPDFlink::recordOf(ULONG linkid) const
{
    return recordAtPosition(m_records, kFirstPdfLink, linkid);
}

// Looks for the name as a case-sensitive substring, not as a whole list entry: in
// "TIFF,PDF,SPDF,IPDF" the name "TIF" is found at 0 and gives 1, while "JPG" gives 0.
HRESULT CPDFlink::formatFlag(ULONG currentlink, const char* format, LONG* pVal) const
{
    if (!pVal) return E_POINTER;
    const PdfAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *pVal = record->SupportedFormats.find(format) != std::string::npos ? 1 : 0;
    return S_OK;
}

HRESULT CPDFlink::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    const PdfAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *extensions = record->SupportedFormats;
    m_formats = record->SupportedFormats;
    return S_OK;
}

HRESULT CPDFlink::get_AcceptAll(ULONG currentlink, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    if (!recordOf(currentlink)) return E_INVALIDARG;
    *pVal = 0;
    return S_OK;
}

HRESULT CPDFlink::get_AcceptStack(ULONG currentlink, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    if (!recordOf(currentlink)) return E_INVALIDARG;
    *pVal = 1;
    return S_OK;
}

// The return value says whether any record is held, not whether this call found one: when the
// broker or its container is out of reach, records from an earlier call still count as success.
bool CPDFlink::BuildPdfAppList(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return !m_records.empty();
    BSTR container;
    if (FAILED(management->GetStorageContainer(&container))) return !m_records.empty();
    const std::string settingsPath = container + kPdfAppsSubkey;
    // Without a settings key to keep the records in, nothing is looked for.
    try {
        kf::registry::Key::create(HKEY_CURRENT_USER, settingsPath);
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning("PDF link: no settings key " + settingsPath + ": " + error.what());
        return !m_records.empty();
    }
    std::vector<PdfAppRecord> found = findRegisteredPdfApps();
    // Registered Adobe programs come before the desktop's readers, and this order fixes the
    // positions: on a new object the first record found gets 0xFE00, the second 0xFE01.
    for (PdfAppRecord& reader : findDesktopPdfReaders()) found.push_back(std::move(reader));
    for (const PdfAppRecord& record : found) {
        // Kept before it is stored, so a record the store refuses is logged and still offered as a
        // link.
        m_records.push_back(record);
        try {
            storePdfAppRecord(settingsPath, record);
        } catch (const kf::core::HResultError& error) {
            kf::core::logWarning("PDF link: the record of " + record.name + " cannot be stored: " + error.what());
        }
    }
    return !m_records.empty();
}

HRESULT CPDFlink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        if (!BuildPdfAppList(pUnk)) return E_FAIL;
        *value = kFirstPdfLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PDFlink::GetFirstLink");
    }
}

HRESULT CPDFlink::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    return nextPosition(m_records.size(), kFirstPdfLink, currentlink, nextlink);
}

HRESULT CPDFlink::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const PdfAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *name = record->name;
    return S_OK;
}

HRESULT CPDFlink::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    const PdfAppRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    try {
        // A desktop's reader shows its entry's icon; a program without one shows its file's icon.
        kf::ui::Image icon;
        if (!record->desktopEntry.empty()) icon = kf::ui::Image::fileIcon(record->desktopEntry);
        if (icon.isNull()) icon = kf::ui::Image::fileIcon(record->ExecutablePath);
        // With neither icon available the caller is left with the null pointer set at the top.
        if (icon.isNull()) return E_FAIL;
        *pPicture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PDFlink::GetLinkPresentation");
    }
}

HRESULT CPDFlink::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = GUID_NULL;
    return E_NOTIMPL;
}

HRESULT CPDFlink::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CPDFlink::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG*)
{
    try {
        // The answer is not needed here: recordOf on the next line decides whether the position
        // exists.
        BuildPdfAppList(pUnk);
        if (!recordOf(linkid)) return E_INVALIDARG;
        // The check above keeps the subtraction from wrapping below zero and the index within
        // m_records: 0xFE01 gives index 1.
        return LaunchPdfApp(linkid - kFirstPdfLink, pUnk);
    } catch (...) {
        return kf::core::hresultFromCurrentException("PDFlink::ExecuteTransfer");
    }
}

HRESULT CPDFlink::LaunchPdfApp(std::size_t index, IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    LONG session = 0;
    HRESULT hr = management->StartDocumentEnum(&session);
    // A zero stamp ends the transfer without starting anything and passes on the broker's success
    // code.
    if (FAILED(hr) || session == 0) return hr;
    const PdfAppRecord& record = m_records.at(index);
    const std::string& program = record.ExecutablePath;
    // A desktop's reader starts as its entry says (its Exec line may carry options of its own).
    std::optional<kf::shell::DesktopEntry> entry;
    if (!record.desktopEntry.empty()) {
        entry = kf::shell::DesktopEntry::read(record.desktopEntry);
        // An unreadable entry fails the whole transfer before the first start, with no fallback to
        // the plain program path.
        if (!entry) {
            kf::core::logWarning("PDF link: the desktop entry " + record.desktopEntry.string() + " cannot be read");
            return E_FAIL;
        }
    }
    BSTR document;
    while (SUCCEEDED(management->GetNextDocument(&session, &document))) {
        // Every document gets its start even when one fails; the first failure is the transfer's answer.
        const HRESULT started = entry ? kf::shell::startEntry(*entry, {std::filesystem::path(document)})
                                      : kf::shell::startDetached({program, document});
        // Once hr holds a failure the second test is false, so later failures are neither logged
        // nor returned.
        if (FAILED(started) && SUCCEEDED(hr)) {
            kf::core::logWarning("PDF link: " + program + " cannot be started for " + document + ": " + kf::core::nameForHResult(started));
            hr = started;
        }
    }
    return hr;
}

HRESULT CPDFlink::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kPdfLinkVersion;
    return S_OK;
}

HRESULT CPDFlink::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kPdfLinkType;
    return S_OK;
}

} // namespace kf::applications
