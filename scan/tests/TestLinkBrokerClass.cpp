/*
 * Steers and observes the broker process through files alone, since the two share no memory. A
 * test registers the broker first, appends the faults it wants before the calls they concern, and
 * reads the journal and the delivered folders back once the job has ended. Each path is worked out
 * anew from KEYFOLD_ROOT, so the environment must name the same root for the test and for the
 * broker.
 */
#include "scan/tests/TestLinkBrokerClass.h"

#include "platform/core/testing/Programs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace kf::scan::testing {

fs::path testBrokerFolder()
{
    const char* root = std::getenv("KEYFOLD_ROOT");
    return fs::path(root ? root : "/nonexistent") / "test-broker";
}

std::vector<std::string> testBrokerJournal()
{
    std::vector<std::string> lines;
    std::ifstream in(testBrokerFolder() / "journal.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void failTestBrokerCall(const std::string& method, int delivery, long hr)
{
    fs::create_directories(testBrokerFolder());
    char code[16];
    // Where long has 64 bits, a negative code would print 16 digits and not fit; the mask keeps
    // the low eight, such as 80004005.
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(hr) & 0xFFFFFFFFul);
    std::ofstream(testBrokerFolder() / "faults.txt", std::ios::app) << method << ' ' << delivery << ' ' << code << '\n';
}

std::vector<fs::path> documentsOfDelivery(int delivery)
{
    std::vector<fs::path> documents;
    // The space after the number keeps delivery 1 from matching the lines of delivery 12.
    const std::string prefix = std::to_string(delivery) + " AddDocument2List ";
    for (const auto& line : testBrokerJournal()) {
        // The last arrow is the answer's, so a path that contains " -> " stays whole.
        const auto arrow = line.rfind(" -> ");
        if (line.starts_with(prefix) && arrow != std::string::npos) documents.emplace_back(line.substr(prefix.size(), arrow - prefix.size()));
    }
    return documents;
}

std::vector<std::string> deliveredFiles(const std::string& linkName)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a link that received nothing, and so has no folder, gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(testBrokerFolder() / "delivered" / linkName, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string testBrokerSignature(const std::string& linkName)
{
    return CLSID_TestLinkBroker.toString() + "{1D2C3B4A-5968-7A8B-9CAD-BECFD0E1F203}{" + linkName + "}";
}

bool registerTestBroker() { return kf::testing::runProgram({KF_TEST_LINK_BROKER, "-RegServer"}) == 0; }

} // namespace kf::scan::testing
