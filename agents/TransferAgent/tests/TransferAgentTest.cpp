// The real TransferAgent program against the real servers of the transfer_servers fixture (vsftpd, sshd,
// and the password-login FTP/FTPS and SFTP servers), with settings in the real registry and job files as
// the link writes them.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "shared/JobFolder.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// Relative to HKEY_CURRENT_USER. The same text goes into the job file as the settings key, where
// the agent opens it below that root.
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";

// Rows of settings name only the values they set; every other value stays absent from the registry.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Settings {
    // An unset optional leaves the value out of the registry, while a set but empty one writes an
    // empty value. The agent tells the two apart: a missing port logs an error and then the
    // default, an empty port logs the default only.
    std::optional<DWORD> protocol;
    std::optional<std::string> host, user, folder, port, password;
    std::optional<DWORD> passive;
    std::string caFile, pinnedKey, hostKey;
    std::optional<DWORD> allowClearData;
};

// What one finished agent process left behind. The log stays empty when the run added no job log,
// so searches for expected lines then fail.
struct AgentRun {
    int status = -1;
    std::string err;
    std::string log; // the job log, UTF-8
};

// Gives each test a temporary root with a scans folder and the helpers for one agent run. The
// usual path is scan() for the files, profile() for the settings key, jobFile() to name both, then
// runAgent(), which starts the real program and picks up its new log. Passwords given to profile()
// are collected on the way, and TearDown searches the root for them.
class TransferAgentTest : public ::testing::Test {
protected:
    // With both display variables cleared, the text of the agent's message box is expected on
    // standard error, where a test can read it.
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        fs::create_directories(scans);
        // knowHost() writes known_hosts into this folder, and one refusal test copies a private
        // key there.
        fs::create_directories(home() / ".ssh");
    }
    void TearDown() override
    {
        // Nothing below the test root, the registry's export included, holds a password in the clear.
        const fs::path exported = root.path() / "user.reg";
        // A test that wrote no settings may have no Software key, and then there is nothing to
        // export. The export must come before the scan below, which covers it as one more file
        // under the root.
        if (Key::tryOpen(HKEY_CURRENT_USER, "Software")) {
            ASSERT_EQ(kf::testing::runProgram({KF_REG, "export", "HKCU\\Software", exported.string()}), 0);
        }
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            // Files above 1 MiB are passed over, which leaves out the 64 MiB upload of the
            // interruption test.
            if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
            const std::string bytes = kf::core::readFile(entry.path());
            for (const std::string& secret : secrets) {
                EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a password";
                // In a text of two-byte characters the password's bytes do not stand side by side
                // and the raw search would miss them, so the decoded text is searched as well.
                EXPECT_EQ(kf::core::decodeTextFile(bytes).find(secret), std::string::npos) << entry.path() << " holds a password";
            }
        }
    }

    // HOME must be set, because a path cannot be built from a null pointer.
    static fs::path home() { return std::getenv("HOME"); }

    // Writes the settings into a new link profile key and answers the key.
    std::string profile(const Settings& s)
    {
        // The counter makes a fresh key for each call within a test, "*1*" and then "*2*", so
        // values of one row cannot leak into the next.
        const std::string key = std::string(kProfiles) + "\\*" + std::to_string(++m_profiles) + "*";
        Key k = Key::create(HKEY_CURRENT_USER, key);
        if (s.protocol) k.writeDword("ftpProtocol", *s.protocol);
        if (s.host) k.writeString("ftpHost", *s.host);
        if (s.user) k.writeString("ftpUser", *s.user);
        if (s.folder) k.writeString("ftpFolder", *s.folder);
        if (s.port) k.writeString("ftpPort", *s.port);
        if (s.password) {
            // The registry receives only the enciphered form; the clear text is remembered for
            // TearDown.
            k.writeString("ftpPassword", kf::agents::EncipherPassword(*s.password));
            // An empty password is not remembered, since a search for empty text succeeds at
            // position 0 of every file.
            if (!s.password->empty()) secrets.push_back(*s.password);
        }
        if (s.passive) k.writeDword("ftpPassive", *s.passive);
        // Unlike the optionals above, these three cannot be written as empty values: empty means
        // the value is left out.
        if (!s.caFile.empty()) k.writeString("ftpCAFile", s.caFile);
        if (!s.pinnedKey.empty()) k.writeString("ftpPinnedKey", s.pinnedKey);
        if (!s.hostKey.empty()) k.writeString("ftpHostKey", s.hostKey);
        if (s.allowClearData) k.writeDword("ftpAllowClearData", *s.allowClearData);
        return key;
    }

    // A scanned file of the given size with bytes that tell files apart.
    std::string scan(const std::string& name, std::size_t size = 3000)
    {
        std::string bytes(size, '\0');
        // Each byte mixes its position with the name's length and first letter. For "page.pdf" (8
        // letters, 'p' is 112) byte 0 is 56 + 112 = 168 and byte 1 is 299 & 0xFF = 43. Names that
        // agree in length and first letter share the pattern, so such files differ only if their
        // sizes do.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size() * 7 + name[0]) & 0xFF);
        kf::testing::writeTestFile(scans / name, bytes);
        return (scans / name).string();
    }

    fs::path jobFile(const std::string& key, const std::vector<std::string>& files)
    {
        // A declared count of 0 leaves the total to the list of files: the upload test passes two
        // files this way and expects "(2 of 2)" in the log.
        return kf::links::JobFile::write("kfSFTP_", kf::links::JobFileLayout::CountedUpload, {.key = key, .files = files, .declaredCount = 0});
    }

    // Runs the agent to its end and reads the job log it wrote.
    AgentRun runAgent(const std::vector<std::string>& arguments, const std::string& program = KF_TRANSFER_AGENT)
    {
        std::vector<std::string> command{program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The agent chooses the name of its log, so the log is found as the one file that was not
        // there before the run. This holds only while no other agent writes into the same folder.
        const auto before = jobLogs();
        const auto run = kf::testing::runProgramCapturing(command);
        AgentRun result{.status = run.status, .err = run.err, .log = {}};
        // Should several new logs appear, the last in path order wins.
        for (const auto& log : jobLogs())
            if (!before.contains(log)) result.log = kf::core::decodeTextFile(kf::core::readFile(log));
        return result;
    }

    static std::set<fs::path> jobLogs()
    {
        std::set<fs::path> logs;
        const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "FTP Transfer";
        std::error_code ec;
        // A folder that does not exist sets ec and gives an empty set instead of an exception.
        // That is the normal state before the first job log is written.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") logs.insert(it->path());
        return logs;
    }

    // Finds the job's closing line by searching from the end, so the last match counts. Its fields
    // start with the outcome and the number of files sent, as in "True,2,". Without such a line
    // the answer is empty and the callers' prefix checks fail.
    static std::string resultLine(const std::string& log)
    {
        const auto lines = kf::core::split(log, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("True,") || it->starts_with("False,")) return *it;
        return {};
    }

    // Must stay declared before scans, whose initializer uses it; members are initialized in the
    // order of their declaration.
    kf::testing::TempRoot root;
    fs::path scans = root.path() / "scans";
    // Clear passwords that profile() wrote in enciphered form; TearDown expects none of them in
    // the files it reads.
    std::vector<std::string> secrets;

private:
    int m_profiles = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Without servers: the command line, the job file and the settings table.

TEST_F(TransferAgentTest, WithoutAJobFileItSaysSoAndLogsNothing)
{
    // With no argument main returns before it starts the log, so the message box text and the exit
    // code are the only traces to check.
    const AgentRun run = runAgent({});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("FTP Link Error: Job file not passed as a command parameter."), std::string::npos) << run.err;
    EXPECT_TRUE(jobLogs().empty()) << "no job log without a job file";
}

TEST_F(TransferAgentTest, AnUnreadableOrMalformedJobFileEndsTheJobEarlyAndKeepsIt)
{
    const std::string file = scan("page.pdf");
    const fs::path malformed = root.path() / "kfSFTP_bad.tmp";
    kf::testing::writeTestFile(malformed, std::string(kProfiles) + "\\*x*\nthree\n3\n" + file + "\n");
    ::chmod(malformed.c_str(), 0600);
    struct Row { const char* why; std::string path; std::vector<std::string> lines; };
    const Row rows[] = {
        {"missing job file", (root.path() / "none.tmp").string(), {"Error (", "): Unable to open the job file"}},
        {"a count that is no number", malformed.string(),
         {"Unable to retrieve scanned document. Please try your scan again.", "(Bad initial line in job file.)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const AgentRun run = runAgent({row.path});
        EXPECT_EQ(run.status, 255);
        for (const auto& line : row.lines) EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
        EXPECT_TRUE(resultLine(run.log).starts_with("False,0,")) << run.log;
    }
    EXPECT_TRUE(fs::exists(malformed));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(TransferAgentTest, AnAgentInstalledBelowALongPathKeepsItsJobLog)
{
    // Five folders of 60 bytes put the program's path well past 259 bytes.
    fs::path folder = root.path();
    // Five parts of 60 letters with their separators make 305 bytes, and "/TransferAgent" adds 14,
    // so the path has at least 319 bytes before the root is counted. Each part stays below the
    // usual limit of 255 bytes for a single name.
    for (char c : {'a', 'b', 'c', 'd', 'e'}) folder /= std::string(60, c);
    fs::create_directories(folder);
    const fs::path program = folder / "TransferAgent";
    fs::copy_file(KF_TRANSFER_AGENT, program);
    ASSERT_GT(program.string().size(), 300u) << "the fixture's path must be long";

    // The job file does not exist, so the run is short; what counts is that the log is written and
    // names the program's whole path.
    const AgentRun run = runAgent({(root.path() / "none.tmp").string()}, program.string());
    EXPECT_EQ(run.status, 255);
    ASSERT_FALSE(run.log.empty()) << "no job log was written";
    const auto lines = kf::core::split(run.log, '\n');
    EXPECT_TRUE(lines[0].ends_with("," + program.string())) << "the header names the agent's own path: " << lines[0];
    EXPECT_NE(run.log.find("): Unable to open the job file"), std::string::npos) << run.log;
    EXPECT_TRUE(resultLine(run.log).starts_with("False,0,")) << run.log;
}

// Takes one complete set of settings and spoils a single value per row. A required value that is
// missing must end the job before any session (255), while a bad port or a missing passive flag
// must let it reach the log-on, which fails there (1). In both cases the job file and the scan
// stay.
TEST_F(TransferAgentTest, EachMissingSettingIsReportedAndEndsTheJobWhereItMust)
{
    // Nothing listens on 127.0.0.1 port 9 (discard): a job that goes on fails at its log-on, quickly.
    const Settings full{.protocol = 1, .host = "127.0.0.1", .user = "scanner", .folder = "upload", .port = "9",
                        .password = "Pebble-Yarn-2290", .passive = 1};
    struct Row {
        const char* why;
        std::function<void(Settings&)> change;
        std::vector<std::string> lines; // each in the log, in this order
        bool goesOn;                    // the job reaches its log-on
    };
    // Where severity matters, the row lists "Error (" or "Info (" ahead of the message, and the
    // ordered search below ties them together. Protocol 7 passes LoadFtpSettings, which checks
    // only that the number exists, so that row shows the refusal while the session is set up.
    const Row rows[] = {
        {"no protocol", [](Settings& s) { s.protocol.reset(); },
         {"Error (", "Unable to determine the type of protocol to use. Please check your settings."}, false},
        {"no host", [](Settings& s) { s.host.reset(); },
         {"Unable to determine the host value for the file transfer server. Please check your settings."}, false},
        {"no user", [](Settings& s) { s.user.reset(); },
         {"Unable to determine the user account name for the file transfer server. Please check your settings."}, false},
        {"no folder", [](Settings& s) { s.folder.reset(); },
         {"Unable to determine the destination folder for the file transfer server. Please check your settings."}, false},
        {"no password", [](Settings& s) { s.password.reset(); },
         {"Unable to determine the user account password for the file transfer server. Please check your settings."}, false},
        {"no port over SFTP: an error, then port 22", [](Settings& s) { s.port.reset(); s.protocol = 2; },
         {"Error (", "Unable to determine the port value for the file transfer server. Please check your settings.",
          "Info (", "The port number specified in the configuration (\"\") was invalid. Setting it to 22 instead."}, true},
        {"empty port over FTP: information only, port 21", [](Settings& s) { s.port = ""; },
         {"Info (", "The port number specified in the configuration (\"\") was invalid. Setting it to 21 instead."}, true},
        {"port 0", [](Settings& s) { s.port = "0"; },
         {"The port number specified in the configuration (\"0\") was invalid. Setting it to 21 instead."}, true},
        {"port abc over FTPS", [](Settings& s) { s.port = "abc"; s.protocol = 3; },
         {"The port number specified in the configuration (\"abc\") was invalid. Setting it to 21 instead."}, true},
        {"no passive flag: information, active mode", [](Settings& s) { s.passive.reset(); },
         {"Info (", "Unable to determine if passive mode is desired; using active mode."}, true},
        {"protocol 7", [](Settings& s) { s.protocol = 7; },
         {"Error (", "Unable to set up the file transfer session with the given parameters."}, false},
    };
    const std::string file = scan("page.pdf");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh copy for each row, so that one row's change does not reach the next.
        Settings s = full;
        row.change(s);
        const fs::path job = jobFile(profile(s), {file});
        const AgentRun run = runAgent({job.string()});
        std::size_t at = 0;
        for (const auto& line : row.lines) {
            // The search resumes where the previous text was found, so a text that occurs only
            // earlier in the log counts as out of order.
            at = run.log.find(line, at);
            EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << run.log;
            if (at == std::string::npos) break;
        }
        // The log-on call has a different name for SFTP than for FTP and FTPS; either one proves
        // that the job got past its settings.
        const bool loggedOn = run.log.find("function call Logon()") != std::string::npos ||
                              run.log.find("function call SSHLogon(") != std::string::npos;
        EXPECT_EQ(loggedOn, row.goesOn) << run.log;
        EXPECT_EQ(run.status, row.goesOn ? 1 : 255);
        EXPECT_TRUE(resultLine(run.log).starts_with("False,0,")) << run.log;
        EXPECT_TRUE(fs::exists(job)) << "the job file is kept";
        EXPECT_TRUE(fs::exists(file)) << "the scan is kept";
    }
    // The scan is still there because every row above kept it. The texts checked below repeat the
    // messages of LoadFtpSettings letter by letter, so a change of wording has to be made in both
    // places.
    const AgentRun noKey = runAgent({jobFile(std::string(kProfiles) + "\\*absent*", {file}).string()});
    EXPECT_NE(noKey.log.find("CRegKey::Open(HKEY_CURRENT_USER, " + std::string(kProfiles) + "\\*absent*, KEY_READ) returned an error."),
              std::string::npos) << noKey.log;
    EXPECT_NE(noKey.log.find("Unable to retrieve the file transfer settings from the registry. Please contact your system adminstrator."),
              std::string::npos);
    EXPECT_EQ(noKey.status, 255);
}

// ---------------------------------------------------------------------------------------------------------
// Against the servers.

class ServedTransferTest : public TransferAgentTest {
protected:
    // The skip returns before the base class has made its folders. Googletest still calls TearDown
    // afterwards, which then finds no passwords to look for.
    void SetUp() override
    {
        servers = kf::net::testing::transferServers();
        if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
        TransferAgentTest::SetUp();
    }
    // An unknown name throws and fails the test, instead of passing an empty port or folder on to
    // the agent.
    std::string value(const std::string& name) const { return servers.at(name); }

    // known_hosts holding key (a ".pub" file) for 127.0.0.1:port, its host names hashed as ssh-keygen -H does.
    void knowHost(const std::string& port, const std::string& publicKeyFile) const
    {
        // A public key file reads "type key comment"; known_hosts needs the first two fields only.
        const auto fields = kf::core::split(kf::core::readFile(publicKeyFile), ' ');
        const fs::path file = home() / ".ssh" / "known_hosts";
        // The text replaces the whole file, so this host is the only one known afterwards and keys
        // from earlier rows are gone.
        kf::core::writeFileAtomically(file, "[127.0.0.1]:" + port + " " + fields.at(0) + " " + fields.at(1) + "\n");
        ASSERT_EQ(kf::testing::runProgram({"ssh-keygen", "-q", "-H", "-f", file.string()}), 0);
        // Hashed host names start with "|1|". The check makes sure the agent really has to match a
        // hashed entry.
        ASSERT_EQ(kf::core::readFile(file).substr(0, 3), "|1|") << "hashed";
        // ssh-keygen keeps the unhashed original under this name.
        fs::remove(file.string() + ".old");
    }
    // Removing a file that is not there is no error, so this may run before knowHost() ever did.
    void forgetHosts() const { fs::remove(home() / ".ssh" / "known_hosts"); }

    Settings ftpAccount(DWORD protocol, bool passive) const
    {
        return {.protocol = protocol, .host = protocol == 3 ? "localhost" : "127.0.0.1", .user = value("ACCOUNT_USER"),
                .folder = "upload", .port = value("FTP_PORT"), .password = value("ACCOUNT_PASSWORD"),
                .passive = passive ? 1u : 0u, .caFile = protocol == 3 ? value("CA_FILE") : ""};
    }
    // No host key is pinned, so the caller must either prepare known_hosts or set hostKey before
    // the agent will accept the server.
    Settings sftpAccount() const
    {
        return {.protocol = 2, .host = "127.0.0.1", .user = value("ACCOUNT_USER"), .folder = "/upload", .port = value("SFTP_PORT"),
                .password = value("ACCOUNT_PASSWORD"), .passive = 0};
    }

    static void checkUniqueNames(bool checks)
    {
        // The stored flag is the reverse of the argument: checks == true writes 0. It is one value
        // for the user and not part of a profile, so it holds for later runs until it is written
        // again.
        Key::create(HKEY_CURRENT_USER, std::string(kf::settings::kProductKey)).writeDword("NoCheckForUniqueFileName", checks ? 0 : 1);
    }

    // Names and values from the fixture, such as ports, accounts and folders; empty when the
    // fixture did not run.
    std::map<std::string, std::string> servers;
};

// Sends two files per row and compares them byte by byte with what arrived, which works because
// the servers store their files on this machine. Only after complete success may the scans and the
// job file be gone. One of the two names is already taken at the server, to show the replacement.
TEST_F(ServedTransferTest, UploadsOverEveryProtocolReplacingAFileOfTheSameNameAndThenDeletesTheJob)
{
    // With unique names unchecked, a file of the same name at the server is replaced.
    checkUniqueNames(false);
    struct Row {
        const char* why;
        std::function<Settings()> settings;
        std::function<void()> prepare;
        fs::path remote;           // the folder where the files arrive
        std::vector<std::string> trail; // lines the job log shows
    };
    const std::string ftpRoot = value("FTP_ROOT") + "/upload", sftpRoot = value("SFTP_ROOT") + "/upload";
    // The trail tells the modes apart: EPSV belongs to passive and EPRT to active connections.
    // "PASS ******" shows that the log masks the password, and "PROT P" that FTPS asked for
    // encrypted data connections.
    const Row rows[] = {
        {"FTP passive", [&] { return ftpAccount(1, true); }, [] {}, ftpRoot, {"EPSV", "PASS ******", "USER scanner"}},
        {"FTP active", [&] { return ftpAccount(1, false); }, [] {}, ftpRoot, {"EPRT", "PASS ******"}},
        {"anonymous FTP on vsftpd", [&] {
             return Settings{.protocol = 1, .host = "127.0.0.1", .user = "anonymous", .folder = value("VSFTPD_FOLDER"),
                             .port = value("VSFTPD_PORT"), .password = "Moth-Lamp-5521", .passive = 1}; },
         [] {}, value("VSFTPD_ROOT") + "/incoming", {"vsFTPd", "EPSV", "PASS ******"}},
        {"FTPS passive on vsftpd, absolute folder, pinned key", [&] {
             return Settings{.protocol = 3, .host = "localhost", .user = "anonymous", .folder = value("VSFTPD_ROOT") + "/incoming",
                             .port = value("VSFTPD_PORT"), .password = "Moth-Lamp-5521", .passive = 1, .caFile = value("CA_FILE"),
                             .pinnedKey = value("CERT_PIN")}; },
         [] {}, value("VSFTPD_ROOT") + "/incoming", {"vsFTPd", "PROT P", "EPSV", "PASS ******"}},
        {"SFTP, host known by a hashed known_hosts line", [&] { return sftpAccount(); },
         [&] { knowHost(value("SFTP_PORT"), value("SFTP_HOST_PUB")); }, sftpRoot, {"We are accepting host key", value("SFTP_FINGERPRINT")}},
        {"SFTP, host key pinned", [&] { Settings s = sftpAccount(); s.hostKey = "256 " + value("SFTP_FINGERPRINT") + " comment (ED25519)"; return s; },
         [&] { forgetHosts(); }, sftpRoot, {"We are accepting host key"}},
        {"SFTP, relative folder", [&] { Settings s = sftpAccount(); s.folder = "upload"; return s; },
         [&] { knowHost(value("SFTP_PORT"), value("SFTP_HOST_PUB")); }, sftpRoot, {"The SFTP connection has been successfully completed."}},
    };
    // The server folders outlive a single row, so row number and process id go into the names to
    // keep files of different rows and runs apart.
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        row.prepare();
        const std::string tag = "r" + std::to_string(++n) + "-" + std::to_string(::getpid());
        // The space and the '#' would break a name that is put into a URL without escaping. The
        // first file is larger, 70000 bytes against 5000.
        const std::string first = scan(tag + "-scan 1.pdf", 70000), second = scan(tag + "-page#2.tif", 5000);
        // Only the second name is planted, so one upload creates a file and the other replaces
        // one.
        kf::testing::writeTestFile(row.remote / fs::path(second).filename(), "an older upload of the same name");
        // Read before the run, because a successful job deletes its sources.
        const std::string firstBytes = kf::core::readFile(first), secondBytes = kf::core::readFile(second);
        const fs::path job = jobFile(profile(row.settings()), {first, second});
        const AgentRun run = runAgent({job.string()});
        EXPECT_EQ(run.status, 0) << run.log << run.err;
        EXPECT_TRUE(resultLine(run.log).starts_with("True,2,")) << run.log;
        // The text must end the line: nothing may follow the message in the result line.
        EXPECT_TRUE(resultLine(run.log).ends_with(",Successfully transferred scan result to the destination server"));
        EXPECT_TRUE(kf::core::readFile(row.remote / fs::path(first).filename()) == firstBytes) << "first file differs";
        EXPECT_TRUE(kf::core::readFile(row.remote / fs::path(second).filename()) == secondBytes) << "second file not replaced";
        for (const auto& line : row.trail) EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
        EXPECT_NE(run.log.find("Beginning to transfer file \"" + tag + "-page#2.tif\" to \"" + tag + "-page#2.tif\" (2 of 2)."), std::string::npos);
        EXPECT_NE(run.log.find("Completed transferring file 2 (of 2)."), std::string::npos);
        EXPECT_FALSE(fs::exists(first));
        EXPECT_FALSE(fs::exists(second));
        EXPECT_FALSE(fs::exists(job));
        EXPECT_NE(run.log.find("Successfully deleted job file"), std::string::npos);
    }
}

// Plants a file and a folder under the first two candidate names and sends the same name twice.
// Each run must take the next free number and leave what is there alone. A third run with the
// check off must replace the original name instead.
TEST_F(ServedTransferTest, ANameTakenAtTheServerGivesWayToTheNextFreeNameUnlessUniqueNamesAreUnchecked)
{
    struct Row {
        const char* why;
        std::function<Settings()> settings;
        fs::path remote; // the folder where the files arrive
    };
    const Row rows[] = {
        {"FTP", [&] { return ftpAccount(1, true); }, value("FTP_ROOT") + "/upload"},
        {"FTPS on vsftpd", [&] {
             return Settings{.protocol = 3, .host = "localhost", .user = "anonymous", .folder = value("VSFTPD_FOLDER"),
                             .port = value("VSFTPD_PORT"), .password = "Moth-Lamp-5521", .passive = 1, .caFile = value("CA_FILE")}; },
         value("VSFTPD_ROOT") + "/incoming"},
        {"SFTP", [&] { Settings s = sftpAccount(); s.hostKey = value("SFTP_FINGERPRINT"); return s; }, value("SFTP_ROOT") + "/upload"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Set again for each row, because the end of the loop body switches the check off.
        checkUniqueNames(true);
        const std::string tag = "taken" + std::to_string(++n) + "-" + std::to_string(::getpid());
        const std::string name = tag + " Fixed.jpg", stem = tag + " Fixed";
        // A file and a folder hold the first two names; the page of each press must land beside them.
        kf::testing::writeTestFile(row.remote / name, "the document already at the server");
        // A folder takes a name as much as a file does, so "_2" must be passed over and the first
        // free name is "_3".
        fs::create_directory(row.remote / (stem + "_2.jpg"));
        // One profile serves all three runs of the row, so only the unique-name flag changes
        // between them.
        const std::string key = profile(row.settings());
        std::vector<std::string> pressed;
        for (int press = 1; press <= 2; ++press) {
            // The same name gives the same byte pattern, so the sizes, 4001 and 4002 bytes, are
            // what tells the two presses apart. The scan is written anew because the run before
            // deleted it.
            const std::string file = scan(name, 4000 + press);
            pressed.push_back(kf::core::readFile(file));
            const AgentRun run = runAgent({jobFile(key, {file}).string()});
            // Press 1 is stored as "_3" and press 2 as "_4", since the first press has taken "_3"
            // by then.
            const std::string stored = stem + "_" + std::to_string(press + 2) + ".jpg";
            EXPECT_EQ(run.status, 0) << run.log << run.err;
            EXPECT_NE(run.log.find("The name \"" + name + "\" is taken at the server: file 1 was stored as \"" + stored + "\"."),
                      std::string::npos) << run.log;
            EXPECT_FALSE(fs::exists(file));
        }
        EXPECT_EQ(kf::core::readFile(row.remote / name), "the document already at the server");
        EXPECT_TRUE(kf::core::readFile(row.remote / (stem + "_3.jpg")) == pressed[0]) << "first press";
        EXPECT_TRUE(kf::core::readFile(row.remote / (stem + "_4.jpg")) == pressed[1]) << "second press";
        // Covers the whole folder, so a ".part" file left under any name is noticed.
        for (const auto& entry : fs::directory_iterator(row.remote))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "companion left: " << entry.path();

        // Unchecked, the name is replaced.
        checkUniqueNames(false);
        const std::string file = scan(name, 4100);
        const std::string bytes = kf::core::readFile(file);
        const AgentRun run = runAgent({jobFile(key, {file}).string()});
        EXPECT_EQ(run.status, 0) << run.log << run.err;
        EXPECT_TRUE(kf::core::readFile(row.remote / name) == bytes) << "replaced";
        // "_5" would be the next free name if the agent still looked for one.
        EXPECT_FALSE(fs::exists(row.remote / (stem + "_5.jpg")));
    }
}

TEST_F(ServedTransferTest, TheCountOnLineTwoIsTheTotalShownWhateverThePathsAre)
{
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) files.push_back(scan("count-" + std::to_string(i) + "-" + std::to_string(::getpid()) + ".pdf"));
    const std::string key = profile(ftpAccount(1, true));
    // Written by hand so that the count can disagree with the list.
    std::string text = key + "\n3\n3\n";
    for (const auto& f : files) text += f + "\n";
    const fs::path job = root.path() / "kfSFTP_count.tmp";
    kf::testing::writeTestFile(job, text);
    ::chmod(job.c_str(), 0600);
    const AgentRun run = runAgent({job.string()});
    EXPECT_EQ(run.status, 0) << run.log;
    for (const char* position : {"(1 of 3).", "(3 of 3).", "(4 of 3).", "Completed transferring file 4 (of 3)."})
        EXPECT_NE(run.log.find(position), std::string::npos) << position;
    EXPECT_TRUE(resultLine(run.log).starts_with("True,4,")) << run.log;
}

// Each row sets up one reason for refusal, by the server's identity, the log-on or the destination
// folder. The outcome is the same in all of them: exit code 1, no file sent, scan and job file
// kept, and a log that names the cause.
TEST_F(ServedTransferTest, RefusedPeersAndLogonsSendNothingAndKeepEverything)
{
    struct Row {
        const char* why;
        std::function<Settings()> settings;
        std::function<void()> prepare;
        std::vector<std::string> cause; // texts that name the cause
        // Rows refused at the log-on or at the folder set this to false, because there an accepted
        // host key may rightly appear in the log.
        bool peerRefused = true;        // refused before any log-on (else the log-on itself was refused)
    };
    const std::string sshdPort = value("SSHD_PORT");
    // Leaves hostKey empty, so known_hosts decides unless a row pins a key. Rows that change
    // something work on a copy.
    const Settings sshd{.protocol = 2, .host = "127.0.0.1", .user = value("SSHD_USER"), .folder = value("SSHD_FOLDER"), .port = sshdPort,
                        .password = "Rocket-Gull-8812", .passive = 0};
    const Row rows[] = {
        {"SFTP host unknown", [&] { return sshd; }, [&] { forgetHosts(); },
         {"127.0.0.1:" + sshdPort, "is unknown", value("SSHD_FINGERPRINT")}},
        {"SFTP host key changed", [&] { return sshd; }, [&] { knowHost(sshdPort, value("SFTP_HOST_PUB")); },
         {"127.0.0.1:" + sshdPort, "has changed", value("SSHD_FINGERPRINT")}},
        {"SFTP wrong pin", [&] { Settings s = sshd; s.hostKey = value("SFTP_FINGERPRINT"); return s; }, [&] { knowHost(sshdPort, value("SSHD_HOST_PUB")); },
         {"mismatch sha256 fingerprint"}},
        {"SFTP: the user's own key is never offered", [&] { return sshd; },
         [&] {
             // The host is made known first, so that the refusal can only come from the log-on and
             // not from the host key.
             knowHost(sshdPort, value("SSHD_HOST_PUB"));
             // This is a default place for a private key, so a client that offered such keys would
             // pick it up. The row expects the log-on to fail all the same. The key stays there
             // for the remaining rows and is removed after the loop.
             fs::copy_file(value("SSHD_USER_KEY"), home() / ".ssh" / "id_ed25519", fs::copy_options::overwrite_existing);
             // SSH tools reject a private key that others can read, which would hide whether it
             // was offered.
             fs::permissions(home() / ".ssh" / "id_ed25519", fs::perms(0600));
         },
         {"SSHLogon("}, false},
        {"SFTP wrong password", [&] { Settings s = sftpAccount(); s.password = "Wrong-Horse-1"; return s; },
         [&] { knowHost(value("SFTP_PORT"), value("SFTP_HOST_PUB")); }, {"SSHLogon("}, false},
        {"FTPS certificate of an unknown CA", [&] { Settings s = ftpAccount(3, true); s.caFile = value("ROGUE_CA_FILE"); return s; }, [] {},
         {"localhost:" + value("FTP_PORT"), "could not be verified"}},
        {"FTPS certificate for another name", [&] { Settings s = ftpAccount(3, true); s.host = "127.0.0.1"; return s; }, [] {},
         {"127.0.0.1:" + value("FTP_PORT"), "could not be verified"}},
        {"FTPS wrong pin", [&] { Settings s = ftpAccount(3, true); s.pinnedKey = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; return s; }, [] {},
         {"could not be verified"}},
        {"FTPS server asking for clear data", [&] { Settings s = ftpAccount(3, true); s.port = value("FTP_FALLBACK_PORT"); return s; }, [] {},
         {"534 Fallback to [C]", "Logon()"}},
        {"FTP wrong password", [&] { Settings s = ftpAccount(1, true); s.password = "Wrong-Horse-2"; return s; }, [] {}, {"Logon()", "(530)"}, false},
        {"FTP missing folder", [&] { Settings s = ftpAccount(1, true); s.folder = "no such folder"; return s; }, [] {},
         {"SetRemotePath(m_ftpDestFolder)", "(550)"}, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        row.prepare();
        const std::string name = "refused-" + std::to_string(++n) + "-" + std::to_string(::getpid()) + ".pdf";
        const std::string file = scan(name);
        const fs::path job = jobFile(profile(row.settings()), {file});
        const auto start = std::chrono::steady_clock::now();
        const AgentRun run = runAgent({job.string()});
        // A refusal must not turn into a long wait; 90 seconds is a generous bound for a slow
        // machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
        EXPECT_EQ(run.status, 1) << run.log;
        for (const auto& cause : row.cause) EXPECT_NE(run.log.find(cause), std::string::npos) << cause << "\n" << run.log;
        EXPECT_TRUE(resultLine(run.log).starts_with("False,0,")) << run.log;
        if (row.peerRefused) {
            EXPECT_EQ(run.log.find("We are accepting"), std::string::npos) << "nothing accepted that failed verification";
        }
        EXPECT_EQ(run.log.find("Beginning to transfer"), std::string::npos) << "no file moves";
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(job));
        // Looks in the folders of three servers, whichever one the row addressed, so a file sent
        // to the wrong place is found too.
        for (const fs::path& folder : {fs::path(value("FTP_ROOT")) / "upload", fs::path(value("SSHD_FOLDER")), fs::path(value("VSFTPD_ROOT")) / "incoming"})
            EXPECT_FALSE(fs::exists(folder / name));
    }
    fs::remove(home() / ".ssh" / "id_ed25519");
}

// Uses the same server port as the refusal row where clear data is not allowed. With the flag set
// to 1 the upload succeeds, and the log must carry the warning.
TEST_F(ServedTransferTest, ClearDataIsAskedForOnlyWhenAllowedAndSaidInEveryJob)
{
    Settings s = ftpAccount(3, true);
    s.port = value("FTP_FALLBACK_PORT");
    s.allowClearData = 1;
    const std::string file = scan("clear-" + std::to_string(::getpid()) + ".pdf");
    const AgentRun run = runAgent({jobFile(profile(s), {file}).string()});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("Warning: the data connections of this job are not encrypted"), std::string::npos);
    // The agent must not first ask for protection and then give way; the command may not occur at
    // all.
    EXPECT_EQ(run.log.find("PROT P"), std::string::npos) << "clear data from the start, no fallback";
    // 3000 is the default size of scan(), so the whole file has arrived.
    EXPECT_EQ(kf::core::readFile(fs::path(value("FTP_ROOT")) / "upload" / fs::path(file).filename()).size(), 3000u);
}

// Mixes files that can be sent with a missing one and a symbolic link. The job must go on after
// each failure and deliver the rest, yet end with exit code 1 and delete nothing, not even the
// files that arrived.
TEST_F(ServedTransferTest, AFileThatCannotBeSentStopsNothingButKeepsEverything)
{
    const std::string tag = std::to_string(::getpid());
    const std::string good = scan("good-" + tag + ".pdf");
    const std::string missing = (scans / ("missing-" + tag + ".pdf")).string();
    const std::string linked = (scans / ("linked-" + tag + ".pdf")).string();
    // The target is a readable file that is sent itself, so only the link can be the reason for
    // refusing this entry.
    fs::create_symlink(good, linked);
    const std::string last = scan("last-" + tag + ".pdf");
    // A failing entry stands before each good one, so both good files prove that the job went on
    // after an error.
    const fs::path job = jobFile(profile(ftpAccount(1, true)), {missing, good, linked, last});
    const AgentRun run = runAgent({job.string()});
    EXPECT_EQ(run.status, 1) << run.log;
    // The outcome is False although two files arrived; the count tells how many were sent and not
    // whether the job succeeded.
    EXPECT_TRUE(resultLine(run.log).starts_with("False,2,")) << run.log;
    EXPECT_NE(run.log.find("SetLocalFile(localFileName)"), std::string::npos);
    const fs::path remote = fs::path(value("FTP_ROOT")) / "upload";
    EXPECT_TRUE(kf::core::readFile(remote / fs::path(good).filename()) == kf::core::readFile(good));
    EXPECT_TRUE(kf::core::readFile(remote / fs::path(last).filename()) == kf::core::readFile(last));
    EXPECT_FALSE(fs::exists(remote / fs::path(linked).filename())) << "a link is not followed";
    // symlink_status looks at the link itself. Plain exists() would follow it and report on the
    // target.
    for (const auto& kept : {good, last, linked}) EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    EXPECT_TRUE(fs::exists(job));
}

// A document the job left in the temporary folder, which does not last, moves into the user's kept folder
// when it is not delivered, and the log says where; the file of the same job that was sent, and a file
// outside the temporary folder, stay where they are.
TEST_F(ServedTransferTest, AnUndeliveredDocumentMovesFromTheTemporaryFolderToTheKeptFolderTheLogNames)
{
    const std::string tag = std::to_string(::getpid());
    // The agent is a separate process and must arrive at the same temporary folder for its move to
    // apply to this document.
    const fs::path temp = kf::core::ensureFolder(kf::core::Folder::Temp);
    const std::string undelivered = (temp / ("Invoice_" + tag + ".pdf")).string();
    kf::testing::writeTestFile(undelivered, "an invoice");
    const std::string outside = scan("outside-" + tag + ".pdf");
    // The wrong password stops the job at the log-on, so neither file is delivered and only their
    // location decides which one moves.
    const fs::path job = jobFile(profile([&] { Settings s = ftpAccount(1, true); s.password = "Wrong-Horse-3"; return s; }()),
                                 {undelivered, outside});
    const AgentRun run = runAgent({job.string()});
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_FALSE(fs::exists(undelivered)) << "nothing of the document stays in the temporary folder";
    const std::string said = "The documents not delivered are kept in ";
    const auto at = run.log.find(said);
    ASSERT_NE(at, std::string::npos) << run.log;
    // Cuts out the folder between the fixed words and the next colon. This relies on the folder's
    // path holding no colon itself.
    const fs::path kept = fs::path(run.log.substr(at + said.size(), run.log.find(':', at + said.size()) - at - said.size()));
    // The documents go into a folder of their own directly below the kept folder, not into the
    // kept folder itself.
    EXPECT_EQ(kept.parent_path(), kf::shared::keptPagesFolder());
    EXPECT_EQ(kf::core::readFile(kept / fs::path(undelivered).filename()), "an invoice");
    EXPECT_NE(run.log.find((kept / fs::path(undelivered).filename()).string()), std::string::npos) << run.log;
    EXPECT_TRUE(fs::exists(outside)) << "a file outside the temporary folder is not the agent's to move";
}

// A file the size of the given bytes that costs no disk.
std::string sparseFile(const fs::path& path, off_t size)
{
    // EXPECT is used in this function because ASSERT returns without a value and does not compile
    // where a string must be returned.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Growing an empty file this way leaves a hole that reads as zeros, so 64 MiB take up hardly
    // any disk space.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path.string();
}

// Waits (bounded) until the remote file holds at least bytes.
bool waitForRemoteBytes(const fs::path& file, std::uintmax_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // On an error, such as a file not yet created, file_size answers the largest possible
        // number, which would pass the comparison. The check of ec is what keeps that from
        // counting as arrived.
        if (fs::file_size(file, ec) >= bytes && !ec) return true;
        // Short, so that the caller can act while the upload is still under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Interrupts a running upload from either side: the server is killed once half the file has
// arrived, or the agent gets SIGTERM after the first byte. Both must end with exit code 1, a
// result line that says False, and both scans and the job file still there.
TEST_F(ServedTransferTest, AServerKilledMidUploadOrATerminatedAgentEndsInAnErrorAndKeepsEverything)
{
    const std::string tag = std::to_string(::getpid());
    struct Row { const char* why; bool killServer; };
    for (const Row row : {Row{"the server is killed at half the file", true}, Row{"the agent gets SIGTERM", false}}) {
        SCOPED_TRACE(row.why);
        // A server of this test's own, so that killing it touches no other test.
        const fs::path portFile = root.path() / (std::string(row.killServer ? "kill" : "term") + ".port");
        // The server writes the port it listens on into portFile, which the loop below waits for.
        const int server = kf::testing::startProgram(
            {"/usr/bin/python3", "-W", "ignore", KF_TRANSFER_SERVERS_SCRIPT, "serve-ftp", KF_TRANSFER_SERVERS_DIR, portFile.string()});
        ASSERT_GT(server, 0);
        std::string port;
        // At most 3000 rounds of 10 ms, about 30 seconds. The loop waits for content and not just
        // for the file, which may exist for a moment before the port is in it.
        for (int i = 0; i < 3000 && port.empty(); ++i) {
            std::error_code ec;
            if (fs::exists(portFile, ec)) port = kf::core::readFile(portFile);
            if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(port.empty()) << "the server did not start";
        Settings s = ftpAccount(1, true);
        s.port = port;
        const std::string name = std::string(row.killServer ? "killed-" : "term-") + tag + ".bin";
        // 64 MiB: big enough to be caught in the middle.
        const std::string file = sparseFile(scans / name, 64 << 20);
        // A second file behind the large one; it must also survive a job that was cut short.
        const std::string after = scan("after-" + tag + (row.killServer ? "k" : "t") + ".pdf");
        const fs::path job = jobFile(profile(s), {file, after});

        // runAgent() would wait for the agent to end, but here the test has to act during the run,
        // so the comparison of logs is done by hand.
        const auto before = jobLogs();
        const int agent = kf::testing::startProgram({KF_TRANSFER_AGENT, job.string()});
        ASSERT_GT(agent, 0);
        const fs::path remote = fs::path(value("FTP_ROOT")) / "upload" / name;
        // 32 << 20 is half of the 64 MiB. For SIGTERM a single byte is enough to know that the
        // transfer has begun.
        const bool caught = waitForRemoteBytes(remote, row.killServer ? (32 << 20) : 1);
        if (row.killServer) ::kill(server, SIGKILL);
        else ::kill(agent, SIGTERM);
        const auto start = std::chrono::steady_clock::now();
        // Collects the agent's exit code. It runs even if the upload was not caught in time, so no
        // agent is left behind.
        const int status = kf::testing::waitProgram(agent);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << "within the time-outs";
        ::kill(server, SIGKILL);
        // In the first row the server gets the signal twice. Until it is waited for here its
        // process id is not given to another process, so the second signal cannot hit a stranger.
        kf::testing::waitProgram(server);
        std::string log;
        for (const auto& l : jobLogs())
            if (!before.contains(l)) log = kf::core::decodeTextFile(kf::core::readFile(l));
        // Comes after both processes have been waited for, so a skip leaves none running. It ends
        // the whole test, including a row still to come.
        if (!caught) {
            GTEST_SKIP() << "the upload ended before it could be interrupted";
        }
        EXPECT_EQ(status, 1) << log;
        EXPECT_TRUE(resultLine(log).starts_with("False,")) << log;
        // The error must name the upload call, which shows that the job failed during the transfer
        // and not at the log-on.
        EXPECT_NE(log.find("Upload()"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(after));
        EXPECT_TRUE(fs::exists(job));
    }
}

} // namespace
