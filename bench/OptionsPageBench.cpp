// The options page and the format options menu, offscreen, each beside plain Qt doing the same work in
// the same run: (a) the options page from Activate to its first paint with 250 event profiles, beside 30
// widgets and a QComboBox of the 250 names; (b) 60 keystrokes into the pattern field with its checks and
// preview, beside a QLineEdit whose textChanged runs a QRegularExpression replace into a preview; (c) a
// right click on the PDF row to the prepared menu (the first, which maps the SDK libraries, apart),
// beside building that QMenu. Both sides of (a) end with the same QWidget::grab, and the SDK locators are
// registered as an installation registers them.
#include "BenchSupport.h"

#include "LinkEngine/LinkBroker/LinkCache.h"
#include "config/ConfigureState.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldProps.h"
#include "platform/com/PictureObject.h"
#include "platform/core/testing/Programs.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

using namespace kf::config;
using namespace kf::ui;
// The same count drives the stored profiles, the anchor's combo and the check that the page listed
// them, so both sides stay equal when it changes.
constexpr int kEvents = 250;
const std::string kScanner = "Bench Scanner";

// Dismisses every menu, counting them.
class DismissingMenus final : public MenuPresenter {
public:
    // Returning 0 picks no command, so a right click ends once its menu has been asked for and no
    // format option changes between rounds.
    int choose(const MenuRequest&) override
    {
        ++shown;
        return 0;
    }
    int shown = 0;
};

// Names count from 1 and are padded to three digits: index 0 gives "Button 001", index 249 "Button
// 250". The name serves as registry key, as Name value and as the anchor's combo entry.
std::string eventName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "Button %03d", i + 1);
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so the variable
    // must be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kf::testing::TempRoot root;
    Application application(argc, argv);
    DismissingMenus menus;
    setMenuPresenter(&menus);
    return kf::bench::runBenchmark([&] {
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, KF_RECOGKIT16, KF_RECOGKIT15}) == 0,
                           "registering the store and the SDK locators");
        const std::string events = "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\EventProfiles\\";
        for (int i = 0; i < kEvents; ++i) {
            auto event = kf::registry::Key::create(HKEY_CURRENT_USER, events + eventName(i));
            event.writeString("Name", eventName(i));
            event.writeDword("Flags", KFCNFGFLAG_STORE | KFCNFGFLAG_PDF);
            event.writeDword("Transfer", KFTRANSFER_PDF | KFTRANSFER_MPAGE);
        }
        // Only Button 001 gets a pattern. It is the event tied to button 0 below, which is why
        // part (b) can expect "Scan" in the field.
        kf::registry::Key::create(HKEY_CURRENT_USER, events + eventName(0)).writeString("ButtonTokenFileName", "Scan");
        // This is a reference to shared state, not a copy. It is filled before a page is made, so
        // that the page opens on this scanner and on button 0 with its event Button 001.
        ConfigureState& state = configureState();
        state.ActiveHardwareName = kScanner;
        state.DefinedPages = {{0, eventName(0)}};
        state.ActiveButton = 0;

        // (a) Activate to first paint.
        const auto openOptions = [&](CKeyfoldProps** shown) {
            PropertyFrameParams params;
            params.caption = "Bench";
            params.pages = {CLSID_KeyfoldProps};
            CKeyfoldProps* page = nullptr;
            // The factory makes the page itself instead of activating the CLSID, which gives the
            // benchmark a typed pointer. That pointer holds no reference, so callers keep the
            // returned frame for as long as they use the page.
            auto frame = std::make_unique<PropertyFrame>(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
                auto p = CKeyfoldProps::make();
                page = p.get();
                made = p;
                return S_OK;
            });
            // The second condition catches a frame that reports success without having asked the
            // factory for its page.
            kf::bench::require(frame->create() == S_OK && page, "the options page opens");
            frame->window().show(SW_SHOW);
            (void)testing::widgetOf(frame->window())->grab();
            // Callers that need no page may pass null.
            if (shown) *shown = page;
            return frame;
        };
        // Set inside the timed round and checked after it, so a page that opened quickly but left
        // its list short fails the run.
        std::size_t listed = 0;
        const auto ours = [&] {
            CKeyfoldProps* page = nullptr;
            // The frame dies at the end of the lambda, so a round includes closing the page, just
            // as the anchor's round includes destroying its widget.
            auto frame = openOptions(&page);
            listed = static_cast<std::size_t>(page->comboBox(IDC_BUTTONS).getCount());
        };
        const auto theirs = [&] {
            QWidget widget;
            auto* layout = new QVBoxLayout(&widget);
            auto* combo = new QComboBox(&widget);
            for (int i = 0; i < kEvents; ++i) combo->addItem(QString::fromStdString(eventName(i)));
            layout->addWidget(combo);
            // These 29 check boxes and the combo make up the 30 widgets. All are children of the
            // stack widget, which deletes them.
            for (int i = 0; i < 29; ++i) layout->addWidget(new QCheckBox(QStringLiteral("Option %1").arg(i), &widget));
            widget.show();
            (void)widget.grab();
        };
        const kf::bench::Times open = kf::bench::bestTimes(7, ours, theirs);
        kf::bench::require(listed == kEvents, "every event profile is listed");
        // The last argument is the target for our time divided by the anchor's, here three.
        kf::bench::report("options page open, 250 profiles", open, "QWidget+QComboBox", 3.0);

        // (b) 60 keystrokes: 30 characters typed, then 30 deleted.
        CKeyfoldProps* page = nullptr;
        auto frame = openOptions(&page);
        // The reference points into the page and is good only until the frame is reset at the end
        // of part (b).
        Edit& field = page->edit(IDC_PATTERN);
        kf::bench::require(field.isEnabled() && field.text() == "Scan", "the stored pattern is shown");
        const std::string typed(30, 'x');
        const auto oursTyping = [&] {
            // The caret goes behind the four characters of "Scan". The text then grows from 4 to
            // 34 characters and shrinks back to 4, so every round starts from the same pattern.
            field.setSel(4, 4);
            testing::typeText(field, typed);
            for (int i = 0; i < 30; ++i) testing::pressKey(field, VK_BACK);
        };
        QLineEdit line;
        QLineEdit preview;
        const QRegularExpression token(QStringLiteral("\\{BatchID\\}"));
        QObject::connect(&line, &QLineEdit::textChanged, [&](const QString& text) {
            // QString::replace changes the string in place, and the signal hands over a const
            // reference, hence the copy.
            QString expanded = text;
            preview.setText(expanded.replace(token, QStringLiteral("ABCD")) + QStringLiteral("F.bmp"));
        });
        // The slot is already connected, so this first text fills the preview too: "Scan{BatchID}"
        // becomes "ScanABCDF.bmp".
        line.setText(QStringLiteral("Scan{BatchID}"));
        line.show();
        const auto theirsTyping = [&] {
            // Position 4 lies between "Scan" and the token, so the token survives the typing and
            // the expression finds a match at every keystroke. After two keys, "Scanxx{BatchID}"
            // previews as "ScanxxABCDF.bmp".
            line.setCursorPosition(4);
            testing::typeText(testing::windowOf(&line), typed);
            for (int i = 0; i < 30; ++i) testing::pressKey(testing::windowOf(&line), VK_BACK);
        };
        const kf::bench::Times typing = kf::bench::bestTimes(5, oursTyping, theirsTyping);
        kf::bench::require(field.text() == "Scan" && page->edit(IDC_PREVIEW).text() == "ScanF.bmp", "the pattern is back with its preview");
        kf::bench::require(preview.text() == "ScanABCDF.bmp", "the anchor's preview follows");
        kf::bench::report("pattern field, 60 keystrokes", typing, "QLineEdit+QRegularExpression", 3.0);
        // This ends the page, so neither page nor field may be used from here on.
        frame.reset();

        // (c) Right click on the PDF row.
        kf::link::LinkList list;
        kf::link::LinkEntry entry{};
        entry.component = *GUID::parse("{B0000000-0000-0000-0000-000000000001}");
        entry.picture = kf::com::createPicture(Image(32, 32).toPictureBits());
        entry.name = "Folder";
        // PDF has to be among the extensions, as it is the format that gets the right click.
        entry.extensions = "PDF,JPG";
        entry.flags = 0x102;
        entry.linkType = 0xF009;
        list.links.push_back(entry);
        kf::bench::require(kf::link::writeLinkCache(list) == S_OK, "writing the link cache");
        PropertyFrameParams params;
        params.caption = "Bench";
        params.pages = {buttonPageClsid(0)};
        CKeyfoldEvent* button = nullptr;
        PropertyFrame buttons(params, [&](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CKeyfoldEvent::make(LONG{0});
            button = p.get();
            made = p;
            return S_OK;
        });
        kf::bench::require(buttons.create() == S_OK && button, "the button page opens");
        buttons.window().show(SW_SHOW);
        // Pending events are handled first, so that the row rectangle is read from a list that has
        // settled.
        testing::processEvents();
        ListBox& formats = button->listBox(IDC_FORMATS);
        // Rows count from 0, so PDF is expected in the fourth row; a change in the order of
        // formats has to be followed here.
        const Rect row = formats.getItemRect(3);
        const Point at{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
        const double first = kf::bench::secondsOf([&] { testing::rightClick(formats, at); });
        // Taken after the first click, so that the check below counts only menus from the timed
        // rounds. Without it, clicks that open nothing would pass as very fast ones.
        const int before = menus.shown;
        const auto oursMenu = [&] { testing::rightClick(formats, at); };
        const auto theirsMenu = [&] {
            // The menu is never shown. Asking for its size hint makes Qt measure the entries,
            // which matches our side, where the presenter dismisses the menu.
            QMenu menu;
            menu.addAction(QStringLiteral("Minimize size"))->setCheckable(true);
            QAction* normal = menu.addAction(QStringLiteral("Normal"));
            normal->setCheckable(true);
            normal->setChecked(true);
            menu.addAction(QStringLiteral("Maximize quality"))->setCheckable(true);
            menu.addSeparator();
            menu.addAction(QStringLiteral("PDF-A compliant"))->setCheckable(true);
            (void)menu.sizeHint();
        };
        const kf::bench::Times menuTimes = kf::bench::bestTimes(5, oursMenu, theirsMenu);
        kf::bench::require(menus.shown > before, "the PDF row's menu is shown");
        std::printf("format menu, first right click (maps the SDK)   %.4f s\n", first);
        kf::bench::report("format menu, right click on PDF", menuTimes, "QMenu", 2.0);
    });
}
