#include "LinkEngine/LinkBroker/LinkList.h"

#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

namespace kf::link {
namespace {

std::optional<std::string> serverPath(const CLSID& clsid, const char* serverKey)
{
    const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE,
                                                "SOFTWARE\\Classes\\CLSID\\" + clsid.toString() + "\\" + serverKey);
    if (!key) return std::nullopt;
    return key->readString("").value_or("");
}

std::string cutAtLastSlash(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash));
}

// A capability property: its bit when the call succeeds with a non-zero value.
using Capability = HRESULT (IPictavoLink::*)(ULONG, LONG*);
struct CapabilityBit {
    Capability get;
    std::uint32_t flag;
};
// In the order components are asked.
constexpr CapabilityBit kCapabilities[] = {
    {&IPictavoLink::get_AcceptAll, kFlagAcceptAll},     {&IPictavoLink::get_AcceptStack, kFlagAcceptStack},
    {&IPictavoLink::get_Image_GIF, kFlagImageGif},      {&IPictavoLink::get_Image_JPEG, kFlagImageJpeg},
    {&IPictavoLink::get_Image_TIFF_G4, kFlagImageTiffG4}, {&IPictavoLink::get_Text_ASCII, kFlagTextAscii},
    {&IPictavoLink::get_Text_HTML, kFlagTextHtml},      {&IPictavoLink::get_Text_RTL, kFlagTextRtl},
};

// The answers about one link after its name and picture: extensions, capabilities, then the type word,
// asked last because a component answers it for the link it was last asked about.
void describeLink(IPictavoLink& link, LinkEntry& entry)
{
    BSTR extensions;
    if (SUCCEEDED(link.get_NativeExtensions(entry.linkId, &extensions))) {
        entry.extensions = kf::core::toUpper(extensions);
        entry.flags |= kFlagNativeExtensions;
    }
    for (const auto& capability : kCapabilities) {
        LONG value = 0;
        if (SUCCEEDED((link.*capability.get)(entry.linkId, &value)) && value != 0) entry.flags |= capability.flag;
    }
    ULONG type = 0;
    if (SUCCEEDED(link.GetLinkType(&type))) {
        if (type & kLinkTypeHasPreferences) entry.flags |= kFlagHasPreferences;
        entry.linkType = type & kLinkTypeMask;
    }
}

// A picture the cache can keep: one with pixels. Its size answers without copying the pixels.
bool hasPixels(IPicture& picture)
{
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    return SUCCEEDED(picture.get_Width(&width)) && SUCCEEDED(picture.get_Height(&height)) && width > 0 && height > 0;
}

// Lists the links of one component into out; false when the component contributes nothing (not created,
// or GetFirstLink failed), so it is not counted.
bool walkComponent(const CLSID& clsid, IUnknown* host, LONG order, std::vector<LinkEntry>& out)
{
    ComPtr<IPictavoLink> link;
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid());
    if (FAILED(created)) {
        kf::core::logWarning("link component " + clsid.toString() + " cannot be created (" +
                             kf::core::nameForHResult(created) + "); its links are not listed");
        return false;
    }
    GUID page = GUID_NULL;
    link->GetPropertiesGUID(&page); // whatever the component wrote stays, also on failure
    ULONG id = 0;
    if (const HRESULT hr = link->GetFirstLink(host, &id); FAILED(hr)) {
        // E_FAIL is how a component says it has nothing to offer here (no program, printer or fax of its
        // kind on this computer): no fault, so only the debug log tells it.
        const std::string text = "link component " + clsid.toString() + " refused GetFirstLink (" +
                                 kf::core::nameForHResult(hr) + "); its links are not listed";
        if (hr == E_FAIL) kf::core::logDebug(text);
        else kf::core::logWarning(text);
        return false;
    }
    const ULONG first = id;
    for (;;) {
        BSTR name;
        ComPtr<IPicture> picture;
        if (const HRESULT named = link->GetLinkName(id, &name); FAILED(named)) {
            // A component that found no program of its kind answers GetFirstLink with its first position
            // all the same, and that position names nothing (E_INVALIDARG): an empty list, not a fault.
            const std::string text = "link " + std::to_string(id) + " of " + clsid.toString() + " has no name; left out";
            if (id == first && named == E_INVALIDARG) kf::core::logDebug(text);
            else kf::core::logWarning(text);
        } else if (FAILED(link->GetLinkPresentation(id, picture.put())) || !picture || !hasPixels(*picture)) {
            kf::core::logWarning("link \"" + name + "\" of " + clsid.toString() + " has no picture; left out");
        } else {
            LinkEntry entry{clsid, page, picture, page.isNull() ? 0u : kFlagHasPropertiesPage, id, order, name, {}, 0};
            describeLink(*link, entry);
            out.push_back(std::move(entry));
        }
        ULONG next = 0;
        if (link->GetNextLink(id, &next) != S_OK || next == id) break;
        id = next;
    }
    return true;
}

} // namespace

std::string componentFolder(const CLSID& clsid)
{
    auto path = serverPath(clsid, "LocalServer32");
    if (!path) path = serverPath(clsid, "InprocServer32");
    return path ? cutAtLastSlash(*path) : std::string();
}

std::string brokerFolder()
{
    std::string path = serverPath(CLSID_LinkBroker, "LocalServer32").value_or("");
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    return cutAtLastSlash(path);
}

LinkList discoverLinks(IUnknown* host)
{
    LinkList list;
    std::vector<CLSID> classes;
    try {
        classes = kf::com::classesImplementingCategory(CATID_KeyfoldLink);
    } catch (...) {
        kf::core::hresultFromCurrentException("listing the link components"); // logs; the list stays empty
        return list;
    }
    const std::string ownFolder = brokerFolder();
    std::vector<LinkEntry> apart;
    std::uint32_t apartCount = 0;
    for (const CLSID& clsid : classes) {
        const std::string folder = componentFolder(clsid);
        // A component whose folder cannot be read counts as lying beside the broker.
        const bool liesApart = !folder.empty() && folder != ownFolder;
        if (liesApart) {
            if (walkComponent(clsid, host, static_cast<LONG>(apartCount + 1), apart)) ++apartCount;
        } else {
            if (walkComponent(clsid, host, static_cast<LONG>(list.besideCount + 1), list.links)) ++list.besideCount;
        }
    }
    for (LinkEntry& entry : apart) {
        entry.order += static_cast<LONG>(list.besideCount);
        list.links.push_back(std::move(entry));
    }
    return list;
}

} // namespace kf::link
