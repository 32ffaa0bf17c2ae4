// The mail program chooser over 500 desktop entries in fixture XDG folders (20 of them mailto handlers),
// opened until painted, against a plain QListWidget filled with the same 20 names and icons after
// QSettings read the same 500 files; 20 rounds each, medians. Target ratio <= 2.0.
#include "BenchSupport.h"
#include "links/email/MailProgramChooser.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QListWidget>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Writes the desktop files once, points the XDG variables at them, then lets the chooser and the
// plain list take turns in one loop. Each timed block covers finding the handlers, building the
// window and running its events; counting the rows and destroying the window come after the clock
// has stopped. The times gathered are reduced to one median per side for the report.
constexpr int kRounds = 20;
constexpr int kEntries = 500;
// Should divide kEntries evenly. 500 / 20 makes every 25th entry a handler, giving 20; with 30 the
// step would be 16 and give 32, and the row check at the end would fail.
constexpr int kHandlers = 20;

// Sorts its own copy. For an even count it takes the upper of the two middle values, so 20 times
// give the 11th smallest; an empty list is not allowed.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        const std::filesystem::path system = root.path() / "xdg" / "system";
        // These replace the machine's own XDG folders, whose mail programs would otherwise change
        // the row count. Nothing is written to the user folder here; the entries all go under the
        // system one.
        setenv("XDG_DATA_HOME", (root.path() / "xdg" / "user").c_str(), 1);
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root.path() / "xdg" / "config").c_str(), 1);
        for (int i = 0; i < kEntries; ++i) {
            const bool handler = i % (kEntries / kHandlers) == 0;
            // Numbering from 1000 to 1499 keeps four digits in each file name, so sorting by name
            // is also sorting by number.
            kf::testing::writeTestFile(system / "applications" / ("app-" + std::to_string(1000 + i) + ".desktop"),
                                       "[Desktop Entry]\nType=Application\nName=Program " + std::to_string(i) +
                                           "\nIcon=mail-send\nExec=sh -c true %u\nMimeType=" +
                                           (handler ? "x-scheme-handler/mailto;" : "text/plain;") + "\n");
        }

        std::vector<double> ours, theirs;
        int ourRows = 0, theirRows = 0;
        // Two extra rounds run first, and their times are dropped below, so first-use costs stay
        // out of the medians.
        for (int round = 0; round < kRounds + 2; ++round) {
            // Declared outside the timed block so that the window survives it and its rows can
            // still be counted.
            std::unique_ptr<kf::links::email::MailProgramChooser> chooser;
            const double o = kf::bench::secondsOf([&] {
                chooser = std::make_unique<kf::links::email::MailProgramChooser>("Internet Options");
                kf::bench::require(chooser->create(), "the chooser");
                chooser->window().show(kf::ui::SW_SHOW);
                kf::ui::testing::processEvents();
            });
            ourRows = static_cast<int>(chooser->ids().size());
            chooser.reset(); // ends the default's query outside the timing: it runs behind the painted list

            QListWidget* list = nullptr;
            const double t = kf::bench::secondsOf([&] {
                QStringList names;
                const QDir folder(QString::fromStdString((system / "applications").string()));
                // Lists only the fixture's applications folder, and opens each of the 500 files to
                // find the 20 handlers.
                for (const QString& file : folder.entryList({"*.desktop"}, QDir::Files, QDir::Name)) {
                    QSettings entry(folder.filePath(file), QSettings::IniFormat);
                    entry.beginGroup("Desktop Entry");
                    if (entry.value("MimeType").toString().contains("x-scheme-handler/mailto"))
                        names.push_back(entry.value("Name").toString());
                }
                list = new QListWidget;
                for (const QString& name : names) list->addItem(new QListWidgetItem(QIcon::fromTheme("mail-send"), name));
                list->show();
                QApplication::processEvents();
            });
            // Counted before the list is deleted, and both fall outside the timing.
            theirRows = list->count();
            delete list;
            if (round >= 2) {
                ours.push_back(o);
                theirs.push_back(t);
            }
        }
        // Checks the counts of the last round only; the names themselves are not compared.
        kf::bench::require(ourRows == kHandlers && theirRows == kHandlers, "both list the 20 handlers");
        kf::bench::report("mail-program-chooser 500 entries (median of 20)", {median(ours), median(theirs)},
                          "QSettings+QListWidget", 2.0);
    });
}
