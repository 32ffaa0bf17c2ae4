// Uploads of 100 random 1 MiB files into a document library over HTTPS on loopback: PortalUploader on a
// job file (names equal to the file names) against one `curl -K <config> -T "{f1,...}" <URL>/` in one
// run, on the same test server and account. The remote files are checked equal (SHA-256) first; each
// figure is the median of 5 alternating runs on fresh copies.
#include "interfaces/JobFile.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/crypto/Digest.h"
#include "platform/net/testing/PutServer.h"
#include "platform/registry/Registry.h"
#include "shared/StoredPassword.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Options name only what they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 1 << 20;
// An odd number of runs gives the median a true middle value.
constexpr int kRuns = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes its argument by value, so sorting leaves the caller's figures in their order. The list
// must not be empty. With five values the index is 5 / 2 = 2, the third smallest; an even count
// would give the upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    kf::testing::TempRoot root;
    const std::string password = "Bench-Swift-2290";
    const fs::path served = root.path() / "served";
    // This folder is what the server offers as the library. The bench empties it and reads it
    // directly on disk, while both uploaders reach it through the URL or the profile's folder
    // setting, so the three names must agree.
    const fs::path library = served / "Shared Documents";
    fs::create_directories(library);
    kf::net::testing::PutServer server({.root = served, .user = "scanner", .password = password, .certificate = "server"});
    const std::string caFile = (kf::net::testing::PutServer::certificates() / "ca.pem").string();

    // The masters: random bytes, so nothing compresses.
    const fs::path masterFolder = root.path() / "masters";
    fs::create_directories(masterFolder);
    // The fixed seed gives the same file contents on every start of the bench; only the process id
    // in the file names changes.
    std::mt19937_64 random(5523);
    std::vector<fs::path> masters;
    std::vector<std::string> digests;
    const std::string tag = std::to_string(::getpid());
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(kFileBytes, '\0');
        // Fills eight bytes per draw. The file size is a multiple of eight, so 131072 draws cover
        // it completely; with another size the last few bytes would stay zero.
        for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
            const std::uint64_t r = random();
            std::memcpy(&bytes[j], &r, 8);
        }
        masters.push_back(masterFolder / ("bench-" + tag + "-" + std::to_string(i) + ".bin"));
        kf::core::writeFileAtomically(masters.back(), bytes);
        // Entry i belongs to masters[i]; the check after each upload relies on the two lists
        // running in step.
        digests.push_back(kf::crypto::sha256(bytes));
    }

    // The job file carries this key's name to the uploader, so the settings must be in place
    // before the first run starts.
    const std::string profileKey = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles\\*bench*";
    kf::registry::Key settings = kf::registry::Key::create(HKEY_CURRENT_USER, profileKey);
    settings.writeString("sp_URL", "127.0.0.1:" + std::to_string(server.port()));
    settings.writeString("sp_User", "scanner");
    settings.writeString("sp_Password", kf::agents::EncipherPassword(password));
    settings.writeString("sp_Folder", "Shared Documents");
    settings.writeString("sp_FPrefix", "");
    settings.writeString("sp_FCount", "1");
    settings.writeDword("sp_FType", 4);
    settings.writeDword("sp_Secure", 1);
    settings.writeDword("sp_UseWia", 0);
    settings.writeString("sp_CAFile", caFile);
    // curl's account and CA in a config file of the run, so that no argument shows the password.
    const fs::path curlConfig = root.path() / "curl.config";
    // One option per line. The last two turn off the progress meter but keep error messages.
    kf::core::writeFileAtomically(curlConfig, "user = \"scanner:" + password + "\"\ncacert = \"" + caFile + "\"\nsilent\nshow-error\n");
    fs::permissions(curlConfig, fs::perms::owner_read | fs::perms::owner_write);
    // The closing slash makes curl append each local file name to the URL. The space in the folder
    // name has to be written as %20 here, unlike in the profile.
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/Shared%20Documents/";

    std::vector<double> ours, curl;
    int failures = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Alternating order, so neither side always meets a warm server.
        for (int side = 0; side < 2; ++side) {
            // Run 0 starts with the uploader, run 1 with curl, and so on, so over five runs the
            // uploader goes first three times and curl twice.
            const bool agentTurn = (run + side) % 2 == 0;
            // Starting from an empty library means a file left by the previous turn cannot satisfy
            // the equality check, and each side creates its files instead of replacing them.
            fs::remove_all(library);
            fs::create_directories(library);
            const fs::path copies = root.path() / "copies";
            fs::remove_all(copies);
            fs::create_directories(copies);
            std::vector<std::string> paths;
            for (const auto& m : masters) {
                // The copies keep the masters' file names, which is how the uploaded files are
                // found again below.
                paths.push_back((copies / m.filename()).string());
                fs::copy_file(m, paths.back());
            }
            int status = 0;
            if (agentTurn) {
                // The job file is written before the clock starts, just as curl's argument list is
                // built before its own. Both timings then run from the start of the program to its
                // end.
                const fs::path job = kf::links::JobFile::write("kfSP_", kf::links::JobFileLayout::Upload,
                                                               {.key = profileKey, .files = paths, .declaredCount = 0});
                const auto start = Clock::now();
                status = kf::testing::runProgram({KF_PORTAL_UPLOADER, job.string()});
                ours.push_back(seconds(Clock::now() - start));
            } else {
                // Two files a and b become {a,b}, a list that curl expands itself, so a single
                // process uploads them all.
                std::string list = "{";
                for (std::size_t i = 0; i < paths.size(); ++i) list += (i ? "," : "") + paths[i];
                list += "}";
                const auto start = Clock::now();
                status = kf::testing::runProgram({"curl", "-K", curlConfig.string(), "-T", list, url});
                curl.push_back(seconds(Clock::now() - start));
            }
            bool equal = true;
            for (std::size_t i = 0; i < masters.size() && equal; ++i) {
                const fs::path remote = library / masters[i].filename();
                // The existence test comes first, so a missing file counts as unequal and is never
                // read. The loop ends at the first difference.
                equal = fs::exists(remote) && kf::crypto::sha256(kf::core::readFile(remote)) == digests[i];
            }
            // A zero exit status alone is not enough; the contents must match too. A failed turn
            // does not stop the bench and its time stays in the list, but the exit status becomes
            // 1.
            if (status != 0 || !equal) {
                std::printf("portal-upload: the %s run did not deliver equal files (status %d)\n", agentTurn ? "agent" : "curl", status);
                ++failures;
            }
        }
    }
    // Each side has five figures here. The ratio is printed beside its target and has no effect on
    // the exit status: 2.2 s against 2.0 s would show 1.10.
    const double o = median(ours), c = median(curl);
    std::printf("portal-upload https %dx1MiB   ours %.3f s   curl -T %.3f s   ratio ours/anchor %.2f, lower is better   (target <= 1.10)\n", kFiles, o, c, o / c);
    return failures == 0 ? 0 : 1;
}
