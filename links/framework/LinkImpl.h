#pragma once
// LinkImpl: the link definition of a framework link: its table of links, the global settings read and
// written in the link's key, the icon and the agent start.
#include "links/framework/LinkUtil.h"
#include "platform/registry/Registry.h"

#include <vector>

namespace kf::links {

// One link of the table.
struct LinkDefinition {
    std::string name;
    std::string extensions;
    std::string module;      // the module that holds the icon
    unsigned icon = 0;
    std::string logLocation; // LogLocation of the link's key (entry 0 of a current link)
};

class LinkImpl : public LinkUtil {
public:
    explicit LinkImpl(LinkDescription description);

    HRESULT DefineLinks() override;
    std::size_t GetLinkCount() const override { return m_links.size(); }
    std::string GetLinkNameAt(std::size_t index) const override { return m_links.at(index).name; }

    const LinkDefinition& link(std::size_t index) const { return m_links.at(index); }
    ULONG typeFlags() const { return description().typeFlags; }

    // Defines the table and reads LogLocation from key (a current link only); answers DefineLinks.
    HRESULT ReadGlobalSettings(const kf::registry::Key& key);
    // With reread, ReadGlobalSettings first; then writes LogLocation back (a current link only), its empty
    // text when it was missing. Registry failures are not reported.
    HRESULT WriteGlobalSettings(kf::registry::Key& key, bool reread);
    // The icon of link index; E_FAIL without one.
    HRESULT LoadLinkIcon(std::size_t index, IPicture** picture) const;
    // Starts the agent with the job file; see LinkUtil::LaunchAgent.
    HRESULT StartAgent(const std::filesystem::path& jobFile) const { return LaunchAgent(jobFile); }

private:
    std::vector<LinkDefinition> m_links;
};

} // namespace kf::links
