/*
 * Sets up the registry root for the broker tests and holds the checks they share. Building the
 * fixture registers the platform and test link modules, then the broker itself; tests afterwards
 * write documents or take links out again. The cache checks turn expectedLinks() into JSON and let
 * a Python program compare it with the cache, so the format is not judged by the code that wrote
 * it. For burns, one function lists the staging folder and another the finished image, both
 * sorted. All of this passes through files and the registry, which lets separate processes take
 * part.
 */
#include "LinkEngine/LinkBroker/tests/LinkTestSupport.h"

#include "LinkEngine/LinkBroker/tests/BrokerScenarios.h"
#include "LinkEngine/LinkBroker/tests/TestLinks.h"
#include "interfaces/IPictavoLink.h"
#include "interfaces/LinkSignature.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/shell/CdBurner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kf::link::testing {

// ASSERT macros cannot be used in a constructor. A failed registration is therefore reported with
// EXPECT, and the test body still runs after it.
LinkRootTest::LinkRootTest()
{
    EXPECT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_SHARED_SETTINGS_MODULE, KF_TEST_LINKS,
                                       KF_TEST_LINKS_APART}),
              0)
        << "kfregsvr failed";
    // The broker is a program and writes its own entries when started with this switch, whereas
    // the modules above go through the registrar.
    EXPECT_EQ(kf::testing::runProgram({KF_BESIDE_BROKER, "-RegServer"}), 0) << "LinkBroker -RegServer failed";
    // A class of the category that nothing can create.
    constexpr CATID categories[] = {CATID_KeyfoldLink};
    // Adds just the category entry for this id, with no server behind it. Walks and frames in
    // every test must therefore cope with a listed class that fails to be created.
    EXPECT_EQ(kf::com::registerClassImplCategories(makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A00"), categories), S_OK);
}

std::string LinkRootTest::transfersFile() const
{
    return (kf::core::folderPath(kf::core::Folder::UserAppData) / "transfers.txt").string();
}

// Writes doc0.pdf, doc1.pdf and so on, numbered from 0, with the number in the content too.
// Calling it again writes the same paths anew, and 0 gives an empty list.
std::vector<std::string> LinkRootTest::writeDocuments(int n) const
{
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        const auto path = m_root.path() / "docs" / ("doc" + std::to_string(i) + ".pdf");
        kf::testing::writeTestFile(path, "%PDF-1.4 document " + std::to_string(i));
        paths.push_back(path.string());
    }
    return paths;
}

// Takes away the category entry alone. The class stays registered, which lets tests tell being
// listed from being creatable.
void LinkRootTest::uninstallApartLinks() const
{
    constexpr CATID categories[] = {CATID_KeyfoldLink};
    EXPECT_EQ(kf::com::unregisterClassImplCategories(CLSID_ApartLinks, categories), S_OK);
}

void LinkRootTest::unregisterAllTestLinks() const
{
    EXPECT_EQ(kf::com::runRegistrar({"-u", KF_TEST_LINKS, KF_TEST_LINKS_APART}), 0);
    constexpr CATID categories[] = {CATID_KeyfoldLink};
    // No module owns this id, so the registrar call above cannot remove it, and its category entry
    // has to be taken out by hand.
    EXPECT_EQ(kf::com::unregisterClassImplCategories(makeGuid("7A1C0E10-5D2B-4C3A-9E41-0B6F2D8C1A00"), categories), S_OK);
}

// Walks from the first link and uses get_LinkType as the test for standing on a link, because the
// step past the last one may itself answer S_OK. If there is no first link, the count is 0.
std::size_t countLinks(ILinkBroker& broker)
{
    LONG position = 0, session = 0;
    if (broker.GetFirstLinkPosition(&position, &session) != S_OK) return 0;
    std::size_t count = 0;
    LONG type = 0;
    while (broker.get_LinkType(&type) == S_OK) {
        ++count;
        if (broker.GetNextLinkPosition(&position, session) != S_OK) break;
    }
    return count;
}

namespace {

// Escapes quotes and backslashes and copies every other byte, so UTF-8 passes through unchanged.
// Control characters are not escaped, and a text holding one would not be valid JSON.
std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    }
    return out + "\"";
}

// The extensions expected in the cache are the same for all links of a component. Components not
// named here are expected to have none.
std::string extensionsOf(const CLSID& component)
{
    if (component == CLSID_PictureLinks) return "PDF,TIF";
    if (component == CLSID_OddLinks) return "PDF";
    if (component == CLSID_ApartLinks) return "JPG";
    return "";
}

} // namespace

namespace {

void runCacheReader(const std::string& cache, const std::string& json)
{
    // Goes beside the cache, so the cache's folder must exist already; the broker makes it when it
    // writes the cache.
    const auto expectations = std::filesystem::path(cache).parent_path() / "expected.json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the reader starts.
    std::ofstream(expectations) << json;
    int status = -1;
    const std::string output =
        kf::testing::programOutput({KF_PYTHON, KF_CACHE_READER, cache, expectations.string()}, &status, true);
    EXPECT_EQ(status, 0) << output;
}

} // namespace

void expectEmptyCacheReadByPython(const std::string& cache) { runCacheReader(cache, "[]"); }

void expectCacheReadByPython(const std::string& cache)
{
    std::string json = "[";
    for (const ExpectedLink& link : expectedLinks()) {
        // For link 24 of this component the cache is expected to hold a name of 300 letters in
        // place of the one in the expected list.
        const std::string name = link.component == CLSID_OddLinks && link.id == 24 ? std::string(300, 'L') : link.name;
        // With the 300-letter name the full signature has 38 + 38 + 302 = 378 bytes. Any link
        // whose signature is above the limit must be missing from the cache, so it is not expected
        // here.
        if (fullSignature(link.component, name).size() > kMaxSignatureBytes) continue; // left out of the cache
        const PictureBits icon = testIcon(link.id);
        // The text starts as a single bracket, so the first entry gets no comma and each later one
        // does. The colour comes from pixel 1 because pixel 0 is the transparent one, and link 23
        // is the one expected without a mask.
        json += std::string(json.size() > 1 ? "," : "") + "{\"name\":" + jsonText(name) +
                ",\"exts\":" + jsonText(extensionsOf(link.component)) +
                ",\"lkid\":" + jsonText(fullSignature(link.component, name)) + ",\"flags\":" + std::to_string(link.flags) +
                ",\"type\":" + std::to_string(link.type) + ",\"colour\":" + std::to_string(icon.pixels[1]) +
                ",\"masked\":" + (link.id == 23 ? "false" : "true") + "}";
    }
    runCacheReader(cache, json + "]");
}

std::vector<std::string> stagedNames()
{
    std::vector<std::string> names;
    const auto staging = kf::core::folderPath(kf::core::Folder::UserAppData) / "CD Burning";
    // A missing folder means that nothing is staged; without this check the directory iterator
    // would throw.
    if (!std::filesystem::exists(staging)) return names;
    for (const auto& item : std::filesystem::directory_iterator(staging)) names.push_back(item.path().filename().string());
    // Directory order is unspecified, and the callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> isoFiles(const std::string& address)
{
    int status = -1;
    // Takes the address with its stdio prefix, just as it is given to the recorder, and lists
    // regular files only, so folders on the disc do not appear.
    auto files = kf::shell::parseFindListing(
        kf::testing::programOutput({"xorriso", "-indev", address, "-find", "/", "-type", "f"}, &status));
    EXPECT_EQ(status, 0);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace kf::link::testing
