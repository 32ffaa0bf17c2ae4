// The VRS settings string, the property-set document and the speckle line, on their own.
#include "imaging/VrsBridge/KeyfoldVRS.h"
#include "imaging/VrsBridge/PropertySet.h"
#include "imaging/VrsBridge/SpeckleLine.h"
#include "imaging/VrsBridge/VrsSettings.h"
#include "outside/vrs/VrsInfoStandIn.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace kf::vrs;

// Resolution and speckle size pairs, with a comma closing every pair, the last included. A scan at
// 300 dpi finds "300:5," and so takes size 5.
constexpr const char* kDefaultRange = "100:2,150:2,200:3,300:5,400:6,500:8,600:10,";

// Serves as the range lookup that parseVrsSettings calls. It ignores its argument and gives the
// same range for any scanner name, so results depend on the settings text alone.
std::string defaultRange(std::string_view) { return kDefaultRange; }

// Starts from a value-initialised record, so fields the callback leaves alone are zero and
// ProfileName is empty.
_KFVRSCONFIG recordWith(const std::function<void(_KFVRSCONFIG&)>& change)
{
    _KFVRSCONFIG record{};
    change(record);
    return record;
}

TEST(VrsSettings, ComposesTheStoredFormAndRefusesProfileNamesThatBreakItems)
{
    const auto record = recordWith([](_KFVRSCONFIG& r) {
        r.ColorDetect = 1;
        r.ColorMode = 1;
        r.AutoCrop = 1;
        kf::core::copyToField(r.ProfileName, "Default settings");
    });
    // Comparing the whole string pins the leading "10;", the item order and the zeros written for
    // switches that are off. It also shows that a SpeckleSize of 0 gets no item.
    EXPECT_EQ(composeVrsSettings(record),
              "10;ColorMode=1;AutoBrightness=0;AutoCrop=1;AutoDeskew=0;EdgeCleanup=0;Despeckle=0;AutoRotate=0;"
              "BlankPageDel=0;ColorDetect=1;DropBGColor=0;AdvClarity=0;BGSmoothing=0;BlackBG=0;"
              "ProfileName=Default settings;");

    auto speckled = record;
    speckled.SpeckleSize = 4;
    speckled.AutoRotate = 7; // any non-zero switch is written as 1
    const auto text = composeVrsSettings(speckled);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("AutoRotate=1;"), std::string::npos);
    // The speckle size follows the profile name as the last item, so a record without one composes
    // to the same text minus that tail.
    EXPECT_TRUE(text->ends_with("ProfileName=Default settings;SpeckleSize=4;"));

    // Both names hold characters that delimit items. Written out as it stands, the second would
    // read back as profile "a" followed by a separate ColorMode item.
    for (const char* name : {"a=b", "a;ColorMode=1"}) {
        SCOPED_TRACE(name);
        auto broken = record;
        kf::core::copyToField(broken.ProfileName, name);
        EXPECT_FALSE(composeVrsSettings(broken));
        // A marker value: after E_INVALIDARG the caller's string must still hold what it held
        // before the call.
        BSTR out = "untouched";
        EXPECT_EQ(KeyfoldVRS::make()->SetVRSConfig(broken, &out), E_INVALIDARG);
        EXPECT_EQ(out, "untouched");
    }
}

// One parser input and the condition its record must meet. A null text stands for the overlong
// profile name, which is built at run time.
struct ParseCase {
    const char* why;
    const char* text;
    std::function<bool(const _KFVRSCONFIG&)> holds;
};

TEST(VrsSettings, ParsesItemsAsTheirKeysSay)
{
    const std::string longName(300, 'n');
    // Two rows worth tracing: "Auto" begins several switch names, and AutoBrightness comes before
    // AutoCrop in the stored order, so it alone is set. " -3x" gives -3 because atoi skips the
    // blank, takes sign and digits and stops at x, while "x" has no digits and gives 0.
    const ParseCase cases[] = {
        {"keys ignore case", "autocrop=1;", [](const _KFVRSCONFIG& r) { return r.AutoCrop == 1; }},
        {"a switch is on only for 1", "AutoCrop=2;", [](const _KFVRSCONFIG& r) { return r.AutoCrop == 0; }},
        {"a short key takes the first name it begins", "Auto=1;",
         [](const _KFVRSCONFIG& r) { return r.AutoBrightness == 1 && r.AutoCrop == 0; }},
        {"an item without its closing ; is ignored", "AutoCrop=1;Despeckle=1",
         [](const _KFVRSCONFIG& r) { return r.AutoCrop == 1 && r.Despeckle == 0; }},
        {"the last of a repeated key wins", "ColorMode=2;ColorMode=7;", [](const _KFVRSCONFIG& r) { return r.ColorMode == 7; }},
        {"numbers read as atoi does", "SpeckleSize= -3x;BlackBG=x;",
         [](const _KFVRSCONFIG& r) { return r.SpeckleSize == -3 && r.BlackBG == 0; }},
        {"the prefix and unknown keys are ignored", "10;Foo=1;AutoDeskew=1;",
         [](const _KFVRSCONFIG& r) { return r.AutoDeskew == 1 && r.ColorDetect == 0 && r.ColorMode == 0; }},
        {"a profile name that does not fit leaves the field empty", nullptr,
         [](const _KFVRSCONFIG& r) { return r.ProfileName[0] == '\0'; }},
        {"an empty string gives an all-zero record", "", [](const _KFVRSCONFIG& r) {
             // Comparing the bytes of the whole record also catches a stray value in a field that
             // no other case looks at.
             const _KFVRSCONFIG zero{};
             return std::memcmp(&r, &zero, sizeof r) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string text = c.text ? c.text : "ProfileName=" + longName + ";";
        EXPECT_TRUE(c.holds(parseVrsSettings(text, &defaultRange)));
    }
}

// The lookup needs both a scanner name and a DPI, and it overrides the SpeckleSize item only on an
// exact resolution match. Nothing is interpolated: 250 lies between 200:2→3 entries yet keeps size
// 1. For 50, a plain text search would hit the tail of "150:2" and give 2, so the expected 1
// proves whole pairs are compared.
TEST(VrsSettings, TakesTheSpeckleSizeOfTheWholeResolutionPair)
{
    struct Case {
        const char* why;
        const char* text;
        LONG size;
    } const cases[] = {
        {"300 dpi pairs with 5", "SpeckleSize=1;ScannerName=X;DPI=300;", 5},
        {"250 dpi has no pair: the items' size stays", "SpeckleSize=1;ScannerName=X;DPI=250;", 1},
        {"50 dpi is no pair, though 150 ends in it", "SpeckleSize=1;ScannerName=X;DPI=50;", 1},
        {"no scanner name: no lookup", "SpeckleSize=1;DPI=300;", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseVrsSettings(c.text, &defaultRange).SpeckleSize, c.size);
    }
    // The end of the string closes the last pair just as a comma does, so 600 still yields 10.
    EXPECT_EQ(speckleSizeForResolution("100:2,600:10", "600"), 10) << "a range without its final comma";
}

TEST(VrsSettings, ReadsTheSpeckleRangeOfTheScannersProfileTemplate)
{
    // The shipped template of the virtual scanner carries no range, so the default range applies; a
    // scanner without a template keeps the size of the items.
    const auto bridge = KeyfoldVRS::make();
    _KFVRSCONFIG record{};
    ASSERT_EQ(bridge->GetVRSConfig(&record, "ScannerName=Keyfold Virtual Scanner;DPI=300;"), S_OK);
    // The settings hold no SpeckleSize item and the record began at zero, so 5 can only come from
    // the range lookup at 300 dpi.
    EXPECT_EQ(record.SpeckleSize, 5);
    ASSERT_EQ(bridge->GetVRSConfig(&record, "SpeckleSize=7;ScannerName=No Such Scanner;DPI=300;"), S_OK);
    // The default range would have given 5 here, so 7 shows that it is not applied to a scanner
    // without a template.
    EXPECT_EQ(record.SpeckleSize, 7);
}

TEST(VrsSettings, SplitsOffTheItemsThePageDoesNotKnow)
{
    // The version-like prefix has no key and is dropped; ColorMode and SpeckleRange count as
    // known. The commas and colons inside a value do not end an item, only the semicolon does.
    EXPECT_EQ(SplitUnknownItems("10;ColorMode=1;Foo=2;SpeckleRange=100:2,;"), "Foo=2;");
    EXPECT_EQ(SplitUnknownItems("Bar=1;ColorMode=1;Bar=1;Baz=3;"), "Bar=1;Baz=3;") << "a repeated item is kept once";
}

// The information object's stand-in with one profile "P" that carries the listed properties.
class PropertySetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path install = m_root.path() / "VRS";
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/VRSInfo.ini",
                                   "[VRSInfo]\nInstallFolder=" + install.string() + "\n");
        // What matters here is which keys the profile holds, not their values:
        // AutoBrightnessEnable lets AutoBrightness be written and BlackBorder lets EdgeCleanup be
        // written, even at 0. CropEnable is left out on purpose.
        kf::testing::writeTestFile(install / "bin/profiles/P.cps", "AutoBrightnessEnable=1\r\nBlackBorder=0\r\n");
        m_info = kf::standins::VrsInfoStandIn::make();
        kf::core::copyToField(m_record.ProfileName, "P");
    }
    // Declared first, so it is built before the other members and destroyed after them; the folder
    // outlives the information object that points into it.
    kf::testing::TempRoot m_root;
    ComPtr<kf::standins::VrsInfoStandIn> m_info;
    _KFVRSCONFIG m_record{};
};

// Matches the opening tag up to its closing quote, so a longer name with the same beginning does
// not count. The value is not looked at.
bool hasLine(const std::string& document, const std::string& name)
{
    return document.find("<shortProperty name=\"" + name + "\">") != std::string::npos;
}

TEST_F(PropertySetTest, WritesOnlyThePropertiesTheColourModeCallsFor)
{
    // The profile carries AutoBrightnessEnable, yet AutoBrightness must be missing below: the
    // colour mode decides before the profile's keys are considered.
    m_record.ColorMode = 1;
    const std::string colour = buildPropertySet(m_record, "Any", m_info.get());
    for (const char* name : {"AutoBrightness", "DespeckleEnable", "EdgeCleanup", "AdvancedClarity"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(hasLine(colour, name)) << colour;
    }
    EXPECT_TRUE(colour.starts_with("<propertySet>\n<propertySetValues>\n<shortProperty name=\"ColorMode\"><value>1</value></shortProperty>\n"));
    EXPECT_TRUE(colour.ends_with("<shortProperty name=\"BlackBG\"><value>0</value></shortProperty>\n</propertySetValues>\n</propertySet>"));

    m_record.ColorMode = 3;
    m_record.Despeckle = 1;
    // The single size is written twice, as the height and the width of the speckle.
    m_record.SpeckleSize = 3;
    const std::string bitonal = buildPropertySet(m_record, "Any", m_info.get());
    EXPECT_FALSE(hasLine(bitonal, "BGBleach"));
    EXPECT_NE(bitonal.find("<shortProperty name=\"DespeckleEnable\"><value>1</value></shortProperty>\n"
                           "<shortProperty name=\"DespeckleHeight\"><value>3</value></shortProperty>\n"
                           "<shortProperty name=\"DespeckleWidth\"><value>3</value></shortProperty>\n"),
              std::string::npos);
    // Switches that are off: written as 0 only where the profile carries them.
    EXPECT_NE(bitonal.find("<shortProperty name=\"AutoBrightness\"><value>0</value></shortProperty>"), std::string::npos);
    EXPECT_NE(bitonal.find("<shortProperty name=\"EdgeCleanup\"><value>0</value></shortProperty>"), std::string::npos);
    // AutoCrop is off just like EdgeCleanup; the difference between the two results lies in the
    // profile's keys alone.
    EXPECT_FALSE(hasLine(bitonal, "AutoCrop")) << "the profile does not carry CropEnable";

    EXPECT_EQ(buildPropertySet(m_record, "Any", nullptr), "<propertySet>\n<propertySetValues>\n</propertySetValues>\n</propertySet>")
        << "without an information object the document holds no property";
}

TEST_F(PropertySetTest, KeepsAutomaticBrightnessOffForOneScannersGreyPages)
{
    m_record.ColorMode = 2;
    // The record asks for brightness in both calls, so the 0 in the first result comes from the
    // scanner name and the 1 in the second from the record.
    m_record.AutoBrightness = 1;
    EXPECT_NE(buildPropertySet(m_record, "brenholt quarnell 316", m_info.get()).find("\"AutoBrightness\"><value>0<"), std::string::npos);
    EXPECT_NE(buildPropertySet(m_record, "Other", m_info.get()).find("\"AutoBrightness\"><value>1<"), std::string::npos);
}

TEST(SpeckleLine, RewritesTheValueInPlaceOfTheOldOne)
{
    const kf::testing::TempRoot root;
    const fs::path file = root.path() / "P.cps";
    // The new value has fewer digits than the old, so a rewrite that left the old tail in place
    // would show up as extra bytes. CRLF endings must survive too.
    kf::testing::writeTestFile(file, "Name=x\r\nDespec=10\r\nOther=1\r\n");
    EXPECT_EQ(rewriteSpeckleLine(file, 9), S_OK);
    EXPECT_EQ(kf::core::readFile(file), "Name=x\r\nDespec=9\r\nOther=1\r\n") << "one byte shorter, nothing else changed";
    // A missing profile is no failure, and the rewrite must not create it.
    EXPECT_EQ(rewriteSpeckleLine(root.path() / "missing.cps", 9), S_OK);
    EXPECT_FALSE(fs::exists(root.path() / "missing.cps"));

    // A profile name becomes part of a file path, so both kinds of separator, the parent folder
    // and an empty name are refused. Blanks are allowed.
    for (const char* name : {"../P", "a/b", "a\\b", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isPlainProfileName(name));
    }
    EXPECT_TRUE(isPlainProfileName("Default settings"));
}

TEST(SpeckleLine, KeepsTheFileWhenTheFolderIsReadOnly)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the writer as nobody";
    const kf::testing::TempRoot root;
    const fs::path folder = root.path() / "profiles";
    const fs::path file = folder / "P.cps";
    kf::testing::writeTestFile(file, "Despec=10\r\n");
    // Other users get read and search rights on both folders, so the child can reach the file but
    // cannot create or rename entries beside it. The file itself is writable for them, which
    // leaves the folder as the obstacle.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
    // The identity change happens in a child because it cannot be undone; the test process stays
    // root and can check and remove the files.
    const pid_t child = ::fork();
    if (child == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        // The group must change first, since setgid is no longer permitted once setuid has given
        // up root. Exit code 2 marks a failed setup, apart from 1 for a wrong answer. _exit leaves
        // without running the parent's exit handlers in the child.
        if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        ::_exit(rewriteSpeckleLine(file, 9) == S_FALSE ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the rewrite must answer S_FALSE";
    EXPECT_EQ(kf::core::readFile(file), "Despec=10\r\n");
    // The one entry counted is P.cps itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no companion file left";
}

} // namespace

namespace {

TEST_F(PropertySetTest, NamesTheEnginesScannerUnderItsStoredName)
{
    kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/VRSInfo.ini",
                               "[VRSInfo]\nVersion=4.10.039\n[Scanner Trevalon Morrant 612]\nSetting1=1\n");
    // The scanner must be selected before engineJob runs, because the job takes its scanner name
    // from the information object; the settings passed in name none.
    ASSERT_EQ(m_info->SelectScanner("Trevalon Morrant 612"), S_OK);
    const auto job = engineJob("ColorMode=3;DPI=300;", m_info.get());
    // The item is appended after the caller's own, and its name differs from the one used for
    // selection.
    EXPECT_EQ(job.settings, "ColorMode=3;DPI=300;ScannerName=Trevalon Velkin QM 612;");
    EXPECT_EQ(job.version, "4.10.039");
    EXPECT_EQ(engineJob("ColorMode=3;", nullptr).settings, "ColorMode=3;") << "no information object, no scanner item";
}

} // namespace
