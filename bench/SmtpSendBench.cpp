// 20 messages of 5 random 1 MiB attachments over STARTTLS and AUTH on loopback: 20 RelayAgent jobs against
// 20 runs of `curl --ssl-reqd --upload-file msg.eml` in one run, on the same server and account. msg.eml
// is made once from the same files by python's email package (policy SMTP). The captured attachments
// are checked equal first; each figure is the median of 5 alternating runs on fresh copies.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/SmtpServer.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 20;
constexpr int kFiles = 5;
// 1,048,576 bytes, a multiple of 8, so the loop that fills the masters eight bytes at a time
// leaves no zero bytes at the end.
constexpr std::size_t kFileBytes = 1 << 20;
// An odd number gives median() a true middle value: element 2 of the five sorted times.
constexpr int kRuns = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts its own copy and needs at least one value, because the middle element is read without a
// test.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The attachment lines ("attachment<TAB>name<TAB>sha256<TAB>type") of a captured message, sorted.
std::vector<std::string> attachments(const fs::path& message)
{
    int status = -1;
    const std::string facts = kf::testing::programOutput({"/usr/bin/python3", KF_SMTP_SERVER, "parse", message.string()}, &status);
    std::vector<std::string> lines;
    for (const auto& line : kf::core::split(facts, '\n')) {
        if (!line.starts_with("attachment\t")) continue;
        // Cuts at the last tab, so "attachment, page-0.bin, digest, type" keeps its first three
        // fields and two messages can be compared by name and content.
        lines.push_back(line.substr(0, line.rfind('\t'))); // the type differs: ours by extension, curl's file generic
    }
    // The two senders may order their attachments differently; sorted lists compare equal all the
    // same.
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

// Prepares the server, the master files, the ready-made message and the link profile once, then
// lets the two senders take turns. Every failure returns 1 at once, so no figures are printed from
// a run in which a message was lost.
int main()
{
    if (kf::net::testing::mailCertificatesFolder().empty()) {
        std::printf("smtp bench: needs the smtp_certificates fixture (run through ctest)\n");
        return 1;
    }
    kf::testing::TempRoot root;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    kf::net::testing::SmtpServer smtp(root.path() / "server", kf::net::testing::SmtpServer::Options{});

    // The masters: random bytes, so nothing compresses.
    const fs::path masterFolder = root.path() / "masters";
    fs::create_directories(masterFolder);
    // The fixed seed gives the same bytes in every run of the benchmark, which keeps results
    // comparable.
    std::mt19937_64 random(8812);
    std::vector<std::string> masters;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(kFileBytes, '\0');
        // The test j + 8 <= size keeps the eight-byte copy inside the string.
        for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            const std::uint64_t r = random();
            std::memcpy(&bytes[j], &r, 8);
        }
        masters.push_back((masterFolder / ("page-" + std::to_string(i) + ".bin")).string());
        kf::core::writeFileAtomically(masters.back(), bytes);
    }
    const fs::path eml = root.path() / "msg.eml";
    // The addresses, subject and text match the profile values written below. They have to be
    // changed together, or the two sides would no longer send the same message.
    std::vector<std::string> compose{"/usr/bin/python3", KF_SMTP_SERVER, "compose", eml.string(), "scanner@x.test", "desk@x.test", "Scans",
                                     "Here they are."};
    // The attachment paths go last, after the fixed arguments, and the files must already be on
    // disk at this point.
    compose.insert(compose.end(), masters.begin(), masters.end());
    if (kf::testing::runProgram(compose) != 0) {
        std::printf("smtp bench: msg.eml could not be made\n");
        return 1;
    }

    // The job files carry this same string as their key, which is how a job is tied to the
    // settings written here.
    const std::string profileKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*bench*";
    kf::registry::Key settings = kf::registry::Key::create(HKEY_CURRENT_USER, profileKey);
    settings.writeString("smtpHost", smtp.host());
    settings.writeString("smtpPort", std::to_string(smtp.port()));
    settings.writeString("smtpUser", smtp.value("USER"));
    // The profile holds the enciphered form, whereas curl is given the plain password on its
    // command line; both log in to the same account.
    settings.writeString("smtpPassword", kf::agents::EncipherPassword(smtp.value("PASSWORD")));
    settings.writeString("smtpEmailTo", "desk@x.test");
    settings.writeString("smtpEmailFrom", "scanner@x.test");
    settings.writeString("smtpEmailSubject", "Scans");
    settings.writeString("smtpEmailMessage", "Here they are.");
    settings.writeString("smtpEmailLimit", "10");
    settings.writeDword("smtpSMTPS", 1);
    settings.writeDword("smtpWIA", 0);
    // The server's certificate comes from the test fixture, so its authority has to be named; curl
    // gets the same file through --cacert.
    settings.writeString("smtpCAFile", smtp.value("CA_FILE"));

    // The smtp scheme starts in plain text and upgrades by STARTTLS. With --ssl-reqd curl fails if
    // the upgrade is not possible, so it cannot win time by skipping encryption.
    const std::vector<std::string> curlCommand = {
        "curl", "-sS", "--ssl-reqd", "--cacert", smtp.value("CA_FILE"), "--user", smtp.value("USER") + ":" + smtp.value("PASSWORD"),
        "--mail-from", "scanner@x.test", "--mail-rcpt", "desk@x.test", "--upload-file", eml.string(),
        "smtp://" + smtp.host() + ":" + std::to_string(smtp.port())};

    std::vector<double> ours, curl;
    std::vector<std::vector<std::string>> sides;
    for (int run = 0; run < kRuns; ++run) {
        for (int side = 0; side < 2; ++side) {
            // The sides swap places each run: the agent goes first in runs 0, 2 and 4, curl in
            // runs 1 and 3. Neither always meets the server in the state the other left behind.
            const bool agentTurn = (run + side) % 2 == 0;
            // Fresh copies and job files for the 20 jobs, made before the clock starts.
            std::vector<fs::path> jobs;
            if (agentTurn) {
                const fs::path copies = root.path() / "copies";
                // Clears what the agent's previous turn left, since fs::copy_file throws when the
                // target already exists.
                fs::remove_all(copies);
                for (int m = 0; m < kMessages; ++m) {
                    std::vector<std::string> paths;
                    for (const auto& master : masters) {
                        // Each message has a folder of its own, for example copies/3/page-0.bin.
                        // The file names therefore stay equal to the masters' names, which the
                        // attachment comparison relies on.
                        const fs::path copy = copies / std::to_string(m) / fs::path(master).filename();
                        fs::create_directories(copy.parent_path());
                        fs::copy_file(master, copy);
                        paths.push_back(copy.string());
                    }
                    jobs.push_back(kf::links::JobFile::write("kfSP_", kf::links::JobFileLayout::Upload,
                                                             {.key = profileKey, .files = paths, .declaredCount = 0}));
                }
            }
            // Arrivals are judged by the difference, so messages captured before this turn do not
            // count towards the 20.
            const std::size_t before = smtp.captured().size();
            const auto start = Clock::now();
            for (int m = 0; m < kMessages; ++m) {
                // Both sides start one process per message, one after the other, so process start
                // is part of both times. The job list is empty in curl's turn and is indexed only
                // in the agent's.
                const int status = agentTurn ? kf::testing::runProgram({KF_RELAY_AGENT, jobs[static_cast<std::size_t>(m)].string()})
                                             : kf::testing::runProgram(curlCommand);
                if (status != 0) {
                    std::printf("smtp bench: %s failed with status %d\n", agentTurn ? "RelayAgent" : "curl", status);
                    return 1;
                }
            }
            (agentTurn ? ours : curl).push_back(seconds(Clock::now() - start));
            const auto captured = smtp.captured();
            if (captured.size() != before + kMessages) {
                std::printf("smtp bench: %zu messages arrived, not %d\n", captured.size() - before, kMessages);
                return 1;
            }
            // Run 0 has the agent first, so sides[0] is the agent's message and sides[1] is
            // curl's; one message from each is parsed, outside the timed span.
            if (run == 0) {
                // Both sides' attachments, by name and digest, must be the same five files.
                sides.push_back(attachments(captured.back()));
                // The count is tested as well, because two empty lists, as from a message that
                // could not be parsed, would compare equal.
                if (sides.size() == 2 && (sides[0].size() != kFiles || sides[0] != sides[1])) {
                    std::printf("smtp bench: the two sides' attachments differ\n");
                    return 1;
                }
            }
            // Deleted only after the comparison has read them. Each turn leaves 20 messages with 5
            // MiB of attachments, at least 100 MiB, which would otherwise pile up over ten turns.
            for (const auto& message : captured) fs::remove(message);
        }
    }
    // Each value is the total for 20 messages, not the time of one. The ratio has no target here
    // and does not affect the exit status.
    const double o = median(ours), c = median(curl);
    std::printf("smtp-send  %d msgs x %d x 1 MiB, STARTTLS+AUTH   ours %.2f s   curl %.2f s   ratio ours/anchor %.2f, lower is better\n", kMessages, kFiles, o, c, o / c);
    return 0;
}
