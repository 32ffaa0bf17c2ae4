// The mail layer: the message's pieces on their own, and whole sends against the SMTP test server on
// 127.0.0.1 (tests/servers/smtp_server.py), whose captures the standard library's email parser reads.
#include "platform/net/MailFormat.h"
#include "platform/net/MailSend.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/net/testing/TestSystemStore.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kf::net;
using kf::net::testing::SmtpServer;
namespace fs = std::filesystem;

namespace {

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

TEST(MailFormat, AttachmentLinesAreWholeBase64LinesOfTheDeclaredSize)
{
    for (const std::size_t size : {0u, 1u, 2u, 56u, 57u, 58u, 114u, 1000u, 57u * 2048u + 5u}) {
        SCOPED_TRACE(size);
        std::string raw(size, '\0');
        for (std::size_t i = 0; i < size; ++i) raw[i] = static_cast<char>(i * 37 + 11);
        std::string lines;
        // Fed in whole lines, as the reader does, and in one piece: the same text.
        for (std::size_t at = 0; at < size; at += kBase64LineBytes * 3) appendBase64Lines(lines, std::string_view(raw).substr(at, kBase64LineBytes * 3));
        std::string whole;
        appendBase64Lines(whole, raw);
        EXPECT_EQ(lines, whole);
        EXPECT_EQ(lines.size(), base64LinesSize(size)) << "the size libcurl is told must be the size it gets";
        std::string joined;
        for (const auto& line : kf::core::split(lines, '\n')) {
            if (line.empty()) continue;
            ASSERT_TRUE(line.ends_with("\r")) << "every line ends with CRLF";
            ASSERT_LE(line.size(), 77u) << "76 characters and the CR";
            joined += line.substr(0, line.size() - 1);
        }
        EXPECT_EQ(kf::crypto::base64Decode(joined), raw);
    }
}

TEST(MailFormat, HeaderTextIsEncodedOnlyWhenNotAsciiAndNeverSplitsACharacter)
{
    EXPECT_EQ(encodeHeaderText("Scans of today"), "Scans of today");
    const std::string subject = "Übersicht der Scans – 日本語のテキスト, noch mehr Text für eine zweite Zeile ÄÖÜ";
    const std::string encoded = encodeHeaderText(subject);
    std::string decoded;
    for (const auto& line : kf::core::split(encoded, '\n')) {
        const std::string_view word = kf::core::trim(line);
        ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
        EXPECT_LE(line.size(), 77u);
        const auto piece = kf::crypto::base64Decode(word.substr(10, word.size() - 12));
        ASSERT_TRUE(piece);
        EXPECT_TRUE(kf::core::isValidUtf8(*piece)) << "a word holds whole characters";
        decoded += *piece;
    }
    EXPECT_EQ(decoded, subject);
}

TEST(MailFormat, AddressListsGiveOneEnvelopeAddressPerEntry)
{
    struct Case { const char* why; std::string text; std::vector<std::string> addresses; };
    const Case cases[] = {
        {"one address", "a@example.test", {"a@example.test"}},
        {"comma and semicolon, blanks", " a@x.test ,b@x.test; c@x.test ", {"a@x.test", "b@x.test", "c@x.test"}},
        {"a name before the address", "Front Desk <desk@x.test>; b@x.test", {"desk@x.test", "b@x.test"}},
        {"empty entries are skipped", ";a@x.test,,", {"a@x.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto list = parseAddressList(c.text);
        ASSERT_TRUE(list);
        std::vector<std::string> addresses;
        for (const auto& entry : *list) addresses.push_back(entry.address);
        EXPECT_EQ(addresses, c.addresses);
    }
    for (const std::string bad : {"a@x.test\r\nRCPT TO:<b@x.test>", "Name <a@x.test", "<a@x.test> trailing", "two words@x.test", "<>"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseAddressList(bad)) << "refused, so no command or header can be smuggled in";
    }
}

TEST(MailFormat, OnlyHostNamesAndAddressesAreHosts)
{
    for (const std::string host : {"mail.example.test", "localhost", "127.0.0.1", "::1", "fe80::1"}) EXPECT_TRUE(isMailHost(host)) << host;
    for (const std::string host : {"", "mail_server", "a b", "user@host", "host:25", "host/path", "-lead.test", "256.1.1.1", "1.2.3", "ma\nil"})
        EXPECT_FALSE(isMailHost(host)) << host;
}

class MailSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kf::net::testing::mailCertificatesFolder().empty()) GTEST_SKIP() << "needs the smtp_certificates fixture (run through ctest)";
    }

    fs::path file(const std::string& name, std::size_t size)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size()) & 0xFF);
        kf::testing::writeTestFile(root.path() / name, bytes);
        return root.path() / name;
    }

    static MailServer server(const SmtpServer& smtp, MailSecurity security)
    {
        MailServer s;
        s.host = smtp.host();
        s.port = static_cast<std::uint16_t>(smtp.port());
        s.security = security;
        s.user = smtp.value("USER");
        s.password = smtp.value("PASSWORD");
        s.caFile = smtp.value("CA_FILE");
        s.replyTimeout = std::chrono::seconds(10);
        return s;
    }

    static std::string parsed(const fs::path& message)
    {
        int status = -1;
        const std::string out = kf::testing::programOutput({"/usr/bin/python3", KF_SMTP_SERVER, "parse", message.string()}, &status, true);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    kf::testing::TempRoot root;
};

TEST_F(MailSendTest, LogOnSecretsNeverReachTheTrailWhateverTheMechanismAndForm)
{
    struct Case { const char* why; const char* tls; const char* mechanism; MailSecurity security; };
    const Case cases[] = {
        {"STARTTLS, LOGIN", "starttls", "LOGIN", MailSecurity::StartTls},
        {"STARTTLS, PLAIN", "starttls", "PLAIN", MailSecurity::StartTls},
        {"implicit TLS, LOGIN", "implicit", "LOGIN", MailSecurity::ImplicitTls},
        {"implicit TLS, PLAIN", "implicit", "PLAIN", MailSecurity::ImplicitTls},
    };
    for (const auto& c : cases) {
        const fs::path folder = root.path() / (std::string(c.tls) + c.mechanism);
        SmtpServer smtp(folder, SmtpServer::Options{.tls = c.tls, .cert = "good", .auth = c.mechanism, .after = "normal"});
        const std::string user = smtp.value("USER"), password = smtp.value("PASSWORD");
        const std::string secrets[] = {password, kf::crypto::base64Encode(std::string(1, '\0') + user + '\0' + password),
                                       kf::crypto::base64Encode(password)};
        for (const bool initialResponse : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (initialResponse ? ", initial response" : ", after the prompt"));
            MailServer s = server(smtp, c.security);
            s.saslInitialResponse = initialResponse;
            std::string trail;
            bool connected = false;
            std::string certificate;
            MailHooks hooks;
            hooks.trail = [&](bool fromServer, std::string_view line) { trail += (fromServer ? "S: " : "C: ") + std::string(line) + "\n"; };
            hooks.connected = [&] { connected = true; };
            hooks.certificateAccepted = [&](std::size_t, std::string_view subject, std::string_view issuer) {
                certificate = std::string(subject) + "|" + std::string(issuer);
            };
            MailSession session(s, hooks);
            const fs::path attachment = file("page.pdf", 5000);
            const int fd = ::open(attachment.c_str(), O_RDONLY | O_CLOEXEC);
            const HRESULT hr = sendMail(session, {.from = "scanner@x.test", .recipients = {"desk@x.test"}},
                                        {.fromHeader = "scanner@x.test", .toHeader = "desk@x.test", .subject = "s", .text = "t",
                                         .attachments = {{.fd = fd, .size = 5000, .name = "page.pdf"}}});
            ::close(fd);
            ASSERT_EQ(hr, S_OK) << session.lastErrorText() << "\n" << trail;
            EXPECT_TRUE(connected);
            EXPECT_NE(trail.find(std::string("C: AUTH ") + c.mechanism), std::string::npos) << trail;
            EXPECT_NE(trail.find("S: 235"), std::string::npos) << trail;
            EXPECT_NE(certificate.find("good"), std::string::npos) << certificate;
            EXPECT_NE(certificate.find("Keyfold mail ca"), std::string::npos) << certificate;
            for (const auto& secret : secrets) EXPECT_EQ(trail.find(secret), std::string::npos) << "secret in the trail:\n" << trail;
            EXPECT_EQ(trail.find("Content-Disposition"), std::string::npos) << "the message stays out of the trail";
        }
        EXPECT_EQ(smtp.captured().size(), 2u);
    }
}

TEST_F(MailSendTest, AFileThatEndsSoonerOrGoesOnAbortsTheSendAndNothingArrives)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{});
    const fs::path attachment = file("scan.tif", 200000);
    struct Case { const char* why; std::uint64_t declared; const char* cause; };
    const Case cases[] = {
        {"the file shrank", 200001, "the file ended after 200000 of 200001 bytes"},
        {"the file grew", 199999, "the file grew while it was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MailSession session(server(smtp, MailSecurity::StartTls), {});
        const int fd = ::open(attachment.c_str(), O_RDONLY | O_CLOEXEC);
        const HRESULT hr = sendMail(session, {.from = "a@x.test", .recipients = {"b@x.test"}},
                                    {.fromHeader = "a@x.test", .toHeader = "b@x.test", .subject = "s", .text = "t",
                                     .attachments = {{.fd = fd, .size = c.declared, .name = "scan.tif"}}});
        ::close(fd);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(session.lastErrorText().find(c.cause), std::string::npos) << session.lastErrorText();
        EXPECT_NE(session.lastErrorText().find("127.0.0.1:" + std::to_string(smtp.port())), std::string::npos) << "names the server";
    }
    EXPECT_TRUE(smtp.captured().empty());
}

TEST_F(MailSendTest, ACaFileAddsToTheSystemStoreAndNeverTakesItsPlace)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{});
    const fs::path noCertificate = root.path() / "not-a-ca.pem";
    kf::testing::writeTestFile(noCertificate, "no certificate here\n");
    // The test CA is in the system store only; the CA file names another CA or holds no certificate.
    kf::net::testing::TestSystemStore store(smtp.value("CA_FILE"), root.path() / "empty-store-folder");
    struct Case { const char* why; std::string caFile; HRESULT expected; };
    const Case cases[] = {
        {"the CA file names another CA", smtp.value("ROGUE_CA_FILE"), S_OK},
        {"no CA file", "", S_OK},
        {"a CA file without a certificate is refused by name", noCertificate.string(), E_INVALIDARG},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MailServer s = server(smtp, MailSecurity::StartTls);
        s.caFile = c.caFile;
        MailSession session(s, {});
        const HRESULT hr = sendMail(session, {.from = "scanner@x.test", .recipients = {"desk@x.test"}},
                                    {.fromHeader = "scanner@x.test", .toHeader = "desk@x.test", .subject = "s", .text = "t", .attachments = {}});
        EXPECT_EQ(hr, c.expected) << session.lastErrorText();
        if (SUCCEEDED(c.expected)) {
            ++sent;
        } else {
            EXPECT_NE(session.lastErrorText().find(c.caFile), std::string::npos) << session.lastErrorText();
        }
        EXPECT_EQ(smtp.captured().size(), sent);
    }
}

TEST_F(MailSendTest, ControlBytesOfAReplyReachTheTrailEscaped)
{
    SmtpServer smtp(root.path() / "hostile", "control-greeting");
    MailServer s = server(smtp, MailSecurity::Clear);
    std::string trail, information;
    MailHooks hooks;
    hooks.trail = [&](bool fromServer, std::string_view line) { trail += (fromServer ? "S: " : "C: ") + std::string(line) + "\n"; };
    hooks.information = [&](std::string_view text) { information += std::string(text) + "\n"; };
    MailSession session(s, hooks);
    const HRESULT hr = sendMail(session, {.from = "scanner@x.test", .recipients = {"desk@x.test"}},
                                {.fromHeader = "scanner@x.test", .toHeader = "desk@x.test", .subject = "s", .text = "t", .attachments = {}});
    EXPECT_EQ(hr, S_OK) << "a strange greeting is still a greeting: " << session.lastErrorText();
    EXPECT_NE(trail.find("S: 220 mail.test \\x1B[31mred\\x1B[0m \\x00nul\\x0Dcr \\xFF ready\n"), std::string::npos) << trail;
    for (const std::string& text : {trail, information}) {
        EXPECT_TRUE(kf::core::isValidUtf8(text));
        for (const char c : text) EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
}

TEST_F(MailSendTest, TheMessageCarriesHeadersTextAndAttachmentsAsAMailReaderSeesThem)
{
    SmtpServer smtp(root.path() / "server", SmtpServer::Options{});
    const fs::path a = file("Scan, 1.pdf", 70000), b = file("Über uns.jpg", 3);
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    MailSession session(server(smtp, MailSecurity::StartTls), {});
    const HRESULT hr = sendMail(session, {.from = "scanner@x.test", .recipients = {"a@x.test", "b@x.test"}},
                                {.fromHeader = "Scanner <scanner@x.test>", .toHeader = "a@x.test, B <b@x.test>",
                                 .subject = "Scans – März", .text = "line one\nline two",
                                 .attachments = {{.fd = fa, .size = 70000, .name = "Scan, 1.pdf"}, {.fd = fb, .size = 3, .name = "Über uns.jpg"}}});
    ::close(fa);
    ::close(fb);
    ASSERT_EQ(hr, S_OK) << session.lastErrorText();
    ASSERT_EQ(smtp.captured().size(), 1u);
    const std::string facts = parsed(smtp.captured()[0]);
    for (const std::string& expected : std::vector<std::string>{
             "subject\tScans – März\n", "from\tScanner <scanner@x.test>\n", "text\tline one\\nline two\n", "header\tDate\n", "header\tMessage-ID\n",
          "header\tMIME-Version\n",
          "attachment\tScan, 1.pdf\t" + hex(kf::crypto::sha256(kf::core::readFile(a))) + "\tapplication/pdf\n",
          "attachment\tÜber uns.jpg\t" + hex(kf::crypto::sha256(kf::core::readFile(b))) + "\timage/jpeg\n"})
        EXPECT_NE(facts.find(expected), std::string::npos) << expected << " missing in\n" << facts;
    const std::string envelope = kf::core::readFile(fs::path(smtp.captured()[0]).replace_extension(".env"));
    EXPECT_EQ(envelope, "FROM=scanner@x.test\nTO=a@x.test\nTO=b@x.test\n");
}

} // namespace
