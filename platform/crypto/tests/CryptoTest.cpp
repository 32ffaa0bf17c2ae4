/*
 * Checks the Base64 codec, SHA-256, Ed25519, AES-GCM and key files. The codec, the digests and the
 * signature check are held against fixed values, while sealing is tested by opening what was
 * sealed and then changing the key, the data or single bits. The key file tests each work below a
 * new TempRoot and compare the returned key or error with what lies on disk: mode, size, content
 * and leftover files. One of them forks processes that create the same file at once.
 */
#include "platform/core/HResult.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/AesGcm.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/KeyFile.h"
#include "platform/crypto/Signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kf::crypto;

namespace {

// bytes is what text decodes to, and nullopt means that decoding must refuse it. An empty text is
// valid and gives empty bytes, which is not the same as nullopt.
struct Base64Case { const char* why; std::string_view text; std::optional<std::string_view> bytes; };
// YQ== and YR== differ only in bits that padding leaves unused: Q is 010000 and R is 010001, and
// just the top two bits belong to the byte 0x61. Accepting YR== would give one value two
// spellings.
const Base64Case kBase64Cases[] = {
    {"empty", "", std::string_view("")},
    {"one byte, two pads", "YQ==", std::string_view("a")},
    {"two bytes, one pad", "YWI=", std::string_view("ab")},
    {"three bytes", "YWJj", std::string_view("abc")},
    {"high bytes", "/+8=", std::string_view("\xff\xef", 2)},
    {"missing padding", "YQ", std::nullopt},
    {"pad inside", "Y=Jj", std::nullopt},
    {"pad before the last group", "YQ==YWJj", std::nullopt},
    {"unused bits set", "YR==", std::nullopt},
    {"white space", "YW Jj", std::nullopt},
    {"url alphabet", "-_8=", std::nullopt},
    {"three pads", "Y===", std::nullopt},
};

TEST(Base64, DecodesOnlyCanonicalTextAndRoundTrips)
{
    for (const auto& c : kBase64Cases) {
        SCOPED_TRACE(c.why);
        const auto bytes = base64Decode(c.text);
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
        if (!bytes) continue;
        EXPECT_EQ(*bytes, *c.bytes);
        // Encoding must give back the very text, which works only if decoding accepts a single
        // spelling for a value.
        EXPECT_EQ(base64Encode(*bytes), c.text);
    }
}

AesKey testKey(std::uint8_t seed)
{
    // Seed 1 gives the bytes 1, 8, 15 and so on. Keys from seeds 1 and 2 differ in every byte.
    AesKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

TEST(Digest, Sha256MatchesTheStandardVectors)
{
    const auto hex = [](std::string_view bytes) {
        std::string out;
        // The loop variable is unsigned because a negative char would index before the digits. The
        // byte 0xba gives 'b' from its high half and 'a' from its low half.
        for (const unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    // FIPS 180-2 test vectors.
    EXPECT_EQ(hex(kf::crypto::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(kf::crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, Sha256InPiecesEqualsTheWholeAndStartsAfreshAfterFinish)
{
    // 1,000,000 times "a": the FIPS 180-2 long vector, fed in uneven pieces across block edges.
    const std::string million(1'000'000, 'a');
    Sha256 stream;
    // The piece lengths run 1, 4, 13, 40, 121, 364, 72 and stay between 1 and 1021, so the loop
    // always moves on. The fifth piece starts at byte 58 and crosses the first 64-byte block edge.
    // substr cuts the last piece to what is left.
    for (std::size_t at = 0, piece = 1; at < million.size(); at += piece, piece = piece * 3 % 1021 + 1)
        stream.update(std::string_view(million).substr(at, piece));
    EXPECT_EQ(toHex(stream.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The same object is used again without a reset: state left from the long input would change
    // the digest of "abc".
    stream.update("abc");
    EXPECT_EQ(toHex(stream.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Signature, Ed25519AcceptsOnlyTheSignedMessageUnderItsKey)
{
    // RFC 8032, section 7.1, test 2: the one-byte message 0x72.
    const std::string key = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=\n-----END PUBLIC KEY-----\n";
    // Turns two hex digits at a time into one byte, so the 128 digits below become the 64 bytes
    // that verifyEd25519 asks for.
    const auto bytes = [](std::string_view hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        return out;
    };
    const std::string signature = bytes("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    const std::string rsaKey = "-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAOTpKcHqYGCA1ZDXpLf/cIBzmzCvCuJ/\n"
                               "nyWmCHH3muWdj7LRRkFf7xPe2UEsrtwQe4cEV4xSyORDVl4vWXdm1BcCAwEAAQ==\n-----END PUBLIC KEY-----\n";
    struct Case { const char* why; std::string key; std::string message; std::string signature; bool valid; };
    // The rows end at different checks. The short signature (63 bytes) and the empty key are
    // refused before OpenSSL is called, "garbage" fails in the PEM reader, and the changed message
    // and the flipped bit get as far as the verification itself.
    const Case cases[] = {
        {"the signed message", key, "\x72", signature, true},
        {"another message", key, "\x73", signature, false},
        {"one bit of the signature flipped", key, "\x72", [&] { auto s = signature; s[10] ^= 1; return s; }(), false},
        {"signature one byte short", key, "\x72", signature.substr(1), false},
        {"no key", "", "\x72", signature, false},
        {"a key that is no PEM", "garbage", "\x72", signature, false},
        {"a key of another type", rsaKey, "\x72", signature, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(verifyEd25519(c.key, c.message, c.signature), c.valid);
    }
}

TEST(AesGcm, OpensOnlyWhatWasSealedUnderTheSameKeyAndData)
{
    const AesKey key = testKey(1);
    const std::string sealed = sealAesGcm(key, "secret", "ad");
    // The 6 is the length of "secret": GCM does not pad, so the ciphertext is as long as the
    // plaintext.
    ASSERT_EQ(sealed.size(), kGcmNonceBytes + 6 + kGcmTagBytes);
    EXPECT_EQ(openAesGcm(key, sealed, "ad"), "secret");
    EXPECT_NE(sealAesGcm(key, "secret", "ad"), sealed) << "every seal takes a fresh nonce";
    EXPECT_FALSE(openAesGcm(testKey(2), sealed, "ad")) << "another key";
    EXPECT_FALSE(openAesGcm(key, sealed, "AD")) << "other associated data";
    // A step of 13 bits reaches nonce, ciphertext and tag without trying every bit, and since 13
    // is odd the flipped position within the byte changes too: bit 13 is bit 5 of byte 1, bit 26
    // is bit 2 of byte 3.
    for (std::size_t bit = 0; bit < sealed.size() * 8; bit += 13) {
        std::string changed = sealed;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(openAesGcm(key, changed, "ad")) << "bit " << bit;
    }
    // Nonce and tag alone are what sealing an empty text gives, so one byte less cannot be a
    // sealed text at all.
    EXPECT_FALSE(openAesGcm(key, sealed.substr(0, kGcmNonceBytes + kGcmTagBytes - 1), "ad")) << "too short";
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KeyFile, CreatesOnePrivateKeyAndReadsItBack)
{
    kf::testing::TempRoot root;
    // The test does not make the folders user and Secrets; createKeyFile has to, and the mode of
    // Secrets is checked below.
    const fs::path file = root.path() / "user" / "Secrets" / "test.key";
    EXPECT_THROW(readKeyFile(file), kf::core::HResultError) << "no key yet";
    const AesKey key = createKeyFile(file);
    EXPECT_EQ(readKeyFile(file), key);
    EXPECT_EQ(createKeyFile(file), key) << "an existing key wins";
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so these must be
    // clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1) << "no draft left";
}

TEST(KeyFile, RacingProcessesAllEndWithTheOneKeyThatLanded)
{
    kf::testing::TempRoot root;
    const fs::path file = root.path() / "Secrets" / "race.key";
    constexpr int kProcesses = 8;
    // Used as a starting gate: nothing is ever written to it, and the children wait for its end of
    // file.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < kProcesses; ++i) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            // The read ends only when no process holds the write end any more, so the child had to
            // close its own copy first or it would wait for itself.
            char c;
            (void)!::read(start[0], &c, 1); // all children start together when the parent closes the pipe
            // Both ways out use _exit, so a child neither goes on into the parent's part of the
            // test nor runs the destructor of its copy of root.
            try {
                const AesKey key = createKeyFile(file);
                (void)!::write(report[1], key.data(), key.size());
                ::_exit(0);
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(report[1]);
        // The parent has closed its write end before the next fork, so later children do not
        // inherit it and the read below meets end of file if this child dies without reporting.
        children.emplace_back(pid, report[0]);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Equal keys fall together in the set. A child that reported nothing leaves 32 zero bytes,
    // which would show up as a second entry.
    std::set<std::string> keys;
    for (auto [pid, fd] : children) {
        std::string key(32, '\0');
        EXPECT_EQ(::read(fd, key.data(), key.size()), 32);
        ::close(fd);
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 1u);
    // Agreement among the children is not enough: the key they returned must also be the one in
    // the file.
    EXPECT_EQ(fileBytes(file), *keys.begin());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1) << "no draft left";
}

TEST(KeyFile, RefusesPlantedFilesAndLeavesThemAsTheyAre)
{
    // make plants the file at the given path. needsRoot marks a plant that only root can make.
    struct Plant { const char* why; std::function<void(const fs::path&)> make; bool needsRoot; };
    const Plant plants[] = {
        {"readable by others", [](const fs::path& f) { kf::testing::writeTestFile(f, std::string(32, 'k')); fs::permissions(f, fs::perms(0644)); }, false},
        {"31 bytes", [](const fs::path& f) { kf::testing::writeTestFile(f, std::string(31, 'k')); fs::permissions(f, fs::perms(0600)); }, false},
        {"a symbolic link to a good key", [](const fs::path& f) {
             // The target has the right size, mode and owner, which leaves the link itself as the
             // only ground for refusal.
             kf::testing::writeTestFile(f.parent_path() / "elsewhere", std::string(32, 'k'));
             fs::permissions(f.parent_path() / "elsewhere", fs::perms(0600));
             fs::create_symlink(f.parent_path() / "elsewhere", f);
         }, false},
        {"another owner", [](const fs::path& f) {
             kf::testing::writeTestFile(f, std::string(32, 'k'));
             fs::permissions(f, fs::perms(0600));
             const passwd* nobody = ::getpwnam("nobody");
             // A failed ASSERT leaves just this lambda; the test is marked as failed, but the loop
             // goes on with a file that still has its first owner.
             ASSERT_TRUE(nobody);
             ASSERT_EQ(::lchown(f.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }, true},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.why);
        if (plant.needsRoot && ::geteuid() != 0) {
            // A run without root fails here instead of passing with one case untested, and the
            // other rows still run.
            ADD_FAILURE() << "skipped: changing a file's owner needs root";
            continue;
        }
        kf::testing::TempRoot root;
        const fs::path folder = root.path() / "Secrets";
        fs::create_directories(folder);
        // The folder gets the private mode so that a refusal comes from the planted file and not
        // from its folder, which the next test covers.
        fs::permissions(folder, fs::perms(0700));
        const fs::path file = folder / "planted.key";
        plant.make(file);
        // symlink_status looks at the link itself, so replacing the link with a regular file would
        // be noticed. fileBytes follows the link and so watches the target's content.
        const auto before = fs::symlink_status(file);
        const std::string bytes = fileBytes(file);
        // createKeyFile has to refuse as well: it may neither treat a bad file as absent nor write
        // a new key over it.
        for (auto call : {&readKeyFile, &createKeyFile}) {
            try {
                call(file);
                ADD_FAILURE() << "the planted file was accepted";
            } catch (const kf::core::HResultError& e) {
                EXPECT_EQ(e.hresult(), E_ACCESSDENIED);
            }
        }
        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
        EXPECT_EQ(fs::symlink_status(file).permissions(), before.permissions());
        EXPECT_EQ(fileBytes(file), bytes);
    }
}

TEST(KeyFile, RefusesAFolderOpenToOthers)
{
    kf::testing::TempRoot root;
    const fs::path folder = root.path() / "Secrets";
    fs::create_directories(folder);
    // Mode 0755 lets others list and enter the folder. The refusal must also leave no key behind,
    // as the last check shows.
    fs::permissions(folder, fs::perms(0755));
    try {
        createKeyFile(folder / "k.key");
        FAIL() << "an open folder was accepted";
    } catch (const kf::core::HResultError& e) {
        EXPECT_EQ(e.hresult(), E_ACCESSDENIED);
    }
    EXPECT_FALSE(fs::exists(folder / "k.key"));
}

} // namespace
