/*
 * Offers mail programs as links of the broker and hands the documents sent to them, as paths on a
 * command line, to the MailSender program. The member FindDefaultMailClient fills Records, and a
 * link id is a position in that vector counted from kFirstEmailLink, so names, pictures and the
 * next id can be asked for only once it has run. GetFirstLink runs it with detection;
 * ExecuteTransfer and launchClient run it again without. ExecuteTransfer then loads Options, and
 * gatherDocuments follows them while it walks the broker's document session.
 */
#include "links/email/EmailLink.h"

#include "interfaces/IKFConversion.h"
#include "platform/com/Activation.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Files.h"
#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/Launch.h"
#include "platform/ui/Image.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/Screen.h"
#include "shared/ResourceStrings.h"

#include <algorithm>
#include <cctype>

namespace kf::links::email {
namespace {

constexpr unsigned kMailIcon = 201;
constexpr int kIconSize = 32;
constexpr const char* kNativeExtensions = "BMP,TIF,GIF,PNG,JPG,JP2,TXT,DOC,CSV,PDF,SPDF,IPDF,XLS,RTF";

// Menu resource 201; its first popup is the link's context menu.
kf::ui::MenuTemplate linkMenuTemplate()
{
    kf::ui::MenuTemplate menu;
    menu.id = 201;
    // ShowContextMenu takes this popup by position, as subMenu(0), so it has to stay the first
    // item.
    menu.items.push_back({0, "_POPUP_", 0,
                          {
                              {kCommandSendTo, "&Send To", 0, {}},
                              {kCommandProperties, "&Properties", 0, {}},
                              {0, "", kf::ui::MF_SEPARATOR, {}},
                              {kCommandLaunchClient, "&Launch Client", 0, {}},
                          }});
    return menu;
}

// The mail program's icon: a picture file, else the theme's icon of that name, else the module's own.
kf::ui::Image mailProgramIcon(const std::string& presentation)
{
    if (!presentation.empty()) {
        kf::ui::Image icon = kf::ui::Image::themeIcon(presentation, kIconSize);
        if (!icon.isNull()) return icon;
    }
    return kf::ui::Image::resource("Email", kMailIcon);
}

// A document the user asked to have converted: a bitmap by its extension, in any case.
bool isBitmapFile(const std::string& path)
{
    // The extension comes with its dot, so "Scan.BMP" gives ".bmp". The lambda takes unsigned char
    // because tolower is undefined for the negative values a plain char can have.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".bmp";
}

} // namespace

// Writes *hr in either case, so hr must not be null. An empty result goes with a failure code,
// which callers check before they use the key.
std::string emailKeyOf(ILinkManagement& management, HRESULT* hr)
{
    BSTR container;
    *hr = management.GetStorageContainer(&container);
    if (FAILED(*hr)) return {};
    return container + kEmailSubkey;
}

CPictavoEmail::CPictavoEmail() { kf::shared::SetResourceModule("Email"); }

// Null for an id outside the loaded records. The lower bound is tested first because the unsigned
// subtraction would wrap for a smaller id. The pointer leads into Records and is no longer valid
// once FindDefaultMailClient has replaced them.
MailClientEntry* CPictavoEmail::recordOf(ULONG linkid)
{
    if (linkid < kFirstEmailLink || linkid - kFirstEmailLink >= Records.size()) return nullptr;
    return &Records[linkid - kFirstEmailLink];
}

HRESULT CPictavoEmail::FindDefaultMailClient(IUnknown* pUnk, bool detect)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    const std::string key = emailKeyOf(*management, &hr);
    if (FAILED(hr)) return hr;
    std::vector<MailClientEntry> loaded;
    // The qualified name is needed: inside the class the plain name finds this method, not the
    // free function. Loading into a local vector leaves the old records in place on failure.
    hr = kf::links::email::FindDefaultMailClient(key, detect, loaded);
    if (SUCCEEDED(hr)) {
        // A record that stays where it was keeps the picture it already made.
        for (std::size_t i = 0; i < loaded.size() && i < Records.size(); ++i)
            if (loaded[i].PresentationPath == Records[i].PresentationPath && loaded[i].PresentationID == Records[i].PresentationID)
                loaded[i].picture = Records[i].picture;
        Records = std::move(loaded);
    }
    return hr;
}

HRESULT CPictavoEmail::get_NativeExtensions(ULONG, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    *extensions = kNativeExtensions;
    return S_OK;
}

HRESULT CPictavoEmail::get_AcceptAll(ULONG, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = 1;
    return S_OK;
}

HRESULT CPictavoEmail::get_AcceptStack(ULONG, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = 1;
    return S_OK;
}

// Starts an enumeration: the ids that GetNextLink counts up refer to the records loaded here. On
// failure *value is not written.
HRESULT CPictavoEmail::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        const HRESULT hr = FindDefaultMailClient(pUnk, true);
        if (FAILED(hr)) return hr;
        *value = kFirstEmailLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoEmail::GetFirstLink");
    }
}

// With two records the first id leads to the second, and the second gives E_INVALIDARG, which ends
// the enumeration. An id below the range gives E_FAIL instead.
HRESULT CPictavoEmail::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    if (!nextlink) return E_POINTER;
    if (currentlink < kFirstEmailLink) return E_FAIL;
    if (currentlink + 1 >= kFirstEmailLink + Records.size()) return E_INVALIDARG;
    *nextlink = currentlink + 1;
    return S_OK;
}

HRESULT CPictavoEmail::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const MailClientEntry* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    *name = record->DefaultClient;
    return S_OK;
}

HRESULT CPictavoEmail::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    MailClientEntry* record = recordOf(currentlink);
    if (!record) return E_INVALIDARG;
    try {
        // The picture is made on the first request and kept in the record, so later requests
        // neither load the icon nor build the picture again.
        if (!record->picture) {
            const kf::ui::Image icon = mailProgramIcon(record->PresentationPath);
            if (icon.isNull()) return E_FAIL;
            record->picture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON);
        }
        // The caller gets a reference of its own. Without this its Release would take away the one
        // the record holds.
        record->picture->AddRef();
        *pPicture = record->picture.get();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoEmail::GetLinkPresentation");
    }
}

HRESULT CPictavoEmail::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_PictavoEmailProps;
    return S_OK;
}

// Sends nothing itself: it only asks the broker to begin a transfer. The mailing is done in
// ExecuteTransfer.
HRESULT CPictavoEmail::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CPictavoEmail::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kEmailLinkVersion;
    return S_OK;
}

HRESULT CPictavoEmail::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kEmailLinkType;
    return S_OK;
}

HRESULT CPictavoEmail::ShowContextMenu(ULONG selecteditemsCount, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        const kf::ui::Menu menu(linkMenuTemplate());
        kf::ui::Menu popup = menu.subMenu(0);
        if (popup.isNull()) return E_FAIL;
        if (selecteditemsCount == 0) popup.enableItem(kCommandSendTo, kf::ui::MF_BYCOMMAND | kf::ui::MF_GRAYED);
        // The broker's window handle is no window of this process: the menu opens without an owner.
        const int command = kf::ui::trackPopupMenu(
            popup, kf::ui::TPM_RETURNCMD | kf::ui::TPM_NONOTIFY | kf::ui::TPM_RIGHTBUTTON, kf::ui::cursorPosition(), kf::ui::Window());
        // TPM_RETURNCMD makes the choice the return value of the call, so no owner window is
        // needed to receive it. A value that is none of the three commands ends in S_OK with
        // nothing done.
        switch (command) {
        case kCommandSendTo:
            return StartTransfer(pUnk);
        case kCommandProperties: {
            kf::ui::PropertyFrameParams params;
            params.caption = "Link";
            if (pUnk) params.objects.emplace_back(pUnk);
            params.pages.push_back(CLSID_PictavoEmailProps);
            const HRESULT hr = kf::ui::showPropertyFrame(params);
            // A property frame that fails is only logged; the menu call itself still counts as
            // done.
            if (FAILED(hr)) kf::core::logWarning("e-mail link: the properties cannot be shown: " + kf::core::nameForHResult(hr));
            return S_OK;
        }
        case kCommandLaunchClient:
            return launchClient(pUnk);
        default:
            return S_OK;
        }
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoEmail::ShowContextMenu");
    }
}

HRESULT CPictavoEmail::launchClient(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    ULONG current = 0;
    if (FAILED(management->Reserved10(&current))) return E_FAIL;
    // The reload has to come before recordOf, since it replaces the vector the record pointer
    // leads into.
    if (FAILED(FindDefaultMailClient(pUnk, false))) return E_FAIL;
    const MailClientEntry* record = recordOf(current);
    if (!record) return E_FAIL;
    // The desktop entry's command, started as the desktop starts it without files: no shell.
    kf::shell::DesktopEntry entry;
    entry.exec = record->ExecutablePath;
    const auto argv = entry.commandLine();
    if (argv.empty()) return E_FAIL;
    return SUCCEEDED(kf::shell::startDetached(argv)) ? S_OK : E_FAIL;
}

// Returns the paths as they are after moving and converting. A document that cannot be moved or
// converted is logged or passed over, but still listed under the path it has. Moving comes first,
// so "/tmp/a.bmp" is converted from its new place in the attachments folder.
std::vector<std::string> CPictavoEmail::gatherDocuments(ILinkManagement& management, LONG session)
{
    std::filesystem::path folder(Options.attachments);
    if (!folder.empty() && folder.is_relative()) {
        kf::core::logWarning("e-mail link: the attachments folder \"" + Options.attachments + "\" is no full path: documents stay where they are");
        folder.clear();
    }
    // UseScreenDpi alone is enough to send bitmaps through the conversion; with both options set
    // the two flags are combined.
    const bool convert = Options.ConvertToJpeg || Options.UseScreenDpi;
    const DWORD flags = (Options.UseScreenDpi ? KFCONVERT_SCREENDPI : 0) | (Options.ConvertToJpeg ? KFCONVERT_JPEG : 0);
    ComPtr<IKFConversion> conversion;
    // The component is created at the first bitmap and only tried once, so a missing one costs one
    // warning and not one for each bitmap.
    bool conversionTried = false;
    std::vector<std::string> documents;
    BSTR file;
    // Any failure code ends the walk, so the end of the list and an error look the same here. The
    // session is this method's own copy, and changes to it do not reach the caller.
    while (SUCCEEDED(management.GetNextDocument(&session, &file))) {
        std::string path = file;
        const auto slash = path.rfind('/');
        if (!folder.empty() && slash != std::string::npos) {
            try {
                // The catch sits inside the loop so that a name childPath refuses affects this
                // document alone.
                const auto target = kf::core::childPath(folder, std::string_view(path).substr(slash + 1));
                const DWORD moved = kf::core::moveFile(path, target, false);
                if (moved == ERROR_SUCCESS) path = target.string();
                else kf::core::logWarning("e-mail link: " + path + " stays where it is (error " + std::to_string(moved) + ")");
            } catch (const kf::core::HResultError&) {
                kf::core::logWarning("e-mail link: " + path + " has no name to move under: it stays where it is");
            }
        }
        if (convert && isBitmapFile(path)) {
            if (!conversionTried) {
                conversionTried = true;
                if (FAILED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid())))
                    kf::core::logWarning("e-mail link: no conversion component: bitmaps are attached as they are");
            }
            BSTR converted;
            if (conversion && SUCCEEDED(conversion->ConvertFile(path, flags, &converted))) path = converted;
        }
        documents.push_back(std::move(path));
    }
    return documents;
}

HRESULT CPictavoEmail::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
        if (!management) return E_FAIL;
        if (FAILED(FindDefaultMailClient(pUnk, false))) return E_FAIL;
        const MailClientEntry* record = recordOf(linkid);
        if (!record) return E_INVALIDARG;
        HRESULT hr = S_OK;
        const std::string key = emailKeyOf(*management, &hr);
        // If the key cannot be had, the transfer goes on with the options already held.
        if (SUCCEEDED(hr)) LoadEmailOptions(key, Options);
        // From here on *specialhandling is set even when the call fails; the earlier returns leave
        // it untouched.
        if (record->ClientType != kMailClientType) {
            *specialhandling = kEmailSpecialHandling;
            return E_FAIL;
        }

        LONG session = 0;
        hr = management->StartDocumentEnum(&session);
        std::vector<std::string> documents;
        if (SUCCEEDED(hr) && session == 0) {
            // No session means no documents to walk: nothing can be mailed.
            kf::core::logWarning("e-mail link: the broker gave no document session");
            hr = E_FAIL;
        } else if (SUCCEEDED(hr)) {
            documents = gatherDocuments(*management, session);
        }

        // A session that yields no documents starts no program and still returns S_OK, because hr
        // keeps the result of StartDocumentEnum.
        if (!documents.empty()) {
            // The address of a function in this file finds the folder of the module that holds
            // this code, which need not be the folder of the running program. MailSender has to
            // lie next to that module.
            const auto program = kf::core::moduleFolder(reinterpret_cast<const void*>(&emailKeyOf)) / "MailSender";
            std::vector<std::string> argv{program.string()};
            // Each path is an argument of its own, so blanks in it need no quoting. The result
            // below tells only whether the program started, not whether a mail was sent.
            argv.insert(argv.end(), documents.begin(), documents.end());
            hr = kf::shell::startDetached(argv);
            if (FAILED(hr)) kf::core::logError("e-mail link: " + program.string() + " cannot be started: " + kf::core::nameForHResult(hr));
        }
        *specialhandling = kEmailSpecialHandling;
        return hr;
    } catch (...) {
        return kf::core::hresultFromCurrentException("PictavoEmail::ExecuteTransfer");
    }
}

} // namespace kf::links::email
