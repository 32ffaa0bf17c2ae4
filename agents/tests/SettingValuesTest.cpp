// The agents' settings loaders over the real registry: the values that name files, pins and host keys.
#include "agents/AgentLog.h"
#include "agents/RelayAgent/RelaySettings.h"
#include "agents/TransferAgent/TransferSettings.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <gtest/gtest.h>

using kf::registry::Key;

namespace {

// Writes one profile key holding both the ftp and the smtp values, runs the two loaders on it and
// compares the long values with what was written. Both loaders get the same key path and the same
// log, which is never started here. The values must be in place before a loader is called.
constexpr const char* kKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*1*";

TEST(AgentSettings, CaFilesPinsAndHostKeysAreReadWholeWhateverTheirLength)
{
    // The lengths come to 621 characters for the CA file, 408 for the pin and 365 for the host
    // key, so a reader that stopped at 259 would cut each of them.
    kf::testing::TempRoot root;
    // Well past the 259 characters of an ordinary text value.
    const std::string caFile = "/home/scanner/" + std::string(600, 'c') + "/ca.pem";
    const std::string pin = "sha256//" + std::string(400, 'P');
    const std::string hostKey = "256 SHA256:" + std::string(43, 'h') + " " + std::string(300, 'k') + " (ED25519)";
    Key key = Key::create(HKEY_CURRENT_USER, kKey);
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"ftpHost", "files.example"}, {"ftpUser", "scanner"}, {"ftpFolder", "upload"}, {"ftpPort", "21"},
             {"ftpCAFile", caFile}, {"ftpPinnedKey", pin}, {"ftpHostKey", hostKey},
             {"smtpHost", "mail.example"}, {"smtpUser", "scanner"}, {"smtpEmailTo", "desk@x.test"},
             {"smtpEmailFrom", "scanner@x.test"}, {"smtpPort", "25"}, {"smtpEmailLimit", "10"},
             {"smtpCAFile", caFile}, {"smtpPinnedKey", pin}})
        key.writeString(name, value);
    // Stored as a number, unlike the ports and the mail limit above, which are text.
    key.writeDword("ftpProtocol", 3);
    // The passwords go into the key in enciphered form, not as plain text.
    key.writeString("ftpPassword", kf::agents::EncipherPassword("Lantern-Owl-4417"));
    key.writeString("smtpPassword", kf::agents::EncipherPassword("Lantern-Owl-4417"));

    kf::agents::AgentLog log(kf::agents::AgentVariant::Transfer);
    kf::agents::TransferSettings transfer;
    // An ASSERT, because comparing fields means nothing if loading failed.
    ASSERT_TRUE(kf::agents::LoadFtpSettings(kKey, transfer, log));
    EXPECT_EQ(transfer.caFile, caFile);
    EXPECT_EQ(transfer.pinnedKey, pin);
    EXPECT_EQ(transfer.hostKey, hostKey);

    kf::agents::RelaySettings relay;
    // The same CA file and pin are stored under the smtp names, so the length check covers this
    // loader separately. No host key is written for it, so none is compared.
    ASSERT_TRUE(kf::agents::LoadSmtpSettings(kKey, relay, log));
    EXPECT_EQ(relay.caFile, caFile);
    EXPECT_EQ(relay.pinnedKey, pin);
}

} // namespace
