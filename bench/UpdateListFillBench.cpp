// A verified 500-entry version list into the update page's Components view (fill and paint, offscreen)
// against a plain QTreeWidget given the same texts, in the same run. Both views are checked to hold the
// same rows; each figure is the median of 9 alternating runs. The list's check (signature and parse) is
// timed on its own and printed beside.
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"
#include "updates/InstalledCheck.h"
#include "updates/UserUpdates.h"
#include "updates/tests/UpdateServer.h"

#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kf::updates;
using namespace kf::ui;

namespace {

constexpr int kEntries = 500;
// An odd count gives the sorted times one middle value, so median needs no averaging.
constexpr int kRuns = 9;

// Takes its vector by value, so the caller's times keep their run order. With 9 times the index is
// 9 / 2 = 4, the fifth smallest. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object is made, because Qt reads the variable while it starts up;
    // set later, it would have no effect.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    try {
        // The list as the server would publish it, signed with the fixture key.
        std::string text = "KeyfoldUpdates 2\nSequence=1\nExpires=2999-12-31T23:59:59Z\n";
        for (int i = 0; i < kEntries; ++i) {
            const std::string n = std::to_string(i);
            text += "[c" + n + "]\nTitle=Component " + n + "\nType=4\nCheck=kf-c" + n + "\nVersion=1." + n + "\nUrl=https://127.0.0.1/p/kf-c" + n +
                    ".deb\nSize=" + std::to_string(1000 + i) + "\nSha256=" + std::string(64, 'a') + "\nPackage=kf-c" + n + "\n";
        }
        const fs::path listFile = root.path() / "updates.txt";
        kf::core::writeFileAtomically(listFile, text);
        // The script signs the file on disk, so the list must be written first. The signature,
        // read back from the ".sig" file beside it, belongs to exactly these bytes, and
        // verifiedUpdateList below gets the same text.
        testing::runScript({"sign", (testing::UpdateServer::fixtures() / "updates.key").string(), listFile.string()});
        const std::string signature = kf::core::readFile(listFile.string() + ".sig");
        const std::string key = testing::UpdateServer::publicKey();
        // One state for each entry; the plain tree shows the same state as the text "not
        // installed".
        const std::vector<LONG> states(kEntries, KFINSTALL_NOTFOUND);

        kf::ui::PropertyFrameParams params;
        params.pages.push_back(CLSID_UserUpdates);
        ComPtr<CUserUpdates> page;
        // The callback keeps a second reference to the page it makes, so that the runs below can
        // fill it directly. The page is null until the frame has called back, hence the check of
        // create before navigate.
        kf::ui::PropertyFrame frame(std::move(params), [&](const CLSID&, ComPtr<IPropertyPage>& made) {
            page = CUserUpdates::make();
            made = ComPtr<IPropertyPage>(page.get());
            return S_OK;
        });
        if (FAILED(frame.create())) throw std::runtime_error("the frame did not open");
        frame.window().show(SW_SHOW);
        page->navigate(CUserUpdates::View::Components);
        QTreeWidget tree;
        tree.setColumnCount(3);
        tree.resize(600, 300);
        tree.show();
        QApplication::processEvents();

        std::vector<double> oursTimes, theirsTimes, verifyTimes;
        for (int run = 0; run < kRuns; ++run) {
            // The check is timed apart, so that its cost does not count against the view.
            auto start = Clock::now();
            const auto list = verifiedUpdateList(text, signature, key);
            if (!list) throw std::runtime_error("the list does not verify");
            verifyTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

            // The events are processed inside the timed stretch, so that the painting counts as
            // well as the filling.
            start = Clock::now();
            page->fillList(*list, states);
            QApplication::processEvents();
            oursTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

            start = Clock::now();
            // Clearing the previous run's rows is part of the anchor's time. The tree takes
            // ownership of the items added below, and clear deletes them.
            tree.clear();
            QList<QTreeWidgetItem*> items;
            for (const auto& e : list->entries)
                items.append(new QTreeWidgetItem(QStringList{QString::fromStdString(e.title), QString::fromStdString(e.version),
                                                             QStringLiteral("not installed")}));
            tree.addTopLevelItems(items);
            QApplication::processEvents();
            theirsTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

            // Checked after both clocks have stopped. The row count must still be 500 after each
            // run, so a fill that added to the old rows would fail here; the title in row 499 must
            // agree too.
            kf::ui::ListView& view = page->listView(CUserUpdates::kList);
            if (view.getItemCount() != kEntries || tree.topLevelItemCount() != kEntries ||
                view.getItemText(kEntries - 1, 0) != tree.topLevelItem(kEntries - 1)->text(0).toStdString())
                throw std::runtime_error("the two views hold different rows");
        }
        // For example 0.020 s against 0.010 s gives 2.00, which still meets the target. A missed
        // target is only printed: the exit code stays 0.
        const double o = median(oursTimes), t = median(theirsTimes), ratio = o / t;
        std::printf("update-list-fill  %d entries, median of %d   ours %.4f s   QTreeWidget %.4f s   ratio ours/anchor %.2f, lower is better (target <= 2: %s)"
                    "   list check %.4f s\n",
                    kEntries, kRuns, o, t, ratio, ratio <= 2 ? "met" : "MISSED", median(verifyTimes));
        frame.close(IDCANCEL);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "update-list-fill: %s\n", e.what());
        return 1;
    }
}
