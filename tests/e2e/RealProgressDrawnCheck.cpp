// The scan process's progress dialog while the pages of a press come, judged by the drawn check after each
// page. The dialog is made by the scan process's own progress host for a job of the demo's scanner (as
// JobRunner makes it on message 3141) and is fed, from a scan thread, the pages the demo's press delivered
// into the folder link's storage.
#include "DrawnCheckReport.h"

#include "interfaces/IHardwareStatus.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/image/ImageFile.h"
#include "platform/image/ImageInfo.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/UiDriver.h"
#include "scan/ProgressDialog.h"
#include "scan/ProgressHost.h"
#include "scan/ScanJob.h"
#include "shared/ResourceStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kf::scan;
using kf::e2e::reportDrawnProblems;
namespace fs = std::filesystem;

// How many pages the dialog is fed and judged with.
constexpr std::size_t kPages = 3;
// The longest a side waits for the other; far above what a loaded machine needs.
constexpr auto kStepWait = 60s;

// The JPEG pages below the folder link's storage, in name order (the press's order).
std::vector<fs::path> deliveredPages()
{
    const auto location = kf::registry::Key::tryReadValue(
        HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage\\Storage", "kfStorage_Location");
    const auto folder = location ? location->text() : std::nullopt;
    std::vector<fs::path> pages;
    std::error_code error;
    if (!folder || !fs::is_directory(*folder, error)) return pages;
    for (const auto& entry : fs::recursive_directory_iterator(*folder, error))
        if (entry.is_regular_file() && kf::image::detectImageFormat(entry.path()) == kf::image::ImageFormat::Jpeg)
            pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The scan record of a page as the device reports it for the press: its window, size and resolution.
_KFSCANINFO recordOf(const fs::path& page)
{
    const kf::image::ImageInfo info = kf::image::readImageInfo(page);
    _KFSCANINFO record{};
    record.WidthPixels = info.width;
    record.Lines = info.height;
    record.Window = {0, 0, info.width, info.height};
    record.Xresolution = static_cast<LONG>(info.dpiX > 0 ? info.dpiX : 200);
    record.Yresolution = static_cast<LONG>(info.dpiY > 0 ? info.dpiY : 200);
    record.DataType = KFSCANMODE_COLOR;
    record.PixelBits = 24;
    record.WidthBytes = info.width * 3;
    return record;
}

TEST(ProgressDrawnCheck, TheProgressDialogIsDrawnWholeWhileThePagesOfAPressCome)
{
    if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: .ci/gallery-real";
    kf::shared::SetResourceModule("JobRunner");
    std::vector<fs::path> pages = deliveredPages();
    ASSERT_FALSE(pages.empty()) << "the demo's press delivered pages into the folder link's storage";
    if (pages.size() > kPages) pages.resize(kPages);
    // The job's names of the scanner, as the device service reports the demo's scanner.
    registerHardwareStatusRemoting();
    ComPtr<IHardwareStatus> service;
    ASSERT_EQ(CoCreateInstance(CLSID_HardwareStatus, nullptr, CLSCTX_LOCAL_SERVER, IHardwareStatus::iid, service.putVoid()), S_OK);
    ScanJob job;
    BSTR device, host;
    LONG address = 0, flags = 0;
    ASSERT_EQ(service->RetrieveHardwareInfo(0, &device, &host, &job.friendlyName, &job.shortName, &address, &flags), S_OK);
    _KFSCANINFO record = recordOf(pages.front());
    std::atomic<std::size_t> fed{0};
    std::atomic<std::size_t> judged{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> made{false};
    // The scan thread: the host makes the dialog, then each page is shown as the page queue shows a whole
    // page, and the next waits until the page before was judged.
    std::thread scan([&] {
        StartProgressHost(job);
        made = SendMessage(job.progressWindow.load(), WM_PROGRESS_CREATE, reinterpret_cast<WPARAM>(&job),
                           reinterpret_cast<LPARAM>(&record)) != 0;
        if (const auto dialog = job.progressDialog()) {
            for (std::size_t page = 0; page < pages.size(); ++page) {
                dialog->ShowSheet(pages[page].string(), std::string(), static_cast<DWORD>(page + 1));
                fed = page + 1;
                const auto deadline = std::chrono::steady_clock::now() + kStepWait;
                while (judged.load() <= page && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
            }
        }
        StopProgressHost(job);
        ended = true;
    });
    for (std::size_t page = 0; page < pages.size(); ++page) {
        if (!kf::ui::testing::waitUntil([&] { return fed.load() > page || ended.load(); }, kStepWait)) {
            ADD_FAILURE() << "the scan thread did not show page " << page + 1 << " within the wait";
            break;
        }
        const auto dialog = job.progressDialog();
        if (!dialog) break;
        // The page's thumbnail and its title ("... Scanning page <n>") are posted to this thread.
        const std::string number = " " + std::to_string(page + 1);
        EXPECT_TRUE(kf::ui::testing::waitUntil([&] {
            return !dialog->shownThumbnail(0).isNull() && dialog->window().text().ends_with(number);
        }, kStepWait)) << "page " << page + 1 << " is drawn in the dialog; its title: " << dialog->window().text();
        reportDrawnProblems("progress dialog, page " + std::to_string(page + 1), dialog->window());
        judged = page + 1;
    }
    judged = pages.size();
    EXPECT_TRUE(kf::ui::testing::waitUntil([&] { return ended.load(); }, kStepWait)) << "the scan thread ends";
    scan.join();
    EXPECT_TRUE(made) << "the progress host made the dialog";
}

} // namespace
