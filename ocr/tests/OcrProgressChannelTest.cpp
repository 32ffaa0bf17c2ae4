/*
 * Drives an OcrProgressChannel against a real window whose procedure records what arrives. A table
 * of cases varies the window, the busy event and its state. For each case a fresh channel reports
 * a percentage and then a page. The test expects either both reports, in order and with the
 * window's replies, or an empty result and no message at all.
 */
#include "ocr/OcrProgressChannel.h"

#include "interfaces/IOCRConversion.h"
#include "platform/core/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kf::ocr::OcrProgressChannel;

constexpr std::uint32_t kProgressMessage = WM_USER + 0x40;

struct Report { std::uint32_t message; WPARAM what; LPARAM value; };

TEST(OcrProgressChannel, SendsOnlyWithAWindowAndWhileTheScannerIsIdle)
{
    kf::testing::TempRoot root;
    std::vector<Report> seen;
    const HWND window = kf::msg::createWindow([&](HWND, std::uint32_t message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == kProgressMessage) seen.push_back({message, w, l});
        // Only the value 50 is answered with 1, so the percentage report must return 1 and the
        // page report, with value 2, must return 0.
        return message == kProgressMessage && l == 50 ? 1 : 0;
    });
    ASSERT_TRUE(window);
    // Manual reset: the event stays signalled through both reports of a case, where an auto-reset
    // event could be cleared by the first check.
    const HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(busy, 0u);

    struct Case { const char* why; HWND window; HANDLE event; bool signalled; bool sent; };
    const Case cases[] = {
        {"no window: nothing to send to", nullptr, busy, false, false},
        {"busy event signalled: silent", window, busy, true, false},
        {"busy event clear: sent", window, busy, false, true},
        {"no busy event: never busy", window, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.signalled ? SetEvent(busy) : ResetEvent(busy);
        seen.clear();
        const OcrProgressChannel channel(c.window, kProgressMessage, c.event);
        const auto percent = channel.report(OCR_PROGRESS_PERCENT, 50);
        const auto page = channel.report(OCR_PROGRESS_PAGE, 2);
        ASSERT_EQ(percent.has_value(), c.sent);
        ASSERT_EQ(page.has_value(), c.sent);
        if (!c.sent) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(*percent, 1) << "the window's reply comes back";
        EXPECT_EQ(*page, 0);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].what, OCR_PROGRESS_PERCENT);
        EXPECT_EQ(seen[0].value, 50);
        EXPECT_EQ(seen[1].what, OCR_PROGRESS_PAGE);
        EXPECT_EQ(seen[1].value, 2);
    }
    CloseHandle(busy);
    DestroyWindow(window);
}

} // namespace
