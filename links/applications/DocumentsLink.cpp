/*
 * Offers applications that take text as scan destinations and hands them the text of a job's
 * documents. The records live in the registry below the link manager's storage container;
 * LoadApplications copies them into m_records, and the questions about a link position are
 * answered from the latest load. GetFirstLink loads with detection and so comes before a walk with
 * GetNextLink. ExecuteTransfer loads again without detection, collects the document names and lets
 * handTextOver work through the fetch, start and report callbacks.
 */
#include "links/applications/DocumentsLink.h"

#include "links/applications/AppListClassEntries.h"
#include "links/applications/LinkPositions.h"
#include "links/applications/PictureHandoff.h"
#include "links/applications/TextHandoff.h"

#include "platform/com/PictureObject.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/Screen.h"
#include "shared/ResourceStrings.h"

#include <algorithm>

namespace kf::applications {

using kf::registry::Key;

namespace {

// Bounds both the stored records that are read and the ones that detection adds.
constexpr std::size_t kRecordLimit = 50;
// An option is on only with exactly this value; a stored 1 reads as off.
constexpr DWORD kOptionOn = 0x77;
// loadOptions pairs these names with its member pointers by index, so both lists must keep the
// same order.
constexpr const char* kOptionNames[] = {"SendEmptyFile", "ShowMessages"};

// The link's key of a link manager; empty with the failure in hr.
std::string textKeyOf(ILinkManagement& management, HRESULT* hr)
{
    BSTR container;
    *hr = management.GetStorageContainer(&container);
    if (FAILED(*hr)) return {};
    return container + kTextDocumentsSubkey;
}

// The outer item only carries the popup: ShowContextMenu takes submenu 0 and shows that.
kf::ui::MenuTemplate linkMenuTemplate()
{
    kf::ui::MenuTemplate menu;
    menu.id = 202;
    menu.items.push_back({0, "_POPUP_", 0,
                          {
                              {kDocumentCommandSendTo, "&Send To", 0, {}},
                              {kDocumentCommandProperties, "&Properties", 0, {}},
                          }});
    return menu;
}

// Missing values read as empty or 0. A record without SimpleInvoke is therefore listed, but
// ExecuteTransfer refuses it, since it starts only records with 1.
TextRecord readRecord(const Key& key, const std::string& name)
{
    TextRecord record;
    record.Name = name;
    record.ExecutablePath = key.readString("ExecutablePath").value_or(std::string());
    record.PresentationID = key.readDword("PresentationID").value_or(0);
    record.SupportStacks = key.readDword("SupportStacks").value_or(0);
    record.SimpleInvoke = key.readDword("SimpleInvoke").value_or(0);
    record.CustomLink = key.readDword("CustomLink").value_or(0);
    record.InvokeParameters = key.readString("InvokeParameters").value_or(std::string());
    record.InvokeThroughServer = key.readString("InvokeThroughServer").value_or(std::string());
    record.SupportedFormats = key.readString("SupportedFormats").value_or(std::string());
    return record;
}

} // namespace

std::span<const KnownApplication> knownTextApplications()
{
    // Static, because the returned span only points at the table and does not own it.
    static const KnownApplication table[] = {
        {"Text Editor", {"org.gnome.TextEditor.desktop", "org.gnome.gedit.desktop"}, "TXT"},
        {"LibreOffice Writer", {"libreoffice-writer.desktop"}, "TXT,RTF,DOC"},
        {"LibreOffice Calc", {"libreoffice-calc.desktop"}, "CSV,XLS"},
        {"Firefox", {"firefox-esr.desktop"}, "GIF,JPG,HTML"},
    };
    return table;
}

CDocumentLink::CDocumentLink() { kf::shared::SetResourceModule("Documents"); }

TextRecord* CDocumentLink::recordOf(ULONG linkid)
{
    return recordAtPosition(m_records, kFirstDocumentLink, linkid);
}

// Replaces m_records with the stored records; with detect it first records the known applications
// that are installed but have no record yet. A missing link manager or a refused container is
// returned as an error, while registry errors are logged and the load goes on with what could be
// read.
HRESULT CDocumentLink::LoadApplications(IUnknown* pUnk, bool detect)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    const std::string path = textKeyOf(*management, &hr);
    if (FAILED(hr)) return hr;
    std::optional<Key> key;
    try {
        key = Key::create(HKEY_CURRENT_USER, path);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("text link: " + path + " cannot be opened: " + e.what());
        // Nothing has been read yet, so m_records still holds the list of the load before.
        return S_OK;
    }
    try {
        // Only a missing option is written, so one that was switched off stays off through later
        // loads.
        for (const char* option : kOptionNames)
            if (!key->readDword(option)) key->writeDword(option, kOptionOn);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning(std::string("text link: the options cannot be written: ") + e.what());
    }
    std::vector<TextRecord> loaded;
    try {
        for (const std::string& name : key->subkeyNames()) {
            if (loaded.size() == kRecordLimit) break;
            const auto record = Key::tryOpen(key->handle(), name);
            // A subkey that cannot be opened is left out, which moves the later records up by one
            // position.
            if (record) loaded.push_back(readRecord(*record, name));
        }
    } catch (const kf::core::HResultError& e) {
        // The records read before the error stay in loaded and become the new list.
        kf::core::logWarning(std::string("text link: the records cannot be read: ") + e.what());
    }
    // A record that stays where it was keeps the picture it already made.
    for (std::size_t i = 0; i < loaded.size() && i < m_records.size(); ++i)
        if (loaded[i].ExecutablePath == m_records[i].ExecutablePath) loaded[i].picture = m_records[i].picture;
    // The pictures have to be taken over before this move, because it drops the old list.
    m_records = std::move(loaded);
    if (!detect) return S_OK;

    for (const FoundApplication& found : findInstalledApplications(knownTextApplications())) {
        if (m_records.size() >= kRecordLimit) break;
        // Compared by exact name, so a stored record wins over the detected one even when its path
        // or formats differ.
        const bool known = std::any_of(m_records.begin(), m_records.end(), [&](const TextRecord& r) { return r.Name == found.name; });
        if (known) continue;
        try {
            Key record = Key::create(key->handle(), found.name);
            record.writeString("ExecutablePath", found.executablePath.string());
            record.writeDword("PresentationID", 0);
            // ExecuteTransfer starts records with the value 1 only, so a detected application
            // needs it to be usable.
            record.writeDword("SimpleInvoke", 1);
            record.writeString("InvokeParameters", "");
            record.writeString("InvokeThroughServer", "");
            record.writeDword("SupportStacks", found.supportStacks ? 1 : 0);
            record.writeString("SupportedFormats", found.formats);
            record.writeDword("CustomLink", 0);
            // Added to the list at once, so that the limit and the name check of the next round
            // count it.
            m_records.push_back(readRecord(record, found.name));
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("text link: " + found.name + " cannot be recorded: " + e.what());
        }
    }
    // The records added above stand at the end of the list, which need not be their place in the
    // key's own order. Reading again gives the order that the load in ExecuteTransfer will find,
    // so a position handed out now names the same application then, as long as the key is
    // unchanged. Detection is off this time, so the recursion ends after one level.
    return LoadApplications(pUnk, false);
}

void CDocumentLink::loadOptions(const std::string& key)
{
    bool* options[] = {&m_sendEmptyFile, &m_showMessages};
    for (std::size_t i = 0; i < 2; ++i) {
        // One try for each option: a missing or unreadable value leaves its member as it was, and
        // the other option is still read.
        try {
            if (const auto value = Key::tryReadValue(HKEY_CURRENT_USER, key, kOptionNames[i]))
                if (const auto number = value->dword()) *options[i] = *number == kOptionOn;
        } catch (const kf::core::HResultError&) {
        }
    }
}

// For the list "TXT,RTF,DOC" the format "RTF" gives 1 and "GIF" gives 0; a list with "TIFF" also
// answers to "TIF". An unknown position is an error, not a 0.
HRESULT CDocumentLink::formatFlag(ULONG currentlink, std::string_view format, LONG* flag)
{
    if (!flag) return E_POINTER;
    const TextRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *flag = record->SupportedFormats.find(format) != std::string::npos ? 1 : 0;
    return S_OK;
}

// Substring tests on SupportedFormats, case-sensitive.
HRESULT CDocumentLink::get_Image_TIFF_G4(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "TIF", flag); }
HRESULT CDocumentLink::get_Image_JPEG(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "JPG", flag); }
HRESULT CDocumentLink::get_Image_GIF(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "GIF", flag); }
HRESULT CDocumentLink::get_Text_HTML(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "HTML", flag); }
HRESULT CDocumentLink::get_Text_ASCII(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "TXT", flag); }
HRESULT CDocumentLink::get_Text_RTL(ULONG currentlink, LONG* flag) { return formatFlag(currentlink, "RTF", flag); }

HRESULT CDocumentLink::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    const TextRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *extensions = record->SupportedFormats;
    return S_OK;
}

// The answer is the same for every position, so the position is not checked, unlike in the other
// questions.
HRESULT CDocumentLink::get_AcceptAll(ULONG, LONG* flag)
{
    if (!flag) return E_POINTER;
    *flag = 0;
    return S_OK;
}

HRESULT CDocumentLink::get_AcceptStack(ULONG currentlink, LONG* flag)
{
    if (!flag) return E_POINTER;
    const TextRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *flag = record->SupportStacks != 0 ? 1 : 0;
    return S_OK;
}

// The only place where detection runs. Exceptions are turned into an HRESULT because they must not
// leave a COM method.
HRESULT CDocumentLink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        const HRESULT hr = LoadApplications(pUnk, true);
        if (FAILED(hr)) return hr;
        *value = kFirstDocumentLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("DocumentLink::GetFirstLink");
    }
}

HRESULT CDocumentLink::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    return nextPosition(m_records.size(), kFirstDocumentLink, currentlink, nextlink);
}

HRESULT CDocumentLink::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const TextRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *name = record->Name;
    return S_OK;
}

// The icon is read from the program file on the first request and then kept in the record, so
// later requests only hand out another reference. The output is cleared before anything can fail,
// so a failed request leaves a null pointer there.
HRESULT CDocumentLink::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    TextRecord* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    if (!pPicture) return E_INVALIDARG;
    *pPicture = nullptr;
    try {
        if (!record->picture) {
            const kf::ui::Image icon = kf::ui::Image::fileIcon(record->ExecutablePath);
            if (icon.isNull()) return E_FAIL;
            record->picture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON);
        }
        // This reference belongs to the caller. The record keeps its own, so the caller's Release
        // does not destroy the kept picture.
        record->picture->AddRef();
        *pPicture = record->picture.get();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("DocumentLink::GetLinkPresentation");
    }
}

HRESULT CDocumentLink::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_DoucmentLinkProperties;
    return S_OK;
}

// Only asks the manager to begin; the documents themselves are fetched and handed over in
// ExecuteTransfer.
HRESULT CDocumentLink::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CDocumentLink::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kDocumentLinkVersion;
    return S_OK;
}

HRESULT CDocumentLink::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kDocumentLinkType;
    return S_OK;
}

HRESULT CDocumentLink::ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        const kf::ui::Menu menu(linkMenuTemplate());
        kf::ui::Menu popup = menu.subMenu(0);
        if (popup.isNull()) return E_FAIL;
        // With nothing selected there is nothing to send; Properties stays available.
        if (selecteditemsCount == 0) popup.enableItem(kDocumentCommandSendTo, kf::ui::MF_BYCOMMAND | kf::ui::MF_GRAYED);
        // The broker's window handle is no window of this process: the menu opens without an owner.
        const int command = kf::ui::trackPopupMenu(popup, kf::ui::TPM_RETURNCMD | kf::ui::TPM_NONOTIFY | kf::ui::TPM_RIGHTBUTTON,
                                                   kf::ui::cursorPosition(), kf::ui::Window());
        // TPM_RETURNCMD makes the menu call return the chosen id instead of sending it to a
        // window, so the choice is handled right here.
        if (command == kDocumentCommandSendTo) return StartTransfer(pUnk);
        if (command == kDocumentCommandProperties) {
            kf::ui::PropertyFrameParams params;
            params.caption = "Link";
            if (pUnk) params.objects.emplace_back(pUnk);
            params.pages.push_back(CLSID_DoucmentLinkProperties);
            const HRESULT hr = kf::ui::showPropertyFrame(params);
            // Only logged: the caller still gets S_OK when the property pages do not open.
            if (FAILED(hr)) kf::core::logWarning("text link: the properties cannot be shown: " + kf::core::nameForHResult(hr));
        }
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("DocumentLink::ShowContextMenu");
    }
}

// Checks the record before it asks for any document, so a position or record that cannot be used
// fails without opening an enumeration. Once the documents are collected, the result is that of
// handTextOver.
HRESULT CDocumentLink::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
        if (!management) return E_FAIL;
        // Loaded anew, so that changes to the registry since the enumeration count. Whatever error
        // the load gives, the caller sees E_FAIL.
        if (FAILED(LoadApplications(pUnk, false))) return E_FAIL;
        const TextRecord* found = recordOf(linkid);
        if (!found) return E_INVALIDARG;
        // A copy, because found points into m_records and the next load replaces that list. The
        // start callback below uses the copy as well.
        const TextRecord record = *found;
        HRESULT hr = S_OK;
        const std::string key = textKeyOf(*management, &hr);
        // Without the key the options keep their present values and the transfer goes on.
        if (SUCCEEDED(hr)) loadOptions(key);

        if (record.SimpleInvoke != 1) {
            // A record of the Windows rundll32 form names a DLL entry point: nothing here can start it.
            kf::core::logError("text link: " + record.Name + " is a rundll32 record, which cannot be started here");
            return E_FAIL;
        }
        LONG session = 0;
        // No enumeration, or a session of 0, counts as a job without documents: success, and no
        // program is started.
        if (FAILED(management->StartDocumentEnum(&session)) || session == 0) return S_OK;
        std::vector<std::string> documents;
        BSTR file;
        while (SUCCEEDED(management->GetNextDocument(&session, &file))) documents.push_back(file);

        // Worked out once from the record's formats, so every document of the job is asked for in
        // the same form.
        const DWORD code = copyTextCode(record.SupportedFormats);
        TextTransfer transfer;
        transfer.supportStacks = record.SupportStacks != 0;
        transfer.sendEmptyFile = m_sendEmptyFile;
        transfer.showMessages = m_showMessages;
        // An empty optional tells handTextOver that the text of this document could not be had; it
        // is not the same as an empty text.
        transfer.fetch = [&](const std::string& document) -> std::optional<std::string> {
            const BSTR text = document;
            BSTR copy;
            if (FAILED(management->CopyText(code, &text, &copy))) return std::nullopt;
            return copy;
        };
        // The callback reads supportStacks through a reference to transfer, the object that holds
        // it, so transfer has to stay in place until handTextOver returns.
        transfer.start = [&](const std::vector<std::string>& files) {
            std::vector<std::filesystem::path> paths(files.begin(), files.end());
            const auto commands = pictureHandoffCommands(record.ExecutablePath, transfer.supportStacks, paths);
            if (!commands) {
                kf::core::logError("text link: " + record.ExecutablePath + " cannot be started: its desktop entry cannot be read");
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            }
            // Keeps the first error while the remaining commands are still started: with the
            // results S_OK, error A, error B the answer is A.
            HRESULT first = S_OK;
            for (const auto& argv : *commands) {
                const HRESULT started = kf::shell::startDetached(argv);
                if (FAILED(started)) {
                    kf::core::logError("text link: " + record.ExecutablePath + " cannot be started: " + kf::core::nameForHResult(started));
                    if (SUCCEEDED(first)) first = started;
                }
            }
            return first;
        };
        // One document picks string 1004 and several pick 1005; string 1006 goes with either. The
        // box has no owner window.
        transfer.report = [](bool oneDocument) {
            kf::ui::messageBox(kf::ui::Window(), kf::shared::LoadResourceString(oneDocument ? 1004 : 1005),
                               kf::shared::LoadResourceString(1006), kf::ui::MB_OK);
        };
        return handTextOver(transfer, documents);
    } catch (...) {
        return kf::core::hresultFromCurrentException("DocumentLink::ExecuteTransfer");
    }
}

} // namespace kf::applications
