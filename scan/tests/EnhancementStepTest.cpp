// The enhancement step with its engines: the real enhancement front running the engine's stand-in on the
// test bus, the VirtualReScan bridge with its stand-ins, the choice between them and VirtualReScan's busy
// mark across processes.
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/DataFile.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/image/Bitmap.h"
#include "platform/image/Bmp.h"
#include "platform/ipc/testing/LaunchedServers.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/registry/Registry.h"
#include "scan/PageEnhancement.h"
#include "scan/PrepareEnhancement.h"
#include "scan/VrsScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace kf::scan::testing {
namespace {

namespace fs = std::filesystem;

// One row: `page` and `engine` are the inputs and `output` is the full path expected back,
// compared exactly, so letter case counts too. `why` only labels a failure.
struct NameCase {
    const char* why;
    const char* page;
    const char* engine;
    const char* output;
};
// The engine's name goes in front of a side letter F or B that stands right before the extension,
// and the extension becomes .BMP: "Doc I001F.BMP" with "Lucenta" gives "Doc I001LucentaF.BMP".
// Without an extension the side letter is not looked for, so "pageF" only gains .BMP. The two
// folder rows hold an F or a full stop in the path, which must not be mistaken for those of the
// file name.
constexpr NameCase kNameCases[] = {
    {"front page of the default template", "/tmp/k/Doc I001F.BMP", "Lucenta", "/tmp/k/Doc I001LucentaF.BMP"},
    {"back page", "/tmp/k/Doc I001B.bmp", "VRS", "/tmp/k/Doc I001VRSB.BMP"},
    {"other extension becomes .BMP", "/tmp/k/pageF.tif", "Lucenta", "/tmp/k/pageLucentaF.BMP"},
    {"no side letter: only the extension", "/tmp/k/page.bmp", "VRS", "/tmp/k/page.BMP"},
    {"no full stop: .BMP appended", "/tmp/k/pageF", "VRS", "/tmp/k/pageF.BMP"},
    {"a folder with F. is left alone", "/tmp/F.d/pageB.bmp", "Lucenta", "/tmp/F.d/pageLucentaB.BMP"},
    {"a full stop only in the folder", "/tmp/x.F/pageF", "Lucenta", "/tmp/x.F/pageF.BMP"},
};

TEST(EngineOutputName, ChangesOnlyTheFileName)
{
    for (const auto& c : kNameCases) {
        // The expectations do not stop the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(EngineOutputName(c.page, c.engine), c.output);
    }
}

TEST(VrsNames, AliasTableReadBackwards)
{
    // A scanner model has two names here, one the engine knows it by and one its profile file
    // carries, and they can differ from the model independently.
    struct Row {
        const char* model;
        const char* engine;
        const char* profile;
    };
    // The first two rows change only the engine's name, the third changes both names, and the last
    // model has no alias and keeps its own name for both.
    constexpr Row rows[] = {
        {"Trevalon Velkin QM 612", "Trevalon Morrant 612", "Trevalon Velkin QM 612"},
        {"Trevalon 8137", "Trevalon 8137 USB", "Trevalon 8137"},
        {"Trevalon Velkin QM 538", "Trevalon Velkin QM538", "Trevalon Velkin QM538"},
        {"Desk Scanner", "Desk Scanner", "Desk Scanner"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.model);
        const auto names = VrsNamesForModel(row.model);
        EXPECT_EQ(names.engine, row.engine);
        EXPECT_EQ(names.profile, row.profile);
    }
    // The device number is cut off to get the model, so two scanners of one model, "#1" and "#2",
    // share their names and profile.
    EXPECT_EQ(VrsModelName("Desk Scanner #2"), "Desk Scanner");
}

// A grey page with a dark bar (not blank) or plain white (blank).
void writeGreyPage(const fs::path& file, bool blank)
{
    // The page has 8 bits a pixel, so a later depth of 1 shows that the engine's page has replaced
    // it.
    kf::image::Bitmap page(48, 32, 8);
    page.setPalette(kf::image::Bitmap::greyRamp(8));
    // Rows 10 to 15 get level 20 over the full width and the other rows 235, which makes the bar 6
    // of 32 rows. With `blank` set, every pixel is 235.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) page.row(y)[x] = !blank && y >= 10 && y < 16 ? 20 : 235;
    kf::image::writeBmp(file, page);
}

class EnhancementEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so no test goes on with an empty `m_front`.
        if (!kf::testing::hasPrivateBus()) GTEST_SKIP() << "needs the dbus_session fixture (run through ctest)";
        // Both registrations must come before the lookup by ProgID below, which finds the class
        // only through what they have written.
        ASSERT_EQ(kf::com::runRegistrar({KF_LUCENTA_MODULE}), 0);
        ASSERT_EQ(kf::testing::runProgram({KF_LUCENTA_WRAPPER, "-RegServer"}), 0);
        describe("");
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kLucentaEngineComProgId, &clsid), S_OK);
        // CLSCTX_ALL leaves it to the registration whether the object is served inside this
        // process or by another one.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ILucentaEngineCOM::iid, m_front.putVoid()), S_OK);
        fs::create_directories(m_pages);
    }
    // Replaces the whole ini file, so settings from an earlier call are dropped and the journal's
    // path has to be written each time. `lines` lands in the same section and needs its own line
    // ends, as in "Fault=fail\n".
    void describe(const std::string& lines)
    {
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/LucentaWrapper.ini",
                                   "[LucentaWrapper]\nJournal=" + m_journal.string() + "\n" + lines);
    }
    // Counts how often "ProcessImage" occurs in the journal. A missing journal counts as 0, which
    // lets a test delete the file to start counting afresh.
    std::size_t engineCalls() const
    {
        if (!fs::exists(m_journal)) return 0;
        const std::string text = kf::core::readFile(m_journal);
        std::size_t count = 0;
        for (auto at = text.find("ProcessImage"); at != std::string::npos; at = text.find("ProcessImage", at + 1)) ++count;
        return count;
    }
    EnhancementSettings bitonalJob(const std::string& enhancement)
    {
        EnhancementSettings settings;
        settings.enhancement = enhancement;
        settings.defaultEnhancement = "AutoCrop=1:0:0:0:0;";
        settings.xResolution = 300;
        // The enhancer has to split this at the colon: the journal is expected to show vendor=04A9
        // and product=1234.
        settings.vidPid = "04A9:1234";
        // In the journal these bytes appear as decimal grey levels: 0x21 is 33 and 0x4D is 77.
        settings.backgroundFill = 0x4D21;  // front 0x21, back 0x4D
        settings.dataType = KFCNFGMODE_BITONAL;
        settings.gammaTexts = {"front", "back"};
        // The settings hold a pointer into the fixture, through which the enhancer reports back to
        // the job. An enhancer made from them must not outlive the test, which holds for the local
        // ones used here.
        settings.jobRemovesBlankPages = &m_removesBlankPages;
        return settings;
    }
    // `side` is 0 for the front and 1 for the back, and picks the byte of the background fill. It
    // is passed apart from the file name, so a test has to keep the two in step.
    PageToEnhance page(const std::string& name, DWORD side = 0) const
    {
        PageToEnhance p;
        p.pageFile = (m_pages / name).string();
        p.side = side;
        return p;
    }
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::vector<std::string> pageFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_pages)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declaration order matters: the two paths below are built from `m_root`, and destruction runs
    // backwards, so `m_front` is released before `m_endWrapper` does its work and the root goes
    // last.
    kf::testing::TempRoot m_root;
    kf::testing::EndLaunchedServersOnExit m_endWrapper;
    fs::path m_journal = m_root.path() / "wrapper.journal";
    fs::path m_pages = m_root.path() / "pages";
    ComPtr<ILucentaEngineCOM> m_front;
    std::atomic<bool> m_removesBlankPages{false};
};

TEST_F(EnhancementEngine, EnginesPageReplacesTheScannedOneAndTheBackTakesItsOwnBackground)
{
    writeGreyPage(m_pages / "Doc I001F.bmp", false);
    writeGreyPage(m_pages / "Doc I001B.bmp", false);
    PageEnhancer enhancer(bitonalJob("BDR=0:20:128;"));
    EnhancementEngines engines{m_front.get()};
    // The return value says whether the page counts as blank. A page with a dark bar must not, on
    // either side.
    EXPECT_FALSE(enhancer.enhance(page("Doc I001F.bmp"), nullptr, engines));
    EXPECT_FALSE(enhancer.enhance(page("Doc I001B.bmp", 1), nullptr, engines));
    EXPECT_EQ(engines.result, S_OK);
    EXPECT_EQ(kf::image::readBmp(m_pages / "Doc I001F.bmp").bitsPerPixel(), 1) << "the engine's bitonal page took its place";
    EXPECT_EQ(pageFolder(), (std::vector<std::string>{"Doc I001B.bmp", "Doc I001F.bmp"})) << "no engine output is left beside";
    const std::string journal = kf::core::readFile(m_journal);
    // The search for the back's grey level starts at the last entry that names the back page, so a
    // value logged for the front cannot satisfy it.
    const auto back = journal.rfind("input=" + (m_pages / "Doc I001B.bmp").string());
    ASSERT_NE(back, std::string::npos) << journal;
    // The line end in the searched text keeps 33 from matching a longer number such as 330.
    EXPECT_NE(journal.find("grayLevel=33\n"), std::string::npos) << "front: the low byte";
    EXPECT_NE(journal.find("grayLevel=77\n", back), std::string::npos) << "back: the second byte";
    EXPECT_NE(journal.find("vendor=04A9\nproduct=1234\n"), std::string::npos) << journal;
    EXPECT_FALSE(m_removesBlankPages);
}

TEST_F(EnhancementEngine, EngineThatDropsABlankPageMakesItBlankAndSetsTheJobsFlag)
{
    writeGreyPage(m_pages / "pageF.bmp", true);
    PageEnhancer enhancer(bitonalJob("BlankPageRemoval=1:50;"));
    EnhancementEngines engines{m_front.get()};
    // Here true comes from the engine giving back no page, and the same event has to set the job's
    // flag, which starts out false.
    EXPECT_TRUE(enhancer.enhance(page("pageF.bmp"), nullptr, engines));
    EXPECT_EQ(engines.result, S_OK);
    EXPECT_TRUE(m_removesBlankPages);
    // Blank or not, the scanned file stays in the folder; the enhancer only reports it.
    EXPECT_EQ(pageFolder(), (std::vector<std::string>{"pageF.bmp"}));
}

TEST_F(EnhancementEngine, FailedEngineLeavesThePageAsScannedAndLaterPagesSkipIt)
{
    for (const char* fault : {"fail", "crash"}) {
        SCOPED_TRACE(fault);
        describe(std::string("Fault=") + fault + "\n");
        // The journal of the previous fault would add to the count, so each round starts without
        // one.
        fs::remove(m_journal);
        writeGreyPage(m_pages / "oneF.bmp", false);
        writeGreyPage(m_pages / "twoF.bmp", false);
        const std::string scanned = kf::core::readFile(m_pages / "oneF.bmp");
        PageEnhancer enhancer(bitonalJob("BDR=0:20:128;"));
        // `engines` is made anew for each fault but shared by both pages below. Its `result`
        // carries the first page's failure to the second, which is why the second page skips the
        // engine.
        EnhancementEngines engines{m_front.get()};
        // Whether the small page counts as blank is the blank test's answer, not the engine's.
        enhancer.enhance(page("oneF.bmp"), nullptr, engines);
        EXPECT_NE(engines.result, S_OK);
        enhancer.enhance(page("twoF.bmp"), nullptr, engines);
        // Two pages were enhanced, so a count of 2 would mean the failed engine had been tried
        // again.
        EXPECT_EQ(engineCalls(), 1u) << "the second page skips the failed engine";
        EXPECT_EQ(kf::core::readFile(m_pages / "oneF.bmp"), scanned);
        EXPECT_EQ(pageFolder(), (std::vector<std::string>{"oneF.bmp", "twoF.bmp"})) << "no output left behind";
        // Both pages go before the next fault, so the folder listing holds only what that round
        // leaves.
        fs::remove(m_pages / "oneF.bmp");
        fs::remove(m_pages / "twoF.bmp");
    }
}

TEST_F(EnhancementEngine, UsableOnlyWhenInstalledAndNotRefusedByTheMachine)
{
    const std::string key = "Software\\Trevalon\\Keyfold 4.0\\Global\\LucentaEngine";
    EXPECT_TRUE(IsLucentaUsable()) << "no UsagePreference: allowed";
    // The preference is read again at each question: 0 refuses the engine and 2 allows it, with no
    // new setup in between.
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, key).writeDword("UsagePreference", 0);
    EXPECT_FALSE(IsLucentaUsable());
    kf::registry::Key::create(HKEY_LOCAL_MACHINE, key).writeDword("UsagePreference", 2);
    EXPECT_TRUE(IsLucentaUsable());
    // The preference still allows the engine at this point, so the refusal can only come from the
    // engine reporting itself as not installed.
    describe("Installed=0\n");
    EXPECT_FALSE(IsLucentaUsable());
}

// VirtualReScan with its stand-ins: the bridge, the information object (version 4.10.040, knowing the
// scanner "Trevalon Morrant 612") and the engine library.
class VirtualReScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_install / "bin/profiles");
        kf::testing::writeTestFile(kf::core::folderPath(kf::core::Folder::CommonAppData) / "StandIns/VRSInfo.ini",
                                   "[VRSInfo]\nVersion=4.10.040\nInstallFolder=" + m_install.string() +
                                       "\n[Scanner Trevalon Morrant 612]\nSetting1=10\nSetting2=20\n");
        ASSERT_EQ(kf::com::runRegistrar({KF_VRSBRIDGE_MODULE, KF_VRSINFO_MODULE}), 0);
    }
    // Where an installed profile lies. `name` is the profile's name without a device number, and
    // the extension is added here.
    static fs::path installedProfile(const std::string& name)
    {
        return kf::core::folderPath(kf::core::Folder::CommonAppData) / "Zezir/Vrs/Scanner Settings" / (name + ".xml");
    }

    kf::testing::TempRoot m_root;
    fs::path m_install = m_root.path() / "VRS";
};

TEST_F(VirtualReScan, ChosenOnlyWithProfileSettingsAndEngine)
{
    // A unique name keeps these profiles apart from others in the data folder, so the row without
    // a profile really finds none.
    const std::string model = kf::testing::uniqueTestName("Vrs Model");
    const kf::testing::ScopedDataFile product("Profiles/" + model + " product.xml", "<profile/>");
    kf::testing::writeTestFile(installedProfile(model + " installed"), "<profile/>");
    struct Row {
        const char* why;
        std::string device;
        const char* vrsConfig;
        bool chosen;
    };
    // Each refusing row breaks a single condition. The first row also shows that "#1" is dropped
    // before the profile is looked up, and the last that a name with "../" is refused although it
    // could lead to a file.
    const Row rows[] = {
        {"installed profile, settings, engine", model + " installed #1", "ColorMode=3;", true},
        {"product profile only: installed first", model + " product", "ColorMode=3;", true},
        {"no profile anywhere", model + " none", "ColorMode=3;", false},
        {"no VRS settings", model + " installed", "", false},
        {"a model that is not a file name", "../" + model + " installed", "ColorMode=3;", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(ChoosesVirtualReScan(row.device, row.vrsConfig), row.chosen);
    }
    // The second row had only a product profile, so this file exists only because the choice
    // itself put it there.
    EXPECT_EQ(kf::core::readFile(installedProfile(model + " product")), "<profile/>");
    // Without the engine's information object the bridge finds no engine.
    ASSERT_EQ(kf::com::runRegistrar({"-u", KF_VRSINFO_MODULE}), 0);
    // The profile and settings are those of the accepted first row, which leaves the missing
    // information object as the only reason for the refusal.
    EXPECT_FALSE(ChoosesVirtualReScan(model + " installed", "ColorMode=3;"));
}

TEST_F(VirtualReScan, ProductProfileIsInstalledAsTheEnginesVersionAsks)
{
    const std::string name = "Trevalon Velkin QM 612";
    // 4.20 is newer than the engine's 4.10.040, so this profile replaces an installed one and
    // loses its MajorMinor attribute on the way. An older profile keeps the attribute and is used
    // only where none is installed.
    const std::string withNewer = "<Profile Name=\"x\" MajorMinor=\"4.20\" Despec=\"3\"/>";
    const std::string stripped = "<Profile Name=\"x\" Despec=\"3\"/>";
    const std::string withOlder = "<Profile Name=\"x\" MajorMinor=\"4.00\" Despec=\"3\"/>";
    // The engine is 4.10.040: compared as text, 4.9 would pass for newer and 10.0 for older.
    const std::string withNinth = "<Profile Name=\"x\" MajorMinor=\"4.9\" Despec=\"3\"/>";
    const std::string withTenth = "<Profile Name=\"x\" MajorMinor=\"10.0\" Despec=\"3\"/>";
    // Builds UTF-16 little-endian text: the byte order mark FF FE, then each character followed by
    // a zero byte. That is right for ASCII only, which is all these profiles contain.
    const auto utf16 = [](const std::string& text) {
        std::string out = "\xFF\xFE";
        for (const char c : text) out += std::string{c, '\0'};
        return out;
    };
    struct Row {
        const char* why;
        std::string product;
        const char* installedBefore;  // null: none
        std::string installedAfter;
    };
    const Row rows[] = {
        {"newer profile, none installed: written without its version", withNewer, nullptr, stripped},
        {"older profile, none installed: copied as it is", withOlder, nullptr, withOlder},
        {"newer profile replaces the installed one", withNewer, "old", stripped},
        {"older profile leaves the installed one", withOlder, "old", "old"},
        {"4.9 is older than 4.10.040: the installed one stays", withNinth, "old", "old"},
        {"4.9 is copied as it is when none is installed", withNinth, nullptr, withNinth},
        {"10.0 is newer than 4.10.040: it replaces the installed one", withTenth, "old", stripped},
        {"UTF-16 profile keeps its form", utf16(withNewer), nullptr, utf16(stripped)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The file left by the previous row would count as already installed. Removing a file that
        // does not exist is no error, so this also works for the first row.
        fs::remove(installedProfile(name));
        if (row.installedBefore) kf::testing::writeTestFile(installedProfile(name), row.installedBefore);
        const kf::testing::ScopedDataFile product("Profiles/" + name + ".xml", row.product);
        // Installation happens as part of choosing the scanner. The call must succeed even where
        // the installed profile is left alone.
        EXPECT_TRUE(SetVrsScanner(name + " #1")) << "the engine knows the model as Trevalon Morrant 612";
        EXPECT_EQ(kf::core::readFile(installedProfile(name)), row.installedAfter);
    }
    EXPECT_FALSE(SetVrsScanner("Unknown Model #1")) << "a model the engine does not know";
}

// The busy mark held by another process: a child that takes it and waits to be killed.
TEST(VrsBusyMark, HeldByAnotherProcessUntilItDies)
{
    // Made before the fork, so that parent and child work in the same root.
    kf::testing::TempRoot root;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test framework, or the remaining tests would run twice.
    // It leaves only through _exit or by being killed.
    if (child == 0) {
        const HANDLE mark = TakeVrsBusyMark();
        const char answer = mark ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that dies before answering makes the
    // read below return 0 instead of blocking for good.
    close(ready[1]);
    char answer = 0;
    // Waits until the child has tried to take the mark; without this the parent could ask first
    // and get it.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y') << "the child took the mark";
    EXPECT_EQ(TakeVrsBusyMark(), 0u) << "a second job finds VirtualReScan busy";
    // SIGKILL cannot be caught, so the child runs no cleanup and the mark has to vanish with the
    // process itself.
    kill(child, SIGKILL);
    int status = 0;
    // The signal is only sent above; waiting here makes sure the child has ended before the mark
    // is tried again.
    waitpid(child, &status, 0);
    const HANDLE mark = TakeVrsBusyMark();
    EXPECT_NE(mark, 0u) << "the dead job's mark is gone";
    if (mark) CloseHandle(mark);
}

} // namespace
} // namespace kf::scan::testing
