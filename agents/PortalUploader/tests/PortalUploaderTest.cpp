// The real PortalUploader program against the document library test server on 127.0.0.1 (plain and
// TLS, and misbehaving in one way per mode), with settings in the real registry and job files as the
// link writes them.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Base64.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

using kf::net::testing::PutServer;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// The server demands this account and profile() stores it. It also shows up as User=scanner in the
// result line, so the expected texts below depend on it.
constexpr const char* kUser = "scanner";
// TearDown searches all written output for exactly this text, so it has to stay distinctive. A
// common word could turn up by chance and fail a test that leaked nothing.
constexpr const char* kPassword = "Copper-Finch-7306";

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The defaults describe a profile whose upload succeeds once url points at a running server. Each
// test then changes only the field it is about, so a failure can be put down to that one change.
struct Settings {
    std::string url;
    std::string folder = "Shared Documents/Scans";
    std::string password = kPassword;
    // A string, because profile() writes sp_FCount as text. With 41 the first document is named
    // "Scan, 00041.pdf" and the second "Scan, 00042.pdf".
    std::string count = "41";
    // Selects prefix and sequence naming, which is where the "Scan, " and the five digits of the
    // expected names come from. A test that sets 4 gets the scan's own name instead.
    DWORD type = 3;
    DWORD secure = 1;
    std::string caFile = (PutServer::certificates() / "ca.pem").string();
    // Empty here and in caFile means that profile() leaves the registry value out altogether,
    // which is not the same as writing an empty value.
    std::string pin;
};

// Status stays -1 until a program has run. The log holds the decoded job log which that run added,
// and is empty if the run added none.
struct AgentRun {
    int status = -1;
    std::string err;
    std::string log;
};

// A test starts a PutServer on the served folder, writes a profile and a job file, and passes the
// job file to runAgent(). It then compares the exit code, the job log, the registry counter and
// the served folder. Every run adds its error output to errors, and TearDown searches that
// together with the files on disk, so each test also checks for leaked credentials.
class PortalUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The debug trail is written too: it must not hold a secret either.
        ::setenv("KEYFOLD_DEBUG", "1", 1);
        // The library and its folder must exist before an upload, because the server does not
        // create them: the failure table expects 404 for a missing library and 409 for a missing
        // folder.
        fs::create_directories(served / "Shared Documents" / "Scans");
        fs::create_directories(scans);
    }
    void TearDown() override
    {
        ::unsetenv("KEYFOLD_DEBUG");
        // Nothing below the test root, the registry's export included, holds the password or the Basic
        // credentials made of it.
        const fs::path exported = root.path() / "user.reg";
        // A test that wrote nothing to the registry may have no Software key, and there would be
        // nothing to export. The export is a file below the root, so the loop further down picks
        // it up with the others.
        if (Key::tryOpen(HKEY_CURRENT_USER, "Software")) {
            ASSERT_EQ(kf::testing::runProgram({KF_REG, "export", "HKCU\\Software", exported.string()}), 0);
        }
        // Basic authentication sends user and password joined by a colon in Base64. That form has
        // to be searched for separately, since the plain password does not appear in it.
        const std::string basic = kf::crypto::base64Encode(std::string(kUser) + ":" + kPassword);
        std::string everything = errors;
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            // Skips only files lying directly in the target folder, which are the uploaded
            // documents. Scans and job files that a failed job kept are still searched.
            if (!entry.is_regular_file() || entry.path().parent_path() == served / "Shared Documents" / "Scans") continue;
            if (entry.path().filename() == "requests.log") continue;
            const std::string bytes = kf::core::readFile(entry.path());
            // Each file is searched twice, as raw bytes and as decoded text. In a file with a
            // two-byte encoding the password would not be found as a plain run of bytes.
            everything += bytes + kf::core::decodeTextFile(bytes);
        }
        EXPECT_EQ(everything.find(kPassword), std::string::npos) << "the password was written somewhere";
        EXPECT_EQ(everything.find(basic), std::string::npos) << "the Basic credentials were written somewhere";
    }

    // Every call creates a new numbered key, *1*, then *2* and so on, so a case starts with its
    // own counter and not the one an earlier case moved on. The returned path goes into the job
    // file and serves to read the counter back later.
    std::string profile(const Settings& s)
    {
        const std::string key = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*" + std::to_string(++m_profiles) + "*";
        Key k = Key::create(HKEY_CURRENT_USER, key);
        k.writeString("sp_URL", s.url);
        k.writeString("sp_User", kUser);
        k.writeString("sp_Folder", s.folder);
        // Stored enciphered, as the agent expects to read it. Plain text here would also make the
        // registry export fail the search in TearDown.
        k.writeString("sp_Password", kf::agents::EncipherPassword(s.password));
        k.writeString("sp_FPrefix", "Scan");
        k.writeString("sp_FCount", s.count);
        k.writeDword("sp_FType", s.type);
        k.writeDword("sp_Secure", s.secure);
        k.writeDword("sp_UseWia", 0);
        if (!s.caFile.empty()) k.writeString("sp_CAFile", s.caFile);
        if (!s.pin.empty()) k.writeString("sp_PinnedKey", s.pin);
        return key;
    }

    // The content follows from position, name length and first letter, so it is the same on every
    // run. For "page 1.pdf" the first byte is 0 + 70 + 112 = 182 and the second is 313 & 0xFF =
    // 57. Names of equal length and first letter get the same pattern, so such files must differ
    // in size to be told apart.
    std::string scan(const std::string& name, std::size_t size = 3000)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size() * 7 + name[0]) & 0xFF);
        kf::testing::writeTestFile(scans / name, bytes);
        return (scans / name).string();
    }

    static fs::path jobFile(const std::string& key, const std::vector<std::string>& files)
    {
        return kf::links::JobFile::write("kfSP_", kf::links::JobFileLayout::Upload, {.key = key, .files = files, .declaredCount = 0});
    }

    // Finds the run's log by comparing the log folder before and after, as the agent does not
    // report the name. This holds only while one agent runs at a time; if several logs were added,
    // the last in path order would be returned.
    AgentRun runAgent(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{KF_PORTAL_UPLOADER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto before = jobLogs();
        const auto run = kf::testing::runProgramCapturing(command);
        // Collected over all runs of the test, so that TearDown can search the error output of
        // each of them and not just the last.
        errors += run.err;
        AgentRun result{.status = run.status, .err = run.err, .log = {}};
        for (const auto& log : jobLogs())
            if (!before.contains(log)) result.log = kf::core::decodeTextFile(kf::core::readFile(log));
        return result;
    }

    // The folder may not exist before the first run. The error code version of the iterator then
    // yields an empty set instead of throwing, and runAgent() treats every log found afterwards as
    // new.
    static std::set<fs::path> jobLogs()
    {
        std::set<fs::path> logs;
        const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "Sharepoint Link";
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") logs.insert(it->path());
        return logs;
    }

    // Searches from the end, because the result is the last line that starts with True or False.
    // Without such a line the result is empty, and the starts_with checks of the callers fail.
    static std::string resultLine(const std::string& log)
    {
        const auto lines = kf::core::split(log, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("True,") || it->starts_with("False,")) return *it;
        return {};
    }

    // The registry value has the opposite sense of the parameter: checkUniqueNames(true) writes 0,
    // and false writes 1 to turn the check off.
    static void checkUniqueNames(bool checks)
    {
        Key::create(HKEY_CURRENT_USER, std::string(kf::settings::kProductKey)).writeDword("NoCheckForUniqueFileName", checks ? 0 : 1);
    }

    static std::string url(const PutServer& server, bool secure = true)
    {
        return std::string(secure ? "https://" : "http://") + "127.0.0.1:" + std::to_string(server.port());
    }

    // Must stay the first member: served and scans are initialized from root, and stored from
    // served, in the order of declaration.
    kf::testing::TempRoot root;
    fs::path served = root.path() / "served";
    fs::path scans = root.path() / "scans";
    fs::path stored = served / "Shared Documents" / "Scans";
    std::string errors;
    int m_profiles = 0;
};

TEST_F(PortalUploaderTest, UploadsTheJobUnderItsNamesThenDeletesTheFilesAndTheJobFile)
{
    // An empty certificate makes the server speak plain HTTP. The test derives both the scheme of
    // the address and the secure setting from it, so they always agree.
    struct Case { const char* why; std::string certificate; std::string pin; bool warnsOfHttp; };
    const Case cases[] = {
        {"HTTPS with the test CA added to the system store", "server", "", false},
        {"HTTPS with the right pin on top", "server", PutServer::pin("server"), false},
        {"HTTP with Basic, the user's choice, with a warning", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts again at number 41. Documents left from the case before would already
        // hold the names that this one expects to get.
        fs::remove_all(stored);
        fs::create_directories(stored);
        PutServer server({.root = served, .user = kUser, .password = kPassword, .certificate = c.certificate});
        Settings s{.url = url(server, !c.certificate.empty())};
        s.secure = c.certificate.empty() ? 0 : 1;
        s.pin = c.pin;
        const std::string key = profile(s);
        const std::string first = scan("page 1.pdf", 200000), second = scan("page 2.pdf", 5000);
        // Read before the run, because a successful job deletes its files and there would be
        // nothing left to compare with.
        const std::string firstBytes = kf::core::readFile(first), secondBytes = kf::core::readFile(second);
        const fs::path job = jobFile(key, {first, second});

        const AgentRun run = runAgent({job.string()});
        EXPECT_EQ(run.status, 0) << run.log << run.err;
        EXPECT_TRUE(resultLine(run.log).starts_with("True,2,")) << run.log;
        EXPECT_TRUE(resultLine(run.log).ends_with(",User=scanner; Starting file number: 41; Files in job: 2; File Extension=pdf; Status=0"))
            << run.log;
        EXPECT_EQ(kf::core::readFile(stored / "Scan, 00041.pdf"), firstBytes);
        EXPECT_EQ(kf::core::readFile(stored / "Scan, 00042.pdf"), secondBytes);
        // 41 plus the two files of the job gives 43, the number with which the next job will
        // start.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, key).readValue("sp_FCount")->text(), "43");
        EXPECT_FALSE(fs::exists(first));
        EXPECT_FALSE(fs::exists(second));
        EXPECT_FALSE(fs::exists(job));
        // Each segment is encoded on its own: a blank becomes %20 and the comma %2C, while the
        // slashes between segments stay. The exact text also proves that there was one request per
        // file, in job order, with the account accepted.
        EXPECT_EQ(server.requests(), "PUT /Shared%20Documents/Scans/Scan%2C%2000041.pdf account=ok\n"
                                     "PUT /Shared%20Documents/Scans/Scan%2C%2000042.pdf account=ok\n");
        EXPECT_NE(run.log.find("==>Password: <set>"), std::string::npos) << "verbose without sp_Verbose";
        // Compares presence with expectation in both directions, so a warning on an HTTPS upload
        // fails as surely as a missing one on HTTP.
        EXPECT_EQ(run.log.find("unencrypted") != std::string::npos, c.warnsOfHttp) << run.log;
        if (!c.certificate.empty()) {
            EXPECT_NE(run.log.find(":SSL Status: "), std::string::npos) << run.log;
            EXPECT_NE(run.log.find("e->lenCertEncoded: <"), std::string::npos) << run.log;
        }
    }
}

TEST_F(PortalUploaderTest, EveryFailureKeepsTheFilesAndReportsItsStatus)
{
    // The pin of a certificate the server does not present. With a trusted certificate and this
    // pin, the pin alone can be the reason for the refusal.
    const std::string other = PutServer::pin("other");
    struct Case {
        const char* why;
        std::string certificate, mode;
        std::function<void(Settings&)> change;
        int status;        // exact, or -1 for any code of the transfer library (above 10000)
        // False for the TLS cases: the handshake or the pin check fails before any HTTP request,
        // so neither the credentials nor the document leave the agent.
        bool reachesServer; // a request is logged
        std::size_t size = 3000;
    };
    // Statuses below 1000 are the server's HTTP answers, those above 10000 come from the transfer
    // library. The cases without a certificate switch secure off, because their server speaks
    // plain HTTP and must be reached for its misbehaviour to count.
    const Case cases[] = {
        {"wrong password", "server", "normal", [](Settings& s) { s.password = "Copper-Finch-0000"; }, 401, true},
        {"a CA the system does not know", "server", "normal", [](Settings& s) { s.caFile.clear(); }, 10060, false},
        {"a certificate of a rogue CA", "rogue", "normal", [](Settings&) {}, 10060, false},
        {"a self-signed certificate", "self", "normal", [](Settings&) {}, 10060, false},
        {"a certificate of another name", "misnamed", "normal", [](Settings&) {}, 10060, false},
        {"a wrong pin", "server", "normal", [&](Settings& s) { s.pin = other; }, 10090, false},
        {"no such library", "server", "normal", [](Settings& s) { s.folder = "Nowhere/Scans"; }, 404, true},
        {"no such folder", "server", "normal", [](Settings& s) { s.folder = "Shared Documents/Nowhere"; }, 409, true},
        {"dropped after the 100 reply", "", "drop-after-continue", [](Settings& s) { s.secure = 0; }, -1, true},
        {"a bad status line", "", "bad-status-line", [](Settings& s) { s.secure = 0; }, -1, true},
        {"a 1 MiB header", "", "huge-header", [](Settings& s) { s.secure = 0; }, -1, true},
        {"CR, LF and bad UTF-8 in the reason", "", "hostile-reason", [](Settings& s) { s.secure = 0; }, 500, true},
        {"an endless body", "", "endless-body", [](Settings& s) { s.secure = 0; }, 10023, true},
        {"a redirect elsewhere", "", "redirect", [](Settings& s) { s.secure = 0; }, 302, true},
        {"a challenge for NTLM only", "", "ntlm-only", [](Settings& s) { s.secure = 0; }, 401, true},
        {"201 before the body", "", "early-201", [](Settings& s) { s.secure = 0; }, 10018, true},
        {"killed mid-way through 64 MiB", "", "die-midway", [](Settings& s) { s.secure = 0; }, -1, true, 64u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PutServer server({.root = served, .user = kUser, .password = kPassword, .certificate = c.certificate, .mode = c.mode});
        Settings s{.url = url(server, !c.certificate.empty())};
        c.change(s);
        const std::string key = profile(s);
        // Only the first file takes the size of the case. The second is there to show that the job
        // stops: it must never be requested.
        const std::vector<std::string> files = {scan("a.pdf", c.size), scan("b.pdf")};
        const fs::path job = jobFile(key, files);

        const AgentRun run = runAgent({job.string()});
        EXPECT_EQ(run.status, 1) << run.log;
        const std::string result = resultLine(run.log);
        EXPECT_TRUE(result.starts_with("False,2,")) << run.log;
        // The 7 is the length of "Status=". A line ending in "Status=401" leaves "401", which is
        // compared as text or, for the open cases, as a number.
        const auto status = result.substr(result.rfind("Status=") + 7);
        if (c.status > 0) {
            EXPECT_EQ(status, std::to_string(c.status)) << run.log;
        } else {
            EXPECT_GT(std::stoi(status), 10000) << run.log;
        }
        for (const auto& file : files) EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(job));
        EXPECT_FALSE(fs::exists(stored / "Scan, 00041.pdf"));
        // Both numbers are used up although nothing was stored: 41 + 2 = 43. The next job
        // therefore leaves a gap instead of reusing a number.
        EXPECT_EQ(Key::open(HKEY_CURRENT_USER, key).readValue("sp_FCount")->text(), "43") << "the counter moves before the upload";
        const std::string requests = server.requests();
        EXPECT_EQ(!requests.empty(), c.reachesServer) << requests;
        EXPECT_EQ(requests.find("SECOND"), std::string::npos) << "nothing follows a redirect";
        EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), c.reachesServer ? 1 : 0) << "the first failure stops the job";
        for (const auto& line : kf::core::split(run.log, '\n'))
            EXPECT_FALSE(line.starts_with("2026_01_01")) << "a server text forged a log line";
        for (const auto& file : files) fs::remove(file);
    }

    // A server that is not there.
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose a free port. The socket is bound but
    // never listens, so connections are refused, and holding it open until the agent has finished
    // keeps other programs from taking the port.
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    Settings s{.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
    s.secure = 0;
    const std::vector<std::string> files = {scan("down.pdf")};
    const AgentRun run = runAgent({jobFile(profile(s), files).string()});
    ::close(closed);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(resultLine(run.log).ends_with("Status=10007")) << run.log;
    EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(PortalUploaderTest, NoJobFileOrARefusedOneEndsWithStatusOne)
{
    const AgentRun none = runAgent({});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(resultLine(none.log).starts_with("False,0,")) << none.log;
    EXPECT_TRUE(resultLine(none.log).ends_with("Status=1")) << none.log;

    // The file has the usual prefix, folder and owner-only permissions, so that the refusal comes
    // from its first line, a key outside the link profiles.
    const fs::path refused = kf::core::folderPath(kf::core::Folder::Temp) / "kfSP_refused.tmp";
    kf::testing::writeTestFile(refused, "HKEY_CURRENT_USER\\Software\\Elsewhere\n/etc/passwd\n");
    fs::permissions(refused, fs::perms::owner_read | fs::perms::owner_write);
    const AgentRun bad = runAgent({refused.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.log.find("line 1 is not a link profile key"), std::string::npos) << bad.log;
    EXPECT_TRUE(resultLine(bad.log).ends_with("Status=1")) << bad.log;
    // A refused job file is left in place, just as the job file of a failed upload is.
    EXPECT_TRUE(fs::exists(refused));
}

// Each agent takes its whole block of numbers before it uploads. From 41, one gets 41 to 43 and
// the other 44 to 46, whichever comes first, and the counter ends at 47. If both read the same
// start, names would collide and the set would be short.
TEST_F(PortalUploaderTest, TwoAgentsOfOneConfigurationTakeDifferentNumbers)
{
    PutServer server({.root = served, .user = kUser, .password = kPassword, .certificate = "server"});
    const std::string key = profile(Settings{.url = url(server)});
    const fs::path one = jobFile(key, {scan("a1.pdf"), scan("a2.pdf"), scan("a3.pdf")});
    const fs::path two = jobFile(key, {scan("b1.pdf"), scan("b2.pdf"), scan("b3.pdf")});
    // Both programs are started before either is waited for, so that they really compete for the
    // counter.
    const int first = kf::testing::startProgram({KF_PORTAL_UPLOADER, one.string()});
    const int second = kf::testing::startProgram({KF_PORTAL_UPLOADER, two.string()});
    EXPECT_EQ(kf::testing::waitProgram(first), 0);
    EXPECT_EQ(kf::testing::waitProgram(second), 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(stored)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Scan, 00041.pdf", "Scan, 00042.pdf", "Scan, 00043.pdf", "Scan, 00044.pdf",
                                            "Scan, 00045.pdf", "Scan, 00046.pdf"}));
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, key).readValue("sp_FCount")->text(), "47");
}

TEST_F(PortalUploaderTest, ANameTakenAtTheServerGivesWayToTheNextFreeNameUnlessUniqueNamesAreUnchecked)
{
    PutServer server({.root = served, .user = kUser, .password = kPassword, .certificate = "server"});
    Settings s{.url = url(server)};
    s.type = 4; // the scan's own file name
    const std::string key = profile(s);
    struct Row {
        const char* why;
        std::size_t size;
    };
    const Row rows[] = {
        {"a small document, refused after its body", 4000},
        {"a large document, refused before its body", 2 << 20},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        checkUniqueNames(true);
        // A tag of its own for each row keeps the documents stored by the first row from taking
        // names in the second.
        const std::string tag = "taken" + std::to_string(++n);
        const std::string name = tag + " Fixed.jpg", stem = tag + " Fixed";
        // A file and a folder hold the first two names; the document of each press must land beside them.
        kf::testing::writeTestFile(stored / name, "the document already at the server");
        fs::create_directory(stored / (stem + "_2.jpg"));
        std::vector<std::string> pressed;
        for (int press = 1; press <= 2; ++press) {
            // The name, and with it the byte pattern, is the same for every press. Only the added
            // size tells the documents apart when the stored copies are compared.
            const std::string file = scan(name, row.size + press);
            pressed.push_back(kf::core::readFile(file));
            const AgentRun run = runAgent({jobFile(key, {file}).string()});
            // The file holds the plain name and the folder holds _2, so press 1 lands on _3 and
            // press 2 on _4.
            const std::string storedName = stem + "_" + std::to_string(press + 2) + ".jpg";
            EXPECT_EQ(run.status, 0) << run.log << run.err;
            EXPECT_NE(run.log.find("The name \"" + name + "\" is taken at the server: file 1 was stored as \"" + storedName + "\"."),
                      std::string::npos) << run.log;
            EXPECT_FALSE(fs::exists(file));
        }
        // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both contents on a
        // mismatch, and these can be 2 MiB of binary data.
        EXPECT_TRUE(kf::core::readFile(stored / name) == "the document already at the server") << "older document replaced";
        EXPECT_TRUE(kf::core::readFile(stored / (stem + "_3.jpg")) == pressed[0]) << "first press";
        EXPECT_TRUE(kf::core::readFile(stored / (stem + "_4.jpg")) == pressed[1]) << "second press";

        // Unchecked, the name is replaced.
        checkUniqueNames(false);
        const std::string file = scan(name, row.size + 100);
        const std::string bytes = kf::core::readFile(file);
        const AgentRun run = runAgent({jobFile(key, {file}).string()});
        EXPECT_EQ(run.status, 0) << run.log << run.err;
        EXPECT_TRUE(kf::core::readFile(stored / name) == bytes) << "replaced";
        // The next free name would have been _5. Its absence shows that the upload went straight
        // to the plain name.
        EXPECT_FALSE(fs::exists(stored / (stem + "_5.jpg")));
        for (const auto& entry : fs::directory_iterator(stored))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "left: " << entry.path();
    }
}

} // namespace
