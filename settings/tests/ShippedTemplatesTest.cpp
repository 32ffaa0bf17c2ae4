// The templates the installation ships, made into defaults as a generation makes them, and imports that
// run in several processes at once.
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/ScanInfo.h"
#include "settings/DeviceTemplate.h"
#include "settings/ProductKey.h"
#include "settings/ProfileTemplate.h"
#include "settings/RegistryText.h"

#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cctype>
#include <set>

using namespace kf::settings;
namespace fs = std::filesystem;

namespace {

using ShippedTemplates = kf::registry::testing::RegistryTest;
using TemplateImportProcesses = kf::registry::testing::RegistryTest;

// KF_TEST_DATA must be set in the environment, because getenv returns null otherwise and a path
// cannot be built from that.
fs::path testData(std::string_view name) { return fs::path(std::getenv("KF_TEST_DATA")) / name; }

// The destinations a fresh installation has, in link-cache order, and the two pseudo links.
const std::vector<TemplateLink> kLinks = {
    {"Transfer to Storage", "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}", 0,
     kLinkTypeStorage},
    {"Office Printer", "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{4C1A77D3-1F5E-4D2B-9B0A-6E8F5B3C2D10}{Office Printer}", 0,
     kLinkTypePrinter},
    {"Mail", "{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}{7E2B9C14-3A6D-4F8E-A1B2-C3D4E5F60718}{Mail}", 0, kLinkTypeEmail},
    {"Still Image Client", "KEYFOLD4_INTERNAL:STICLIENT", 0, kLinkTypeStillImage},
    {"No destinations available", "KEYFOLD4_INTERNAL:UNKNOWN", 0, kLinkTypeUnknown},
};

// The ids after every marker in text, each checked to be a GUID body of 36 characters followed by close.
std::vector<std::string> idsAfter(const std::string& text, std::string_view marker, std::string_view close)
{
    // A malformed id fails the test but is still collected, so the size of the result remains the
    // number of markers found.
    std::vector<std::string> ids;
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::string id = text.substr(at + marker.size(), 36);
        // The length is tested first for a reason: with fewer than 36 characters left, the
        // position given to compare could lie behind the end of the text, and compare would throw.
        bool isGuid = id.size() == 36 && text.compare(at + marker.size() + 36, close.size(), close) == 0;
        // The dashes at 8, 13, 18 and 23 split the id into groups of 8, 4, 4, 4 and 12 hexadecimal
        // digits. The loop stops at the first wrong character. The cast is needed because isxdigit
        // is undefined for negative char values.
        for (std::size_t i = 0; isGuid && i < id.size(); ++i)
            isGuid = (i == 8 || i == 13 || i == 18 || i == 23) ? id[i] == '-' : std::isxdigit(static_cast<unsigned char>(id[i])) != 0;
        EXPECT_TRUE(isGuid) << "after " << marker << ": " << text.substr(at, 60);
        ids.push_back(id);
    }
    return ids;
}

TEST_F(ShippedTemplates, ImportAsTheExpectedTreesWithTheLockingToolsMarkers)
{
    const fs::path profiles = kf::core::folderPath(kf::core::Folder::Profiles);
    const std::string generic = readProfileTemplate(profiles / "Keyfold.kf4");
    // Each name serves three times: as the template's file name, as the scanner's key below the
    // product key, and as the name of the expected export.
    for (const std::string hardware : {"Keyfold Virtual Scanner", "Noname frontend-tester #1"}) {
        SCOPED_TRACE(hardware);
        const fs::path file = profiles / (hardware + ".kf");
        const std::string own = readProfileTemplate(file);
        // Both texts are expanded as one, so an event in the scanner's own template may refer to a
        // configuration that only the generic text defines.
        const std::string text = generic + "\n" + own;

        // The markers: configuration sections and the events' references to them, by their 36-character ids.
        std::set<std::string> configurations;
        for (const auto& id : idsAfter(text, "[%ROOT%\\ScanProfiles\\*", "*]")) configurations.insert(id);
        // An empty set would mean that the marker itself no longer matches the templates.
        ASSERT_FALSE(configurations.empty());
        const auto references = idsAfter(own, "\"ScanConfig\"=\"*", "*\"");
        for (const auto& id : references) EXPECT_TRUE(configurations.count(id)) << "an event names a configuration of the text: " << id;
        // Each event is taken to hold one ScanConfig reference, so the number of references stands
        // for the number of events.
        const std::size_t events = references.size();
        ASSERT_GT(events, 0u);
        for (const char* marker : {"\"Name\"=", "\"Link\"=", "\"Flags\"=", "\"Transfer\"="}) {
            std::size_t count = 0;
            for (auto at = own.find(marker); at != std::string::npos; at = own.find(marker, at + 1)) ++count;
            // The count may be higher than the number of events, since a value such as "Name" can
            // also stand in sections that are not events.
            EXPECT_GE(count, events) << marker;
        }

        TemplateInputs inputs;
        inputs.links = kLinks;
        // The gamma text is read from the scanner's own file, not from the joined text.
        inputs.gammaText = ReadTemplateGamma(file);
        // A fixed answer keeps the result independent of the mail programs on the machine that
        // runs the test.
        inputs.isMailClientInstalled = [] { return true; };
        inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\" + productPath(hardware),
                                     "HKEY_CURRENT_USER\\" + productPath("LinkProfiles"),
                                     kf::core::folderPath(kf::core::Folder::Pictures).string()};
        const auto expanded = expandProfileTemplate(text, inputs);
        EXPECT_TRUE(expanded.warnings.empty());
        fs::path temp;
        ASSERT_TRUE(GetDefaultsTempFile(temp));
        // Two trees are named because the expanded text can write below both roots given above:
        // the scanner's key and the link profiles.
        ASSERT_TRUE(RecordDefaults(expanded.text, temp, {productPath(hardware), productPath("LinkProfiles")}));

        // Only the scanner's tree is exported and compared. What lands below LinkProfiles is not
        // checked here.
        const fs::path exported = root.path() / "export.reg";
        const auto run = kf::testing::runProgramCapturing(
            {KFREG_PATH, "export", "HKEY_CURRENT_USER\\" + productPath(hardware), exported.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // The files are compared as whole texts, so a change in the order or layout of the export
        // fails here just as a changed value does.
        EXPECT_EQ(kf::core::readFile(exported), kf::core::readFile(testData("expected/" + hardware + ".reg")));
    }
}

TEST_F(ShippedTemplates, TheDeviceTemplateGivesEachButtonAPdfIntoStorageWithinTheDevicesLimits)
{
    const fs::path profiles = kf::core::folderPath(kf::core::Folder::Profiles);
    const std::string hardware = "Acme Sheet Feeder #1";
    DeviceDescription device;
    // The second name has a hyphen and no capital, to show how a button's key turns into a display
    // name: "file-it" is expected as "File it" below.
    device.buttons = {"scan", "file-it"};
    // 300 is left out on purpose for the check below: 200 and 400 are both 100 away from it, and
    // the earlier one, 200, must win.
    device.resolutions = {100, 200, 400, 600};
    device.hasFeeder = true;
    // Sizes are in thousandths of an inch. A4 is 210 by 297 mm, which gives 8268 by 11693, so it
    // fits into 8500 by 14000 without being cut.
    device.sourceWidth = 8500;
    device.sourceHeight = 14000;
    const std::string text =
        readProfileTemplate(profiles / "Keyfold.kf4") + "\n" + expandDeviceTemplate(readProfileTemplate(profiles / "Generic.kfg"), device);

    // The profile-locking tool's markers hold for the made text as for a scanner's own template.
    std::set<std::string> configurations;
    for (const auto& id : idsAfter(text, "[%ROOT%\\ScanProfiles\\*", "*]")) configurations.insert(id);
    const auto references = idsAfter(text, "\"ScanConfig\"=\"*", "*\"");
    // The search covers the joined text, so a reference in the generic part would push the count
    // above the two buttons.
    ASSERT_EQ(references.size(), 2u) << "one event per button";
    for (const auto& id : references) EXPECT_TRUE(configurations.count(id)) << id;

    TemplateInputs inputs;
    inputs.links = kLinks;
    inputs.isMailClientInstalled = [] { return true; };
    inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\" + productPath(hardware), "HKEY_CURRENT_USER\\" + productPath("LinkProfiles"),
                                 kf::core::folderPath(kf::core::Folder::Pictures).string()};
    const auto expanded = expandProfileTemplate(text, inputs);
    EXPECT_TRUE(expanded.warnings.empty());
    fs::path temp;
    ASSERT_TRUE(GetDefaultsTempFile(temp));
    ASSERT_TRUE(RecordDefaults(expanded.text, temp, {productPath(hardware), productPath("LinkProfiles")}));

    for (const auto& [key, name] : {std::pair{"scan", "Scan"}, std::pair{"file-it", "File it"}}) {
        SCOPED_TRACE(key);
        // The event's key is the button's name unchanged; only the display name is reworked.
        const auto event = kf::registry::Key::open(HKEY_CURRENT_USER, productPath(hardware) + "\\EventProfiles\\" + key);
        EXPECT_EQ(event.readString("Name"), name);
        // This relies on the storage link being the first entry of kLinks.
        EXPECT_EQ(event.readString("Link"), kLinks[0].LkID) << "the folder link";
        EXPECT_EQ(event.readDword("Transfer"), KFTRANSFER_PDF | KFTRANSFER_MPAGE) << "one PDF of all pages";
        EXPECT_EQ(event.readDword("Flags"), KFCNFGFLAG_STORE | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS | KFCNFGFLAG_USEADF |
                                                KFCNFGFLAG_USEFB);
        // The configuration is reached through the event's own reference, so the checks below also
        // prove that the reference leads to a key that was really imported.
        const auto config = kf::registry::Key::open(HKEY_CURRENT_USER, productPath(hardware) + "\\ScanProfiles\\" +
                                                                           event.readString("ScanConfig").value_or(""));
        EXPECT_EQ(config.readDword("DataType"), KFCNFGMODE_COLOR);
        EXPECT_EQ(config.readDword("Xresolution"), 200u) << "the first of the resolutions nearest to 300 dpi";
        EXPECT_EQ(config.readDword("PageWidth"), 8268u) << "A4 within the feeder";
        EXPECT_EQ(config.readDword("PageHeight"), 11693u);
        EXPECT_EQ(config.readDword("ScanHardware"), static_cast<DWORD>(KFSCANHRDW_ADF));
        EXPECT_EQ(config.readDword("Duplex"), 0u) << "one side unless the user asks for both";
    }
}

// A template of many keys for one scanner: sections * 5 values.
std::string bigTemplate(const std::string& tree, int sections)
{
    // The five values of a section are Name, Flags, Xresolution, Yresolution and Data. Data is
    // broken by a backslash at the line end, so the import must also join continued lines; its
    // value is the three bytes 01, 02 and 03.
    std::string text;
    for (int i = 0; i < sections; ++i) {
        text += "[HKEY_CURRENT_USER\\" + tree + "\\ScanProfiles\\Configuration " + std::to_string(i) + "]\n";
        text += "\"Name\"=\"Configuration " + std::to_string(i) + "\"\n\"Flags\"=dword:00000000\n";
        text += "\"Xresolution\"=dword:0000012c\n\"Yresolution\"=dword:0000012c\n\"Data\"=hex:01,02,\\\n  03\n";
    }
    return text;
}

TEST_F(TemplateImportProcesses, EachScannersTreeAppearsWholeOrNotAtAll)
{
    // The larger the tree, the longer an import that writes key by key would leave it visible in
    // part to the watcher.
    constexpr int kSections = 300;
    const std::string treeA = productPath("Scanner A");
    const std::string treeB = productPath("Scanner B");
    const fs::path fileA = root.path() / "a.tmp";
    const fs::path fileB = root.path() / "b.tmp";
    kf::testing::writeTestFile(fileA, bigTemplate(treeA, kSections));
    kf::testing::writeTestFile(fileB, bigTemplate(treeB, kSections));

    // The scanner's key itself and ScanProfiles come with the 300 configurations.
    const std::string sections = std::to_string(kSections + 2);
    // 300 sections with 5 values each make 1500. This must change together with bigTemplate.
    const std::string values = std::to_string(kSections * 5);
    // The watcher starts before either import and gets the totals that a complete tree must have.
    const int watcher = kf::testing::startProgram({KF_TEMPLATE_WORKER, "watch", sections, values, treeA, treeB});
    // The test must stop here without a real process id, because kill further down would signal a
    // whole group of processes if given 0 or -1.
    ASSERT_GT(watcher, 0);
    const int importA = kf::testing::startProgram({KF_TEMPLATE_WORKER, "import", fileA.string(), treeA});
    // The second import starts before the first is waited for, so the two can overlap, each with
    // its own file and tree.
    const int importB = kf::testing::startProgram({KF_TEMPLATE_WORKER, "import", fileB.string(), treeB});
    const int statusA = kf::testing::waitProgram(importA);
    const int statusB = kf::testing::waitProgram(importB);
    // After a failed import a tree may never reach the expected totals, and the wait for the
    // watcher could then last forever. The killed watcher is still waited for below, so no process
    // is left behind.
    if (statusA != 0 || statusB != 0) ::kill(watcher, SIGKILL);
    EXPECT_EQ(statusA, 0);
    EXPECT_EQ(statusB, 0);
    EXPECT_EQ(kf::testing::waitProgram(watcher), 0) << "2: the reader saw a tree in part";
}

} // namespace
