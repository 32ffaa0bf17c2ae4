/*
 * Exercises the stored form of a password: "v2:" followed by the base64 of a 12-byte nonce, the
 * ciphertext and a 16-byte tag. The tests seal a value with EncipherPassword, take it apart or
 * alter it, and hand it to DecipherPassword, whose errors decipherResult turns into comparable
 * codes. A TempRoot has to stand before the first call, since the key is looked up below it and a
 * new root starts without one. The last test checks the format against Python's AESGCM, using the
 * key file's own bytes.
 */
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Base64.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using kf::agents::DecipherPassword;
using kf::agents::EncipherPassword;

namespace {

// S_OK means the text was opened. Exceptions of other types pass through and fail the calling
// test.
HRESULT decipherResult(std::string_view stored)
{
    try {
        DecipherPassword(stored);
        return S_OK;
    } catch (const kf::core::HResultError& e) {
        return e.hresult();
    }
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string hex(std::string_view bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a signed byte such as 0xE2 would be negative and index
    // in front of the table; here it gives 14 and 2, "e2".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(StoredPassword, RoundTripsEveryLengthItKeepsInItsOwnForm)
{
    kf::testing::TempRoot root;
    const std::regex form("^v2:[A-Za-z0-9+/]+=*$");
    // 511 bytes is the longest length accepted, and the lengths 1, 14 and 3 seal to 29, 42 and 31
    // bytes, so base64 ends with one, no and two "=". The explicit 3 keeps the text from ending at
    // its zero byte.
    for (const std::string& password : {std::string("p"), std::string(16, 'x'), std::string(511, 'z'),
                                       std::string("pässwörd ✓"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(password.size());
        const std::string stored = EncipherPassword(password);
        EXPECT_TRUE(std::regex_match(stored, form)) << stored;
        const auto sealed = kf::crypto::base64Decode(stored.substr(3));
        ASSERT_TRUE(sealed);
        // GCM ciphertext is as long as the plaintext, so only the 12 + 16 bytes are added: "p"
        // gives 29.
        EXPECT_EQ(sealed->size(), 28 + password.size()) << "nonce, ciphertext and tag";
        EXPECT_EQ(DecipherPassword(stored), password);
        // A fresh nonce for each call makes the texts differ; GCM loses its protection when a
        // nonce repeats under one key.
        EXPECT_NE(EncipherPassword(password), stored) << "two encipherings of one password differ";
    }
    // The empty password stands outside the loop because its stored form has neither prefix nor
    // sealed bytes.
    EXPECT_EQ(EncipherPassword(""), "");
    EXPECT_EQ(DecipherPassword(""), "");
}

TEST(StoredPassword, RefusesAnOverlongPasswordInsteadOfCuttingIt)
{
    kf::testing::TempRoot root;
    try {
        // The first length refused; together with 511 above it pins the limit from both sides.
        EncipherPassword(std::string(512, 'x'));
        FAIL() << "512 bytes were accepted";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_INVALIDARG);
    }
}

TEST(StoredPassword, ChangedOrForeignTextsFailCleanlyAndLogNoSecret)
{
    kf::testing::TempRoot root;
    const std::string password = "Tr0ub4dor&3";
    const std::string stored = EncipherPassword(password);
    const std::string sealed = *kf::crypto::base64Decode(stored.substr(3));
    // Flips one bit in the decoded bytes and encodes them again, so prefix and base64 stay valid
    // and the refusal has to come from the authentication.
    auto withBit = [&](std::size_t byte) {
        std::string changed = sealed;
        changed[byte] = static_cast<char>(changed[byte] ^ 0x04);
        return "v2:" + kf::crypto::base64Encode(changed);
    };
    struct Case { const char* why; std::string text; };
    // The password has 11 bytes, so sealed has 39: nonce 0 to 11, ciphertext 12 to 22, tag 23 to
    // 38. The truncated value still has 38 bytes, more than the 28 of nonce and tag, so its length
    // alone does not give it away.
    const Case cases[] = {
        {"a nonce bit flipped", withBit(3)},
        {"a ciphertext bit flipped", withBit(12)},
        {"a tag bit flipped", withBit(sealed.size() - 1)},
        {"truncated", "v2:" + kf::crypto::base64Encode(sealed.substr(0, sealed.size() - 1))},
        {"extended", "v2:" + kf::crypto::base64Encode(sealed + "x")},
        {"prefix in capitals", "V2:" + stored.substr(3)},
        {"no prefix", stored.substr(3)},
        {"broken base64", stored.substr(0, stored.size() - 1) + "!"},
        {"nonce and tag only", "v2:" + kf::crypto::base64Encode(sealed.substr(0, 12) + sealed.substr(sealed.size() - 16))},
        {"old hexadecimal form", "3FA2C09B11D4E5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decipherResult(c.text), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    }
    const std::string log = fileBytes(kf::core::logFilePath());
    EXPECT_EQ(log.find(password), std::string::npos) << "the password reached the log";
    // 16 base64 characters hold exactly the 12 nonce bytes, which the cases with a changed
    // ciphertext or tag still carry.
    EXPECT_EQ(log.find(stored.substr(3, 16)), std::string::npos) << "a stored value reached the log";
}

TEST(StoredPassword, AnotherUsersKeyDoesNotOpenTheValue)
{
    // Declared outside the block so that the text outlives the first root and its key.
    std::string stored;
    {
        kf::testing::TempRoot first;
        stored = EncipherPassword("shared secret");
    }
    kf::testing::TempRoot second;
    // Deciphering does not create a missing key; the next line does so by enciphering, and from
    // then on the wrong key gives the same error as an altered text.
    EXPECT_EQ(decipherResult(stored), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << "no key of its own yet";
    EncipherPassword("own");
    EXPECT_EQ(decipherResult(stored), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

TEST(StoredPassword, AStandardAesGcmImplementationAgreesInBothDirections)
{
    kf::testing::TempRoot root;
    const std::string stored = EncipherPassword("oracle ✓ pass");
    // The key file is read after EncipherPassword, which creates it in the new root.
    const std::string keyHex = hex(fileBytes(kf::agents::UserKey::path()));
    ASSERT_EQ(keyHex.size(), 64u) << "the key file must hold 32 bytes";
    // The prefix is passed as associated data, so the tag covers it too. AESGCM expects the tag at
    // the end of the ciphertext, which is why blob[12:] goes in whole.
    const std::string script =
        "import sys, base64, os\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "key = bytes.fromhex(sys.argv[1]); ad = b'v2:'\n"
        "blob = base64.b64decode(sys.argv[2][3:], validate=True)\n"
        "print(AESGCM(key).decrypt(blob[:12], blob[12:], ad).decode('utf-8'))\n"
        "nonce = os.urandom(12)\n"
        "print('v2:' + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, 'sealed by python'.encode(), ad)).decode())\n";
    int status = -1;
    const std::string output = kf::testing::programOutput({KF_PYTHON, "-c", script, keyHex, stored}, &status, true);
    ASSERT_EQ(status, 0) << output;
    const auto newline = output.find('\n');
    ASSERT_NE(newline, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, newline), "oracle ✓ pass");
    // The second line is Python's sealed value; the newline that print adds is not part of the
    // stored form and has to go.
    std::string theirs = output.substr(newline + 1);
    while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
    EXPECT_EQ(DecipherPassword(theirs), "sealed by python");
}

} // namespace
