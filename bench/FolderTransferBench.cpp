// The folder link's transfer of a job's documents, timed beside mv + sync on identical files in the same
// run: 100 documents of 2 MB from a tmpfs work folder into a folder on disk. Both sides leave the files
// on disk before they end (ours copies the job's documents, waits for their data once for all, names them,
// flushes the folder once and only then removes the sources; the anchor syncs the file system once). Target: ratio <= 1.25. Also printed: the time per file of a transfer
// within one file system.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "interfaces/ILinkBroker.h"
#include "platform/com/Activation.h"
#include "platform/core/Files.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kf::registry::Key;

namespace {

constexpr int kDocuments = 100;
constexpr std::size_t kDocumentBytes = 2u << 20;
constexpr int kRepeats = 3;
constexpr double kTarget = 1.25;
const std::string kSignature = "{9EF5673A-1BA9-434D-9D2D-0245F979F705}{Transfer to Storage}";

std::vector<fs::path> makeDocuments(const fs::path& folder)
{
    fs::create_directories(folder);
    const std::string bytes(kDocumentBytes, 'd');
    std::vector<fs::path> documents;
    for (int i = 0; i < kDocuments; ++i) {
        documents.push_back(folder / ("scan" + std::to_string(i) + ".pdf"));
        kf::core::writeFileAtomically(documents.back(), bytes);
    }
    return documents;
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void deliver(ILinkBroker& broker, const std::vector<fs::path>& documents)
{
    LONG list = 0;
    kf::bench::require(broker.StartDocumentList(&list) == S_OK, "StartDocumentList");
    for (const auto& d : documents) kf::bench::require(broker.AddDocument2List(d.string(), list) == S_OK, "AddDocument2List");
    kf::bench::require(broker.InvokeLink(kSignature, 0, "") == S_OK, "InvokeLink");
}

void checkArrived(const fs::path& folder)
{
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        kf::bench::require(fs::file_size(e.path()) == kDocumentBytes, "a whole file at " + e.path().string());
        ++count;
    }
    kf::bench::require(count == kDocuments, "every document at the destination");
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::bench::runOrThrow({KF_REGSVR, KF_REGISTRY_MODULE});
        kf::bench::runOrThrow({KF_REGSVR, KF_STORAGE_MODULE});
        const fs::path shm = fs::path("/dev/shm") / ("kf-bench-" + std::to_string(getpid()));
        const fs::path disk = root.path() / "dest";
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage")
            .writeString("kfStorage_SelectedLayout", "All documents are in the root");
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage")
            .writeString("kfStorage_Location", (disk / "ours").string());
        auto broker = kf::link::CLinkBroker::make();

        kf::bench::Times best{1e300, 1e300};
        for (int r = 0; r < kRepeats; ++r) {
            fs::remove_all(disk);
            fs::create_directories(disk / "mv");
            auto documents = makeDocuments(shm / "ours");
            best.ours = std::min(best.ours, seconds([&] { deliver(*broker, documents); }));
            checkArrived(disk / "ours");

            documents = makeDocuments(shm / "mv");
            std::vector<std::string> mv{"mv", "-t", (disk / "mv").string()};
            for (const auto& d : documents) mv.push_back(d.string());
            best.theirs = std::min(best.theirs, seconds([&] {
                kf::bench::runOrThrow(mv);
                kf::bench::runOrThrow({"sync", "-f", (disk / "mv").string()});
            }));
            checkArrived(disk / "mv");
        }
        fs::remove_all(shm);
        kf::bench::report("folder-transfer 100 x 2 MB tmpfs->disk", best, "mv+sync", kTarget);

        // Within one file system: names are claimed by hard links, no byte is copied.
        double within = 1e300;
        for (int r = 0; r < kRepeats; ++r) {
            fs::remove_all(disk / "ours");
            const auto documents = makeDocuments(root.path() / "work");
            within = std::min(within, seconds([&] { deliver(*broker, documents); }));
            checkArrived(disk / "ours");
        }
        std::printf("folder-transfer within one file system   %.1f us per file\n", within / kDocuments * 1e6);
    });
}
