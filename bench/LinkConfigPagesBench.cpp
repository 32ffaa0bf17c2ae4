// The SharePoint and secure FTP configuration pages in one frame, offscreen, over a stored configuration
// of the real settings store (the Registry, PortalLink and TransferLink modules registered): 20 rounds of
// building the frame, activating both pages and cancelling. Anchor, in the same run: a plain QDialog with a
// QTabWidget of the same widgets and texts, 20 times, both tabs shown.
#include "BenchSupport.h"

#include "interfaces/IKeyfoldConfig.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Prepares one stored configuration, then times two ways of opening a two-tab window over and
// over. The setup has a fixed order: the modules are registered, their class ids looked up, the
// store created, and the link settings written under the key that the active configuration names.
// The frame gets the store as its object and the two class ids as its pages, while the plain
// dialog uses fixed texts and never touches the store. Each side keeps the tab titles of its last
// round, and these are compared after the timing.
constexpr int kRounds = 20;
// Used twice, as the configuration's link name and as the last part of the registry path; the two
// must stay equal for the name to lead to the values written below.
constexpr const char* kKeyName = "*3C2B1A09-F8E7-46D5-B4C3-A2918F7E6D5C*";

// One anchor page: a note, radio buttons, labelled edits, a combo box, check boxes and buttons.
QWidget* plainPage(const char* note, const std::vector<const char*>& radios, const std::vector<const char*>& edits,
                   int comboItems, const std::vector<const char*>& checks, const std::vector<const char*>& buttons)
{
    // Created without a parent: the caller takes it over by adding it to a tab widget. The grid
    // makes the other widgets children of this page, so they are deleted with it.
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    int row = 0;
    auto* text = new QLabel(note);
    text->setWordWrap(true);
    grid->addWidget(text, row++, 0, 1, 3);
    // The radio buttons share one row, one column each, so the row advances only after the loop.
    // With eight edits, the edits take rows 2 to 9 and the combo box row 10.
    for (std::size_t i = 0; i < radios.size(); ++i) grid->addWidget(new QRadioButton(radios[i]), row, static_cast<int>(i));
    ++row;
    for (const char* label : edits) {
        grid->addWidget(new QLabel(label), row, 0);
        grid->addWidget(new QLineEdit, row++, 1);
    }
    // Added even when comboItems is 0, as on the FTP tab, where it stays empty.
    auto* combo = new QComboBox;
    for (int i = 0; i < comboItems; ++i) combo->addItem(QString("Format %1").arg(i));
    grid->addWidget(combo, row++, 1);
    for (const char* check : checks) grid->addWidget(new QCheckBox(check), row++, 1);
    for (const char* button : buttons) grid->addWidget(new QPushButton(button), row++, 2);
    grid->addWidget(new QLabel("With this choice the password or the documents travel unencrypted."), row, 0, 1, 3);
    return page;
}

std::vector<std::string> buildPlainFrame()
{
    // The dialog lives on the stack and owns the tabs through its layout, so each call pays for
    // building and for tearing down.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget;
    tabs->addTab(plainPage("If your SharePoint server is part of a domain, enter your username with the domain as a prefix.",
                           {"HTTP", "HTTPS"},
                           {"SharePoint URL:", "User account:", "Password:", "Destination folder:", "Filename prefix:", "Count:",
                            "CA file:", "Pinned key:"},
                           5, {"Use Windows Integrated Authentication"}, {"Browse..."}),
                 "SharePoint");
    tabs->addTab(plainPage("Be sure to use the correct case when configuring these options as most servers are case sensitive.",
                           {"FTP", "SFTP", "FTPS"},
                           {"Host:", "Port:", "User account:", "Password:", "Destination folder:", "CA file:", "Pinned key:",
                            "Host key:"},
                           0, {"Use passive mode", "Allow a clear data channel"}, {"Browse...", "Check server"}),
                 "FTP Transfer");
    layout->addWidget(tabs);
    layout->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                           QDialogButtonBox::Help));
    // show() returns at once, where exec() would wait for a user; the events are then run by hand.
    dialog.show();
    QApplication::processEvents();
    // A tab widget shows only its current page, so the second one has to be selected and given its
    // events to be laid out and painted as well.
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    std::vector<std::string> shown;
    for (int i = 0; i < tabs->count(); ++i) shown.push_back(tabs->tabText(i).toStdString());
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object is built, because Qt picks its platform plugin
    // there.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    kf::ui::Application application(argc, argv);
    return kf::bench::runBenchmark([&] {
        // Has to succeed before the lookups below, which find the classes by the names registered
        // here.
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, KF_PORTAL_LINK, KF_TRANSFER_LINK}) == 0,
                           "registering the store and the two link modules");
        CLSID storeClass{}, portal{}, transfer{};
        kf::bench::require(CLSIDFromProgID(kKeyfoldConfigIndependentProgId, &storeClass) == S_OK &&
                               CLSIDFromProgID("TrvKF4.PortalLinkConfiguration", &portal) == S_OK &&
                               CLSIDFromProgID("TrvKF4.TransferLinkConfiguration", &transfer) == S_OK,
                           "the classes are registered");
        ComPtr<IKeyfoldConfig> store;
        kf::bench::require(CoCreateInstance(storeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IKeyfoldConfig, store.putVoid()) == S_OK,
                           "the store");
        _KFCONFIG* configuration = nullptr;
        kf::bench::require(store->GetActiveConfig(&configuration) == S_OK, "an active configuration");
        configuration->HasLinkConfig = 1;
        // Copies at most one character less than the field holds; strncpy fills the rest of that
        // length with zeros when the name is shorter.
        std::strncpy(configuration->LinkConfig, kKeyName, sizeof configuration->LinkConfig - 1);
        BSTR profiles;
        store->GetLinkCustomProfile(&profiles);
        // Both link types keep their values in this one key, told apart by the prefixes sp_ and
        // ftp.
        auto key = kf::registry::Key::create(HKEY_CURRENT_USER, profiles + "\\" + kKeyName);
        key.writeString("sp_URL", "portal.example.org");
        key.writeString("sp_User", "DOMAIN\\scanner");
        key.writeString("sp_Folder", "Shared Documents/Scans");
        key.writeString("sp_FCount", "41");
        key.writeDword("sp_FType", 3);
        key.writeDword("sp_Secure", 1);
        key.writeDword("ftpProtocol", 2);
        key.writeString("ftpHost", "files.example.org");
        key.writeString("ftpPort", "22");
        key.writeString("ftpUser", "scanner");
        key.writeString("ftpFolder", "/upload");

        std::vector<std::string> ourTabs;
        const auto ours = [&] {
            // Frame and parameters are made anew in each round and destroyed at its end, as the
            // plain dialog is; the store is shared by all rounds.
            for (int i = 0; i < kRounds; ++i) {
                kf::ui::PropertyFrameParams params;
                params.caption = "Scan configuration";
                params.objects = {ComPtr<IUnknown>(store.get())};
                params.pages = {portal, transfer};
                kf::ui::PropertyFrame frame(params);
                kf::bench::require(frame.create() == S_OK, "the frame");
                frame.window().show(kf::ui::SW_SHOW);
                kf::ui::testing::processEvents();
                // Index 1 is the transfer page, second in params.pages; the events after it let
                // that page show before the round ends.
                frame.selectPage(1);
                kf::ui::testing::processEvents();
                // Without this the list would grow by two titles a round, reach 40 after 20
                // rounds, and no longer match the plain dialog's two.
                ourTabs.clear();
                for (int page = 0; page < frame.pageCount(); ++page) ourTabs.push_back(frame.tabTitle(page));
                frame.pressCancel();
            }
        };
        std::vector<std::string> theirTabs;
        const auto theirs = [&] {
            for (int i = 0; i < kRounds; ++i) theirTabs = buildPlainFrame();
        };
        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Compares text and order, so the page titles must be exactly "SharePoint" and "FTP
        // Transfer"; renaming a page means changing buildPlainFrame too.
        kf::bench::require(ourTabs == theirTabs, "both frames show the same two tabs");
        kf::bench::report("link-config-pages 2 pages x20", times, "QDialog+QTabWidget", 2.0);
    });
}
