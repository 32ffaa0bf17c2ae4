// The desktop link's transfer of a job's documents into DeskLink's stand-in (started on the bus before the
// timing), beside cp -t + sync -f + rm on identical files in the same run: 100 documents of 2 MB. Both
// sides leave the copies on disk and the sources gone. The items are compared byte for byte with their
// sources before the times count. The transfer's two fixed pauses (2 x 300 ms) are left out of the timed
// runs and printed apart. Target: ratio <= 1.5.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "interfaces/ILinkBroker.h"
#include "links/desklink/RarevEzovLink.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDocuments = 100;
constexpr std::size_t kDocumentBytes = 2u << 20;
constexpr int kRepeats = 3;
constexpr double kTarget = 1.5;
constexpr DWORD kPauseMs = 300;

// Document i holds bytes of its own, so that a mixed-up item shows.
std::string documentBytes(int i) { return std::string(kDocumentBytes, static_cast<char>('a' + i % 26)); }

std::vector<fs::path> makeDocuments(const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<fs::path> documents;
    for (int i = 0; i < kDocuments; ++i) {
        documents.push_back(folder / ("scan" + std::to_string(i) + ".pdf"));
        kf::core::writeFileAtomically(documents.back(), documentBytes(i));
    }
    return documents;
}

kf::core::LocalTime fixedDay()
{
    kf::core::LocalTime time;
    time.year = 2026, time.month = 12, time.day = 2;
    return time;
}

void transfer(kf::link::CLinkBroker& broker, const std::vector<fs::path>& documents)
{
    ILinkBroker& client = broker;
    LONG list = 0;
    kf::bench::require(client.StartDocumentList(&list) == S_OK, "StartDocumentList");
    for (const auto& d : documents) kf::bench::require(client.AddDocument2List(d.string(), list) == S_OK, "AddDocument2List");
    auto link = kf::desklink::CRarevEzovLink::make();
    kf::desklink::TransferOptions options;
    options.waits.pauseMs = 0;
    options.clock = fixedDay;
    link->setTransferOptions(options);
    IUnknown* host = static_cast<ILinkManagement*>(&broker);
    ULONG id = 0, special = SH_TRANSFER_IN;
    kf::bench::require(link->GetFirstLink(host, &id) == S_OK, "DeskLink detected");
    kf::bench::require(link->ExecuteTransfer(id, host, 0, &special) == S_OK, "ExecuteTransfer");
}

// Item n (from 1) holds document n - 1's bytes; the sources are gone.
void checkItems(const fs::path& folder, const std::vector<fs::path>& sources, const std::function<std::string(int)>& nameOf)
{
    for (int i = 0; i < kDocuments; ++i) {
        kf::bench::require(kf::core::readFile(folder / nameOf(i)) == documentBytes(i), "item " + nameOf(i) + " equals its source");
        kf::bench::require(!fs::exists(sources[i]), "source " + sources[i].string() + " removed");
    }
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        if (!kf::testing::onDeskLinkBus()) {
            std::printf("desklink-transfer: skipped, needs the desklink_bus fixture (run through ctest)\n");
            return;
        }
        kf::testing::TempRoot root;
        const kf::testing::EndDeskLinkStandInsOnExit endStandIn;
        kf::bench::runOrThrow({KF_REGSVR, KF_REGISTRY_MODULE});
        kf::bench::require(kf::testing::registerDeskLinkStandIn() == 0, "the stand-in registers");
        const fs::path dest = kf::core::ensureFolder(kf::core::Folder::Documents) / "Dest";
        const fs::path work = root.path() / "work";
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\RuriDidi Applications")
            .writeString("DefaultFolder", (dest / "ours").string() + "/");
        auto broker = kf::link::CLinkBroker::make();

        // One small transfer starts the stand-in, so that its start is not timed.
        fs::create_directories(dest / "ours");
        kf::testing::writeTestFile(work / "warm.pdf", "warm");
        transfer(*broker, {work / "warm.pdf"});

        kf::bench::Times best{1e300, 1e300};
        for (int r = 0; r < kRepeats; ++r) {
            fs::remove_all(dest);
            fs::create_directories(dest / "ours");
            fs::create_directories(dest / "cp");
            auto documents = makeDocuments(work / "ours");
            best.ours = std::min(best.ours, kf::bench::secondsOf([&] { transfer(*broker, documents); }));
            checkItems(dest / "ours", documents, [](int i) { return kf::desklink::itemName(fixedDay(), i + 1, ".pdf"); });

            documents = makeDocuments(work / "cp");
            std::vector<std::string> cp{"cp", "-t", (dest / "cp").string()};
            std::vector<std::string> rm{"rm"};
            for (const auto& d : documents) cp.push_back(d.string()), rm.push_back(d.string());
            best.theirs = std::min(best.theirs, kf::bench::secondsOf([&] {
                kf::bench::runOrThrow(cp);
                kf::bench::runOrThrow({"sync", "-f", (dest / "cp").string()});
                kf::bench::runOrThrow(rm);
            }));
            checkItems(dest / "cp", documents, [](int i) { return "scan" + std::to_string(i) + ".pdf"; });
        }
        fs::remove_all(work);
        kf::bench::report("desklink-transfer 100 x 2 MB", best, "cp+sync+rm", kTarget);
        std::printf("desklink-transfer fixed pauses (not timed above)   2 x %u ms = %.2f s per transfer\n", kPauseMs, 2 * kPauseMs / 1000.0);
    });
}
