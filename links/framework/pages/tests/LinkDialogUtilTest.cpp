// The link pages' field checks on a real edit offscreen: each row's answer and the balloon it shows.
#include "links/framework/pages/LinkDialogUtil.h"
#include "links/framework/pages/PeerChecks.h"
#include "platform/core/SpecialFolders.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <functional>

namespace kf::links::pages {
namespace {

using namespace kf::ui;

// The id ties the template's edit to the lookups and checks in the test below.
constexpr int kField = 100;

// The smallest dialog the checks can work on: a caption and one edit, 186 by 12 units inside a 200
// by 40 area. It has no handlers, so a balloon in it comes from the check under test.
class FieldDialog : public Dialog {
public:
    FieldDialog() : Dialog(makeTemplate()) {}

private:
    static DialogTemplate makeTemplate()
    {
        DialogTemplate t;
        t.cx = 200;
        t.cy = 40;
        t.style = kCaption;
        t.controls.push_back({kField, ControlKind::Edit, "", {7, 7, 186, 12}, kTabStop});
        return t;
    }
};

TEST(LinkDialogUtil, ChecksAnswerAndBalloonPerRow)
{
    FieldDialog dialog;
    ASSERT_TRUE(dialog.create());
    // The dialog is shown and its events are processed before the first row, so the balloons are
    // tested on a window that is really up.
    dialog.window().show(SW_SHOW);
    kf::ui::testing::processEvents();
    using Check = std::function<bool(Dialog&, std::string_view, int, std::string_view)>;
    // Wrapping the three functions in one type lets a single table drive them all.
    const Check port = &CheckPortNumber, host = &CheckHostNameCharacters, digits = &CheckDigitsOnly;
    struct Row {
        const char* what;
        Check check;
        std::string text;
        bool accepted;
        bool balloon;
    };
    // The port rows sit on both sides of the limit, 65535 and 65536. 4294967317 is 2^32 + 21, so a
    // parser that wrapped at 32 bits would read 21 and accept it. A refusal does not imply a
    // balloon: a host name of 64 characters is refused silently, while a bad character is refused
    // with one.
    const Row rows[] = {
        {"port empty", port, "", true, false},
        {"port 0", port, "0", true, false},
        {"port 65535", port, "65535", true, false},
        {"port 65536", port, "65536", false, true},
        {"port -1", port, "-1", false, true},
        {"port 2x1", port, "2x1", false, true},
        {"port of 30 digits", port, std::string(30, '1'), false, true},
        {"port wrapping to 21", port, "4294967317", false, true},
        {"host of 63", host, std::string(63, 'a'), true, false},
        {"host of 64", host, std::string(64, 'a'), false, false},
        {"host with _", host, "a_b", false, true},
        {"host with \xC3\xA9", host, "caf\xC3\xA9", false, true},
        {"host empty", host, "", true, false},
        {"digits 1.5", digits, "1.5", false, true},
        {"digits 15", digits, "15", true, false},
    };
    for (const Row& row : rows) {
        // The dialog is shared by all rows, so a balloon left by the previous row would be counted
        // for this one.
        dialog.edit(kField).hideBalloonTip();
        EXPECT_EQ(row.check(dialog, row.text, kField, "the message"), row.accepted) << row.what;
        EXPECT_EQ(dialog.edit(kField).isBalloonTipShown(), row.balloon) << row.what;
        if (row.balloon) {
            EXPECT_EQ(dialog.edit(kField).balloonTipText(), "the message") << row.what;
        }
    }
    dialog.destroyWindow();
}

TEST(LinkDialogUtil, LengthsAndFreeSpace)
{
    EXPECT_TRUE(CheckLengthBelow255(std::string(254, 'x')));
    EXPECT_FALSE(CheckLengthBelow255(std::string(255, 'x')));
    std::string wide;
    // Each of these characters takes two bytes in UTF-8, so the text has 254 characters but 508
    // bytes.
    for (int i = 0; i < 254; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(CheckLengthBelow255(wide)) << "characters are counted, not bytes";

    const auto folder = kf::core::keyfoldRoot();
    EXPECT_FALSE(CheckFreeDiskSpace({}, 1));
    EXPECT_TRUE(CheckFreeDiskSpace(folder, 0));
    EXPECT_TRUE(CheckFreeDiskSpace(folder, 1));
    // 2^62 bytes is about 4.6 exabytes, more than a real disk has free, so the refusal does not
    // depend on the machine.
    EXPECT_FALSE(CheckFreeDiskSpace(folder, std::int64_t{1} << 62));
    // A missing folder is refused even for one byte, as is the empty path above.
    EXPECT_FALSE(CheckFreeDiskSpace(folder / "missing", 1));
}

TEST(PeerChecks, HostKeyFingerprintsHaveTheFormSshKeygenPrints)
{
    struct Row {
        std::string text;
        bool accepted;
    };
    // The accepted sample has 43 characters after its prefix. The refused ones have the padding
    // added, one character too few, another prefix, and a "!" at the right length, which leaves
    // the decoding to catch it.
    const Row rows[] = {
        {"", true},
        {"SHA256:ohn0kS3hruSUGnGZGSE2WFkYRg0SmMHp/fZXZiHvHl4", true},
        {"SHA256:ohn0kS3hruSUGnGZGSE2WFkYRg0SmMHp/fZXZiHvHl4=", false},
        {"SHA256:ohn0kS3hruSUGnGZGSE2WFkYRg0SmMHp/fZXZiHvHl", false},
        {"MD5:ohn0kS3hruSUGnGZGSE2WFkYRg0SmMHp/fZXZiHvHl4", false},
        {"SHA256:ohn0kS3hruSUGnGZGSE2WFkYRg0SmMHp/fZXZiHvH!4", false},
    };
    // The check answers a refusal text or nothing, so the negation turns "nothing" into accepted.
    for (const Row& row : rows) EXPECT_EQ(!checkHostKeyFingerprint(row.text), row.accepted) << row.text;
}

} // namespace
} // namespace kf::links::pages
