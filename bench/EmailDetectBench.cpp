// The e-mail link's GetFirstLink, which the broker calls at every enumeration: detection of the desktop's
// default mail program (one xdg-mime query, the desktop entry, the record written) and the reload of the
// records, timed against "xdg-mime query default x-scheme-handler/mailto" alone on the same fixture
// desktop, alternating, median of 20 each. Target ratio <= 1.3.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "interfaces/ILinkBroker.h"
#include "links/email/EmailLink.h"
#include "platform/com/Activation.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/shell/testing/FakeMailProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 20;
constexpr double kTarget = 1.3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    return kf::bench::runBenchmark([] {
        kf::testing::TempRoot root;
        kf::testing::FakeMailProgram mail(root.path());
        for (const char* module : {KF_REGISTRY_MODULE, KF_EMAIL_MODULE}) kf::bench::runOrThrow({KF_REGSVR, module});
        auto broker = kf::link::CLinkBroker::make();
        IUnknown* host = static_cast<ILinkBroker*>(broker.get());
        ComPtr<IPictavoLink> link;
        kf::bench::require(SUCCEEDED(CoCreateInstance(CLSID_PictavoEmail, nullptr, CLSCTX_ALL, IID_IPictavoLink, link.putVoid())),
                           "the e-mail link cannot be created");
        std::vector<double> ours, theirs;
        for (int round = 0; round < kRounds + 2; ++round) {
            const double o = kf::bench::secondsOf([&] {
                ULONG first = 0;
                BSTR name;
                kf::bench::require(link->GetFirstLink(host, &first) == S_OK && link->GetLinkName(first, &name) == S_OK &&
                                       name == "Fake Mail",
                                   "the fake mail program is not detected");
            });
            const double t = kf::bench::secondsOf([] {
                int status = -1;
                const std::string answer = kf::testing::programOutput({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, &status);
                kf::bench::require(status == 0 && answer == "fake-mail.desktop\n", "xdg-mime does not name the fake mail program");
            });
            if (round >= 2) {  // the first rounds warm the caches of both
                ours.push_back(o);
                theirs.push_back(t);
            }
        }
        kf::bench::report("email-detect (GetFirstLink, median of 20)", {median(ours), median(theirs)},
                          "xdg-mime query default", kTarget);
        link.reset();
    });
}
