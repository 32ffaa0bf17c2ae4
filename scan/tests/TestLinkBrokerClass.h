#pragma once
// The class of the scan tests' link broker (TestLinkBroker.cpp) and where it keeps its journal.
#include "platform/core/Guid.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::scan::testing {

constexpr CLSID CLSID_TestLinkBroker = makeGuid("6A1F0C52-3B7E-4D29-A8C4-95E1B2D3F4A6");

// "$KEYFOLD_ROOT/test-broker".
std::filesystem::path testBrokerFolder();
// The journal's lines, in order; empty when nothing was called.
std::vector<std::string> testBrokerJournal();
// Makes the method's call in the n-th delivery (counted from 1 over the whole test) answer hr.
void failTestBrokerCall(const std::string& method, int delivery, long hr);
// The documents listed to the n-th delivery (counted from 1 over the whole test), in order.
std::vector<std::filesystem::path> documentsOfDelivery(int delivery);
// The files a link of that name received, by name, sorted.
std::vector<std::string> deliveredFiles(const std::string& linkName);
// A link signature of the test broker for a link name.
std::string testBrokerSignature(const std::string& linkName);
// Registers the test broker in the current KEYFOLD_ROOT.
bool registerTestBroker();

} // namespace kf::scan::testing
