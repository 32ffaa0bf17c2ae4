// PEM certificate counting over certificates and keys that the openssl program makes.
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kf::crypto {
namespace {

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Certificates, CountsOnlyPemBlocksThatParseAsCertificates)
{
    const kf::testing::TempRoot root;
    const auto certificate = root.path() / "cert.pem", key = root.path() / "key.pem";
    // With -nodes the key is written without a passphrase, so openssl does not stop to ask for
    // one.
    ASSERT_EQ(kf::testing::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                       "-nodes", "-subj", "/CN=test", "-days", "2", "-keyout", key.string(), "-out",
                                       certificate.string()}),
              0);
    const std::string cert = readFile(certificate), privateKey = readFile(key);
    ASSERT_FALSE(cert.empty());
    std::string damaged = cert; // the body's second line left out
    // The first newline ends the BEGIN line and the next one the first body line, so second is
    // where the second body line starts. The erase takes that line with its newline, 65 characters
    // for a 64-character line. Both markers and the Base64 alphabet stay intact, so only parsing
    // the 48 bytes shorter content can tell that this is no certificate.
    const std::size_t second = damaged.find('\n', damaged.find('\n') + 1) + 1;
    damaged.erase(second, damaged.find('\n', second) + 1 - second);

    struct Row {
        const char* what;
        std::string pem;
        std::size_t count;
    };
    // The second row expects 2 although plain text and a private key block stand between the
    // certificates: neither may count or end the search.
    const Row rows[] = {
        {"one certificate", cert, 1},
        {"two with a key and text between", cert + "notes\n" + privateKey + cert, 2},
        {"a key alone", privateKey, 0},
        {"not PEM", "hello\n", 0},
        {"empty", "", 0},
        {"a damaged certificate", damaged, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(countPemCertificates(row.pem), row.count) << row.what;
}

} // namespace
} // namespace kf::crypto
