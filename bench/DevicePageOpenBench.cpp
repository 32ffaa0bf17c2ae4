// The print options page opened 20 times on a print server with 40 queues, its configuration naming 12
// printer destinations, beside a plain QDialog with the same controls whose QComboBox is filled from one
// cupsGetDests2 with the same matching, in the same run. Both up to the first paint. Target ratio <= 1.5.
#include "BenchSupport.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/LinkSignature.h"
#include "links/devices/DeviceScanProps.h"
#include "links/devices/OutputDevices.h"
#include "platform/com/Activation.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <cups/cups.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace kf::ui;
using namespace kf::links::devices;
constexpr int kQueues = 40;
// The named queues are taken three apart, so (kNamed - 1) * 3, now 33, must stay below kQueues.
constexpr int kNamed = 12;
constexpr int kRounds = 20;
const std::string kScanner = "Bench Scanner";

// Numbers run from KF-Open01 to KF-Open40. Two digits keep the names equally long, so none is
// contained in another; the anchor matches by containment, and KF-Open1 would also be found in
// KF-Open12.
std::string queueName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "KF-Open%02d", i + 1);
    return name;
}

std::string socketOf() { return std::getenv("CUPS_SERVER") ? std::getenv("CUPS_SERVER") : ""; }

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        // Checked before the first lpadmin call, so that no queues are requested when the private
        // server is absent.
        kf::bench::require(kf::testing::hasPrivateCups(), "the private print server (run through ctest)");
        const std::string ppd = (kf::testing::privateCupsFolder() / "ppd-src" / "KF-PDF.ppd").string();
        for (int i = 0; i < kQueues; ++i)
            kf::bench::runOrThrow({"lpadmin", "-h", socketOf(), "-p", queueName(i), "-E", "-v", "cups-pdf:/", "-P", ppd});
        // The destructor takes the queues away when the lambda is left, also when a later step
        // throws. It ignores the exit codes, so one queue that cannot be removed does not keep the
        // others. Being declared before the store, it runs after the store pointer is released.
        struct Removed {
            ~Removed()
            {
                for (int i = 0; i < kQueues; ++i)
                    kf::testing::runProgram({"lpadmin", "-h", socketOf(), "-x", queueName(i)});
            }
        } removed;

        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE}) == 0, "registering the store");
        ComPtr<IKeyfoldConfig> store;
        kf::bench::require(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()) == S_OK, "the store");
        store->SetActiveHardware(GUID::create(), kScanner.c_str());
        // The profile is written before LoadConfigInfo so that the scanner has a configuration to
        // load; index 0 is then made the active one, and the destinations are stored in it.
        kf::registry::Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office")
            .writeString("Name", "Office");
        LONG count = 0;
        store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count);
        store->SetActiveConfig(0);
        _KFCONFIG* config = nullptr;
        kf::bench::require(store->GetActiveConfig(&config) == S_OK && config, "an active configuration");
        std::string signatures;
        // Pieces are joined by the character 3, with none before the first. Each holds two class
        // ids and then the queue name in braces. Taking every third queue gives KF-Open01,
        // KF-Open04 and so on up to KF-Open34, which spreads the matches over the server's list.
        for (int i = 0; i < kNamed; ++i)
            signatures += (i ? "\x03" : "") + std::string("{3B3CED96-8B26-4FD2-BFC8-D7637F2D0EDB}") + CLSID_OutputDevices.toString() + "{" + queueName(i * 3) + "}";
        kf::bench::require(store->SetConfigRegistryString("LinkSignatures", signatures) == S_OK, "the configuration's destinations");

        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        int listed = 0;
        // Every round builds a new frame and page and drops them at its end, so nothing of the
        // window carries over; only the store behind identity is shared. The page pointer is valid
        // within its round, which is why the count is read there.
        const auto ours = [&] {
            for (int round = 0; round < kRounds; ++round) {
                PropertyFrameParams params;
                params.objects = {identity};
                params.pages = {CLSID_DeviceScanProps};
                CDeviceScanProps* page = nullptr;
                PropertyFrame frame(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
                    auto p = CDeviceScanProps::make();
                    page = p.get();
                    made = p;
                    return S_OK;
                });
                kf::bench::require(frame.create() == S_OK && page, "the page opens");
                // The grab makes the window paint, so the measured time reaches the first paint
                // and not just the creation.
                frame.window().show(SW_SHOW);
                (void)testing::grab(frame.window());
                listed = page->comboBox(IDC_DEVICE_LIST).getCount();
            }
        };
        int plainListed = 0;
        const auto theirs = [&] {
            for (int round = 0; round < kRounds; ++round) {
                QDialog dialog;
                // The layout is set on the dialog, so the widgets added to it become the dialog's
                // children and are deleted with it at the end of the round.
                auto* grid = new QGridLayout(&dialog);
                grid->addWidget(new QRadioButton(QStringLiteral("Fit to page, reduce image if necessary")), 0, 0);
                grid->addWidget(new QRadioButton(QStringLiteral("Actual size, crop image if necessary")), 1, 0);
                for (int i = 0; i < 4; ++i) grid->addWidget(new QCheckBox(QStringLiteral("Option %1").arg(i)), 2 + i, 0);
                grid->addWidget(new QLineEdit(QStringLiteral("1")), 6, 0);
                auto* combo = new QComboBox;
                grid->addWidget(combo, 7, 0);
                grid->addWidget(new QPushButton(QStringLiteral("Advanced...")), 7, 1);
                cups_dest_t* dests = nullptr;
                // The server is asked anew in each round, inside the measured time. The array
                // belongs to this code until cupsFreeDests, so the names in it are read only
                // before that call.
                const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
                for (const std::string& piece : kf::link::splitSignatures(signatures)) {
                    // The last opening brace starts the queue name, and the 2 taken off the length
                    // stands for the two braces: "{KF-Open04}" has 11 characters and leaves 9.
                    const std::size_t open = piece.rfind('{');
                    const QString name = QString::fromStdString(piece.substr(open + 1, piece.size() - open - 2));
                    // Case is ignored, and the queue's name only has to occur within the
                    // signature's. The findText test keeps duplicates out, and the break ends the
                    // search at the first queue that adds an entry, so a piece adds at most one.
                    for (int d = 0; d < n; ++d)
                        if (name.toUpper().contains(QString::fromUtf8(dests[d].name).toUpper()) && combo->findText(name) < 0) {
                            combo->addItem(name);
                            break;
                        }
                }
                cupsFreeDests(n, dests);
                plainListed = combo->count();
                dialog.show();
                (void)dialog.grab();
            }
        };
        // One measurement of either side covers all 20 openings, not a single one.
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // The counts come from the last round of each side. Equal counts of 12 show that both did
        // the same matching, without which the ratio would compare different work.
        kf::bench::require(listed == kNamed && plainListed == kNamed, "both list the 12 named printers");
        kf::bench::report("print options page open x20, 40 queues, 12 named", times, "QDialog+cupsGetDests2", 1.5);
    });
}
