// The send-to-application link as a scan job reaches it: the real LinkBroker program on the test's
// private bus invokes the link for a configuration whose values name a program of the test's, which
// records the arguments it was started with and the job file it was handed.
#include "links/framework/tests/BrokerDelivery.h"

#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using kf::registry::Key;
namespace fs = std::filesystem;

namespace {

const std::string kSignature = "{4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB}{Send To Application}";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\";

// Records its arguments, one a line, and a copy of the file its last argument names.
constexpr const char* kRecorder = R"(#!/bin/sh
out="$KF_HANDOFF_RECORD"
for a in "$@"; do printf '%s\n' "$a"; done > "$out.part"
for a in "$@"; do last="$a"; done
[ -f "$last" ] && cp "$last" "$out.job"
mv "$out.part" "$out"
)";

class AppHandoffDelivery : public kf::link::testing::BrokerDeliveryTest {
protected:
    AppHandoffDelivery() : BrokerDeliveryTest(KF_APPHANDOFF) {}
};

TEST_F(AppHandoffDelivery, TheBrokerStartsTheChosenProgramWithItsArgumentsAndAJobFile)
{
    const fs::path program = root.path() / "my programs" / "recorder";
    kf::testing::writeTestFile(program, kRecorder);
    fs::permissions(program, fs::perms::owner_all);
    const fs::path record = root.path() / "argv.record";
    // The broker program, and the program the link starts, inherit this environment.
    ::setenv("KF_HANDOFF_RECORD", record.c_str(), 1);

    const std::vector<std::string> documents = {(root.path() / "scans" / "Scan 1, front.jpg").string(),
                                                (root.path() / "scans" / "scan 2.pdf").string()};
    for (const auto& d : documents) kf::testing::writeTestFile(d, "scan");
    const std::string profile = kf::link::testing::uniqueProfileName();
    Key key = Key::create(HKEY_CURRENT_USER, kProfiles + profile);
    key.writeString("sta_appPath", program.string());
    key.writeString("sta_appArgs", "--from 'the scanner'");
    key.writeDword("sta_useJobFile", 1);
    key.writeDword("sta_enableAdvancedUI", 1);
    key.writeDword("sta_launchEveryImage", 0);

    ASSERT_NO_FATAL_FAILURE(connectBroker());
    ASSERT_NO_FATAL_FAILURE(invoke(kSignature, profile, documents));

    const std::string log = kf::link::testing::waitForAgentLog("Send To Application");
    EXPECT_TRUE(kf::link::testing::agentResult(log).starts_with("True,2,")) << log;
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(record)) << "the program did not run";
    const auto argv = kf::core::split(kf::core::readFile(record), '\n');
    ASSERT_GE(argv.size(), 3u) << kf::core::readFile(record);
    EXPECT_EQ(argv[0], "--from");
    EXPECT_EQ(argv[1], "the scanner");
    const fs::path jobFile = argv[2];
    EXPECT_TRUE(jobFile.filename().string().starts_with("kf_")) << jobFile;
    EXPECT_EQ(kf::core::readFile(record.string() + ".job"), documents[0] + "\n" + documents[1] + "\n");
    EXPECT_TRUE(fs::exists(jobFile)) << "the job file is left to the program";
    for (const auto& d : documents) EXPECT_TRUE(fs::exists(d)) << "the documents stay";
}

} // namespace
