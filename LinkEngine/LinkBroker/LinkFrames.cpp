/*
 * Gathers the class ids of properties pages and opens one property frame on them, with the broker
 * as the object. showLinkProperties creates the component named in each signature to ask for its
 * page, while showAllProperties uses the pages already noted in the link list.
 */
#include "LinkEngine/LinkBroker/LinkFrames.h"

#include "interfaces/LinkSignature.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/Log.h"
#include "platform/ui/PropertyFrame.h"

namespace kf::link {
namespace {

constexpr kf::ui::LCID kUserDefaultLocale = 0x400;
// The length of a class id in braces: 32 hex digits, 4 hyphens and 2 braces.
constexpr std::size_t kClassIdLength = 38;

// The properties page of the component a piece names, when it names a link and answers one.
std::optional<CLSID> pageOf(const std::string& piece)
{
    if (GUID::parse(piece)) return std::nullopt; // a bare class id names no link
    const auto component = piece.size() >= kClassIdLength ? GUID::parse(std::string_view(piece).substr(0, kClassIdLength))
                                                          : std::nullopt;
    if (!component) return std::nullopt;
    // A signature is outside data: only a class registered as a link component is created.
    if (!kf::com::isClassOfCategory(*component, CATID_KeyfoldLink)) {
        kf::core::logWarning(component->toString() + " is no registered link component; it shows no page");
        return std::nullopt;
    }
    ComPtr<IPictavoLink> link;
    if (FAILED(CoCreateInstance(*component, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid()))) {
        kf::core::logWarning("link component " + component->toString() + " cannot be created; it shows no page");
        return std::nullopt;
    }
    GUID page = GUID_NULL;
    if (FAILED(link->GetPropertiesGUID(&page))) return std::nullopt;
    return page;
}

} // namespace

HRESULT showLinkProperties(IUnknown* object, const BSTR& signatures)
{
    const auto pieces = splitSignatures(signatures);
    if (pieces.empty()) return E_FAIL;
    kf::ui::PropertyFrameParams params;
    params.objects.emplace_back(object);
    params.locale = kUserDefaultLocale;
    // A piece that yields no page is passed over, so one bad signature does not keep the other
    // pages from showing.
    for (const auto& piece : pieces)
        if (const auto page = pageOf(piece)) params.pages.push_back(*page);
    return kf::ui::showPropertyFrame(params);
}

HRESULT showAllProperties(IUnknown* object, const LinkList& list)
{
    kf::ui::PropertyFrameParams params;
    params.caption = kAllPropertiesCaption;
    params.objects.emplace_back(object);
    // Links of one component share an order, and components lying elsewhere have orders above
    // besideCount. With besideCount 2 and entries of order 1, 1, 2 and 3, the pages come from the
    // first entry and the third. An order without entries adds nothing.
    for (LONG order = 1; order <= static_cast<LONG>(list.besideCount); ++order) {
        for (const LinkEntry& entry : list.links) {
            if (entry.order != order) continue;
            if (!entry.page.isNull()) params.pages.push_back(entry.page);
            break;
        }
    }
    return kf::ui::showPropertyFrame(params);
}

} // namespace kf::link
