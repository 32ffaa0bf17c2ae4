// The image link's application list page opened 20 times in a frame over 50 records whose desktop
// entries name icons of a fixture icon theme, each open until painted; beside a plain QDialog with a
// QListWidget of the same names with QIcon::fromTheme icons and a QTreeWidget of the two options, in the
// same run. The plain list learns each icon's name as the page does, from the program's desktop entry
// (read with QFile); only the settings store's records it is handed. Target: ratio <= 2.0.
#include "LinkEngine/LinkBroker/LinkBroker.h"
#include "bench/BenchSupport.h"
#include "links/applications/AppListClassEntries.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace kf::ui;

namespace {

constexpr int kRecords = 50;
constexpr int kOpens = 20;
constexpr double kTarget = 2.0;

// The number is padded to two digits, so text order is number order: nameOf(7) gives "Application
// 07", which sorts before "Application 10". The same name serves as the desktop entry's Name, the
// record's key and the plain list's text, so all three change together.
std::string nameOf(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "Application %02d", i);
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when its application object is built, so the variable must be
    // set before that. The temporary root is declared before the application and so outlives it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        const fs::path data = root.path() / "data";
        // Both XDG variables point below the temporary root, so that desktop entries and icons
        // installed on the machine stay out of the measurement. They are set before the broker is
        // made and before the first page opens.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", (root.path() / "system").c_str(), 1);
        kf::bench::runOrThrow({KF_REGSVR, KF_REGISTRY_MODULE});
        const std::string key = "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Simple Images";
        for (int i = 0; i < kRecords; ++i) {
            const std::string icon = "bench-app-" + std::to_string(i);
            Image picture(32, 32);
            // A different colour for each record, so that no two icons are the same picture. Every
            // channel stays within 0 to 255: the last record, 49, gets 245, 100 and 53. A larger
            // kRecords would break this: record 52 gives 260.
            picture.fill(RGB(i * 5, 100, 200 - i * 3));
            fs::create_directories(data / "icons/hicolor/32x32/apps");
            kf::bench::require(picture.savePng(data / "icons/hicolor/32x32/apps" / (icon + ".png")), "the theme icon");
            const fs::path entry = data / "applications" / (icon + ".desktop");
            fs::create_directories(entry.parent_path());
            FILE* file = std::fopen(entry.c_str(), "w");
            kf::bench::require(file != nullptr, "the desktop entry");
            // Icon holds a bare name without folder or extension, which makes both sides look it
            // up in the icon theme. The doubled percent sign writes a single one, so the line ends
            // in %F, the desktop entry code for a list of files.
            std::fprintf(file, "[Desktop Entry]\nType=Application\nName=%s\nIcon=%s\nExec=true %%F\n", nameOf(i).c_str(), icon.c_str());
            std::fclose(file);
            kf::registry::Key record = kf::registry::Key::create(HKEY_CURRENT_USER, key + "\\" + nameOf(i));
            // The record points at the desktop entry instead of a program; the icon's name is
            // found only by reading that entry.
            record.writeString("ExecutablePath", entry.string());
            record.writeDword("CustomLink", 1);
        }
        auto broker = kf::link::CLinkBroker::make();

        int listed = 0;
        const auto openPage = [&] {
            PropertyFrameParams params;
            params.caption = "Bench";
            params.objects = {ComPtr<IUnknown>(static_cast<ILinkManagement*>(broker.get()))};
            params.pages = {CLSID_LinkProperties};
            // The factory makes the page directly and ignores the CLSID it is handed, which works
            // because params.pages names a single page.
            PropertyFrame frame(params, [](const CLSID&, ComPtr<IPropertyPage>& made) {
                return kf::applications::CLinkProperties::createInstance(nullptr, IID_IPropertyPage, made.putVoid());
            });
            kf::bench::require(frame.create() == S_OK, "the page opens");
            frame.window().show(SW_SHOW);
            (void)testing::grab(frame.window());
            ListView list;
            // With one page in the frame, the first child of the page area is taken as that page.
            // The count is read before Cancel, while the list still exists.
            list.bind(frame.pageArea().children().front().child(kf::applications::IDC_APPLIST_APPLICATIONS));
            listed = list.getItemCount();
            frame.pressCancel();
        };
        int theirsListed = 0;
        const auto ours = [&] {
            for (int i = 0; i < kOpens; ++i) openPage();
        };
        const auto theirs = [&] {
            // This replaces Qt's list of theme folders, so the names resolve among the pictures
            // written above.
            QIcon::setThemeSearchPaths({QString::fromStdString((data / "icons").string())});
            QIcon::setThemeName("hicolor");
            for (int i = 0; i < kOpens; ++i) {
                QDialog dialog;
                auto* layout = new QVBoxLayout(&dialog);
                auto* list = new QListWidget(&dialog);
                for (int r = 0; r < kRecords; ++r) {
                    QFile entry(QString::fromStdString((data / "applications" / ("bench-app-" + std::to_string(r) + ".desktop")).string()));
                    QString icon;
                    // The five characters of "Icon=" are cut off, so "Icon=bench-app-7" yields
                    // "bench-app-7". An entry that cannot be opened leaves the name empty; its row
                    // is still added and counted.
                    if (entry.open(QIODevice::ReadOnly | QIODevice::Text))
                        for (const QByteArray& line : entry.readAll().split('\n'))
                            if (line.startsWith("Icon=")) icon = QString::fromUtf8(line.mid(5));
                    list->addItem(new QListWidgetItem(QIcon::fromTheme(icon), QString::fromStdString(nameOf(r))));
                }
                list->sortItems();
                auto* tree = new QTreeWidget(&dialog);
                auto* group = new QTreeWidgetItem(tree, {QStringLiteral("Color document handling")});
                new QTreeWidgetItem(group, {QStringLiteral("Convert Bitmaps using Screen Resolution")});
                new QTreeWidgetItem(group, {QStringLiteral("Convert Bitmaps to JPEG")});
                // A collapsed group would hide its two options, and the grab below would not paint
                // them.
                group->setExpanded(true);
                layout->addWidget(list);
                layout->addWidget(tree);
                dialog.show();
                (void)dialog.grab();
                theirsListed = list->count();
            }
        };
        // One open outside the clock, so that costs paid only once do not fall into the first
        // timed run.
        openPage();
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Each open overwrites its side's count, so this checks the last open of each side. Times
        // of lists with differing row counts would not be comparable, so a mismatch ends the
        // benchmark before anything is reported.
        kf::bench::require(listed == kRecords && theirsListed == kRecords, "both list the 50 applications");
        kf::bench::report("application-page-open 20 x, 50 records", times, "QDialog+QListWidget+QTreeWidget", kTarget);
    });
}
