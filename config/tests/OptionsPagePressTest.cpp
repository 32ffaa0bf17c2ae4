// The options page and the format options menu end to end, inside the world of `scripts/demo --hold`
// (options_page_e2e.py brings it up and runs this program in its environment). The button frame of the
// demo scanner is opened as the tray panel opens it, with the running tray program's handler over the bus
// and the registered page host; what is chosen there must show in the files a press of the button delivers:
// the custom file name pattern as the options page previewed it, and a PDF/A at low quality.
#include "config/FileNaming.h"
#include "config/FormatOptionsMenu.h"
#include "config/KeyfoldEvent.h"
#include "config/KeyfoldProps.h"
#include "config/testing/DemoButtonFrame.h"
#include "config/testing/DemoPress.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::config;
using kf::config::testing::filesBelow;
using kf::config::testing::kDemoDevice;
using kf::config::testing::newFilesBelow;
using kf::config::testing::pressDemoButton;
using kf::config::testing::runDemoButtonFrame;
using namespace std::chrono_literals;
using kf::registry::Key;

const std::string kProductKey = "Software\\Trevalon\\Keyfold 4.0";
const std::string kEvents = kProductKey + "\\" + kDemoDevice + "\\EventProfiles\\";
constexpr int kOptionsTab = 3;
constexpr int kEmailTab = 2;
constexpr int kPdfRow = 3;
constexpr int kSheets = 3;
const std::string kPattern = "Scan_{Bttn}_{BatchID}_{#03b}";

// A control of a page made in the Configure module, driven through its window.
template <typename ControlType, typename... Kind> std::unique_ptr<ControlType> controlOf(const Window& page, int id, Kind... kind)
{
    auto control = std::make_unique<ControlType>(kind...);
    control->bind(page.child(id));
    return control;
}

// The button frame as the panel builds it, with the options page; inside runs while the frame is open, and
// no message box may have come up.
void runButtonFrame(const std::function<void(PropertyFrame&)>& inside)
{
    scripted().messageBoxes.reset();
    runDemoButtonFrame(inside);
    EXPECT_TRUE(scripted().messageBoxes.shown().empty()) << scripted().messageBoxes.shown().front().text;
}

fs::path delivered()
{
    return fs::path(std::getenv("KEYFOLD_ROOT")) / "Delivered";
}

// Presses a button with sheets in the feeder and waits (bounded) for count new files of the extension.
std::vector<fs::path> press(const std::string& button, const std::string& extension, std::size_t count)
{
    const std::set<fs::path> before = filesBelow(delivered(), extension);
    pressDemoButton(button, kSheets);
    return newFilesBelow(delivered(), extension, before, count);
}

// The pids of the scan processes that logged a job's start; the scan process the tray keeps ready for the
// next press has logged none.
std::set<std::string> jobProcesses()
{
    std::set<std::string> pids;
    std::ifstream log(kf::core::ensureFolder(kf::core::Folder::Logs) / "JobRunner.log");
    for (std::string line; std::getline(log, line);) {
        const auto open = line.find('[');
        if (line.find("Scan: the job of") != std::string::npos && open != std::string::npos)
            pids.insert(line.substr(open + 1, line.find(':', open) - open - 1));
    }
    return pids;
}

// Waits (bounded) until no job of this world runs, so the next press starts a job of its own.
void waitForJobsToEnd()
{
    const std::string root = std::getenv("KEYFOLD_ROOT");
    const auto running = [&] {
        const auto jobs = jobProcesses();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec).filename() != "JobRunner") continue;
            if (!jobs.count(entry.path().filename().string())) continue;
            std::ifstream environ(entry.path() / "environ");
            std::string variable;
            while (std::getline(environ, variable, '\0'))
                if (variable == "KEYFOLD_ROOT=" + root) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(running()) << "the job ends within 60 s";
}

// The names a job writes for the preview: the preview's sample batch id any batch id, its page number
// each page's, its extension the delivered one.
std::regex namesOfPreview(std::string preview, const std::string& extension)
{
    EXPECT_TRUE(preview.size() > 4 && preview.ends_with(".bmp")) << preview;
    preview.resize(preview.size() - 4);
    const std::size_t batch = preview.find("ABCD");
    const std::size_t page = preview.find("001");
    EXPECT_NE(batch, std::string::npos) << preview;
    EXPECT_NE(page, std::string::npos) << preview;
    if (batch == std::string::npos || page == std::string::npos || page < batch) return std::regex("^$");
    const auto literal = [](const std::string& text) {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        return std::regex_replace(text, special, R"(\$&)");
    };
    return std::regex(literal(preview.substr(0, batch)) + "([0-9A-Z]{4})" + literal(preview.substr(batch + 4, page - batch - 4)) +
                      "(\\d{3})" + literal(preview.substr(page + 3)) + literal(extension));
}

// The custom pattern typed into the options page for the "Scan" button; the preview it shows after OK.
std::string nameScanButton()
{
    std::string preview;
    runButtonFrame([&](PropertyFrame& frame) {
        frame.selectPage(kOptionsTab);
        processEvents();
        const Window page = shownPage(frame);
        auto buttons = controlOf<ComboBox>(page, IDC_BUTTONS);
        const int scan = buttons->findStringExact(-1, "Scan to folder");
        ASSERT_GE(scan, 0) << "the demo's \"Scan\" button is listed";
        if (buttons->getCurSel() != scan) selectItem(*buttons, scan);
        processEvents();
        auto custom = controlOf<Button>(page, IDC_CUSTOM_NAMING, ControlKind::CheckBox);
        if (custom->getCheck() != BST_CHECKED) click(*custom);
        processEvents();
        Window pattern = page.child(IDC_PATTERN);
        ASSERT_TRUE(pattern.isEnabled());
        pattern.setText(kPattern);
        processEvents();
        preview = page.child(IDC_PREVIEW).text();
        frame.pressOk();
    });
    return preview;
}

class OptionsPagePress : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KEYFOLD_STAGE")) GTEST_SKIP() << "runs inside the demo's world: options_page_e2e.py";
        waitForJobsToEnd();
    }
};

TEST_F(OptionsPagePress, DeliveredNamesAreThePreviewWithTheJobsValues)
{
    struct Case {
        const char* why;
        bool checksUnique;
        const char* previewEnd; // what the preview ends with: the page marker or not
    };
    const Case cases[] = {
        {"unique names checked: the page files carry the name", true, "_001F.bmp"},
        {"NoCheckForUniqueFileName 1: the delivered files carry the second names", false, "_001.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Key::create(HKEY_CURRENT_USER, kProductKey).writeDword("NoCheckForUniqueFileName", c.checksUnique ? 0 : 1);
        const std::string preview = nameScanButton();
        EXPECT_TRUE(preview.ends_with(c.previewEnd)) << preview;
        const auto event = Key::tryOpen(HKEY_CURRENT_USER, kEvents + "Scan");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->readString("ButtonTokenFileName").value_or(""), kPattern);

        const std::vector<fs::path> fresh = press("Scan", ".jpg", kSheets);
        ASSERT_EQ(fresh.size(), static_cast<std::size_t>(kSheets)) << "new JPEGs in " << delivered();
        const std::regex expected = namesOfPreview(preview, ".jpg");
        std::set<std::string> batches;
        std::set<std::string> pages;
        for (const fs::path& file : fresh) {
            std::smatch match;
            const std::string name = file.filename().string();
            ASSERT_TRUE(std::regex_match(name, match, expected)) << name << " does not follow the preview " << preview;
            batches.insert(match[1]);
            pages.insert(match[2]);
        }
        EXPECT_EQ(batches.size(), 1u) << "one batch id for the job's pages";
        EXPECT_EQ(pages, (std::set<std::string>{"001", "002", "003"}));
        waitForJobsToEnd();
    }
    Key::create(HKEY_CURRENT_USER, kProductKey).writeDword("NoCheckForUniqueFileName", 0);
}

// The ids of a menu as shown, "*" before a checked one.
std::string itemsOf(const ScriptedMenus::Shown& menu)
{
    std::string out;
    for (const Menu::Item& item : menu.items) {
        if (item.flags & MF_SEPARATOR) continue;
        if (!out.empty()) out += ' ';
        out += (item.flags & MF_CHECKED ? "*" : "") + std::to_string(item.id);
    }
    return out;
}

TEST_F(OptionsPagePress, PdfAAtMinimumSizeFromTheMenuIsAPdfAWithImagesAt100Ppi)
{
    // The demo's profile: quality 0, which the menu shows as the best quality, without PDF/A.
    Key::create(HKEY_CURRENT_USER, kEvents + "Email").writeDword("PDFQuality", 0);
    std::vector<std::string> menus;
    runButtonFrame([&](PropertyFrame& frame) {
        frame.selectPage(kEmailTab);
        processEvents();
        const Window page = shownPage(frame);
        auto formats = controlOf<ListBox>(page, IDC_FORMATS);
        const Rect r = formats->getItemRect(kPdfRow);
        const Point at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        selectRow(*formats, kPdfRow);
        processEvents();
        for (const int command : {static_cast<int>(ID_PDF_A), static_cast<int>(ID_QUALITY_MINIMIZE)}) {
            const std::size_t shown = scripted().menus.shown().size();
            scripted().menus.choose(command);
            rightClick(*formats, at);
            processEvents();
            ASSERT_EQ(scripted().menus.shown().size(), shown + 1) << "the PDF row's menu is shown";
            menus.push_back(itemsOf(scripted().menus.shown().back()));
        }
        frame.pressOk();
    });
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_TRUE(menus[0].starts_with("218 216 *217 32788")) << menus[0] << ": PDF/A off";
    EXPECT_TRUE(menus[1].starts_with("218 216 *217 *32788")) << menus[1] << ": PDF/A on";
    const auto event = Key::tryOpen(HKEY_CURRENT_USER, kEvents + "Email");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->readDword("PDFQuality"), std::optional<DWORD>(kQualityMinimize | kPdfA));
    EXPECT_EQ(event->readDword("Transfer").value_or(0) & 0xFFFF, static_cast<DWORD>(KFTRANSFER_PDF & 0xFFFF)) << "the PDF row is the format";

    const std::vector<fs::path> fresh = press("Email", ".pdf", 1);
    ASSERT_GE(fresh.size(), 1u) << "a new PDF in " << delivered();
    for (const fs::path& pdf : fresh) {
        SCOPED_TRACE(pdf.string());
        int status = -1;
        const std::string report = kf::testing::programOutput({"/usr/bin/python3", KF_PDFA_CHECK, pdf.string()}, &status);
        EXPECT_EQ(status, 0) << report;
        const std::string images = kf::testing::programOutput({"pdfimages", "-list", pdf.string()}, &status);
        ASSERT_EQ(status, 0) << images;
        // Columns: page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio.
        std::istringstream lines(images);
        std::string line;
        int listed = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::vector<std::string> column;
            for (std::string field; fields >> field;) column.push_back(field);
            if (column.size() < 14 || column[0].find_first_not_of("0123456789") != std::string::npos) continue;
            ++listed;
            EXPECT_EQ(column[12], "100") << line;
            EXPECT_EQ(column[13], "100") << line;
        }
        EXPECT_EQ(listed, kSheets) << images;
    }
}

} // namespace
