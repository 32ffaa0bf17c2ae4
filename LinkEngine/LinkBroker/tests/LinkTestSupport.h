#pragma once
// Shared pieces of the broker tests: a fresh KEYFOLD_ROOT with the settings store, the broker's program
// (a copy beside the test links) and both test link modules registered; documents to hand over; readers
// of the cache, the CD staging folder and the burned ISO that use independent tools.
#include "interfaces/ILinkBroker.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/testing/TempRoot.h"

#include <string>
#include <vector>

namespace kf::link::testing {

class LinkRootTest : public kf::com::testing::LeakCheckedTest {
protected:
    LinkRootTest();
    const kf::testing::TempRoot& root() const { return m_root; }
    // Where the test links record their transfers.
    std::string transfersFile() const;
    // n small files "doc<i>.pdf" below the root.
    std::vector<std::string> writeDocuments(int n) const;
    // Takes the apart build out of the link category, as an uninstall would.
    void uninstallApartLinks() const;
    void unregisterAllTestLinks() const;

private:
    kf::testing::TempRoot m_root;
};

// The number of links a new walk finds.
std::size_t countLinks(ILinkBroker& broker);
// Runs the cache reader (olefile and PIL) over the cache and fails the test on any difference from the
// test links' list.
void expectCacheReadByPython(const std::string& cache);
// The same for a cache written without any link: both streams, no record.
void expectEmptyCacheReadByPython(const std::string& cache);
// The files waiting in the CD staging folder, sorted.
std::vector<std::string> stagedNames();
// The files of an ISO as xorriso lists them, sorted.
std::vector<std::string> isoFiles(const std::string& address);

} // namespace kf::link::testing
