// The real RelayAgent program against SMTP test servers on 127.0.0.1 (one per test, see
// tests/servers/smtp_server.py), with settings in the real registry and job files as the link writes them.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

using kf::net::testing::SmtpServer;
using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

// Parent of the keys that profile() creates, below HKEY_CURRENT_USER.
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";

// Rows of settings name only the values they set; every other value stays absent from the registry.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct Settings {
    // An empty optional leaves the value out of the registry, which differs from writing empty
    // text; the rows for absent settings depend on that.
    std::optional<std::string> host, user, to, from, subject, message, port, limit, timeout, password;
    std::optional<DWORD> smtps, wia;
    // Plain strings, because for these two an empty text is enough to mean "do not write".
    std::string caFile, pinnedKey;
};

struct AgentRun {
    // Stays -1 until a run has filled it, so an unused result cannot pass for exit code 0.
    int status = -1;
    std::string err;
    std::string log; // the job log, UTF-8
};

// Writes the high half of each byte first, so 0xE9 becomes "e9". Without the cast a negative char
// would index before the table.
std::string hex(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Runs the real program in a temporary root and reads back its exit code, standard error and job
// log. profile() and runAgent() collect the passwords and error output on the way, and TearDown
// searches what the run left behind for them, so a test should go through these helpers to be
// covered by that search.
class RelayAgentTest : public ::testing::Test {
protected:
    // The display variables are removed so that no window can open; the command line test looks
    // for the text of the message box on standard error.
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        fs::create_directories(scans);
    }
    void TearDown() override
    {
        // Nothing below the test root (job logs, the registry's export, captures of failed jobs) holds the
        // password or its log-on encodings.
        const fs::path exported = root.path() / "user.reg";
        // A test that wrote no settings may have no such key, and there is then nothing to export.
        if (Key::tryOpen(HKEY_CURRENT_USER, "Software")) {
            // The export turns the registry into a file below the root, which the walk that
            // follows then searches like the others. A failed ASSERT leaves TearDown at once, so
            // the search does not run on an incomplete set.
            ASSERT_EQ(kf::testing::runProgram({KF_REG, "export", "HKCU\\Software", exported.string()}), 0);
        }
        // Files above 1048576 bytes are skipped, which leaves out the large scans of the limit and
        // SIGTERM tests.
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            // The test server's own account file ("smtp-...env") is the one place that holds the password.
            if (!entry.is_regular_file() || entry.file_size() > (1u << 20) || entry.path().filename().string().starts_with("smtp-")) continue;
            const std::string bytes = kf::core::readFile(entry.path());
            for (const std::string& secret : secrets) {
                EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a secret";
                // The raw search misses a password stored in a wide encoding, where other bytes
                // stand between the letters, so the decoded text is searched too.
                EXPECT_EQ(kf::core::decodeTextFile(bytes).find(secret), std::string::npos) << entry.path() << " holds a secret";
            }
        }
        for (const std::string& secret : secrets)
            for (const auto& err : errors) EXPECT_EQ(err.find(secret), std::string::npos) << "standard error holds a secret";
    }

    // Writes the settings into a new link profile key and answers the key.
    std::string profile(const Settings& s)
    {
        // The counter makes each profile of a test a key of its own: "*1*", then "*2*". Values of
        // an earlier row therefore cannot fill in for one that a later row leaves out.
        const std::string key = std::string(kProfiles) + "\\*" + std::to_string(++m_profiles) + "*";
        Key k = Key::create(HKEY_CURRENT_USER, key);
        // Holds pointers into s, so the loop can tell an absent value from an empty one without
        // copying.
        const std::pair<const char*, const std::optional<std::string>*> texts[] = {
            {"smtpHost", &s.host},       {"smtpUser", &s.user},   {"smtpEmailTo", &s.to},         {"smtpEmailFrom", &s.from},
            {"smtpEmailSubject", &s.subject}, {"smtpEmailMessage", &s.message}, {"smtpPort", &s.port}, {"smtpEmailLimit", &s.limit},
            {"smtpTimeout", &s.timeout},
        };
        for (const auto& [name, value] : texts)
            if (*value) k.writeString(name, **value);
        if (s.password) {
            // Stored enciphered, as the agent expects it; writing the plain text would end the job
            // with a deciphering error.
            k.writeString("smtpPassword", kf::agents::EncipherPassword(*s.password));
            // Noted under the user it belongs to, because the PLAIN encoding contains both.
            noteSecret(s.user.value_or(""), *s.password);
        }
        if (s.smtps) k.writeDword("smtpSMTPS", *s.smtps);
        if (s.wia) k.writeDword("smtpWIA", *s.wia);
        if (!s.caFile.empty()) k.writeString("smtpCAFile", s.caFile);
        if (!s.pinnedKey.empty()) k.writeString("smtpPinnedKey", s.pinnedKey);
        return key;
    }
    void noteSecret(const std::string& user, const std::string& password)
    {
        // An empty string is found in any text, so noting one would make TearDown fail on the
        // first file it reads.
        if (password.empty()) return;
        secrets.push_back(password);
        // PLAIN sends a zero byte, the user, a zero byte and the password as one Base64 text. The
        // first zero is built by count, because the literal "\0" would convert to an empty string.
        secrets.push_back(kf::crypto::base64Encode(std::string(1, '\0') + user + '\0' + password)); // AUTH PLAIN
        secrets.push_back(kf::crypto::base64Encode(password));                                      // AUTH LOGIN
    }

    // The settings of a working job on server, STARTTLS unless the server speaks TLS at once.
    static Settings account(const SmtpServer& smtp, bool smtps = true)
    {
        // The server chooses its port, account and CA file, so they are taken from it. With smtps
        // false the same account is used without TLS. Tests copy this and change single fields.
        return {.host = smtp.host(), .user = smtp.value("USER"), .to = "desk@x.test", .from = "scanner@x.test", .subject = "Scans",
                .message = "Here they are.", .port = std::to_string(smtp.port()), .limit = "10", .timeout = "10",
                .password = smtp.value("PASSWORD"), .smtps = smtps ? 1u : 0u, .wia = 0, .caFile = smtp.value("CA_FILE")};
    }

    // A scanned file of the given size with bytes that tell files apart.
    std::string scan(const std::string& name, std::size_t size = 3000)
    {
        // Byte i is (i * 131 + name length * 7 + first character) modulo 256. For "page.pdf" this
        // starts with 0 + 56 + 112 = 168 and goes on with 299 - 256 = 43. As 131 is odd, the bytes
        // run through all 256 values before they repeat. Names of equal length and first character
        // give the same pattern, so such files differ only by their size.
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size() * 7 + name[0]) & 0xFF);
        kf::testing::writeTestFile(scans / name, bytes);
        return (scans / name).string();
    }

    fs::path jobFile(const std::string& key, const std::vector<std::string>& files)
    {
        // Uses the product's own writer, so the agent reads a genuine job file; the malformed one
        // in the tests is written by hand instead.
        return kf::links::JobFile::write("kfSP_", kf::links::JobFileLayout::Upload, {.key = key, .files = files, .declaredCount = 0});
    }

    // Runs the agent to its end and reads the job log it wrote.
    AgentRun runAgent(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{KF_RELAY_AGENT};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Must be taken before the start: the log of this run is recognised only by not being in
        // this set.
        const auto before = jobLogs();
        const auto run = kf::testing::runProgramCapturing(command);
        // Kept for TearDown, which searches the error output of all runs made through this helper.
        errors.push_back(run.err);
        return {.status = run.status, .err = run.err, .log = newLog(before)};
    }

    static std::string newLog(const std::set<fs::path>& before)
    {
        std::string log;
        // Gives empty text when no log was added. If there were several, the last in path order
        // would win, so only one run should lie between the two listings.
        for (const auto& file : jobLogs())
            if (!before.contains(file)) log = kf::core::decodeTextFile(kf::core::readFile(file));
        return log;
    }

    static std::set<fs::path> jobLogs()
    {
        std::set<fs::path> logs;
        const fs::path folder = kf::core::folderPath(kf::core::Folder::UserAppData).parent_path() / "Keyfold 4" / "Logs" / "SMTP Link Agent";
        // With the error code a folder that does not exist yet ends the loop before its first step
        // and gives an empty set instead of an exception. The first run of a test and the check
        // for no log at all rely on this.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") logs.insert(it->path());
        return logs;
    }

    static std::string resultLine(const std::string& log)
    {
        // Searches from the end, so the last line that starts with "True," or "False," counts. The
        // field after it is the number of files, as in "False,1,". Without such a line the answer
        // is empty and the starts_with checks of the callers fail.
        const auto lines = kf::core::split(log, '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("True,") || it->starts_with("False,")) return *it;
        return {};
    }

    static std::string parsed(const fs::path& message)
    {
        int status = -1;
        // The server script also reads a captured message and prints its facts as lines with tabs
        // between the fields, such as "subject", a tab and the text. Parsing with Python's side
        // keeps the check independent of the code that composed the message.
        const std::string out = kf::testing::programOutput({"/usr/bin/python3", KF_SMTP_SERVER, "parse", message.string()}, &status, true);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // The folder is empty text when the fixture that makes the certificates has not run.
    static bool hasCertificates() { return !kf::net::testing::mailCertificatesFolder().empty(); }

    // Must stay above scans, whose initial value is computed from it; members are initialised in
    // the order of their declaration.
    kf::testing::TempRoot root;
    fs::path scans = root.path() / "scans";
    std::vector<std::string> secrets;
    std::vector<std::string> errors;

private:
    int m_profiles = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The command line, the job file and the settings table.

TEST_F(RelayAgentTest, WithoutExactlyOneJobFileItSaysSoAndLogsNothing)
{
    // No argument, two arguments and one empty argument are the three ways to miss the check at
    // the start of main.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"a.tmp", "b.tmp"}, {""}}) {
        const AgentRun run = runAgent(arguments);
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.err.find("SMTP Link Error: Job file not passed as a command parameter."), std::string::npos) << run.err;
    }
    // The check in main comes before the log is started, so not even the log folder needs to
    // exist.
    EXPECT_TRUE(jobLogs().empty()) << "no job log without a job file";
}

// Both rows fail while the job file is read, one because it is absent and one because of its
// content, and they must be told apart by their messages.
TEST_F(RelayAgentTest, AnUnreadableOrMalformedJobFileEndsTheJobEarlyAndKeepsIt)
{
    const std::string file = scan("page.pdf");
    const fs::path malformed = root.path() / "kfSP_bad.tmp";
    // The first line names a key outside the link profiles, while the file listed below it exists,
    // so only that first line can be the cause.
    kf::testing::writeTestFile(malformed, "HKEY_LOCAL_MACHINE\\Elsewhere\n" + file + "\n");
    ::chmod(malformed.c_str(), 0600);
    struct Row { const char* why; std::string path; std::vector<std::string> lines; };
    const Row rows[] = {
        {"missing job file", (root.path() / "none.tmp").string(), {"Error (", "): Unable to open the job file"}},
        {"a first line that names no link profile", malformed.string(),
         {"Unable to retrieve scanned document. Please try your scan again.", "Bad initial line in job file."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const AgentRun run = runAgent({row.path});
        EXPECT_EQ(run.status, 255);
        for (const auto& line : row.lines) EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
        // The count is 0 although the malformed file lists one scan, because the list is not taken
        // over when reading fails.
        EXPECT_TRUE(resultLine(run.log).starts_with("False,0,")) << run.log;
    }
    EXPECT_TRUE(fs::exists(malformed));
    EXPECT_TRUE(fs::exists(file));
}

// Walks through the settings in the order in which the agent loads them. Each row spoils one or
// two values of an otherwise complete profile, so the message that appears must come from the
// value named in the row.
TEST_F(RelayAgentTest, EachSettingIsCheckedInItsOrderAndEndsTheJobWhereItMust)
{
    // Nothing listens on 127.0.0.1 port 9 (discard): a job that goes on fails at its connection, quickly.
    const Settings full{.host = "127.0.0.1", .user = "scanner", .to = "desk@x.test", .from = "scanner@x.test", .subject = "S",
                        .message = "M", .port = "9", .limit = "10", .timeout = "5", .password = "Pebble-Yarn-2290", .smtps = 0, .wia = 0};
    struct Row {
        const char* why;
        std::function<void(Settings&)> change;
        std::vector<std::string> lines; // each in the log, in this order
        // Decides two expectations below: whether the log says that loading finished, and whether
        // the exit code is 1 or 255.
        bool goesOn;                    // the settings load and the job tries the server
    };
    // Kind and text are separate entries, searched one after the other, so the row also shows that
    // the message was logged as an error.
    const std::string hostError = "Error (", hostText = "Unable to determine the host value for the server. Please check your settings.";
    // Rows that go on cover the values with a default; the others end inside the loading. The port
    // rows stand for zero, a stray letter and one above the largest port, and the row with the
    // huge limit is the first number of megabytes whose bytes no longer fit.
    const Row rows[] = {
        {"no host", [](Settings& s) { s.host.reset(); }, {hostError, hostText}, false},
        {"a host that is no name", [](Settings& s) { s.host = "mail_server"; }, {hostText}, false},
        {"a line break in the host", [](Settings& s) { s.host = "mail.test\r\nRSET"; }, {hostText}, false},
        {"no user", [](Settings& s) { s.user.reset(); }, {"Unable to determine the user account name for the server. Please check your settings."}, false},
        {"a line break in the user", [](Settings& s) { s.user = "scanner\nAUTH"; },
         {"Unable to determine the user account name for the server. Please check your settings."}, false},
        {"no recipient", [](Settings& s) { s.to.reset(); }, {"Unable to determine the Email recipient address. Please check your settings."}, false},
        {"a command smuggled into the recipient", [](Settings& s) { s.to = "desk@x.test>\r\nRCPT TO:<other@x.test"; },
         {"Unable to determine the Email recipient address. Please check your settings."}, false},
        {"no sender", [](Settings& s) { s.from.reset(); }, {"Unable to determine the Email sender address. Please check your settings."}, false},
        {"two senders", [](Settings& s) { s.from = "a@x.test, b@x.test"; }, {"Unable to determine the Email sender address. Please check your settings."}, false},
        {"a header smuggled into the subject", [](Settings& s) { s.subject = "Scans\r\nBcc: other@x.test"; },
         {"The Email subject holds a control character. Please check your settings."}, false},
        {"no subject and no text: defaults", [](Settings& s) { s.subject.reset(); s.message.reset(); },
         {"Info (", "smtpEmailSubject registry key not found - using default text.", "Info (",
          "smtpEmailMessage registry key not found - using default text."}, true},
        {"no port: never the 25 held before reading", [](Settings& s) { s.port.reset(); },
         {"Error (", "Unable to determine the port value for the server. Please check your settings."}, false},
        {"port 0", [](Settings& s) { s.port = "0"; }, {"Invalid port value, must be an integer"}, false},
        {"port 25a", [](Settings& s) { s.port = "25a"; }, {"Invalid port value, must be an integer"}, false},
        {"port 65536", [](Settings& s) { s.port = "65536"; }, {"Invalid port value, must be an integer"}, false},
        {"no limit", [](Settings& s) { s.limit.reset(); }, {"Unable to determine the Email size limit. Please check your settings."}, false},
        {"limit 0", [](Settings& s) { s.limit = "0"; }, {"Invalid max limit value, must be an integer"}, false},
        {"a limit whose bytes pass 64 bits", [](Settings& s) { s.limit = "17592186044416"; }, {"Invalid max limit value, must be an integer"}, false},
        {"no timeout: information, 15 s", [](Settings& s) { s.timeout.reset(); },
         {"Info (", "smtpTimeout registry key not found - using default."}, true},
        {"timeout 0", [](Settings& s) { s.timeout = "0"; }, {"Invalid timeout value, must be an integer"}, false},
        {"no password", [](Settings& s) { s.password.reset(); },
         {"Unable to determine the user account password for the server. Please check your settings."}, false},
        {"no SMTPS and no WIA flags: information, both off", [](Settings& s) { s.smtps.reset(); s.wia.reset(); },
         {"Unable to determine the type of protocol to use. Please check your settings.",
          "Unable to determine if Windows Integrated Authentication is to be used. Please check your settings.",
          "travel unencrypted"}, true},
    };
    // One scan serves all rows, because none of these jobs may delete or move it; a row that did
    // would show at its own check.
    const std::string file = scan("page.pdf");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A fresh copy, so the change of one row does not reach the next.
        Settings s = full;
        row.change(s);
        const std::string key = profile(s);
        const fs::path job = jobFile(key, {file});
        const AgentRun run = runAgent({job.string()});
        // The search starts at the line that names the key, and each hit is the starting point for
        // the next text, which checks the order as well as the presence.
        std::size_t at = run.log.find("Loading settings from registry key: [" + key + "]");
        EXPECT_NE(at, std::string::npos) << run.log;
        for (const auto& line : row.lines) {
            at = run.log.find(line, at);
            EXPECT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << run.log;
            // After a miss there is no position left to search from, and the remaining texts would
            // fail without adding anything.
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(run.log.find("Finished loading settings from the registry.") != std::string::npos, row.goesOn) << run.log;
        // A job that goes on finds no server and ends with 1, for files kept after an error; one
        // stopped while loading ends with 255.
        EXPECT_EQ(run.status, row.goesOn ? 1 : 255);
        EXPECT_TRUE(resultLine(run.log).starts_with("False,1,")) << "the count is the files listed\n" << run.log;
        EXPECT_TRUE(fs::exists(job)) << "the job file is kept";
        EXPECT_TRUE(fs::exists(file)) << "the scan is kept";
    }

    // A stored password that does not decipher is named, never shown.
    const std::string key = profile(full);
    // Replaces the enciphered password in the profile just written by text that was not made by
    // EncipherPassword. The other values stay valid, so loading gets as far as the password.
    Key::create(HKEY_CURRENT_USER, key).writeString("smtpPassword", "not-a-stored-password");
    const AgentRun run = runAgent({jobFile(key, {file}).string()});
    EXPECT_NE(run.log.find("smtpPassword could not be deciphered."), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("not-a-stored-password"), std::string::npos);
    EXPECT_EQ(run.status, 255);
}

// ---------------------------------------------------------------------------------------------------------
// Against the servers.

class ServedRelayTest : public RelayAgentTest {
protected:
    // Skips before the base is set up. GoogleTest still calls TearDown after a skip, which works
    // here because nothing has been written or noted yet.
    void SetUp() override
    {
        if (!hasCertificates()) GTEST_SKIP() << "needs the smtp_certificates fixture (run through ctest)";
        RelayAgentTest::SetUp();
    }

    // Runs a job that must fail: cause named in the log, "False", exit 1, files and job file kept,
    // nothing captured.
    void expectRefused(SmtpServer& smtp, const Settings& settings, const std::vector<std::string>& causes)
    {
        // The counter gives each call a new file name, so a scan kept by an earlier refusal cannot
        // satisfy the checks of a later one.
        const std::string file = scan("refused-" + std::to_string(++m_jobs) + ".pdf", 90000);
        const fs::path job = jobFile(profile(settings), {file});
        const AgentRun run = runAgent({job.string()});
        // The causes may appear anywhere in the log; unlike the settings table this does not check
        // their order.
        for (const auto& cause : causes) EXPECT_NE(run.log.find(cause), std::string::npos) << cause << " missing in\n" << run.log;
        EXPECT_TRUE(resultLine(run.log).starts_with("False,1,")) << run.log;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::exists(job));
        // Looks at the server's side as well: a log that reports failure would not show that a
        // message had arrived all the same. The server must be new for each call, since an earlier
        // capture would count too.
        EXPECT_TRUE(smtp.captured().empty()) << "nothing may arrive";
        EXPECT_EQ(run.log.find("Accepting an encoded certificate"), std::string::npos);
    }

    // One successful job: how the server speaks TLS, the log-on it offers and the files to send.
    // An empty list of names is a valid job.
    struct SendRow {
        const char* why;
        const char* tls;
        const char* mechanism;
        std::vector<std::string> names; // the job's files
        bool defaults;                  // no subject and text in the settings
    };
    // Stops at the first ASSERT that fails, so later rows are then not run.
    void mailsEveryRow(const std::vector<SendRow>& rows);

    int m_jobs = 0;
};

// Sends one job per row and checks the capture as a mail reader sees it; the sources and job file go.
void ServedRelayTest::mailsEveryRow(const std::vector<SendRow>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Numbers the server folder and the file names, so rows with equal names do not meet in
        // the shared scans folder.
        const std::string tag = std::to_string(++m_jobs);
        SmtpServer smtp(root.path() / ("server" + tag), SmtpServer::Options{.tls = row.tls, .cert = "good", .auth = row.mechanism});
        // The agent takes the kind of TLS from the port alone. On any other port it would wait for
        // a plain greeting and STARTTLS, and the row would test something else.
        ASSERT_TRUE(std::string(row.tls) != "implicit" || smtp.port() == 465) << "implicit TLS is chosen by port 465";
        Settings s = account(smtp);
        // Taking both values out of the profile makes the agent fall back to its resource texts,
        // which are compared further down.
        if (row.defaults) {
            s.subject.reset();
            s.message.reset();
        }
        std::vector<std::string> files, digests;
        // The size grows with the position, 20000, 27777, 35554 and so on, so files that share a
        // byte pattern still have different digests.
        for (const auto& name : row.names) files.push_back(scan(tag + " " + name, 20000 + files.size() * 7777));
        // Must be computed before the run, because a successful job deletes its sources.
        for (const auto& f : files) digests.push_back(hex(kf::crypto::sha256(kf::core::readFile(f))));
        const fs::path job = jobFile(profile(s), files);
        const AgentRun run = runAgent({job.string()});
        EXPECT_EQ(run.status, 0) << run.log;
        EXPECT_TRUE(resultLine(run.log).starts_with("True," + std::to_string(files.size()) + ",")) << run.log;
        // The trail of the conversation is part of the log, so the AUTH line shows that the row's
        // mechanism was really used. "was verified." comes from the certificate hook and shows
        // that TLS was in place.
        for (const std::string& line : std::vector<std::string>{"Succeeded in connecting to the server.", "Succeeded in sending the Email.",
                                                               "Client: AUTH " + std::string(row.mechanism), "was verified."})
            EXPECT_NE(run.log.find(line), std::string::npos) << line << " missing in\n" << run.log;
        ASSERT_EQ(smtp.captured().size(), 1u);
        const std::string facts = parsed(smtp.captured()[0]);
        EXPECT_NE(facts.find(row.defaults ? "subject\tKeyfold4 SMTP Destination\n" : "subject\tScans\n"), std::string::npos) << facts;
        EXPECT_NE(facts.find(row.defaults ? "text\tAttached are the images scanned by Keyfold4." : "text\tHere they are."), std::string::npos)
            << facts;
        // Name and digest must stand on the same line, so swapped contents are noticed as well as
        // damaged ones. The tabs around them prevent a match on part of a name.
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_NE(facts.find("attachment\t" + fs::path(files[i]).filename().string() + "\t" + digests[i] + "\t"), std::string::npos)
                << files[i] << " missing in\n" << facts;
        // The loop above shows that the expected files are there; this count shows that there are
        // no others.
        std::size_t attachments = 0;
        for (const auto& line : kf::core::split(facts, '\n')) attachments += line.starts_with("attachment\t") ? 1 : 0;
        EXPECT_EQ(attachments, files.size()) << facts;
        // The counterpart to the failing jobs: after a send neither the scans nor the job file may
        // remain.
        for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_FALSE(fs::exists(job));
    }
}

// The file names hold commas, spaces and an umlaut, which have to survive the encoding of the
// attachment headers. The row without files sends text only, and its result line counts 0.
TEST_F(ServedRelayTest, MailsEveryFileOverStartTlsWithEitherMechanismThenDeletesTheJob)
{
    mailsEveryRow({
        {"LOGIN, five files", "starttls", "LOGIN", {"scan, 1.pdf", "scan 2.tif", "Übersicht 3.jpg", "four.png", "five.txt"}, false},
        {"PLAIN, one file, default subject and text", "starttls", "PLAIN", {"page one.pdf"}, true},
        {"LOGIN, no file: a message without attachments", "starttls", "LOGIN", {}, false},
    });
}

TEST_F(ServedRelayTest, MailsOverImplicitTlsOnPort465)
{
    {
        // Tries out whether the test may listen on port 465 at all. The inner block ends the probe
        // before the rows start their own servers on that port.
        SmtpServer probe(root.path() / "probe", SmtpServer::Options{.tls = "implicit"});
        if (probe.port() != 465) GTEST_SKIP() << "listening on port 465 of a loopback address needs privileges";
    }
    mailsEveryRow({
        {"PLAIN, two files", "implicit", "PLAIN", {"a,b.pdf", "ÄÖÜ.tif"}, false},
        {"LOGIN, no file", "implicit", "LOGIN", {}, false},
    });
}

// Uses the limit of "10" from account(), which is 10485760 bytes, and checks both sides of that
// border against one server.
TEST_F(ServedRelayTest, TheBatchLimitPassesItsExactSizeAndRefusesOneByteMore)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{});
    // Exactly 10 * 1048576 bytes: the sum equals the limit and is sent.
    const std::string exact = scan("exact.pdf", 10485760);
    const fs::path job = jobFile(profile(account(smtp)), {exact});
    const AgentRun sent = runAgent({job.string()});
    EXPECT_EQ(sent.status, 0) << sent.log;
    ASSERT_EQ(smtp.captured().size(), 1u);

    // 10485755 and 6 bytes make 10485761, one too many. Each file alone would pass, so only the
    // sum can cause the refusal.
    const std::string first = scan("first.pdf", 10485760 - 5), second = scan("second.pdf", 6);
    const fs::path over = jobFile(profile(account(smtp)), {first, second});
    const AgentRun refused = runAgent({over.string()});
    EXPECT_NE(refused.log.find("Image batch size is [10485761] bytes which exceeds allowed size if [10485760] bytes"), std::string::npos)
        << refused.log;
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(resultLine(refused.log).starts_with("False,2,")) << refused.log;
    // Still the one message of the first job, because both jobs use the same server.
    EXPECT_EQ(smtp.captured().size(), 1u) << "nothing more was sent";
    EXPECT_TRUE(fs::exists(first) && fs::exists(second) && fs::exists(over));
}

// Covers a file that is not there and a symbolic link. The link points to a readable scan, so its
// refusal shows that links are not followed.
TEST_F(ServedRelayTest, AFileThatCannotBeOpenedStopsTheJobBeforeAnythingIsSent)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{});
    const std::string kept = scan("kept.pdf");
    const std::string missing = (scans / "missing.pdf").string();
    const fs::path link = scans / "link.pdf";
    fs::create_symlink(kept, link);
    for (const std::string& bad : {missing, link.string()}) {
        SCOPED_TRACE(bad);
        // The good file is listed first, so it is already open when the second one fails; it must
        // be neither sent nor deleted.
        const fs::path job = jobFile(profile(account(smtp)), {kept, bad});
        const AgentRun run = runAgent({job.string()});
        EXPECT_NE(run.log.find("Could not open image file \"" + bad + "\""), std::string::npos) << run.log;
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(fs::exists(kept) && fs::exists(job));
    }
    EXPECT_TRUE(smtp.captured().empty());
}

// Each row breaks one thing in a job that would otherwise work, either on the server or in the
// settings, and expectRefused makes the same checks for all of them.
TEST_F(ServedRelayTest, RefusedServersAndLogOnsFailTheJobAndKeepEverything)
{
    struct Row {
        const char* why;
        SmtpServer::Options server;
        std::function<void(Settings&, const SmtpServer&)> change;
        std::vector<std::string> causes;
    };
    // The causes are short pieces such as a reply code, because the rest of the text comes from
    // the server or the mail library. The row with two recipients has one that the server accepts,
    // and even that one must get nothing.
    const Row rows[] = {
        {"wrong password", {}, [](Settings& s, const SmtpServer&) { s.password = "Wrong-Horse-0000"; }, {"[535]", "Error ("}},
        {"a certificate of a rogue CA", {.tls = "starttls", .cert = "rogue"}, [](Settings&, const SmtpServer&) {}, {"could not be verified"}},
        {"a certificate for another name", {.tls = "starttls", .cert = "misnamed"}, [](Settings&, const SmtpServer&) {}, {"could not be verified"}},
        {"a pin that does not match", {}, [](Settings& s, const SmtpServer&) { s.pinnedKey = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
         {"could not be verified"}},
        {"no STARTTLS although SMTPS is on", {.tls = "plain"}, [](Settings&, const SmtpServer&) {}, {"STARTTLS"}},
        {"one recipient refused: no partial send", {}, [](Settings& s, const SmtpServer&) { s.to = "desk@x.test; refused@x.test"; }, {"550"}},
        {"connection dropped in the middle of the message", {.after = "drop-data"}, [](Settings&, const SmtpServer&) {}, {"Error ("}},
        {"no answer to the final dot", {.after = "silent-dot"}, [](Settings& s, const SmtpServer&) { s.timeout = "2"; }, {"Error ("}},
        {"Kerberos log-on never falls back to the password", {}, [](Settings& s, const SmtpServer&) { s.wia = 1; }, {"Error ("}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A new server per row in its own folder, so its captures belong to this job only.
        SmtpServer smtp(root.path() / ("server" + std::to_string(++n)), row.server);
        Settings s = account(smtp);
        // Runs after account(), so a row can override what the server supplied. A password changed
        // here reaches profile() and is noted as a secret like the right one.
        row.change(s, smtp);
        // The rogue CA is never trusted: only the test CA is named.
        expectRefused(smtp, s, row.causes);
    }
}

TEST_F(ServedRelayTest, HostileRepliesEndInAnErrorWithinTheTimeout)
{
    // Each mode is a way for the server to break the protocol, in its greeting, its replies or by
    // closing. The job has to end by itself with an error and keep its files.
    for (const std::string mode : {"long-greeting", "endless-ehlo", "code-2x0", "close-after-354"}) {
        SCOPED_TRACE(mode);
        SmtpServer smtp(root.path() / mode, mode);
        // Without TLS the odd replies reach the mail code directly, so no failed handshake can
        // take their place as the cause.
        Settings s = account(smtp, false);
        s.timeout = "3";
        s.caFile.clear();
        const std::string file = scan(mode + ".pdf", 4000);
        const fs::path job = jobFile(profile(s), {file});
        const auto started = std::chrono::steady_clock::now();
        const AgentRun run = runAgent({job.string()});
        // The 3 seconds are handed to the session as its reply timeout and do not limit the whole
        // job, hence the much looser bound for the run.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "bounded by the timeouts";
        EXPECT_EQ(run.status, 1) << run.log;
        EXPECT_TRUE(resultLine(run.log).starts_with("False,1,")) << run.log;
        EXPECT_TRUE(fs::exists(file) && fs::exists(job));
        // A run of 2000 equal letters in the log would mean that an overlong server line was
        // copied there whole.
        EXPECT_EQ(run.log.find(std::string(2000, 'x')), std::string::npos) << "server lines are cut";
    }
}

TEST_F(ServedRelayTest, SigtermInTheMiddleOfTheMessageSendsNothingAndKeepsTheJob)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{.after = "stall-data"});
    // 6291456 bytes, below the limit of 10485760, so the job passes the size check; yet it is
    // large enough that a server which stops reading leaves much of it unsent.
    const std::string file = scan("large.tif", 6 << 20);
    const fs::path job = jobFile(profile(account(smtp)), {file});
    const auto before = jobLogs();
    // Started without waiting, because the signal has to arrive while the program runs. Its
    // standard error is not collected, so TearDown searches only the files of this run.
    const int pid = kf::testing::startProgram({KF_RELAY_AGENT, job.string()});
    ASSERT_GT(pid, 0);
    // The server has taken part of the message and stopped reading: the agent is inside DATA.
    const fs::path stalled = root.path() / "server" / "captured" / "stalled";
    // Waits at most 3000 * 20 ms, that is 60 seconds, for the server's marker file. Sending the
    // signal earlier could hit the agent before the message and test another path.
    for (int i = 0; i < 3000 && !fs::exists(stalled); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(stalled)) << "the server never saw the message";
    ::kill(pid, SIGTERM);
    // The signal handler aborts the session, the send fails, and run takes its usual way out for a
    // job that was not sent. The exit code is therefore 1 and not death by signal, and the log
    // still gets its result line.
    EXPECT_EQ(kf::testing::waitProgram(pid), 1);
    const std::string log = newLog(before);
    EXPECT_NE(log.find("the job was ended before the server accepted the mail"), std::string::npos) << log;
    EXPECT_TRUE(resultLine(log).starts_with("False,1,")) << log;
    // Nothing was accepted by the server, so both the scan and the job file must still be there
    // for another attempt.
    EXPECT_TRUE(fs::exists(file) && fs::exists(job));
    EXPECT_TRUE(smtp.captured().empty());
}

} // namespace
