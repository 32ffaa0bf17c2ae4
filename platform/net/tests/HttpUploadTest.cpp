// The HTTP upload layer against the document library test server on 127.0.0.1, and its text rules.
#include "platform/net/FileTransfer.h"
#include "platform/net/HttpUpload.h"
#include "platform/net/testing/PutServer.h"
#include "platform/net/testing/TestSystemStore.h"

#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

using namespace kf::net;
using kf::net::testing::PutServer;
namespace fs = std::filesystem;

// Options name only what they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr const char* kPassword = "Quartz-Heron-5523";

struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    explicit OpenFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), size(fs::file_size(path)) {}
    ~OpenFile() { if (fd >= 0) ::close(fd); }
};

TEST(HttpTrailMask, MasksCredentialHeadersInAnyLetterCase)
{
    struct Case { const char* why; std::string line; std::string shown; };
    const Case cases[] = {
        {"Basic credentials", "Authorization: Basic c2Nhbm5lcjpRdWFydHo=", "Authorization: ******"},
        {"lower case as HTTP/2 sends it", "authorization: Negotiate YIIabc", "Authorization: ******"},
        {"a proxy's credentials", "Proxy-Authorization: Basic eDp5", "Proxy-Authorization: ******"},
        {"a session cookie sent", "Cookie: FedAuth=77u/PD94", "Cookie: ******"},
        {"a session cookie set", "SET-COOKIE: rtFa=abc; path=/", "Set-Cookie: ******"},
        {"the FTP password command keeps its rule", "PASS secret", "PASS ******"},
        {"other headers pass", "Content-Length: 4096", "Content-Length: 4096"},
        {"a challenge names no secret", "WWW-Authenticate: Basic realm=\"library\"", "WWW-Authenticate: Basic realm=\"library\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(maskTrailLine(c.line), c.shown);
    }
}

TEST(HttpServerAddress, AcceptsOnlyAHostWithAnOptionalPort)
{
    struct Case { const char* why; std::string text; bool valid; std::string host; int port; };
    const Case cases[] = {
        {"a name", "portal.example.com", true, "portal.example.com", 0},
        {"an address and port", "127.0.0.1:8443", true, "127.0.0.1", 8443},
        {"IPv6 in brackets", "[::1]:443", true, "::1", 443},
        {"an account before the host", "bob@portal", false, "", 0},
        {"a blank", "portal example", false, "", 0},
        {"a control character", "portal\r\nHost: x", false, "", 0},
        {"an empty port", "portal:", false, "", 0},
        {"port 0", "portal:0", false, "", 0},
        {"a port beyond 65535", "portal:70000", false, "", 0},
        {"a port with letters", "portal:44x", false, "", 0},
        {"no host", ":443", false, "", 0},
        {"IPv6 without its closing bracket", "[::1", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto server = parseHttpServer(c.text);
        ASSERT_EQ(server.has_value(), c.valid);
        if (!server) continue;
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->port, c.port);
    }
}

TEST(ServerText, BlanksControlsReplacesBadUtf8AndCutsOnCharacterBoundaries)
{
    EXPECT_EQ(cleanServerText("Broken\r2026_01_01 True\nx", 999), "Broken 2026_01_01 True x");
    EXPECT_EQ(cleanServerText("bad \xff\xfe end \xc3", 999), "bad ?? end ?");
    EXPECT_EQ(cleanServerText("\xc3\xbc\xc3\xbc", 3), "\xc3\xbc") << "a cut never splits a character";
    EXPECT_EQ(cleanServerText(std::string(5000, 'a'), 999).size(), 999u);
}

TEST(HttpAuthOffer, BasicAloneOrNegotiateWithNtlmOnlyForAnAccountAndPassword)
{
    const auto basic = httpAuthOffer(HttpAuthentication::Basic, true);
    EXPECT_TRUE(basic.basic);
    EXPECT_FALSE(basic.negotiate || basic.ntlm) << "Basic settings never offer another scheme";
    const auto integrated = httpAuthOffer(HttpAuthentication::Integrated, true);
    EXPECT_TRUE(integrated.negotiate && integrated.ntlm);
    EXPECT_FALSE(integrated.basic) << "integrated authentication never sends the password in Basic form";
    const auto ticketOnly = httpAuthOffer(HttpAuthentication::Integrated, false);
    EXPECT_TRUE(ticketOnly.negotiate);
    EXPECT_FALSE(ticketOnly.ntlm || ticketOnly.basic);
}

class HttpUploadTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(library / "Scans"); }

    HttpEndpoint endpoint(const PutServer& server, bool secure)
    {
        HttpEndpoint e;
        e.secure = secure;
        e.server = {.host = "127.0.0.1", .port = static_cast<std::uint16_t>(server.port())};
        e.user = "scanner";
        e.password = kPassword;
        if (secure) e.caFile = PutServer::certificates() / "ca.pem";
        e.connectTimeout = e.stallTimeout = std::chrono::seconds(10);
        return e;
    }

    fs::path file(const std::string& name, std::size_t size)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + name.size()) & 0xFF);
        kf::testing::writeTestFile(root.path() / "scans" / name, bytes);
        return root.path() / "scans" / name;
    }

    kf::testing::TempRoot root;
    fs::path served = root.path() / "served";
    fs::path library = served / "Shared Documents";
};

TEST_F(HttpUploadTest, PutsEveryFileOverOneVerifiedSessionWithTheBytesAndAMaskedTrail)
{
    PutServer server({.root = served, .password = kPassword, .certificate = "server"});
    std::string trail, information;
    std::size_t certificateSize = 0;
    HttpHooks hooks;
    hooks.trail = [&](std::string_view line) { trail += std::string(line) + "\n"; };
    hooks.information = [&](std::string_view text) { information += std::string(text) + "\n"; };
    hooks.certificateAccepted = [&](std::string_view, std::size_t size, std::string_view, std::string_view) { certificateSize = size; };
    HttpUpload upload(endpoint(server, true), std::move(hooks));

    const fs::path first = file("a b.pdf", 3 << 20), second = file("c&d.tif", 1000);
    for (const auto& [path, name] : {std::pair{first, std::string("Scan, 00041.pdf")}, std::pair{second, std::string("c&d #2.tif")}}) {
        OpenFile open(path);
        ASSERT_EQ(upload.put(open.fd, open.size, {"Shared Documents", "Scans", name}), S_OK) << upload.lastErrorText();
        EXPECT_EQ(upload.lastErrorCode(), 0);
    }
    EXPECT_EQ(kf::core::readFile(library / "Scans" / "Scan, 00041.pdf"), kf::core::readFile(first));
    EXPECT_EQ(kf::core::readFile(library / "Scans" / "c&d #2.tif"), kf::core::readFile(second));
    EXPECT_EQ(server.requests(), "PUT /Shared%20Documents/Scans/Scan%2C%2000041.pdf account=ok\n"
                                 "PUT /Shared%20Documents/Scans/c%26d%20%232.tif account=ok\n");
    EXPECT_GT(certificateSize, 0u);
    EXPECT_NE(trail.find("Authorization: ******"), std::string::npos) << trail;
    EXPECT_EQ(trail.find(kf::crypto::base64Encode(std::string("scanner:") + kPassword)), std::string::npos);
    EXPECT_EQ((information + trail).find(kPassword), std::string::npos);
    EXPECT_EQ(information.find("Re-using existing connection") == std::string::npos &&
                  information.find("Reusing existing connection") == std::string::npos,
              false)
        << "the second file goes over the first one's connection:\n" << information;
}

TEST_F(HttpUploadTest, ACaFileAddsToTheSystemStoreAndNeverTakesItsPlace)
{
    PutServer server({.root = served, .password = kPassword, .certificate = "server"});
    const fs::path noCertificate = root.path() / "not-a-ca.pem";
    kf::testing::writeTestFile(noCertificate, "no certificate here\n");
    // The test CA is in the system store only; the CA file names another CA or holds no certificate.
    kf::net::testing::TestSystemStore store(PutServer::certificates() / "ca.pem", root.path() / "empty-store-folder");
    struct Case { const char* why; fs::path caFile; HRESULT expected; };
    const Case cases[] = {
        {"the CA file names another CA", PutServer::certificates() / "rogue-ca.pem", S_OK},
        {"no CA file", "", S_OK},
        {"a CA file without a certificate is refused by name", noCertificate, E_INVALIDARG},
    };
    const fs::path path = file("store.pdf", 5000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(library / "store.pdf");
        HttpEndpoint e = endpoint(server, true);
        e.caFile = c.caFile;
        HttpUpload upload(e, {});
        OpenFile open(path);
        EXPECT_EQ(upload.put(open.fd, open.size, {"Shared Documents", "store.pdf"}), c.expected) << upload.lastErrorText();
        EXPECT_EQ(fs::exists(library / "store.pdf"), c.expected == S_OK);
        if (FAILED(c.expected)) {
            EXPECT_NE(upload.lastErrorText().find(c.caFile.string()), std::string::npos) << upload.lastErrorText();
        }
    }
}

TEST_F(HttpUploadTest, ASilentServerFailsWithinTheStallTimeout)
{
    PutServer server({.root = served, .password = kPassword, .mode = "silence"});
    HttpEndpoint e = endpoint(server, false);
    e.stallTimeout = std::chrono::seconds(2);
    HttpUpload upload(e, {});
    const fs::path path = file("silent.pdf", 5000);
    OpenFile open(path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FAILED(upload.put(open.fd, open.size, {"Shared Documents", "silent.pdf"})));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the stall time-out bounds the wait";
    EXPECT_EQ(upload.lastErrorCode(), 10028) << upload.lastErrorText();
    EXPECT_FALSE(fs::exists(library / "silent.pdf"));
}

TEST_F(HttpUploadTest, AnUploadOnlyIfAbsentIsRefusedOverATakenNameWithItsOwnStatus)
{
    PutServer server({.root = served, .password = kPassword});
    HttpUpload upload(endpoint(server, false), {});
    kf::testing::writeTestFile(library / "taken.pdf", "the older document");
    const fs::path path = file("new.pdf", 5000);
    {
        OpenFile open(path);
        EXPECT_EQ(upload.put(open.fd, open.size, {"Shared Documents", "taken.pdf"}, true), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
        EXPECT_EQ(upload.lastErrorCode(), 412) << upload.lastErrorText();
        EXPECT_EQ(kf::core::readFile(library / "taken.pdf"), "the older document");
    }
    // The same session then stores a free name under the condition, and replaces a name without it.
    for (const auto& [name, onlyIfAbsent] : {std::pair{std::string("free.pdf"), true}, std::pair{std::string("taken.pdf"), false}}) {
        OpenFile open(path);
        EXPECT_EQ(upload.put(open.fd, open.size, {"Shared Documents", name}, onlyIfAbsent), S_OK) << name << ": " << upload.lastErrorText();
        EXPECT_TRUE(kf::core::readFile(library / name) == kf::core::readFile(path)) << name;
    }
}

} // namespace
