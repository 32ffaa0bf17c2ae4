// The upload class's rules in this process: addresses, folders, URLs, document names, checks; and the
// job's reading of its settings against the real registry (uploads that get that far go to a closed
// port).
#include "agents/PortalUploader/PortalUploaderJob.h"
#include "agents/PortalUploader/SharepointIntegrator.h"
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Launch.h"
#include "shared/ResourceStrings.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>

using namespace kf::agents;
using kf::registry::Key;
namespace fs = std::filesystem;

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// 2026-03-05 07:08:09 UTC; the tests run with TZ=UTC.
constexpr std::int64_t kFixedSeconds = 1772694489;

// Every test gets its object here, with a given system user name and a clock that stands still.
// Time zone and clock are fixed together because names carry local time. An empty windowsUser
// plays a system that knows no user name.
std::unique_ptr<SharepointIntegrator> integrator(std::string windowsUser = "alice")
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    kf::shared::SetResourceModule("PortalUploader");
    // Returns the same second on each call, which is what lets the naming test ask for two names
    // within one second.
    return std::make_unique<SharepointIntegrator>(std::move(windowsUser), [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(kFixedSeconds));
    });
}

TEST(SharepointIntegrator, SplitsTheAddressWithoutEverDowngradingHttps)
{
    struct Case { const char* why; std::string address; bool ok; std::string server; bool https; };
    const Case cases[] = {
        {"a bare server", "portal.example.com", true, "portal.example.com/", false},
        {"http and slashes go", "http://portal.example.com/", true, "portal.example.com/", false},
        {"https in any case is kept as https", "HTTPS://portal:8443/sites/team", true, "portal:8443/sites/team/", true},
        {"extra leading slashes go", "///portal", true, "portal/", false},
        {"empty: error 10", "", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new object for each case, so that no https flag or error is carried over from the one
        // before.
        auto sp = integrator();
        EXPECT_EQ(sp->SplitUrl(c.address), c.ok);
        EXPECT_EQ(sp->ServerAddress(), c.server);
        EXPECT_EQ(sp->UsesHttps(), c.https);
        if (!c.ok) {
            EXPECT_EQ(sp->GetErrorCode(), 10);
            EXPECT_EQ(sp->GetErrorText(), "SharePoint Server URL not specified");
        }
    }
}

// The first segment is the library and the rest is the folder inside it, which gets a closing
// slash unless it is empty. "Shared Documents/Scans/2011" gives "Shared Documents" and
// "Scans/2011/", while "Docs" alone gives an empty host folder.
TEST(SharepointIntegrator, SplitsTheFolderIntoLibraryAndHostFolder)
{
    struct Case { const char* why; std::string folder; bool ok; std::string library, hostFolder; };
    const Case cases[] = {
        {"library and nested folder", "Shared Documents/Scans/2011", true, "Shared Documents", "Scans/2011/"},
        {"leading and trailing slash", "/Shared Documents/", true, "Shared Documents", ""},
        {"library only", "Docs", true, "Docs", ""},
        {"folder already ending with a slash", "Docs/Scans/", true, "Docs", "Scans/"},
        {"empty: error 10", "", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto sp = integrator();
        EXPECT_EQ(sp->SplitFolder(c.folder), c.ok);
        EXPECT_EQ(sp->Library(), c.library);
        EXPECT_EQ(sp->HostFolder(), c.hostFolder);
        if (!c.ok) {
            EXPECT_EQ(sp->GetErrorText(), "Folder name not specified");
        }
    }
}

// The address joins scheme, server, library, folder and name. A slash separates segments in the
// folder, but in a document name it is data: "a/b.pdf" becomes "a%2Fb.pdf" and cannot point into
// another folder. A server that cannot be used yields an empty address.
TEST(SharepointIntegrator, BuildsExactDocumentAddressesWithEachSegmentEncoded)
{
    struct Case { const char* why; bool secure; std::string url, folder, name, expected; };
    const Case cases[] = {
        {"library and folder with blanks", true, "portal.example.com", "Shared Documents/Scans", "Scan, 00041.pdf",
         "https://portal.example.com/Shared%20Documents/Scans/Scan%2C%2000041.pdf"},
        {"site path and port; a slash in the name stays in the name", false, "http://127.0.0.1:8080/sites/team", "Docs", "a/b.pdf",
         "http://127.0.0.1:8080/sites/team/Docs/a%2Fb.pdf"},
        {"the address said https", false, "https://portal", "Docs/x", "n.pdf", "https://portal/Docs/x/n.pdf"},
        {"an account in the address is no server", true, "bob@portal", "Docs", "n.pdf", ""},
        {"a blank in the server", true, "por tal", "Docs", "n.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto sp = integrator();
        sp->SetSecure(c.secure);
        // The return values are not checked here, because an unusable server is expected to show
        // as an empty document address.
        sp->SplitUrl(c.url);
        sp->SplitFolder(c.folder);
        EXPECT_EQ(sp->DocumentUrl(c.name), c.expected);
    }
}

// The scheme number is an index into kNamingSchemes: 0 user and sequence, 1 user and time, 2 time,
// 3 prefix and sequence, 4 the file's own name. These are the numbers that the job reads from
// sp_FType, so the order of the array must not change.
TEST(SharepointIntegrator, NamesDocumentsByEachSchemeAndNeverTwiceInOneJob)
{
    struct Case {
        const char* why;
        int scheme;
        std::string account, prefix, windowsUser;
        // The number for the first file. Schemes with a sequence print it with five digits and go
        // up by one for each name, so 41 gives 00041 and then 00042.
        std::uint64_t sequence;
        std::vector<std::string> files, names;
    };
    const Case cases[] = {
        {"user and sequence; a backslash becomes a hyphen", 0, "DOMAIN\\bob", "", "alice", 41, {"/s/p1.pdf", "/s/p2.pdf"},
         {"DOMAIN-bob, 00041.pdf", "DOMAIN-bob, 00042.pdf"}},
        {"empty account: the user's own name", 0, "", "", "alice", 7, {"/s/p.tif"}, {"alice, 00007.tif"}},
        {"no name at all", 0, "", "", "", 7, {"/s/p.tif"}, {"-no-user-name-, 00007.tif"}},
        {"user and local time without padding", 1, "bob", "", "alice", 0, {"/s/p.pdf"}, {"bob, 2026.3.5 7.8.9.pdf"}},
        {"time only; the same second twice gets a number", 2, "bob", "", "alice", 0, {"/s/p.pdf", "/s/q.pdf"},
         {"2026.3.5 7.8.9.pdf", "2026.3.5 7.8.9 (2).pdf"}},
        {"prefix and sequence", 3, "bob", "Scan", "alice", 41, {"/s/a.pdf", "/s/b.pdf"}, {"Scan, 00041.pdf", "Scan, 00042.pdf"}},
        {"the sequence wraps past 99999", 3, "bob", "Scan", "alice", 99998, {"/s/a.pdf", "/s/b.pdf", "/s/c.pdf"},
         {"Scan, 99998.pdf", "Scan, 99999.pdf", "Scan, 00001.pdf"}},
        {"the file's own name, reserved characters replaced", 4, "bob", "", "alice", 0, {"/scans/a&b.pdf", "/s/x$y;z%.tif"},
         {"a-b.pdf", "x-y-z-.tif"}},
        {"the extension follows the file name's last dot, not a folder's", 3, "bob", "Scan", "alice", 1, {"/s/v1.2/scan"},
         {"Scan, 00001."}},
        {"two files of one name", 4, "bob", "", "alice", 0, {"/a/scan.pdf", "/b/scan.pdf", "/c/scan.pdf"},
         {"scan.pdf", "scan (2).pdf", "scan (3).pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto sp = integrator(c.windowsUser);
        sp->SetFormat(kNamingSchemes[c.scheme]);
        sp->SetAccount(c.account);
        sp->SetPrefix(c.prefix);
        sp->SetSequence(c.sequence);
        std::vector<std::string> names;
        // All names of a case come from one object, in file order, since it carries the sequence
        // and the names already given. Asked three times for scan.pdf, it answers scan.pdf, scan
        // (2).pdf and scan (3).pdf.
        for (const auto& file : c.files) names.push_back(sp->MakeDocumentName(file));
        EXPECT_EQ(names, c.names);
    }
    // A format that is none of the known schemes gives -1, where the known ones give their kind.
    EXPECT_EQ(SharepointIntegrator::FormatKind("Use custom file naming"), -1);
    // The sequence runs from 1 to 99999, so five digits always suffice and the number after the
    // last is 1, not 0.
    EXPECT_EQ(SharepointIntegrator::NextSequence(99999), 1u);
}

// Each case starts from a complete set of parameters and spoils or replaces one of them. The
// letters in the descriptions name the individual checks.
TEST(SharepointIntegrator, ValidateRefusesEachMissingParameterInItsOrder)
{
    struct Case { const char* why; std::function<void(SharepointIntegrator&)> change; bool valid; };
    const Case cases[] = {
        {"complete", [](SharepointIntegrator&) {}, true},
        {"a: no server", [](SharepointIntegrator& s) { s.SplitUrl("http:///"); }, false},
        {"an invalid server", [](SharepointIntegrator& s) { s.SplitUrl("bob:pw@portal"); }, false},
        {"b: no library", [](SharepointIntegrator& s) { s.SplitFolder("/"); }, false},
        {"c: no scheme", [](SharepointIntegrator& s) { s.SetFormat(""); }, false},
        {"e: an unknown scheme", [](SharepointIntegrator& s) { s.SetFormat("{seq}"); }, false},
        {"f: prefix scheme without a prefix", [](SharepointIntegrator& s) { s.SetPrefix(""); }, false},
        {"g: a user scheme with only the system's user name", [](SharepointIntegrator& s) {
             // With the account empty, the name for this scheme falls back on the system user,
             // here "alice", so there is somebody to name and the check passes. Integrated
             // authentication is switched on along with it.
             s.SetFormat(kNamingSchemes[0]);
             s.SetAccount("");
             s.SetUseWia(true);
         }, true},
        {"h: no password without integrated authentication", [](SharepointIntegrator& s) { s.SetPassword(""); }, false},
        {"h: integrated authentication needs no password", [](SharepointIntegrator& s) {
             s.SetPassword("");
             s.SetUseWia(true);
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto sp = integrator();
        sp->SplitUrl("portal");
        sp->SplitFolder("Docs");
        sp->SetFormat(kNamingSchemes[3]);
        sp->SetPrefix("Scan");
        sp->SetAccount("bob");
        sp->SetPassword("pw");
        sp->AddFile("/s/a.pdf");
        // Applied last, so that it overrides the complete setup above. Placed earlier, its change
        // would be overwritten by the setters.
        c.change(*sp);
        EXPECT_EQ(sp->Validate(), c.valid);
    }
    // d and g with nobody to name: no files; no account and no user name of the system.
    auto empty = integrator();
    empty->SplitUrl("portal");
    empty->SplitFolder("Docs");
    empty->SetFormat(kNamingSchemes[3]);
    empty->SetPrefix("Scan");
    empty->SetAccount("bob");
    empty->SetPassword("pw");
    // Built separately because the setup in the loop has already added a file, which a change
    // could not take back.
    EXPECT_FALSE(empty->Validate()) << "d: no files";
    auto nobody = integrator("");
    nobody->SplitUrl("portal");
    nobody->SplitFolder("Docs");
    nobody->SetFormat(kNamingSchemes[1]);
    // With integrated authentication no password is needed, so the refusal can only come from the
    // missing user name.
    nobody->SetUseWia(true);
    nobody->AddFile("/s/a.pdf");
    EXPECT_FALSE(nobody->Validate()) << "g: a user scheme with no user";
}

// The job in this process: settings rows against the real registry.
struct Settings {
    std::optional<std::string> url = "http://127.0.0.1:1", user = "bob", folder = "Docs", password = "Reed-Lamp-9021", prefix = "Scan",
                               count = "41";
    std::optional<DWORD> type = 3, secure = 0, useWia = 0;
};

// Runs PortalUploaderJob inside the test process, with settings read from the real registry. No
// job here can succeed, so run() checks for every one of them that the files and the job file are
// kept, and the tests look only at status, log and counter.
class PortalJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records the command lines the job wants to start, so that a test can check for the log
        // viewer. The recorder holds a pointer to this fixture and must be removed in TearDown,
        // before the fixture is destroyed.
        kf::shell::setLaunchRecorder([this](const std::vector<std::string>& argv) { launches.push_back(argv); });
    }
    void TearDown() override { kf::shell::setLaunchRecorder(nullptr); }

    std::string profile(const Settings& s)
    {
        // The number grows with every call, so each profile has its own key and its own counter
        // within a test.
        const std::string key = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*" + std::to_string(++m_profiles) + "*";
        Key k = Key::create(HKEY_CURRENT_USER, key);
        if (s.url) k.writeString("sp_URL", *s.url);
        if (s.user) k.writeString("sp_User", *s.user);
        if (s.folder) k.writeString("sp_Folder", *s.folder);
        if (s.password) k.writeString("sp_Password", EncipherPassword(*s.password));
        if (s.prefix) k.writeString("sp_FPrefix", *s.prefix);
        if (s.count) k.writeString("sp_FCount", *s.count);
        if (s.type) k.writeDword("sp_FType", *s.type);
        if (s.secure) k.writeDword("sp_Secure", *s.secure);
        if (s.useWia) k.writeDword("sp_UseWia", *s.useWia);
        return key;
    }

    struct Run {
        int status = -1;
        std::string log;
    };
    // Writes the given number of small files and a job file, runs the job, and returns its status
    // with the text of its log. The job gets the integrator with the fixed clock and the user
    // "alice", so the account of this computer plays no part.
    Run run(const std::string& key, int files = 2)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < files; ++i) {
            const fs::path file = root.path() / "scans" / ("page " + std::to_string(i) + ".pdf");
            kf::testing::writeTestFile(file, "%PDF-1.4 " + std::to_string(i));
            paths.push_back(file.string());
        }
        const fs::path jobFile = kf::links::JobFile::write("kfSP_", kf::links::JobFileLayout::Upload, {.key = key, .files = paths, .declaredCount = 0});
        LinkLog log;
        PortalUploaderJob job(log, integrator());
        Run result;
        result.status = job.run(jobFile.string());
        // The log's path is put together from the log folder and the job's own log name, so no
        // search for new files is needed as with the separate program.
        result.log = kf::core::decodeTextFile(kf::core::readFile(log.logFolder() / (job.JobLogName() + ".log")));
        EXPECT_TRUE(fs::exists(jobFile)) << "a failed job keeps its job file";
        for (const auto& path : paths) EXPECT_TRUE(fs::exists(path)) << "a failed job keeps its files";
        return result;
    }

    // The last line starting with True or False is the outcome; an empty result makes the checks
    // of the callers fail.
    static std::string resultLine(const std::string& log)
    {
        const auto lines = kf::core::split(log, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("True,") || it->starts_with("False,")) return *it;
        return {};
    }

    kf::testing::TempRoot root;
    std::vector<std::vector<std::string>> launches;
    int m_profiles = 0;
};

// Missing or unreadable settings give status 2 and an unknown scheme gives 3. Both are below the
// transfer codes above 10000, which shows that the job ended before any upload.
TEST_F(PortalJobTest, EachMissingOrUnusableSettingEndsTheJobWithItsStatus)
{
    // 4,096 characters are already too many for a setting, and the job reports such a value as
    // missing instead of cutting it short.
    const std::string tooLong(4096, 'p');
    // An empty line means that only the status is checked, as for scheme 5.
    struct Case { const char* why; std::function<void(Settings&)> change; std::string line; int status; };
    const Case cases[] = {
        {"no URL", [](Settings& s) { s.url.reset(); }, "==>Link URL is missing", 2},
        {"no user", [](Settings& s) { s.user.reset(); }, "==>Link User Account is missing", 2},
        {"no folder", [](Settings& s) { s.folder.reset(); }, "==>Link Folder is missing", 2},
        {"no password", [](Settings& s) { s.password.reset(); }, "==>Link Password is missing", 2},
        {"no prefix", [](Settings& s) { s.prefix.reset(); }, "==>Link FPrefix is missing", 2},
        {"no count", [](Settings& s) { s.count.reset(); }, "==>Link FCount is missing", 2},
        {"a count beyond 32 bits", [](Settings& s) { s.count = "12345678901"; }, "==>Link FCount is missing", 2},
        {"no scheme", [](Settings& s) { s.type.reset(); }, "==>Link FType is missing", 2},
        {"no secure flag", [](Settings& s) { s.secure.reset(); }, "==>Link spSecure is missing", 2},
        {"no integrated flag", [](Settings& s) { s.useWia.reset(); }, "==>Link spUseWia is missing", 2},
        {"a URL of 4,096 characters", [&](Settings& s) { s.url = tooLong; }, "==>Link URL is missing", 2},
        {"scheme 5", [](Settings& s) { s.type = 5; }, "", 3},
        {"an account in the address", [](Settings& s) { s.url = "http://bob@127.0.0.1:1"; }, "Invalid URL", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Settings s;
        c.change(s);
        // The recorder adds to one list for the whole test. Without clearing it, the check for
        // exactly one launch would fail from the second case on.
        launches.clear();
        const Run r = run(profile(s));
        EXPECT_EQ(r.status, c.status);
        if (!c.line.empty()) {
            // The colon before the text and the line break after it tie the match to the end of a
            // log line, so a longer message that merely contains the text does not pass.
            EXPECT_NE(r.log.find(":" + c.line + "\n"), std::string::npos) << r.log;
        }
        EXPECT_TRUE(resultLine(r.log).starts_with("False,2,")) << r.log;
        EXPECT_TRUE(resultLine(r.log).ends_with("Status=" + std::to_string(c.status))) << r.log;
        ASSERT_EQ(launches.size(), 1u) << "a job that failed ends with the log viewer";
        EXPECT_TRUE(launches[0][0].ends_with("/LogBrowser"));
    }

    // A value of another type counts as missing.
    Settings s;
    const std::string key = profile(s);
    // Turns the string into a number in an otherwise complete profile, so the wrong type is the
    // only possible reason for status 2.
    Key::open(HKEY_CURRENT_USER, key, KEY_WRITE).writeDword("sp_User", 7);
    EXPECT_EQ(run(key).status, 2);
    // A stored password that does not decipher counts as missing, and is named, never shown.
    Key::open(HKEY_CURRENT_USER, key, KEY_WRITE).writeString("sp_User", "bob");
    // The user was made a string again just before this, so that the password is now the only
    // setting the job cannot use.
    Key::open(HKEY_CURRENT_USER, key, KEY_WRITE).writeString("sp_Password", "v2:bm90IG9uZSBvZiBvdXJz");
    const Run r = run(key);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.log.find("sp_Password cannot be deciphered"), std::string::npos) << r.log;
}

// The job stores start plus file count before it uploads, and wraps a sum above 99999 by taking
// 99999 off: 99998 + 3 = 100001 is stored as 2. This fits the names, which run 99998, 99999,
// 00001, so that 2 is the next free number. 99990 + 9 = 99999 stays as it is.
TEST_F(PortalJobTest, AdvancesTheCounterByTheJobsFilesBeforeTheUpload)
{
    // The stored field is the counter after the job, and first is the number the job itself began
    // with. For "abc" they are 2 and 0, as text without leading digits counts as 0.
    struct Case { const char* why; std::string count; int files; std::string stored; int first; };
    const Case cases[] = {
        {"two files from 41", "41", 2, "43", 41},
        {"leading digits count", "41abc", 2, "43", 41},
        {"no digits: 0", "abc", 2, "2", 0},
        {"past 99999 the count wraps into 1 to 99999", "99998", 3, "2", 99998},
        {"a sum of exactly 99999 is stored as such, never 0", "99990", 9, "99999", 99990},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Settings s;
        s.count = c.count;
        const std::string key = profile(s);
        const Run r = run(key, c.files);
        // A code above 10000 shows that all settings were accepted and the job failed only at the
        // connection.
        EXPECT_GT(r.status, 10000) << "the closed port fails the upload: " << r.log;
        // The counter has moved on although the upload failed, so the numbers of a failed job are
        // not given out again.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, key).readValue("sp_FCount")->text(), c.stored);
        // The semicolon closes the number in the search text, so that 41 does not also match 410.
        EXPECT_NE(resultLine(r.log).find("Starting file number: " + std::to_string(c.first) + ";"), std::string::npos) << r.log;
    }
}

} // namespace
