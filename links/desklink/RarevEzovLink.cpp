/*
 * Finds DeskLink through its registration in the registry and offers it to the link broker as a
 * scan destination. A successful detection appends an entry to m_entries and replaces m_formats;
 * the getters that take a link id answer from this state. An id is 0xFC00 plus the entry's index,
 * so ids resolve only after GetFirstLink or ExecuteTransfer has detected DeskLink on the same
 * object. ExecuteTransfer detects again for itself, then hands the program's path and the stored
 * options to TransferToRarevEzov.
 */
#include "links/desklink/RarevEzovLink.h"

#include "links/desklink/DeskLinkSettings.h"
#include "platform/com/PictureObject.h"
#include "platform/core/Guid.h"
#include "platform/core/Log.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/ui/Image.h"

namespace kf::desklink {
namespace {

using kf::registry::Key;

// Text fields of the registry reads, in characters with the closing zero.
constexpr std::size_t kClassIdChars = 128;
constexpr std::size_t kPathChars = 260;
// Stands in for a missing version key or a missing DeskLinkVersion value. It is below 20, so
// chooseFormats then decides by the AcroExch.Document command.
constexpr DWORD kAbsentVersion = 10;
constexpr int kIconSide = 32;

// A text value (REG_SZ or REG_EXPAND_SZ) that fits maxChars with its zero; nothing otherwise.
std::optional<std::string> readText(HKEY root, const std::string& path, const char* name, std::size_t maxChars)
{
    const auto key = Key::tryOpen(root, path);
    if (!key) return std::nullopt;
    const auto value = key->readValue(name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    auto text = value->text();
    // The limit counts the closing zero: with maxChars 260, a text of 259 characters passes and
    // one of 260 counts as absent. It is refused whole, never cut, since a shortened path or class
    // id would name something else.
    if (!text || text->size() + 1 > maxChars) return std::nullopt;
    return text;
}

// Any version text selects the full list, whatever the number says. Without one the number
// decides: 30 gives the full list, 20 adds PDF only, and 10 gets PDF only if an open command for
// AcroExch.Document is registered.
std::string chooseFormats(DWORD version, const std::string& versionText)
{
    if (!versionText.empty() || version >= 30) return "BMP,JPG,TIF,PDF,SPDF,IPDF";
    if (version >= 20) return "BMP,JPG,TIF,PDF";
    return Key::tryOpen(HKEY_CLASSES_ROOT, "AcroExch.Document\\shell\\open\\command") ? "BMP,JPG,TIF,PDF" : "BMP,JPG,TIF";
}

} // namespace

std::optional<Detection> detectRarevEzov(ILinkManagement& management)
{
    BSTR container;
    if (FAILED(management.GetStorageContainer(&container))) return std::nullopt;
    std::optional<Key> linkKey;
    try {
        // Made before DeskLink is looked up, so the link key exists even when detection then finds
        // no DeskLink. The application record below needs it as its parent.
        linkKey = Key::create(HKEY_CURRENT_USER, container + kLinkKeySuffix);
    } catch (const kf::core::HResultError& error) {
        kf::core::logWarning(std::string("desktop link: the link key cannot be made: ") + error.what());
        return std::nullopt;
    }

    const auto classText = readText(HKEY_CLASSES_ROOT, "DeskLink.Application\\CLSID", "", kClassIdChars);
    if (!classText) return std::nullopt;
    // The class id becomes part of a key path: only a well-formed id may, so the text cannot lead elsewhere.
    const auto clsid = GUID::parse(*classText);
    if (!clsid) {
        kf::core::logWarning("desktop link: DeskLink's class id \"" + *classText + "\" is no class id");
        return std::nullopt;
    }
    // The path is built from the parsed id written out again, not from the text that was read. An
    // empty program counts as not registered, because the entry would have nothing to start.
    const auto program = readText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid->toString() + "\\LocalServer32", "", kPathChars);
    if (!program || program->empty()) return std::nullopt;

    DWORD version = kAbsentVersion;
    std::string versionText;
    if (const auto key = Key::tryOpen(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink\\Version")) {
        version = key->readDword("DeskLinkVersion").value_or(kAbsentVersion);
        versionText = readText(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink\\Version", "Version", kPathChars).value_or("");
    }
    Detection found{{kRarevEzovLinkName, *program}, chooseFormats(version, versionText)};

    try {
        Key record = Key::create(linkKey->handle(), kRarevEzovLinkName);
        record.writeString(kExecutablePathValue, found.entry.ExecutablePath);
        record.writeString(kSupportedFormatsValue, found.formats);
    } catch (const kf::core::HResultError& error) {
        // The record only mirrors what detection found; the link works without it.
        kf::core::logWarning(std::string("desktop link: the application record is not written: ") + error.what());
    }
    return found;
}

// Turns a link id into its entry, or null when it is out of range: with two entries, 0xFC00 and
// 0xFC01 resolve and 0xFC02 does not. The pointer leads into m_entries, so a later detect, which
// may move the vector's storage, can invalidate it.
const RarevEzovEntry* CRarevEzovLink::entryOf(ULONG linkid) const
{
    if (linkid < kFirstRarevEzovLink || linkid - kFirstRarevEzovLink >= m_entries.size()) return nullptr;
    return &m_entries[linkid - kFirstRarevEzovLink];
}

// Shared body of the yes/no getters in the class declaration. The fixed answer is given only for a
// detected link; on an error *value stays as it was.
HRESULT CRarevEzovLink::flag(ULONG linkid, LONG* value, LONG answer) const
{
    if (!value) return E_POINTER;
    if (!entryOf(linkid)) return E_INVALIDARG;
    *value = answer;
    return S_OK;
}

// On failure the entries and formats stay as they were. On success the entry is appended even if
// the same program is already listed, so ids handed out earlier keep their meaning.
bool CRarevEzovLink::detect(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return false;
    auto found = detectRarevEzov(*management);
    if (!found) return false;
    m_entries.push_back(std::move(found->entry));
    m_formats = std::move(found->formats);
    return true;
}

// The list belongs to the object, not to the entry: the id is only checked, and the latest
// detection's formats are returned. kInitialFormats never leaves here, since no id is valid before
// detect has replaced it.
HRESULT CRarevEzovLink::get_NativeExtensions(ULONG currentlink, BSTR* extensions)
{
    if (!extensions) return E_POINTER;
    if (!entryOf(currentlink)) return E_INVALIDARG;
    *extensions = m_formats;
    return S_OK;
}

HRESULT CRarevEzovLink::GetFirstLink(IUnknown* pUnk, ULONG* value)
{
    if (!value) return E_POINTER;
    try {
        if (!detect(pUnk)) return E_FAIL;
        *value = kFirstRarevEzovLink;
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("RarevEzovLink::GetFirstLink");
    }
}

HRESULT CRarevEzovLink::GetNextLink(ULONG currentlink, ULONG* nextlink)
{
    if (!nextlink) return E_POINTER;
    if (currentlink < kFirstRarevEzovLink) return E_FAIL;
    // Only the successor is looked up. With one entry, 0xFC00 asks for 0xFC01 and gets
    // E_INVALIDARG, which ends the enumeration.
    if (!entryOf(currentlink + 1)) return E_INVALIDARG;
    *nextlink = currentlink + 1;
    return S_OK;
}

HRESULT CRarevEzovLink::GetLinkName(ULONG currentlink, BSTR* name)
{
    if (!name) return E_POINTER;
    const RarevEzovEntry* entry = entryOf(currentlink);
    if (!entry) return E_INVALIDARG;
    *name = entry->Name;
    return S_OK;
}

// The result is cleared first, so each failure after the pointer check leaves the caller a null
// picture. On success detach gives the caller the reference, to be released by the caller.
HRESULT CRarevEzovLink::GetLinkPresentation(ULONG currentlink, IPicture** pPicture)
{
    if (!pPicture) return E_POINTER;
    *pPicture = nullptr;
    const RarevEzovEntry* entry = entryOf(currentlink);
    if (!entry) return E_INVALIDARG;
    try {
        // The desktop shows a program by the icon of its desktop entry; without one DeskLink has no icon.
        const auto desktopEntry = kf::shell::DesktopEntry::forProgram(entry->ExecutablePath);
        if (!desktopEntry || desktopEntry->icon.empty()) return E_FAIL;
        const kf::ui::Image icon = kf::ui::Image::themeIcon(desktopEntry->icon, kIconSide);
        if (icon.isNull()) return E_FAIL;
        *pPicture = kf::com::createPicture(icon.toPictureBits(), PICTYPE_ICON).detach();
        return S_OK;
    } catch (...) {
        return kf::core::hresultFromCurrentException("RarevEzovLink::GetLinkPresentation");
    }
}

HRESULT CRarevEzovLink::GetPropertiesGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_RarevEzovProps;
    return S_OK;
}

HRESULT CRarevEzovLink::GetConfigurationGUID(GUID* guid)
{
    if (!guid) return E_POINTER;
    *guid = CLSID_RarevEzovConfig;
    return S_OK;
}

// Needs no earlier detection and no link id; the broker's own answer is returned unchanged.
HRESULT CRarevEzovLink::StartTransfer(IUnknown* pUnk)
{
    const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
    if (!management) return E_FAIL;
    return management->BeginTransfer(0);
}

HRESULT CRarevEzovLink::ExecuteTransfer(ULONG linkid, IUnknown* pUnk, ULONG, ULONG* specialhandling)
{
    if (!specialhandling) return E_POINTER;
    try {
        // Detecting first lets a fresh object run a transfer for 0xFC00 without GetFirstLink, and
        // picks up the current registration.
        if (!detect(pUnk)) return E_FAIL;
        // Looked up only after detect, whose append could have invalidated an earlier pointer.
        const RarevEzovEntry* entry = entryOf(linkid);
        if (!entry) return E_INVALIDARG;
        // The window and the special handling are neither used nor changed.
        const ComPtr<ILinkManagement> management = queryInterface<ILinkManagement>(pUnk);
        return TransferToRarevEzov(entry->ExecutablePath, *management.get(), m_options);
    } catch (...) {
        return kf::core::hresultFromCurrentException("RarevEzovLink::ExecuteTransfer");
    }
}

HRESULT CRarevEzovLink::GetVersion(ULONG* version)
{
    if (!version) return E_POINTER;
    *version = kf::link::kLinkVersion;
    return S_OK;
}

HRESULT CRarevEzovLink::GetLinkType(ULONG* type)
{
    if (!type) return E_POINTER;
    *type = kRarevEzovLinkType;
    return S_OK;
}

} // namespace kf::desklink
