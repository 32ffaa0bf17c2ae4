// The panel's button tooltips, offscreen: 1,000 mouse moves over the buttons of a seven-button virtual
// scanner that the panel's list shows (the others lie beyond its arrows), each relayed to the list's tip
// with its text built from the settings store. Anchor, in the same run: a plain QListWidget of the seven
// buttons, the mouse moved over the same items in the same order, whose item under the mouse reads the
// same event and configuration records straight from the user's registry database with SQLite and sets
// its tooltip.
#include "TrayBench.h"

#include "interfaces/KeyfoldRecords.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/UiDriver.h"
#include "tray/ExeModule.h"
#include "tray/KeyfoldPanel.h"
#include "tray/TrayHandler.h"
#include "tray/tests/PanelWorld.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using namespace kf::tray;

const std::string kClass = "{C0000000-0000-0000-0000-0000000000C7}";
// The name is also the device's registry key. PlainReader::values spells it out in lower case, so
// the two must change together.
const std::string kDevice = "Seven Button";
const std::string kProducts = "Software\\Trevalon\\Keyfold 4.0\\";
// The tip takes its destination from the last brace group, here "Folder".
const std::string kFolderLink = "{9C1B5A50-0000-0000-0000-0000000000B0}{A0000000-0000-0000-0000-0000000000F0}{Folder}";
// These are the keys of the event profiles and the anchor's item texts. Their order must match the
// button list in the INI file, because the final check derives the configuration from the
// position.
const char* const kButtons[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven"};
constexpr int kMoves = 1000;

// Stores two scan configurations and seven events that refer to them by key name. The panel and
// the plain reader both take their tips from these records.
void writeProfiles()
{
    for (const char* key : {"Color", "Grey"}) {
        auto config = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice + "\\ScanProfiles\\" + key);
        config.writeString("Name", std::string(key) + " Office");
        config.writeDword("DataType", std::strcmp(key, "Color") == 0 ? KFCNFGMODE_COLOR : KFCNFGMODE_GREY);
        config.writeDword("Xresolution", 300);
        config.writeDword("Yresolution", 300);
        config.writeDword("PageWidth", 8500);
        config.writeDword("PageHeight", 11000);
        config.writeDword("Intensity", 50);
        config.writeDword("Contrast", 60);
        config.writeDword("Crop", 1);
        config.writeDword("Deskew", 1);
        config.writeString("LinkInfo", "");
    }
    int i = 0;
    for (const char* button : kButtons) {
        auto event = kf::registry::Key::create(HKEY_CURRENT_USER, kProducts + kDevice + "\\EventProfiles\\" + button);
        event.writeString("Name", std::string(button) + " button");
        event.writeString("Link", kFolderLink);
        // Even positions get Color and odd ones Grey: One, Three, Five and Seven are Color, Two,
        // Four and Six are Grey. The check at the end of main relies on this.
        event.writeString("ScanConfig", i++ % 2 == 0 ? "Color" : "Grey");
        event.writeDword("Flags", 0);
        event.writeDword("Transfer", KFTRANSFER_PDF);
    }
}

// The anchor's reading: an event key's values and those of its configuration, by prepared statements on
// the user's registry database.
class PlainReader {
public:
    // Both statements are prepared once and reused, so a tip costs only binding and stepping. The
    // database is opened for reading only.
    explicit PlainReader(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_prepare_v2(m_db, "SELECT id FROM keys WHERE parent = ? AND fold = ?", -1, &m_child, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT name, type, data FROM vals WHERE key = ?", -1, &m_values, nullptr);
        // The results of the prepare calls are not looked at; a failed prepare leaves its
        // statement null, and that is what is tested here.
        if (!m_child || !m_values) throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~PlainReader()
    {
        // The statements go first, because sqlite3_close refuses to close a connection that still
        // has some.
        sqlite3_finalize(m_child);
        sqlite3_finalize(m_values);
        sqlite3_close(m_db);
    }
    // The tip of a button: destination, configuration name with its format, and the mode line.
    std::string tip(const std::string& button)
    {
        // The first of two lookups: the event names its configuration in ScanConfig, and that
        // name, folded to lower case, leads to the second key.
        const auto event = values({"eventprofiles", kf::core::toLower(button)});
        const std::string link = text(event, "link");
        // The last group is cut out without its braces. For the folder link, 84 characters long,
        // the brace is at 76 and the length is 84 - 76 - 2 = 6, which gives "Folder". A link
        // without a brace gives an empty destination.
        const auto brace = link.rfind('{');
        const std::string destination = brace == std::string::npos ? "" : link.substr(brace + 1, link.size() - brace - 2);
        const auto config = values({"scanprofiles", kf::core::toLower(text(event, "scanconfig"))});
        // For button One this gives "Folder", "Color Office (PDF)", "- Mode: Color @ 300 dpi" and
        // "- Settings: Br 50 %, Cr 60 %" on four lines. The format is fixed text, as every event
        // here is stored with the PDF transfer.
        return destination + "\n" + text(config, "name") + " (PDF)\n- Mode: " +
               (number(config, "datatype") == KFCNFGMODE_COLOR ? "Color" : "Gray") + " @ " +
               std::to_string(number(config, "xresolution")) + " dpi\n- Settings: Br " +
               std::to_string(number(config, "intensity")) + " %, Cr " + std::to_string(number(config, "contrast")) + " %";
    }

private:
    using Values = std::map<std::string, std::string>;
    // Walks down from key 1 one name at a time and then reads all values of the key it reaches. A
    // name that is not found turns the id into 0, and the walk carries on from there. Names must
    // come in lower case.
    Values values(std::initializer_list<std::string> below)
    {
        std::int64_t id = 1;
        for (const char* name : {"software", "trevalon", "keyfold 4.0", "seven button"}) id = child(id, name);
        for (const std::string& name : below) id = child(id, name);
        Values result;
        sqlite3_bind_int64(m_values, 1, id);
        while (sqlite3_step(m_values) == SQLITE_ROW) {
            // SQLite returns a null pointer for an empty blob, so that case has to become an empty
            // string.
            const auto* data = static_cast<const char*>(sqlite3_column_blob(m_values, 2));
            result[kf::core::toLower(reinterpret_cast<const char*>(sqlite3_column_text(m_values, 0)))] =
                std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_values, 2)));
        }
        // A statement must be reset before it can be bound again for the next key.
        sqlite3_reset(m_values);
        return result;
    }
    static std::string text(const Values& v, const char* name)
    {
        const auto found = v.find(name);
        // Going through c_str cuts the text at its first zero byte, so a terminator stored with
        // the value does not end up in the tip.
        return found == v.end() ? std::string() : std::string(found->second.c_str());
    }
    static DWORD number(const Values& v, const char* name)
    {
        const auto found = v.find(name);
        // A missing value, or one that is not four bytes long, reads as 0.
        if (found == v.end() || found->second.size() != 4) return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(found->second.data());
        // The lowest byte comes first: 300 is stored as 2C 01 00 00 and read as 44 + 1 * 256. The
        // top byte is widened before its shift, which could otherwise reach the sign bit of an
        // int.
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
    }
    std::int64_t child(std::int64_t parent, const std::string& fold)
    {
        sqlite3_bind_int64(m_child, 1, parent);
        sqlite3_bind_text(m_child, 2, fold.c_str(), -1, SQLITE_TRANSIENT);
        // The id is read before the reset, which ends the row. No row gives 0.
        const std::int64_t id = sqlite3_step(m_child) == SQLITE_ROW ? sqlite3_column_int64(m_child, 0) : 0;
        sqlite3_reset(m_child);
        return id;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_child = nullptr;
    sqlite3_stmt* m_values = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    return kf::bench::runTrayBenchmark(argc, argv, [&] {
        kf::tray::testing::writeVirtualScanner("Seven.ini", kClass, kDevice, "Seven", "One,Two,Three,Four,Five,Six,Seven");
        kf::bench::require(kf::testing::runProgram({KF_REGSVR, KF_REGISTRY_MODULE, VIRTUAL_SCANNER_MODULE}) == 0,
                           "registering the store and the device");
        writeProfiles();

        CExeModule module;
        auto handler = CTrayHandler::make();
        PanelEnvironment env = kf::tray::testing::onFixedDesktop(defaultPanelEnvironment(handler.get()));
        auto* panel = new CKeyfoldPanel(std::make_shared<const HardwareTable>(HardwareTable{kf::tray::testing::deviceRecord(kClass, kDevice, "Seven")}),
                                        handler.get(), env);
        kf::bench::require(kf::tray::testing::showSlidIn(*panel), "the panel opens");
        // Fails early if the panel opened in another view, where the item indexes used below would
        // not stand for buttons.
        kf::bench::require(panel->view() == CKeyfoldPanel::PANEL_VIEW_BUTTONS && panel->buttonEntries().size() == 7,
                           "the panel shows the seven buttons");
        kf::ui::ListView& list = panel->listView(CKeyfoldPanel::kList);
        // Only the buttons the list shows take the mouse (their middle inside it); it is narrower than seven.
        const kf::ui::Rect client = list.clientRect();
        std::vector<int> shown;
        for (int i = 0; i < 7; ++i) {
            const kf::ui::Rect item = list.getItemRect(i);
            const LONG x = item.left + item.width() / 2, y = item.top + item.height() / 2;
            // Left and top edges count as inside, right and bottom ones as outside, so a middle
            // exactly on the right edge is left out.
            if (x >= client.left && x < client.right && y >= client.top && y < client.bottom) shown.push_back(i);
        }
        kf::bench::require(shown.size() >= 3, "the list shows at least three buttons");
        // Move n goes to entry n modulo the number of shown buttons, so successive moves always
        // land on different items. Both sides use this function and so visit the same sequence.
        const auto shownItem = [&](int move) { return shown[static_cast<std::size_t>(move) % shown.size()]; };
        // Away from every item between the rounds, so that each round starts over a fresh item.
        const kf::ui::Point away{client.right - 1, client.bottom - 1};
        const auto ours = [&] {
            for (int i = 0; i < kMoves; ++i) {
                const kf::ui::Rect item = list.getItemRect(shownItem(i));
                kf::ui::testing::mouseMove(list, {item.left + item.width() / 2, item.top + item.height() / 2});
            }
            // With three buttons shown, move 999 ends on the first one, where the next round
            // begins; without this step that round's first move would enter no new item.
            kf::ui::testing::mouseMove(list, away);
        };

        PlainReader plain(kf::registry::userDatabasePath());
        QListWidget widget;
        for (const char* button : kButtons) widget.addItem(QString::fromUtf8(button));
        // Without tracking, itemEntered is not emitted unless a mouse button is held down.
        widget.setMouseTracking(true);
        widget.resize(200, 200);
        widget.show();
        // The tip is read from the database again at every entry; nothing is kept from earlier
        // visits.
        QObject::connect(&widget, &QListWidget::itemEntered, [&](QListWidgetItem* item) {
            item->setToolTip(QString::fromStdString(plain.tip(item->text().toStdString())));
        });
        const auto theirs = [&] {
            for (int i = 0; i < kMoves; ++i) {
                // The rectangle is in viewport coordinates, so the mouse is moved over the
                // viewport and not over the widget.
                const QRect item = widget.visualItemRect(widget.item(shownItem(i)));
                QTest::mouseMove(widget.viewport(), item.center());
                // Events are handled after every move, so the tip is built within the round that
                // caused it.
                QApplication::processEvents();
            }
            QTest::mouseMove(widget.viewport(), QPoint(widget.viewport()->width() - 1, widget.viewport()->height() - 1));
            QApplication::processEvents();
        };

        const kf::bench::Times times = kf::bench::bestTimes(3, ours, theirs);
        // Both tips name the button's destination and configuration; ours is the panel's own text.
        for (const int i : shown) {
            const std::string tip = panel->tooltip().getText(list, static_cast<unsigned>(i));
            // A button without a text counts as empty here; the next check then rejects it, since
            // it asks for "Folder" at the start.
            kf::bench::require(tip == panel->TooltipText(i).value_or(""), "the relayed tip is the button's text");
            const std::string theirsTip = widget.item(i)->toolTip().toStdString();
            // A reverse search from position 0 tests for a prefix. "Folder" and its line break
            // take seven characters, so looking for the next break from 7 finds the end of the
            // second line. The anchor must begin with those two lines; the mode and settings lines
            // are not compared.
            kf::bench::require(tip.rfind("Folder\n" + std::string(i % 2 == 0 ? "Color" : "Grey") + " Office (PDF)", 0) == 0 &&
                                   theirsTip.rfind(tip.substr(0, tip.find('\n', 7)), 0) == 0,
                               "both tips name the same destination and configuration");
        }
        // The times are seconds for a whole round, so 0.05 s would print as 50 us per move.
        std::printf("panel-tooltips: %zu of 7 buttons shown; %.1f us per move (QListWidget %.1f us)\n", shown.size(), times.ours * 1e6 / kMoves,
                    times.theirs * 1e6 / kMoves);
        kf::bench::report("panel-tooltips 1000 moves over the shown buttons", times, "QListWidget", 3.0);
        // The panel was given the raw handler pointer, so it is destroyed while handler and module
        // still exist.
        panel->destroyWindow();
    });
}
