#pragma once
// Checks of the broker's interface that run against the in-process object and, from a client program,
// against the bus proxy alike. Each answers the failures it found (empty when all held).
#include "interfaces/ILinkBroker.h"

#include <string>
#include <vector>

namespace kf::link::testing {

// The links the test modules list, in list order.
struct ExpectedLink {
    const char* name;
    LONG type;
    std::uint32_t flags;
    CLSID component;
    ULONG id;
};
std::vector<ExpectedLink> expectedLinks();

// Walks the list: positions, properties, signatures, icons, stale sessions.
std::vector<std::string> checkWalk(ILinkBroker& broker);
// Invokes links: documents and invoke context reach the link, stale document lists, bad signatures.
// transfersFile is where the test links record their transfers.
std::vector<std::string> checkInvocation(ILinkBroker& broker, const std::string& transfersFile,
                                         const std::vector<std::string>& documents);

} // namespace kf::link::testing
