#pragma once
// The broker's list of links: what discovery found in the link components of CATID_KeyfoldLink, in the
// order clients walk it and the link cache keeps it.
#include "interfaces/IPictavoLink.h"
#include "platform/com/ComPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kf::link {

struct LinkEntry {
    CLSID component;             // class of the link component
    CLSID page;                  // its properties page, GUID_NULL when none
    ComPtr<IPicture> picture;    // the link's icon, held as long as the list
    std::uint32_t flags = 0;     // LinkFlags
    ULONG linkId = 0;            // the component's id of the link
    LONG order = 0;              // 1-based number of the component: those beside the broker first
    std::string name;
    std::string extensions;      // upper case
    ULONG linkType = 0;          // low 28 bits of the type word
};

struct LinkList {
    std::vector<LinkEntry> links;
    // Components lying beside the broker (orders 1 to besideCount); those apart follow.
    std::uint32_t besideCount = 0;
};

// The folder a class's server lies in: its LocalServer32 path, else its InprocServer32 path, cut at the
// last "/"; empty when neither can be read.
std::string componentFolder(const CLSID& clsid);
// The folder of the broker's own program as the class table records it (a leading quote removed).
std::string brokerFolder();

// Walks every link component of the category and lists its links; host is the broker's IUnknown, handed
// to the components. A component that fails contributes no link and ends nothing; each is logged.
LinkList discoverLinks(IUnknown* host);

} // namespace kf::link
