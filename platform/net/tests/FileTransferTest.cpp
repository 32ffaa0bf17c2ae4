// The transfer layer against real servers on 127.0.0.1: the password-login FTP/FTPS server, and hostile
// FTP servers that misbehave in one way each.
#include "platform/net/FileTransfer.h"
#include "platform/net/testing/TestSystemStore.h"
#include "platform/net/testing/TransferServers.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace kf::net;
namespace fs = std::filesystem;

namespace {

// Holds a source file open while it is uploaded, since the transfer takes a descriptor and a size
// instead of a path. The size is read once, at construction, so the file must be fully written by
// then. A missing file makes file_size throw, so no object with a bad descriptor comes out of it.
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    explicit OpenFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), size(fs::file_size(path)) {}
    ~OpenFile() { if (fd >= 0) ::close(fd); }
};

// Collects what a transfer reports, one line for each call of a hook. The hooks keep this object's
// address, so it must stay in place and outlive the transfer; the tests declare it before the
// transfer, which means it is destroyed after it.
struct Recorded {
    std::string trail, information;
    TransferHooks hooks()
    {
        TransferHooks hooks;
        hooks.trail = [this](std::string_view l) { trail += std::string(l) + "\n"; };
        hooks.information = [this](std::string_view t) { information += std::string(t) + "\n"; };
        return hooks;
    }
};

// One number sets both the connect and the stall time-out. The default user and password are also
// what the folder address test searches for in its results, so a change here must be made there
// too, or that test looks for text that can no longer occur.
TransferEndpoint endpoint(TransferProtocol protocol, std::string host, int port, std::string folder, std::string user = "scanner",
                          std::string password = "Lantern-Owl-4417", int timeoutSeconds = 5)
{
    TransferEndpoint e;
    e.protocol = protocol;
    e.host = std::move(host);
    e.port = static_cast<std::uint16_t>(port);
    e.user = std::move(user);
    e.password = std::move(password);
    e.folder = std::move(folder);
    e.connectTimeout = e.stallTimeout = std::chrono::seconds(timeoutSeconds);
    return e;
}

// The table fixes where the mask begins and ends. What stands before the password command is
// dropped, so "> PASS secret" becomes "PASS ******", while a log-on keeps its mechanism and loses
// only the initial response. A log-on without a response, or a server reply listing mechanisms,
// holds nothing to hide and must stay readable.
TEST(TrailMask, MasksEveryLineHoldingAPasswordAndCutsOnCharacterBoundaries)
{
    struct Case { const char* why; std::string line; std::string shown; };
    const Case cases[] = {
        {"the password command", "PASS Lantern-Owl-4417", "PASS ******"},
        {"the command anywhere in the line", "> PASS secret", "PASS ******"},
        {"the user command stays", "USER scanner", "USER scanner"},
        {"a reply without the command stays", "230 Login successful.", "230 Login successful."},
        {"lower case is no command of ours", "pass word", "pass word"},
        {"a log-on with its initial response", "AUTH PLAIN AHJlbGF5LXVzZXIAUXVpbGw=", "AUTH PLAIN ******"},
        {"a log-on that waits for the prompt stays", "AUTH LOGIN", "AUTH LOGIN"},
        {"the server's list of mechanisms stays", "250-AUTH LOGIN PLAIN", "250-AUTH LOGIN PLAIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(maskTrailLine(c.line), c.shown);
    }
    // "é" is two bytes: a cut at 4 bytes must not keep the first of them alone.
    EXPECT_EQ(cutUtf8("abcé", 4), "abc");
    // The same text is 5 bytes long, so at this limit it fits and stays whole.
    EXPECT_EQ(cutUtf8("abcé", 5), "abcé");
    EXPECT_EQ(cutUtf8(std::string(5000, 'x'), 999).size(), 999u);
}

// The number counts tries from 1, and the first try adds nothing, so the first number a file can
// carry is _2. The session test further down expects the same sequence from a real upload.
TEST(FileTransfer, TakenNamesGiveWayToNumberedNamesBeforeTheExtension)
{
    struct Case { const char* why; const char* name; int n; const char* numbered; };
    const Case cases[] = {
        {"the first try is the name itself", "Fixed.jpg", 1, "Fixed.jpg"},
        {"the number goes before the extension", "Fixed.jpg", 2, "Fixed_2.jpg"},
        {"only the last dot starts the extension", "scan.2024.tar.gz", 12, "scan.2024.tar_12.gz"},
        {"a name without an extension", "README", 3, "README_3"},
        {"a leading dot starts no extension", ".profile", 2, ".profile_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(numberedName(c.name, c.n), c.numbered);
    }
}

// In an FTP address the slash after the host only separates, and the path starts at the login
// folder; an absolute folder therefore needs its own slash encoded, as in /%2Fscans. SFTP is the
// other way round: a plain path starts at the root, and /~/ leads to the login folder. Within a
// segment, characters with a meaning in addresses are encoded, so # becomes %23 and cannot cut the
// path short.
TEST(FileTransfer, FolderAddressNeverHoldsTheAccountAndEncodesEachSegment)
{
    struct Case { const char* why; TransferProtocol protocol; std::string host; std::string folder; std::string url; };
    const Case cases[] = {
        {"FTP absolute folder starts at the root", TransferProtocol::Ftp, "files.example", "/scans/in box", "ftp://files.example:2121/%2Fscans/in%20box/"},
        {"FTP relative folder", TransferProtocol::Ftps, "files.example", "scans/a#b", "ftp://files.example:2121/scans/a%23b/"},
        {"FTP login folder itself", TransferProtocol::Ftp, "10.0.0.1", "", "ftp://10.0.0.1:2121/"},
        {"SFTP relative folder stays below the login folder", TransferProtocol::Sftp, "files.example", "up/load", "sftp://files.example:2121/~/up/load/"},
        {"SFTP absolute folder", TransferProtocol::Sftp, "files.example", "/srv/up?x", "sftp://files.example:2121/srv/up%3Fx/"},
        {"IPv6 address in brackets", TransferProtocol::Ftp, "::1", "x", "ftp://[::1]:2121/x/"},
        {"a user hidden in the host is refused", TransferProtocol::Ftp, "evil@files.example", "x", ""},
        {"a path hidden in the host is refused", TransferProtocol::Ftp, "files.example/x", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FileTransfer transfer(endpoint(c.protocol, c.host, 2121, c.folder), {});
        const std::string url = transfer.folderUrl();
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(url.find("scanner"), std::string::npos);
        EXPECT_EQ(url.find("Lantern"), std::string::npos);
    }
    // folderUrl() shows a refused host only as an empty string. connect() must turn the same host
    // into an error code and name it in the text, so that the user can find the wrong setting.
    FileTransfer refused(endpoint(TransferProtocol::Ftp, "evil@files.example", 21, ""), {});
    EXPECT_EQ(refused.connect(), E_INVALIDARG);
    EXPECT_NE(refused.lastErrorText().find("evil@files.example"), std::string::npos);
}

// Varies two sources of trust against one server: the system store, replaced by TestSystemStore,
// and the CA file of the endpoint. The first case is the telling one: its store knows the server's
// CA and its CA file names another, so the connection could not succeed if the file took the
// store's place. The fourth case shows that the successes do not come from verification being off.
TEST(FileTransfer, AnFtpsCaFileAddsToTheSystemStoreAndNeverTakesItsPlace)
{
    const auto servers = kf::net::testing::transferServers();
    if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
    kf::testing::TempRoot root;
    const std::string ca = servers.at("CA_FILE"), rogue = servers.at("ROGUE_CA_FILE");
    const fs::path noCertificate = root.path() / "not-a-ca.pem";
    kf::testing::writeTestFile(noCertificate, "no certificate here\n");
    enum class Outcome { Verified, Unverified, Refused };
    // store: the bundle of a test system store; empty keeps the machine's own, which does not know the test CA.
    struct Case { const char* why; std::string store; std::string caFile; Outcome outcome; };
    const Case cases[] = {
        {"the system store vouches for the server, the CA file names another CA", ca, rogue, Outcome::Verified},
        {"the system store vouches for it, no CA file", ca, "", Outcome::Verified},
        {"the CA file vouches for it besides the machine's store", "", ca, Outcome::Verified},
        {"neither the system store nor the CA file vouches for it", rogue, rogue, Outcome::Unverified},
        {"a CA file without a certificate is refused by name", ca, noCertificate.string(), Outcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Stays empty when a case wants the machine's own store, which leaves the environment
        // untouched. Because it is declared before the transfer, the earlier variables come back
        // only after the transfer has been destroyed.
        std::optional<kf::net::testing::TestSystemStore> store;
        if (!c.store.empty()) store.emplace(c.store, root.path() / "empty-store-folder");
        TransferEndpoint e = endpoint(TransferProtocol::Ftps, "localhost", std::stoi(servers.at("FTP_PORT")), "upload",
                                      servers.at("ACCOUNT_USER"), servers.at("ACCOUNT_PASSWORD"), 30);
        e.caFile = c.caFile;
        FileTransfer transfer(e, {});
        const HRESULT hr = transfer.connect();
        switch (c.outcome) {
        case Outcome::Verified: EXPECT_EQ(hr, S_OK) << transfer.lastErrorText(); break;
        case Outcome::Unverified:
            EXPECT_TRUE(FAILED(hr));
            EXPECT_NE(transfer.lastErrorText().find("could not be verified"), std::string::npos) << transfer.lastErrorText();
            break;
        // This case fails although its store alone would vouch for the server: an unusable CA file
        // is an invalid setting, reported with its path, and not something to pass over.
        case Outcome::Refused:
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_NE(transfer.lastErrorText().find(c.caFile), std::string::npos) << transfer.lastErrorText();
            break;
        }
    }
}

// GoogleTest builds a new fixture for each test, so port files and received files of one test do
// not reach the next.
class HostileServers : public ::testing::Test {
protected:
    kf::testing::TempRoot root;
    // Must stay below root, because members are initialised in the order of their declaration and
    // this one uses root's path.
    fs::path folder = root.path() / "hostile";
};

TEST_F(HostileServers, MisbehavingRepliesEndInAnErrorWithinTheTimeouts)
{
    struct Case { const char* why; const char* mode; };
    const Case cases[] = {
        {"a greeting line of 1 MiB", "long-greeting"},
        {"a reply code out of range", "code-999"},
        {"a reply code that is no number", "code-2x0"},
        {"a greeting that never ends", "endless-greeting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kf::net::testing::HostileFtpServer server(c.mode, folder);
        Recorded recorded;
        // Three seconds for connecting and for stalling, below the helper's default of five, since
        // these cases may have to wait for a time-out to end.
        FileTransfer transfer(endpoint(TransferProtocol::Ftp, "127.0.0.1", server.port(), "in", "scanner", "Lantern-Owl-4417", 3), recorded.hooks());
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = transfer.connect();
        // Measured because a server that keeps sending never stalls: with the endless greeting, a
        // connect() that simply read on would show up here. The limit of 30 seconds is ten times
        // the time-out set above.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(transfer.lastErrorText().empty());
        EXPECT_NE(transfer.lastErrorCode(), 0);
        EXPECT_LE(transfer.lastErrorText().size(), 999u);
        // Within the time-outs, with room for a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(30));
        // The limit holds for each recorded line, not for the trail as a whole, so the 1 MiB
        // greeting may not reach a log uncut.
        for (const auto& line : kf::core::split(recorded.trail, '\n')) EXPECT_LE(line.size(), 999u);
    }
}

// A passive reply tells the client which address and port to use for the data connection. Here the
// address is not the server's own, so the upload can succeed only if the client keeps to the
// server it is already connected to.
TEST_F(HostileServers, APassiveReplyNamingAnotherAddressStillUploadsToTheServer)
{
    kf::net::testing::HostileFtpServer server("pasv-elsewhere", folder);
    const fs::path source = root.path() / "page.pdf";
    kf::testing::writeTestFile(source, "%PDF-1.4 page");
    OpenFile file(source);
    FileTransfer transfer(endpoint(TransferProtocol::Ftp, "127.0.0.1", server.port(), "in"), {});
    ASSERT_EQ(transfer.upload(file.fd, file.size, "page.pdf"), S_OK) << transfer.lastErrorText();
    // Success alone would not tell where the bytes went; finding them in the hostile server's own
    // folder does.
    EXPECT_EQ(kf::core::readFile(folder / "page.pdf"), "%PDF-1.4 page");
}

TEST_F(HostileServers, ControlBytesOfAReplyReachTheTrailEscaped)
{
    kf::net::testing::HostileFtpServer server("control-greeting", folder);
    Recorded recorded;
    FileTransfer transfer(endpoint(TransferProtocol::Ftp, "127.0.0.1", server.port(), "in"), recorded.hooks());
    ASSERT_EQ(transfer.connect(), S_OK) << transfer.lastErrorText();
    // Each escaped byte becomes a backslash, an x and two hex digits, so ESC, which is 27, reads
    // \x1B. The 0xFF is no control character but can never occur in valid UTF-8, so it needs the
    // same treatment. The doubled backslashes are C++ spelling for a single one.
    EXPECT_NE(recorded.trail.find("220 Hello \\x1B[31mred\\x1B[0m \\x00nul\\x0Dcr \\xFF end\n"), std::string::npos) << recorded.trail;
    for (const std::string& text : {recorded.trail, recorded.information}) {
        EXPECT_TRUE(kf::core::isValidUtf8(text));
        // The newline is allowed because Recorded adds one after each line. Without the cast,
        // bytes from 0x80 up would be negative where char is signed and would fail the comparison.
        for (const char c : text) EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
}

// In FTP, reply 150 only announces the data transfer; success takes a later completion reply.
// Bytes that were already sent must therefore not be taken for a stored file.
TEST_F(HostileServers, AConnectionDroppedAfter150IsAFailedUpload)
{
    kf::net::testing::HostileFtpServer server("drop-after-150", folder);
    const fs::path source = root.path() / "page.pdf";
    kf::testing::writeTestFile(source, std::string(100000, 'p'));
    OpenFile file(source);
    FileTransfer transfer(endpoint(TransferProtocol::Ftp, "127.0.0.1", server.port(), "in"), {});
    EXPECT_TRUE(FAILED(transfer.upload(file.fd, file.size, "page.pdf")));
    EXPECT_FALSE(transfer.lastErrorText().empty());
}

// One session uploads three files that all ask for the same name, while the test plays another
// client by writing straight into the server's folder. The first file gets the plain name, _2 is
// then taken from outside, and the session has to move on to _3 and _4. The rows repeat this for
// each protocol, since the ways to see what a folder holds differ.
TEST(FileTransfer, ANameTakenByAnotherClientDuringASessionGivesWayOverEveryProtocol)
{
    const auto servers = kf::net::testing::transferServers();
    if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
    kf::testing::TempRoot root;
    const int ftpPort = std::stoi(servers.at("FTP_PORT"));
    TransferEndpoint ftps = endpoint(TransferProtocol::Ftps, "localhost", std::stoi(servers.at("VSFTPD_PORT")), servers.at("VSFTPD_FOLDER"),
                                     "anonymous", "Moth-Lamp-5521", 30);
    ftps.caFile = servers.at("CA_FILE");
    TransferEndpoint sftp = endpoint(TransferProtocol::Sftp, "127.0.0.1", std::stoi(servers.at("SFTP_PORT")), "/upload",
                                     servers.at("ACCOUNT_USER"), servers.at("ACCOUNT_PASSWORD"), 30);
    sftp.hostKeyFingerprint = servers.at("SFTP_FINGERPRINT");
    // The remote path is the upload folder as seen on the local disk, which lets the test plant
    // and read files without going through the transfer.
    struct Row { const char* why; TransferEndpoint endpoint; fs::path remote; };
    const Row rows[] = {
        {"FTP", endpoint(TransferProtocol::Ftp, "127.0.0.1", ftpPort, "upload", servers.at("ACCOUNT_USER"), servers.at("ACCOUNT_PASSWORD"), 30),
         fs::path(servers.at("FTP_ROOT")) / "upload"},
        {"FTPS on vsftpd", ftps, fs::path(servers.at("VSFTPD_ROOT")) / "incoming"},
        {"SFTP", sftp, fs::path(servers.at("SFTP_ROOT")) / "upload"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The first upload must find its plain name free, though the servers are shared and may
        // still hold older files. Row number and pid see to that: in process 812 the rows use
        // session1-812, session2-812 and session3-812.
        const std::string stem = "session" + std::to_string(++n) + "-" + std::to_string(::getpid());
        Recorded recorded;
        // All three uploads must go through this one object, because the names already used and
        // the single folder listing belong to the session.
        FileTransfer transfer(row.endpoint, recorded.hooks());
        const auto send = [&](const std::string& bytes) {
            const fs::path source = root.path() / "page.jpg";
            kf::core::writeFileAtomically(source, bytes);
            OpenFile file(source);
            // Filled in by uploadAsNew with the name it settled on, which may differ from the one
            // asked for.
            std::string used;
            EXPECT_EQ(transfer.uploadAsNew(file.fd, file.size, stem + ".jpg", used), S_OK) << transfer.lastErrorText();
            return used;
        };
        EXPECT_EQ(send("first"), stem + ".jpg");
        // Another client takes the next name after the session has seen the folder.
        kf::core::writeFileAtomically(row.remote / (stem + "_2.jpg"), "another client's");
        EXPECT_EQ(send("second"), stem + "_3.jpg");
        EXPECT_EQ(send("third"), stem + "_4.jpg") << "the session's own names stay taken";
        // The returned names do not prove that nothing was overwritten, so the contents are read
        // back, the other client's file included.
        EXPECT_EQ(kf::core::readFile(row.remote / (stem + ".jpg")), "first");
        EXPECT_EQ(kf::core::readFile(row.remote / (stem + "_2.jpg")), "another client's");
        EXPECT_EQ(kf::core::readFile(row.remote / (stem + "_3.jpg")), "second");
        EXPECT_EQ(kf::core::readFile(row.remote / (stem + "_4.jpg")), "third");
        // Looks through the whole folder, not just at this row's names, for files with the ending
        // .part.
        for (const auto& entry : fs::directory_iterator(row.remote))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << "companion left: " << entry.path();
        // NLST is an FTP command, so an SFTP trail has none to count. For the other two rows,
        // three uploads may cause one listing between them.
        if (row.endpoint.protocol != TransferProtocol::Sftp) {
            std::size_t listings = 0;
            for (const auto& line : kf::core::split(recorded.trail, '\n')) listings += line.starts_with("NLST") ? 1 : 0;
            EXPECT_EQ(listings, 1u) << "the folder is listed once a session:\n" << recorded.trail;
        }
    }
}

// The upload blocks this thread, so a second one calls abort() once data is known to be moving.
// That makes the test one of breaking off a running transfer rather than one that has yet to
// start.
TEST(FileTransfer, AbortFromAnotherThreadEndsTheUploadWithEAbort)
{
    const auto servers = kf::net::testing::transferServers();
    if (servers.empty()) GTEST_SKIP() << "needs the transfer_servers fixture (run through ctest)";
    kf::testing::TempRoot root;
    const fs::path source = root.path() / "big.bin";
    {
        // Sparse: 1 GiB that costs no disk, far more than loopback moves before the abort.
        const int fd = ::open(source.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
        ::close(fd);
    }
    OpenFile file(source);
    // Set by the progress hook and read by the aborter thread, hence atomic.
    std::atomic<bool> moving{false};
    TransferHooks hooks;
    // A progress call with nothing sent yet does not count, or the abort could come before the
    // first byte.
    hooks.progress = [&](std::uint64_t sent, std::uint64_t) { if (sent > 0) moving = true; };
    FileTransfer transfer(endpoint(TransferProtocol::Ftp, "127.0.0.1", std::stoi(servers.at("FTP_PORT")), "upload", servers.at("ACCOUNT_USER"),
                                   servers.at("ACCOUNT_PASSWORD"), 30),
                          hooks);
    std::thread aborter([&] {
        // Keeps join() from waiting for ever if the upload fails before it sends a byte. The abort
        // is then called all the same, and the check of the result shows the real error.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!moving && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        transfer.abort();
    });
    const HRESULT hr = transfer.upload(file.fd, file.size, "big.bin");
    // The thread uses transfer and moving by reference, so it must end before they do; destroying
    // a std::thread that is still joinable would also terminate the program.
    aborter.join();
    EXPECT_EQ(hr, E_ABORT) << transfer.lastErrorText();
    // An abort is a lasting state of the object: a later upload does not clear it and is refused
    // with the same code.
    EXPECT_EQ(transfer.upload(file.fd, file.size, "big.bin"), E_ABORT) << "an aborted session stays aborted";
}

} // namespace
