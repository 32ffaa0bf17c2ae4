/*
 * Holds a link's one-entry table and carries its LogLocation between that entry and the registry.
 * Reading defines the table first, and writing can reread beforehand so that the stored value
 * survives. Registry exceptions end here as warnings, so a link works without its setting.
 */
#include "links/framework/LinkImpl.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"

#include <algorithm>

namespace kf::links {
namespace {

constexpr std::size_t kMaxLogLocationBytes = 1024;

// LogLocation as the link keeps it: text (plain or expandable, not expanded) of at most 1,024 bytes
// with its zero inside them; anything else counts as missing.
std::optional<std::string> readLogLocation(const kf::registry::Key& key)
{
    const auto value = key.readValue("LogLocation");
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    // The limit includes the zero: 1,023 characters plus the zero fit, one more is refused. Bytes
    // after the first zero are dropped.
    if (value->data.size() > kMaxLogLocationBytes) return std::nullopt;
    const auto zero = std::find(value->data.begin(), value->data.end(), std::uint8_t{0});
    if (zero == value->data.end()) return std::nullopt;
    return std::string(value->data.begin(), zero);
}

} // namespace

LinkImpl::LinkImpl(LinkDescription description) : LinkUtil(std::move(description)) {}

HRESULT LinkImpl::DefineLinks()
{
    // Makes repeated calls harmless to the table: no second entry is added and a LogLocation
    // already read is kept.
    if (!m_links.empty()) return S_OK;
    const LinkDescription& d = description();
    m_links.push_back({.name = d.name, .extensions = d.extensions, .module = d.resourceModule, .icon = d.icon, .logLocation = {}});
    return S_OK;
}

HRESULT LinkImpl::ReadGlobalSettings(const kf::registry::Key& key)
{
    const HRESULT hr = DefineLinks();
    if (description().variant != LinkVariant::Current || !description().keepsLogLocation) return hr;
    try {
        // front() relies on DefineLinks having run above. A missing value leaves the entry's text
        // as it was.
        if (auto location = readLogLocation(key)) m_links.front().logLocation = std::move(*location);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("LogLocation of ") + description().name + " not read: " + e.what());
    }
    return hr;
}

HRESULT LinkImpl::WriteGlobalSettings(kf::registry::Key& key, bool reread)
{
    if (reread) ReadGlobalSettings(key);
    // Without reread the table may still be empty, and front() would then be undefined.
    if (description().variant != LinkVariant::Current || !description().keepsLogLocation || m_links.empty()) return S_OK;
    try {
        key.writeString("LogLocation", m_links.front().logLocation);
    } catch (const std::exception& e) {
        kf::core::logWarning(std::string("LogLocation of ") + description().name + " not written: " + e.what());
    }
    return S_OK;
}

HRESULT LinkImpl::LoadLinkIcon(std::size_t index, IPicture** picture) const
{
    // link() throws std::out_of_range for a bad index, so callers check it first.
    const LinkDefinition& entry = link(index);
    return IconToPicture(entry.module, entry.icon, picture);
}

} // namespace kf::links
