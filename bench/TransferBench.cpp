// Uploads of 100 random 1 MiB files over loopback: TransferAgent on a job file against `curl -T
// "{f1,...}"` in one run, on the same server and account, per protocol (FTP, FTPS, SFTP); for SFTP also
// `sftp -b` against the sshd test server (key login, so it is shown beside as the floor). The remote
// files are checked equal first; each figure is the median of 5 alternating runs on fresh copies. Target:
// ours at most 1.1 times curl's time (one session for all files on both sides).
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/net/testing/TransferServers.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Sends one set of files through TransferAgent and through curl and compares the median times per
// protocol. main reads the servers' ports, folders and keys from the fixture, writes the master
// files once, and then for each Protocol stores the settings under the registry key that the job
// file names. Each turn clears the remote folder, makes fresh copies, runs one program with the
// clock around that run alone, and compares what arrived. A failed agent or curl run makes the
// exit code 1, while a missed target is just printed.
constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 1 << 20;
constexpr int kRuns = 5;
constexpr double kTarget = 1.1;

// One row of the comparison. The same account and destination appear in two forms: as the values
// the agent reads from the registry, and as curl's URL and options. remote is the destination seen
// as a local folder, which lets the bench clear and compare it without a transfer.
struct Protocol {
    const char* name;
    // Written to the registry as ftpProtocol: 1 for FTP, 2 for SFTP, 3 for FTPS. The code also
    // selects the CA file setting and the extra sftp run.
    DWORD code;
    std::string user;
    std::string password;
    std::string port;
    std::string host;
    std::string folder;   // as configured
    fs::path remote;      // where the files land
    std::string curlUrl;
    std::vector<std::string> curlOptions;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes a copy, so the caller's list keeps its order. The list must not be empty. Five values give
// index 2, the middle one; an even count would give the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Empties the folder first, so whatever a program did to its files, the next one starts with a
// full set under the same paths.
std::vector<fs::path> freshCopies(const std::vector<std::string>& masters, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<fs::path> copies;
    for (const auto& m : masters) {
        copies.push_back(folder / fs::path(m).filename());
        fs::copy_file(m, copies.back());
    }
    return copies;
}

// Removes files by the masters' names and leaves others in the folder alone. A name that is not
// there is no error, so the first call on an empty folder passes.
void clearRemote(const fs::path& remote, const std::vector<std::string>& masters)
{
    for (const auto& m : masters) fs::remove(remote / fs::path(m).filename());
}

// Existence is tested first, so a missing file gives false without being read. Extra files in the
// folder go unnoticed.
bool remoteEqual(const fs::path& remote, const std::vector<std::string>& masters)
{
    for (const auto& m : masters)
        if (!fs::exists(remote / fs::path(m).filename()) || kf::core::readFile(remote / fs::path(m).filename()) != kf::core::readFile(m))
            return false;
    return true;
}

} // namespace

int main()
{
    const auto servers = kf::net::testing::transferServers();
    if (servers.empty()) {
        std::printf("transfer bench: needs the transfer_servers fixture (run through ctest)\n");
        return 1;
    }
    kf::testing::TempRoot root;
    const fs::path home = root.path() / "home";
    // HOME is pointed here below, so programs that find their home through it see the known_hosts
    // written next and not the user's own.
    fs::create_directories(home / ".ssh");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // A public key line reads type, key, comment; the first two fields are what a known_hosts
    // entry needs after the host.
    const auto key = kf::core::split(kf::core::readFile(servers.at("SFTP_HOST_PUB")), ' ');
    const auto sshdKey = kf::core::split(kf::core::readFile(servers.at("SSHD_HOST_PUB")), ' ');
    const fs::path knownHosts = home / ".ssh" / "known_hosts";
    // The bracketed host with a port is the form known_hosts uses for servers off the standard
    // port. Both servers share an address, so the port tells their keys apart.
    kf::core::writeFileAtomically(knownHosts, "[127.0.0.1]:" + servers.at("SFTP_PORT") + " " + key.at(0) + " " + key.at(1) + "\n" +
                                                  "[127.0.0.1]:" + servers.at("SSHD_PORT") + " " + sshdKey.at(0) + " " + sshdKey.at(1) + "\n");

    // The masters: random bytes, so nothing compresses or dedups.
    const fs::path masterFolder = root.path() / "masters";
    fs::create_directories(masterFolder);
    // A fixed seed, so the files hold the same bytes on each run of the bench.
    std::mt19937_64 random(4417);
    std::vector<std::string> masters;
    // The process number in the file names keeps them apart from those of another bench process
    // using the same server folders.
    const std::string tag = std::to_string(::getpid());
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(kFileBytes, '\0');
        // Fills eight bytes per step. 1 MiB divides evenly by 8, so no byte stays zero; the
        // condition keeps memcpy inside the string for any other size.
        for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            const std::uint64_t r = random();
            std::memcpy(&bytes[j], &r, 8);
        }
        masters.push_back((masterFolder / ("bench-" + tag + "-" + std::to_string(i) + ".bin")).string());
        kf::core::writeFileAtomically(masters.back(), bytes);
    }

    // FTP and FTPS on vsftpd (anonymous, the password still sent), SFTP on the password-login server.
    const std::string vsftpd = servers.at("VSFTPD_PORT");
    const fs::path incoming = fs::path(servers.at("VSFTPD_ROOT")) / "incoming";
    const std::vector<Protocol> protocols = {
        {"ftp", 1, "anonymous", "bench-run", vsftpd, "127.0.0.1", "incoming", incoming, "ftp://127.0.0.1:" + vsftpd + "/incoming/", {}},
        {"ftps", 3, "anonymous", "bench-run", vsftpd, "localhost", "incoming", incoming, "ftp://localhost:" + vsftpd + "/incoming/",
         {"--ssl-reqd", "--cacert", servers.at("CA_FILE")}},
        {"sftp", 2, servers.at("ACCOUNT_USER"), servers.at("ACCOUNT_PASSWORD"), servers.at("SFTP_PORT"), "127.0.0.1", "/upload",
         fs::path(servers.at("SFTP_ROOT")) / "upload", "sftp://127.0.0.1:" + servers.at("SFTP_PORT") + "/upload/",
         {"--hostpubsha256", servers.at("SFTP_FINGERPRINT").substr(7)}},
    };

    const std::string profileKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*bench*";
    int failures = 0;
    for (const auto& p : protocols) {
        kf::registry::Key settings = kf::registry::Key::create(HKEY_CURRENT_USER, profileKey);
        settings.writeDword("ftpProtocol", p.code);
        settings.writeString("ftpHost", p.host);
        settings.writeString("ftpPort", p.port);
        settings.writeString("ftpUser", p.user);
        settings.writeString("ftpPassword", kf::agents::EncipherPassword(p.password));
        settings.writeString("ftpFolder", p.folder);
        settings.writeDword("ftpPassive", 1);
        if (p.code == 3) settings.writeString("ftpCAFile", servers.at("CA_FILE"));

        std::vector<double> ours, curl, sftpFloor;
        for (int run = 0; run < kRuns; ++run) {
            // Alternating order, so neither side always meets a warm server.
            for (int side = 0; side < 2; ++side) {
                // Run 0 goes agent then curl, run 1 curl then agent, and so on; over five runs the
                // agent goes first three times.
                const bool agentTurn = (run + side) % 2 == 0;
                // Without this, files left by the previous turn would satisfy remoteEqual even if
                // this run delivered nothing.
                clearRemote(p.remote, masters);
                const auto copies = freshCopies(masters, root.path() / "copies");
                std::vector<std::string> paths;
                for (const auto& c : copies) paths.push_back(c.string());
                Clock::time_point start;
                int status = 0;
                if (agentTurn) {
                    // The job file is written before the clock starts, just as curl's command line
                    // is built before its own.
                    const fs::path job = kf::links::JobFile::write("kfSFTP_", kf::links::JobFileLayout::CountedUpload,
                                                                   {.key = profileKey, .files = paths, .declaredCount = 0});
                    start = Clock::now();
                    status = kf::testing::runProgram({KF_TRANSFER_AGENT, job.string()});
                    ours.push_back(seconds(Clock::now() - start));
                } else {
                    // curl expands braces in -T itself, so {a.bin,b.bin} uploads both files from
                    // one process. A comma or brace inside a path would break the list.
                    std::string list = "{";
                    for (std::size_t i = 0; i < paths.size(); ++i) list += (i ? "," : "") + paths[i];
                    list += "}";
                    std::vector<std::string> command{"curl", "-sS", "--user", p.user + ":" + p.password, "-T", list};
                    command.insert(command.end(), p.curlOptions.begin(), p.curlOptions.end());
                    command.push_back(p.curlUrl);
                    start = Clock::now();
                    status = kf::testing::runProgram(command);
                    curl.push_back(seconds(Clock::now() - start));
                }
                // Checked after the clock has stopped. A failed run's time stays in the list, but
                // the failure count makes the whole bench fail.
                if (status != 0 || !remoteEqual(p.remote, masters)) {
                    std::printf("transfer-%s: the %s run did not deliver equal files (status %d)\n", p.name, agentTurn ? "agent" : "curl", status);
                    ++failures;
                }
            }
            if (p.code == 2) {
                // The floor: OpenSSH's own client against sshd with a key login.
                const fs::path remote = servers.at("SSHD_FOLDER");
                clearRemote(remote, masters);
                const auto copies = freshCopies(masters, root.path() / "copies");
                const fs::path batch = root.path() / "sftp.batch";
                // One cd and then one put per file, all in a single session. In batch mode sftp
                // stops at the first put that fails and exits with an error, which the status
                // check below sees.
                std::string text = "cd " + remote.string() + "\n";
                for (const auto& c : copies) text += "put \"" + c.string() + "\"\n";
                kf::core::writeFileAtomically(batch, text);
                const auto start = Clock::now();
                // known_hosts is named explicitly because OpenSSH takes the home folder from the
                // account database, not from HOME. BatchMode turns off prompts, so a key that is
                // refused ends the run instead of waiting for input.
                const int status = kf::testing::runProgram({"sftp", "-q", "-b", batch.string(), "-i", servers.at("SSHD_USER_KEY"),
                                                            "-o", "UserKnownHostsFile=" + knownHosts.string(), "-o", "BatchMode=yes",
                                                            "-P", servers.at("SSHD_PORT"), servers.at("SSHD_USER") + "@127.0.0.1"});
                sftpFloor.push_back(seconds(Clock::now() - start));
                // Printed but not counted as a failure, since this figure is just shown beside the
                // comparison.
                if (status != 0 || !remoteEqual(remote, masters)) std::printf("transfer-sftp: sftp -b did not deliver (status %d)\n", status);
                clearRemote(remote, masters);
            }
        }
        clearRemote(p.remote, masters);
        // median needs at least one value.
        if (ours.empty() || curl.empty()) continue;
        const double o = median(ours), c = median(curl);
        // 1.30 s against 1.25 s gives a ratio of 1.04, which meets the target. The line is left
        // open for the sftp figure.
        std::printf("transfer-%-4s %dx1MiB   ours %.3f s   curl -T %.3f s   ratio ours/anchor %.2f, lower is better (target <= %.2f: %s)",
                    p.name, kFiles, o, c, o / c, kTarget, o / c <= kTarget ? "met" : "MISSED");
        if (!sftpFloor.empty()) std::printf("   (sftp -b, key login on sshd: %.3f s)", median(sftpFloor));
        std::printf("\n");
        // Shows each protocol's result as soon as it is measured, also when the output goes to a
        // pipe.
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
