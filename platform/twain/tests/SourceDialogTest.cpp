// The sources' own window on the offscreen desktop: the choices it offers and hands to the source, the
// requests it posts to the source's thread, the page shown while reading, and the choices kept per source
// in TwainSources.ini.
#include "platform/twain/SourceDialog.h"

#include "platform/core/IniFile.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/msg/Message.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace kf::twain;
namespace ui = kf::ui;
namespace uit = kf::ui::testing;

const std::string kProduct = "Noname frontend-tester #1";
const SourceOffer kOffer{{75, 150, 300}, true, true, true, 8500, 14000};

// The source's thread, as far as the window sees it: a thread with a message queue that collects the
// requests posted to it.
class OwnerThread {
public:
    OwnerThread()
    {
        std::promise<DWORD> id;
        auto ready = id.get_future();
        m_thread = std::thread([this, &id] {
            id.set_value(kf::msg::currentThreadQueueId());
            while (!m_stop) {
                MSG msg{};
                while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    std::lock_guard lock(m_lock);
                    m_requests.push_back(msg.message);
                }
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            }
        });
        m_id = ready.get();
    }
    ~OwnerThread()
    {
        m_stop = true;
        m_thread.join();
    }
    DWORD id() const { return m_id; }
    // The next request the window posted, or 0 when none came within the wait.
    std::uint32_t nextRequest()
    {
        std::uint32_t request = 0;
        uit::waitUntil([&] {
            std::lock_guard lock(m_lock);
            if (m_requests.empty()) return false;
            request = m_requests.front();
            m_requests.erase(m_requests.begin());
            return true;
        });
        return request;
    }

private:
    std::thread m_thread;
    DWORD m_id = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::uint32_t> m_requests;
};

ui::ComboBox& combo(const ui::Window& window, int id)
{
    static ui::ComboBox boxes[8];
    auto& box = boxes[id - kSourceDialogPaperSource];
    box.bind(window.child(id));
    return box;
}

TEST(SourceDialog, ScanHandsTheChoicesToTheSourceAndKeepsThemForTheNextTime)
{
    kf::testing::TempRoot root;
    OwnerThread owner;
    SourceChoices choices;
    {
        SourceDialogUi dialog;
        dialog.offer(kOffer);
        dialog.show(kProduct, owner.id(), choices);
        const ui::Window window = dialog.window();
        ASSERT_TRUE(window.isVisible());
        EXPECT_EQ(window.text(), kProduct);
        EXPECT_TRUE(uit::layoutProblems(window).empty());
        EXPECT_EQ(combo(window, kSourceDialogPaperSource).getCount(), 3) << "flatbed, feeder, both sides";
        EXPECT_EQ(combo(window, kSourceDialogResolution).getCount(), 3) << "what the device offers";
        EXPECT_EQ(combo(window, kSourceDialogPageSize).getCount(), 4) << "every size fits a legal bed";

        uit::selectItem(combo(window, kSourceDialogPaperSource), 2);
        uit::selectItem(combo(window, kSourceDialogMode), 1);
        uit::selectItem(combo(window, kSourceDialogResolution), 1);
        uit::selectItem(combo(window, kSourceDialogPageSize), 1);
        uit::click(window.child(kSourceDialogScan));
        ASSERT_EQ(owner.nextRequest(), kSourceUiScan);
        EXPECT_FALSE(window.child(kSourceDialogScan).isEnabled()) << "one scan at a time";
        EXPECT_TRUE(window.child(kSourceDialogCancel).isEnabled());
        // The source takes the choices when it serves the request.
        dialog.beforeScan(choices);
        EXPECT_TRUE(choices.feeder);
        EXPECT_TRUE(choices.duplex);
        EXPECT_EQ(choices.pixelType, TWPT_GRAY);
        EXPECT_EQ(choices.resolution, 150);
        EXPECT_EQ(choices.right, 8500) << "Letter";
        EXPECT_EQ(choices.bottom, 11000);

        // While it reads, the window shows the page; Cancel stops the page.
        EXPECT_TRUE(dialog.keepReading(2));
        EXPECT_TRUE(uit::waitUntil([&] { return window.child(kSourceDialogProgress).text() == "Page 2"; }));
        uit::click(window.child(kSourceDialogCancel));
        EXPECT_FALSE(dialog.keepReading(2));
        dialog.scanEnded();
        EXPECT_TRUE(uit::waitUntil([&] { return window.child(kSourceDialogScan).isEnabled(); }));

        uit::click(window.child(kSourceDialogClose));
        EXPECT_EQ(owner.nextRequest(), kSourceUiClose) << "the source decides when its window goes";
        dialog.hide();
        EXPECT_FALSE(window.isWindow());
    }
    // The next time this source is shown it starts from the choices of the last scan.
    SourceChoices next;
    loadSourceChoices(kProduct, kOffer, next);
    EXPECT_TRUE(next.duplex);
    EXPECT_EQ(next.pixelType, TWPT_GRAY);
    EXPECT_EQ(next.resolution, 150);
    EXPECT_EQ(next.right, 8500);
    SourceChoices other;
    loadSourceChoices("Another scanner #1", kOffer, other);
    EXPECT_FALSE(other.feeder) << "choices are kept per source";
    EXPECT_EQ(other.resolution, 300);
}

TEST(SourceDialog, DamagedOrUnofferedChoicesKeepTheirDefaults)
{
    kf::testing::TempRoot root;
    const struct {
        const char* why;
        const char* key;
        const char* value;
    } rows[] = {
        {"not a number", "Resolution", "300dpi"},
        {"a resolution the device does not offer", "Resolution", "1200"},
        {"an unknown mode", "Mode", "Sepia"},
        {"a feeder on a flatbed-only device", "Source", "Feeder"},
        {"a page larger than the bed", "PageSize", "Legal"},
    };
    const SourceOffer flatbed{{75, 150, 300}, true, false, false, 8500, 11690};
    for (const auto& row : rows) {
        std::filesystem::create_directories(sourceChoicesFile().parent_path());
        std::ofstream(sourceChoicesFile()) << "[" << kProduct << "]\n" << row.key << "=" << row.value << "\nMode=Grey\n";
        SourceChoices choices;
        loadSourceChoices(kProduct, flatbed, choices);
        EXPECT_EQ(choices.resolution, 300) << row.why;
        EXPECT_FALSE(choices.feeder) << row.why;
        EXPECT_EQ(choices.right, 0) << row.why << ": the default area";
        EXPECT_EQ(choices.pixelType, TWPT_GRAY) << row.why << ": the readable value is taken";
    }
    // Bytes that are no INI text at all.
    std::ofstream(sourceChoicesFile(), std::ios::binary) << std::string("\0\xff[\x01=", 5);
    SourceChoices choices;
    loadSourceChoices(kProduct, flatbed, choices);
    EXPECT_EQ(choices.pixelType, TWPT_RGB);
}

} // namespace
