/*
 * Offers each image application record as a link position and hands a job's files to the chosen
 * one. GetFirstLink loads the records and adds installed applications; the other getters then read
 * m_records by position. ExecuteTransfer loads the records again without detection, reads the
 * options, collects the documents through the broker, converting bitmaps where asked, and starts
 * the program. Positions are offsets into m_records, so they keep their meaning only while a
 * reload gives the same order.
 */
#include "links/applications/PictureLink.h"

#include "interfaces/IKFConversion.h"
#include "links/applications/LinkPositions.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Log.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/PropertyPage.h"
#include "platform/ui/Screen.h"

#include <system_error>

namespace kf::applications {
namespace {

namespace fs = std::filesystem;

// Why a record's program cannot take the files, or empty when it can: the record must hand the files
// over on a command line, and its program (or desktop entry) must be there to start.
std::string whyNotStartable(const ApplicationRecord& record)
{
    // Applications reached by DDE commands or through rundll32 exist only on the system those records
    // were made for; there is nothing here that could receive the files.
    if (record.SimpleInvoke != 1)
        return record.DDEInvoke == 1 ? "is reached by DDE commands, which this system cannot send"
                                     : "is started through rundll32, which this system does not have";
    // From here on the record hands its files over on a command line, so only the program itself
    // is left to check.
    const fs::path program(record.ExecutablePath);
    if (program.empty()) return "names no program";
    if (program.extension() == ".desktop") {
        // Called without files, this only tests that the entry can be read and started; the false
        // has no effect, as the desktop branch ignores the stack flag.
        if (!pictureHandoffCommands(program, false, {})) return "names a desktop entry that is missing, hidden or cannot be started";
        return {};
    }
    if (!program.has_parent_path()) return {};  // a bare name: the start looks it up on PATH
    std::error_code error;
    const auto status = fs::status(program, error);
    // One execute bit of any class is enough: mode 0755 passes, 0644 does not. Whether this very
    // user may run the program shows only at the start.
    constexpr auto executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (error || !fs::is_regular_file(status) || (status.permissions() & executable) == fs::perms::none)
        return "names the program " + program.string() + ", which is missing or not executable";
    return {};
}

} // namespace

// The commands sit one level down, below a single top entry, because ShowContextMenu opens submenu
// 0 and not the menu itself.
kf::ui::MenuTemplate pictureLinkMenu()
{
    kf::ui::MenuTemplate menu;
    menu.id = kPictureLinkMenu;
    menu.items.push_back({0, "_POPUP_", 0,
                          {
                              {kCommandSendTo, "Send To", 0, {}},
                              {kCommandProperties, "Properties", 0, {}},
                          }});
    return menu;
}

// The result comes through hr: on failure the returned key is empty and must not be used, so
// callers test hr first.
std::string pictureSettingsKeyOf(ILinkManagement& management, HRESULT* hr)
{
    BSTR container;
    *hr = management.GetStorageContainer(&container);
    if (FAILED(*hr)) return {};
    return container + kPictureSettingsSubkey;
}

// The pointer leads into m_records, so it must not be kept across a load, which may refill the
// vector.
const ApplicationRecord* CPictavoLink::recordOf(ULONG position) const
{
    return recordAtPosition(m_records, kFirstApplicationLink, position);
}

// The position is checked before pVal, so a bad position with a null pointer answers E_INVALIDARG.
// With "BMP,JPG,TIF" stored, "JPG" gives 1, while "jpg" and "GIF" give 0.
HRESULT CPictavoLink::formatFlag(ULONG currentlink, const char* format, LONG* pVal) const
{
    const ApplicationRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    if (!pVal) return E_POINTER;
    // A substring test, case-sensitive, as the formats are stored in capitals.
    *pVal = record->SupportedFormats.find(format) != std::string::npos ? 1 : 0;
    return S_OK;
}

HRESULT CPictavoLink::LoadApplications(IUnknown* pUnk, bool detect)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    const std::string key = pictureSettingsKeyOf(*management, &hr);
    if (FAILED(hr)) return hr;
    // The qualified name is needed: inside the class, the plain name finds this method and hides
    // the function of the namespace.
    return kf::applications::LoadApplications(key, detect, m_records);
}

// When the container cannot be had, m_options stays as it was and the transfer goes on with those
// values.
void CPictavoLink::LoadLinkOptions(ILinkManagement& management)
{
    HRESULT hr = S_OK;
    const std::string key = pictureSettingsKeyOf(management, &hr);
    if (SUCCEEDED(hr)) kf::applications::LoadLinkOptions(key, m_options);
}

HRESULT CPictavoLink::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    const ApplicationRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    if (!extensions) return E_POINTER;
    *extensions = record->SupportedFormats;
    return S_OK;
}

// The answer is the same for every position, so the position is not checked.
HRESULT CPictavoLink::get_AcceptAll(ULONG, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = 0;
    return S_OK;
}

HRESULT CPictavoLink::get_AcceptStack(ULONG currentlink, LONG* pVal)
{
    const ApplicationRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    if (!pVal) return E_POINTER;
    *pVal = record->SupportStacks != 0 ? 1 : 0;
    return S_OK;
}

// The enumeration starts here, since this call fills the records the getters read. The position is
// written only after a successful load, but also when there are no records; the getters that look
// up a record then answer it with E_INVALIDARG.
HRESULT CPictavoLink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        const HRESULT hr = LoadApplications(pUnk, true);
        if (FAILED(hr)) return hr;
        *value = kFirstApplicationLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoLink::GetFirstLink");
    }
}

HRESULT CPictavoLink::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    // With three records, first + 1 leads to first + 2, and first + 2 ends the walk with
    // E_INVALIDARG.
    return nextPosition(m_records.size(), kFirstApplicationLink, currentlink, nextlink);
}

HRESULT CPictavoLink::GetLinkName(ULONG currentlink, BSTR* name)
{
    const ApplicationRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    if (!name) return E_POINTER;
    *name = record->Name;
    return S_OK;
}

HRESULT CPictavoLink::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    const ApplicationRecord* record = recordOf(currentlink);
    if (!record || !pPicture) return E_INVALIDARG;
    *pPicture = nullptr;
    try {
        SlotIcon& slot = m_icons[currentlink - kFirstApplicationLink];
        // The cached icon is tied to the program path, because after a reload the same position
        // may hold another application.
        if (!slot.picture || slot.program != record->ExecutablePath) {
            // Emptying the slot first keeps an old application's icon from surviving a failure
            // below; the next call then tries again.
            slot = {};
            const kf::ui::Image icon = kf::ui::Image::fileIcon(record->ExecutablePath);
            if (icon.isNull()) return E_FAIL;
            slot.picture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON);
            slot.program = record->ExecutablePath;
        }
        // The slot keeps its own reference; this one goes to the caller, who has to release it.
        slot.picture->AddRef();
        *pPicture = slot.picture.get();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoLink::GetLinkPresentation");
    }
}

HRESULT CPictavoLink::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_LinkProperties;
    return S_OK;
}

// Hands over no files itself: it asks the broker to begin a transfer, and the files are gathered
// and handed over in ExecuteTransfer.
HRESULT CPictavoLink::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CPictavoLink::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kPictureLinkVersion;
    return S_OK;
}

HRESULT CPictavoLink::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kPictureLinkType;
    return S_OK;
}

HRESULT CPictavoLink::ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        const kf::ui::Menu menu(pictureLinkMenu());
        kf::ui::Menu popup = menu.subMenu(0);
        if (popup.isNull()) return E_FAIL;
        // Without selected items there is nothing to send, so the command is grayed; the
        // properties stay available.
        if (selecteditemsCount == 0) popup.enableItem(kCommandSendTo, kf::ui::MF_BYCOMMAND | kf::ui::MF_GRAYED);
        // The broker's window handle is no window of this process: the menu opens without an owner.
        const int command = kf::ui::trackPopupMenu(
            popup, kf::ui::TPM_RETURNCMD | kf::ui::TPM_NONOTIFY | kf::ui::TPM_RIGHTBUTTON, kf::ui::cursorPosition(), kf::ui::Window());
        // The count is tested again, so sending does not depend on the menu's grayed state alone.
        if (command == kCommandSendTo && selecteditemsCount != 0) return StartTransfer(pUnk);
        if (command == kCommandProperties) return showProperties(pUnk);
        // Closing the menu without a choice ends here and counts as success.
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoLink::ShowContextMenu");
    }
}

HRESULT CPictavoLink::showProperties(IUnknown* pUnk)
{
    // The page is made before the frame, so that a page class that cannot be made is reported instead of
    // opening an empty frame.
    ComPtr<kf::ui::IPropertyPage> page;
    if (const HRESULT hr = CoCreateInstance(CLSID_LinkProperties, nullptr, CLSCTX_INPROC_SERVER, kf::ui::IPropertyPage::iid, page.putVoid());
        FAILED(hr)) {
        kf::core::logError("image application link: the properties page " + CLSID_LinkProperties.toString() +
                           " cannot be made: " + kf::core::nameForHResult(hr));
        return hr;
    }
    kf::ui::PropertyFrameParams params;
    params.caption = "Link";
    if (pUnk) params.objects.emplace_back(pUnk);
    params.pages.push_back(CLSID_LinkProperties);
    // The frame gets the page made above instead of creating its own. The page is moved out, so a
    // second request would find it empty and get E_UNEXPECTED.
    const HRESULT hr = kf::ui::showPropertyFrame(params, [&](const CLSID&, ComPtr<kf::ui::IPropertyPage>& made) {
        made = std::move(page);
        return made ? S_OK : E_UNEXPECTED;
    });
    if (FAILED(hr)) kf::core::logError("image application link: the properties cannot be shown: " + kf::core::nameForHResult(hr));
    return hr;
}

// Returns the job's files in the broker's order, with the converted file in the place of its
// bitmap. A failed conversion costs no document: the original path stays in the list.
std::vector<fs::path> CPictavoLink::gatherDocuments(ILinkManagement& management, LONG session)
{
    // Made at the first bitmap that needs it and then reused, so a job without such files never
    // creates the component.
    ComPtr<IKFConversion> conversion;
    std::vector<fs::path> documents;
    BSTR file;
    // The session is passed by address, so the broker can update it between calls. The first
    // failing result ends the list, whatever its code.
    while (SUCCEEDED(management.GetNextDocument(&session, &file))) {
        std::string path = file;
        if (convertsBeforeHandoff(path, m_options)) {
            // A component that cannot be made leaves this bitmap as it is; the next one tries again.
            HRESULT hr = conversion ? S_OK : CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid());
            BSTR converted;
            // Runs only when the component is there; otherwise hr still holds the creation
            // failure, which the warning below reports.
            if (SUCCEEDED(hr)) hr = conversion->ConvertFile(path, conversionFlags(m_options), &converted);
            if (SUCCEEDED(hr)) path = converted;
            else kf::core::logWarning("image application link: " + path + " is handed over unconverted: " + kf::core::nameForHResult(hr));
        }
        documents.emplace_back(std::move(path));
    }
    return documents;
}

// The record is checked before the document session is opened, so a program that cannot be started
// costs no enumeration or conversion.
HRESULT CPictavoLink::handOver(ILinkManagement& management, const ApplicationRecord& record)
{
    if (const std::string why = whyNotStartable(record); !why.empty()) {
        kf::core::logError("image application link: \"" + record.Name + "\" " + why + ": nothing is handed over");
        return E_FAIL;
    }
    LONG session = 0;
    const HRESULT hr = management.StartDocumentEnum(&session);
    if (FAILED(hr)) return hr;
    // A session of 0 counts as a failure even when the call itself succeeded.
    if (session == 0) {
        kf::core::logError("image application link: the broker gave no document session: nothing is handed over");
        return E_FAIL;
    }
    const auto documents = gatherDocuments(management, session);
    const auto starts = pictureHandoffCommands(record.ExecutablePath, record.SupportStacks != 0, documents);
    // The earlier check does not make this one needless: the desktop entry is read again here and
    // may have changed while the documents were gathered.
    if (!starts) {
        kf::core::logError("image application link: the desktop entry " + record.ExecutablePath + " cannot be started");
        return E_FAIL;
    }
    // Every start is tried; the first one that failed answers for the transfer.
    HRESULT result = S_OK;
    // If the second of three starts fails, the third still runs and the second's code is returned.
    // An empty list, as for no documents and a plain program that takes one file per start, gives
    // S_OK.
    for (const auto& argv : *starts) {
        const HRESULT started = kf::shell::startDetached(argv);
        if (FAILED(started)) {
            kf::core::logError("image application link: " + argv.front() + " cannot be started: " + kf::core::nameForHResult(started));
            if (SUCCEEDED(result)) result = started;
        }
    }
    return result;
}

HRESULT CPictavoLink::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG*)
{
    try {
        const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
        if (!management) return E_FAIL;
        // The load makes the call work on an object that was never enumerated. It must come before
        // recordOf, whose pointer it could invalidate, and its failures are all reported as
        // E_FAIL.
        if (FAILED(LoadApplications(pUnk, false))) return E_FAIL;
        const ApplicationRecord* record = recordOf(linkid);
        if (!record) return E_INVALIDARG;
        // Has to run before handOver, because gatherDocuments reads m_options to decide on
        // conversions.
        LoadLinkOptions(*management);
        return handOver(*management, *record);
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoLink::ExecuteTransfer");
    }
}

} // namespace kf::applications
