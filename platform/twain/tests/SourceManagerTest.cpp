// The TWAIN manager over the SANE test backend: the calls of each state, the capabilities and refusals,
// the sources against scanimage's list, and pages against scanimage's own pixels.
#include "platform/twain/SourceManager.h"

#include "platform/core/testing/Programs.h"
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"
#include "platform/sane/NamedDeviceHold.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// scanimage's standard output. The test backend's scanimage now and then hangs for good on the loader's
// lock, so each run is bounded and repeated.
std::string scanimageOutput(const std::vector<std::string>& arguments, int* status)
{
    const auto run = kf::testing::runProgramWithin(arguments, 90);
    *status = run.status;
    return run.out;
}

namespace fs = std::filesystem;

// A program of these tests started with this variable uses the SANE configuration it names.
constexpr const char* kChildSaneConfig = "KF_TWAIN_CHILD_SANE_CONFIG";

// Every SANE call of these tests, scanimage's too, sees only the test backend of data/sane.
const bool kSaneConfigured = [] {
    // The child's variable is looked at first because a child program also inherits KF_TEST_DATA
    // from its parent; the other order would give it the ordinary test backend instead of the
    // failing one. The lambda runs while the program's statics are set up, so the variable is in
    // place before a test body makes its first SANE call.
    if (const char* child = std::getenv(kChildSaneConfig)) {
        ::setenv("SANE_CONFIG_DIR", child, 1);
        return true;
    }
    const char* data = std::getenv("KF_TEST_DATA");  // unset while ctest only lists the tests
    // Set in this process's own environment, so the scanimage programs started later inherit the
    // same configuration.
    if (data) ::setenv("SANE_CONFIG_DIR", (fs::path(data) / "sane").c_str(), 1);
    return data != nullptr;
}();

// From the range above 0x8000 that TWAIN leaves to vendors. The table below expects it to be
// refused as unsupported, not as a bad value.
constexpr TW_UINT16 kVendorCapability = 0x8017;

// An application of the manager: its identity, its window and the open source.
class Application {
public:
    Application() : m_dsm(kf::twain::openManager()), m_window(kf::msg::createWindow(DefWindowProc)) {}
    ~Application() { DestroyWindow(m_window); }

    // With toSource false the destination is null, which addresses the manager itself: opening and
    // closing it, listing and opening sources, and asking for the status. Otherwise the call goes
    // to the identity in source, which openFirstSource must have filled for the call to reach an
    // open source.
    TW_UINT16 call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data, bool toSource = true)
    {
        return m_dsm(&m_app, toSource ? &source : nullptr, group, dat, msg, data);
    }
    // Asks the manager and not the source, so it also works while no source is open. Call it
    // directly after the call in question, before another one can change the condition.
    TW_UINT16 condition()
    {
        TW_STATUS status{};
        EXPECT_EQ(call(DG_CONTROL, DAT_STATUS, MSG_GET, &status, false), TWRC_SUCCESS);
        return status.ConditionCode;
    }
    TW_UINT16 openManager() { return call(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &m_window, false); }
    // Opens the source whose name begins with "Noname"; test:0 is the first one listed.
    TW_UINT16 openFirstSource()
    {
        // MSG_GETFIRST writes the identity into source and MSG_OPENDS opens that same identity;
        // from then on call() uses it as the destination.
        EXPECT_EQ(call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source, false), TWRC_SUCCESS);
        return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source, false);
    }
    // The item goes into the container as raw 32 bits, whatever the type. For TWTY_FIX32 the low
    // half is Whole and the high half Frac on a little-endian machine, so 150 reads as Whole 150,
    // Frac 0, which is 150.0 dpi. Only whole, non-negative values can be passed this way.
    TW_UINT16 setOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item)
    {
        // GHND gives movable, zeroed memory, so the handle has to be locked to get a pointer. It
        // is unlocked again before the call, and this side frees it whether the set was taken or
        // refused.
        TW_CAPABILITY capability{cap, TWON_ONEVALUE, GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
        *static_cast<TW_ONEVALUE*>(GlobalLock(capability.hContainer)) = TW_ONEVALUE{type, item};
        GlobalUnlock(capability.hContainer);
        const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
        GlobalFree(capability.hContainer);
        return rc;
    }
    TW_UINT16 enable(bool showUi)
    {
        // Kept in a member, so the structure handed to the source stays valid after enable
        // returns.
        m_ui = TW_USERINTERFACE{static_cast<TW_BOOL>(showUi), FALSE, reinterpret_cast<TW_HANDLE>(m_window)};
        return call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &m_ui);
    }
    // Passes the thread's waiting messages to the source; answers the first source message other than
    // MSG_NULL.
    TW_UINT16 nextSourceMessage()
    {
        // Does not wait: once the queue is empty the answer is MSG_NULL, so the source's message
        // must already be posted when this is called. Messages that are not the source's are taken
        // off the queue and dropped, not dispatched.
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event{&msg, MSG_NULL};
            const TW_UINT16 rc = call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
            if (rc == TWRC_DSEVENT && event.TWMessage != MSG_NULL) return event.TWMessage;
        }
        return MSG_NULL;
    }
    TW_UINT16 setUpFile(const fs::path& path, TW_UINT16 format = TWFF_BMP)
    {
        TW_SETUPFILEXFER setup{};
        // The structure starts zeroed and the copy stops one byte short of the field, so the name
        // stays terminated even when a long path is cut.
        std::strncpy(setup.FileName, path.c_str(), sizeof setup.FileName - 1);
        setup.Format = format;
        return call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
    }

    // Zeroed until openFirstSource fills it. Public because the tests hand it to MSG_CLOSEDS
    // themselves.
    TW_IDENTITY source{};

private:
    DSMENTRYPROC m_dsm;
    HWND m_window;
    TW_IDENTITY m_app{};
    TW_USERINTERFACE m_ui{};
};

bool lockExists(const std::string& saneName)
{
    // OpenMutex opens only a mutex that exists and does not create one, so a null handle means
    // that nobody has the device's lock open. The handle is closed at once, as an open handle
    // would itself keep the mutex in existence.
    const HANDLE handle = OpenMutex(SYNCHRONIZE, FALSE, kf::sane::NamedDeviceHold::lockName(saneName).c_str());
    if (handle) CloseHandle(handle);
    return handle != 0;
}

// Climbs the states one at a time and back down: manager closed, manager open, source open. At
// each step it makes calls that belong to another state and reads the condition that explains the
// refusal.
TEST(TwainManager, AnswersEachCallOnlyInItsStateAndRefusesBadArguments)
{
    ASSERT_TRUE(kSaneConfigured);
    Application app;
    TW_IDENTITY any{};
    // Before the manager is open nothing but MSG_OPENDSM is taken.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &any, false), TWRC_FAILURE);
    // The condition can be read although the manager did not open, so an application can learn why
    // its very first call failed.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr, false), TWRC_FAILURE);
    EXPECT_EQ(app.condition(), TWCC_BADVALUE) << "the null window of the refused open";
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    EXPECT_EQ(app.openManager(), TWRC_FAILURE);
    EXPECT_EQ(app.condition(), TWCC_SEQERROR);

    // A source must be open for capabilities, and enabled for events.
    TW_CAPABILITY cap{ICAP_XFERMECH, TWON_ONEVALUE, nullptr};
    // No source has been opened yet, so the destination is still the zeroed identity.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
    ASSERT_EQ(app.openFirstSource(), TWRC_SUCCESS);
    EXPECT_TRUE(lockExists("test:0")) << "the open source holds the device";
    MSG none{};
    TW_EVENT event{&none, MSG_NULL};
    // The answer is "not mine" and not a failure: an application passes its messages through here
    // and handles those the source does not take.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT) << "a disabled source takes no message";
    EXPECT_EQ(app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(app.condition(), TWCC_SEQERROR);
    // The same call with the same argument succeeds at the end of the test, once the source is
    // closed, so the open source is what makes the difference here.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &none, false), TWRC_FAILURE) << "a source is still open";

    // The rows run in order on one open source, so what a row sets is still in force for the rows
    // after it and for the reading after the loop.
    struct Row {
        const char* why;
        TW_UINT16 cap, type;
        TW_UINT32 item;
        TW_UINT16 rc, condition;
    } rows[] = {
        {"file transfers are taken", ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE, TWRC_SUCCESS, TWCC_SUCCESS},
        {"native transfers are refused: pages go on as files", ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE, TWRC_FAILURE, TWCC_BADVALUE},
        {"memory transfers are refused", ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY, TWRC_FAILURE, TWCC_BADVALUE},
        {"the vendor capability is not known here", kVendorCapability, TWTY_BOOL, 0, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
        {"grey is a pixel type", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS, TWCC_SUCCESS},
        {"an unknown pixel type", ICAP_PIXELTYPE, TWTY_UINT16, 9, TWRC_FAILURE, TWCC_BADVALUE},
        {"a resolution the device offers", ICAP_XRESOLUTION, TWTY_FIX32, 150, TWRC_SUCCESS, TWCC_SUCCESS},
        {"a resolution it does not offer", ICAP_XRESOLUTION, TWTY_FIX32, 5000, TWRC_FAILURE, TWCC_BADVALUE},
        {"the feeder of the device", CAP_FEEDERENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, TWCC_SUCCESS},
        {"duplex is only read", CAP_DUPLEX, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_CAPBADOPERATION},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(app.setOne(row.cap, row.type, row.item), row.rc) << row.why;
        // Read for the accepted rows too: a success has to report TWCC_SUCCESS and not the
        // condition left by the refused row before it.
        EXPECT_EQ(app.condition(), row.condition) << row.why;
    }
    // Grey was set before the row with the unknown type 9, so reading grey back also shows that a
    // refused value leaves the current one alone. For MSG_GET the source allocates the container
    // and the application frees it.
    TW_CAPABILITY got{ICAP_PIXELTYPE, 0, nullptr};
    ASSERT_EQ(app.call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &got), TWRC_SUCCESS);
    EXPECT_EQ(static_cast<TW_ONEVALUE*>(GlobalLock(got.hContainer))->Item, TWPT_GRAY);
    GlobalUnlock(got.hContainer);
    GlobalFree(got.hContainer);
    EXPECT_EQ(app.call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(app.condition(), TWCC_BADVALUE);

    // Format 0 is TWFF_TIFF. The refusal comes when the file is set up, before a page is asked
    // for.
    EXPECT_EQ(app.setUpFile("/tmp/page.tif", 0), TWRC_FAILURE) << "only BMP files";
    EXPECT_EQ(app.condition(), TWCC_BADVALUE);
    // A second application cannot open the held device.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &app.source, false), TWRC_SUCCESS);
    // Closing the source is enough to let go of the device; the manager is still open at this
    // point.
    EXPECT_FALSE(lockExists("test:0"));
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &none, false), TWRC_SUCCESS);
}

TEST(TwainManager, SourcesAreTheDevicesScanimageListsUnderTheirUnitNames)
{
    Application app;
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    std::vector<std::string> names;
    TW_IDENTITY source{};
    // MSG_GETNEXT continues from where the last call stopped, and the first answer other than
    // TWRC_SUCCESS, such as the end of the list, ends the loop.
    for (TW_UINT16 rc = app.call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source, false); rc == TWRC_SUCCESS;
         rc = app.call(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source, false))
        names.emplace_back(source.ProductName);
    int status = -1;
    const auto listed = scanimageOutput({"scanimage", "-L"}, &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> expected;
    std::istringstream lines(listed);
    int unit = 0;
    // scanimage -L begins each device's line with "device `"; other lines are passed over. The
    // number comes from the position in the list, so two devices give "#1" and "#2", and comparing
    // the vectors checks the order as well as the names.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("device `", 0) == 0) expected.push_back("Noname frontend-tester #" + std::to_string(++unit));
    EXPECT_EQ(names, expected);
}

// A product name may take 33 bytes, and the cut falls before the number so that units of one model
// stay distinct. "Trevalon Document Scanner Mod" is 29 bytes and " #12" is 4, exactly 33. With "
// #2" there is room for 30 bytes, but the next character, è, takes two in UTF-8, so it is dropped
// whole and the name ends at 32.
TEST(TwainManager, LongUnitNamesKeepTheirNumber)
{
    const struct {
        const char* why;
        std::string unit, product;
    } rows[] = {
        {"fits as it is", "Noname frontend-tester #1", "Noname frontend-tester #1"},
        {"cut in the model, number kept", "Trevalon Document Scanner Model 9000 Plus #12", "Trevalon Document Scanner Mod #12"},
        {"no character cut in half", "Trevalon Document Scanner Modèle #2", "Trevalon Document Scanner Mod #2"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kf::twain::productNameOf(row.unit), row.product) << row.why;
        EXPECT_LE(kf::twain::productNameOf(row.unit).size(), 33u) << row.why;
    }
}

// A PNM file's pixels, rows top-down.
struct Pnm {
    // The digit of the PNM magic: '4' for packed one-bit rows, '5' for grey bytes, '6' for RGB
    // triples. Zero means that no image was read.
    char kind = 0;
    int width = 0, height = 0;
    std::string pixels;
};

// The header is text and the pixels are binary. For "P6\n2 1\n255\n" followed by six bytes, the
// tokens are P6, 2, 1 and 255, and the pixels start at index 11.
Pnm readPnm(const std::string& bytes)
{
    Pnm pnm;
    std::size_t at = 0;
    auto token = [&] {
        // Loops because a comment may be followed by more white space or another comment.
        // Afterwards the position rests on the white space that ended the token, which reading the
        // pixels relies on.
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const auto start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    const auto magic = token();
    pnm.kind = magic.size() == 2 ? magic[1] : 0;
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    // One-bit files have no maximum value in their header; reading a token there would swallow
    // pixel data.
    if (pnm.kind != '4') token();
    // Skips exactly one byte, the white space that ends the header. Skipping more would lose
    // pixels whose value happens to be that of a space or a line break.
    pnm.pixels = bytes.substr(at + 1);
    return pnm;
}

// A BMP file's pixels as PNM keeps them: rows top-down, RGB order, no padding.
Pnm readBmpAsPnm(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No page (a transfer that failed earlier) or one too short for its headers: no pixels to compare.
    if (bytes.size() < 54) return Pnm{};
    // Copied with memcpy because the header's fields are not aligned in the string. The fields are
    // little-endian, as the machine is taken to be.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    Pnm pnm;
    const auto offset = u32(10);
    pnm.width = static_cast<int>(u32(18));
    // The sign tells the row order: a positive height stores the bottom row first, a negative one
    // the top row first.
    const auto height = static_cast<std::int32_t>(u32(22));
    pnm.height = height < 0 ? -height : height;
    const int bits = static_cast<unsigned char>(bytes[28]);
    // The colour table is not read, so grey and one-bit pages match only if their stored values
    // are those PNM uses; in a one-bit PNM a set bit is black.
    pnm.kind = bits == 24 ? '6' : bits == 8 ? '5' : '4';
    // BMP rows are padded to a multiple of four bytes, PNM rows only to a whole byte. At 2480
    // pixels of one bit, the stride is (2480 + 31) / 32 * 4 = 312 bytes while the row itself has
    // 310, so the last two are left out.
    const std::size_t stride = (static_cast<std::size_t>(pnm.width) * bits + 31) / 32 * 4;
    const std::size_t rowBytes = bits == 1 ? (pnm.width + 7) / 8 : static_cast<std::size_t>(pnm.width) * bits / 8;
    for (int row = 0; row < pnm.height; ++row) {
        // In a bottom-up file of 3507 rows, the top row is stored row 3506.
        const int stored = height < 0 ? row : pnm.height - 1 - row;
        std::string line = bytes.substr(offset + stored * stride, rowBytes);
        // BMP stores blue first and PNM red first, so the outer bytes of each pixel change places.
        if (bits == 24)
            for (int x = 0; x < pnm.width; ++x) std::swap(line[3 * x], line[3 * x + 2]);
        pnm.pixels += line;
    }
    return pnm;
}

// Scans one page of test:0 through the manager with a source that shows no interface.
fs::path scanOnePage(TW_UINT16 pixelType)
{
    // Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value.
    // After a failure the steps go on and the returned path may name no file, which readBmpAsPnm
    // answers with an empty picture.
    Application app;
    EXPECT_EQ(app.openManager(), TWRC_SUCCESS);
    EXPECT_EQ(app.openFirstSource(), TWRC_SUCCESS);
    EXPECT_EQ(app.setOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_SUCCESS);
    EXPECT_EQ(app.setOne(ICAP_PIXELTYPE, TWTY_UINT16, pixelType), TWRC_SUCCESS);
    EXPECT_EQ(app.enable(false), TWRC_SUCCESS);
    EXPECT_EQ(app.nextSourceMessage(), MSG_XFERREADY);
    const fs::path page = fs::temp_directory_path() / ("~KF-page-" + std::to_string(pixelType) + ".bmp");
    // The refused transfer does not use up the page: once a file is set up, the same call delivers
    // it.
    EXPECT_EQ(app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE) << "no default file";
    EXPECT_EQ(app.condition(), TWCC_SEQERROR);
    EXPECT_EQ(app.setUpFile(page), TWRC_SUCCESS);
    EXPECT_EQ(app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    TW_PENDINGXFERS pending{};
    // Ends the page's transfer and tells how many remain. Only with none left is the source
    // disabled and closed.
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0) << "a flatbed gives one page";
    EXPECT_EQ(app.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &pending), TWRC_SUCCESS);
    EXPECT_EQ(app.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &app.source, false), TWRC_SUCCESS);
    TW_UINT16 window = 0;
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window, false), TWRC_SUCCESS);
    return page;
}

// The resolution is left at the source's default, which has to be 300 dpi for the sizes to agree.
// The width given to scanimage is 2480.25 * 25.4 / 300, about 209.99 mm.
TEST(TwainManager, PagesEqualScanimagesPixelsForEachPixelType)
{
    // A4 at 300 dpi, as the manager asks the device for it (the far edge a quarter pixel further).
    const std::string width = std::to_string((2480 + 0.25) * 25.4 / 300), height = std::to_string((3507 + 0.25) * 25.4 / 300);
    const struct {
        const char* why;
        TW_UINT16 pixelType;
        std::vector<std::string> options;
    } rows[] = {
        {"colour", TWPT_RGB, {"--mode", "Color", "--depth", "8"}},
        {"grey", TWPT_GRAY, {"--mode", "Gray", "--depth", "8"}},
        {"black and white: grey at one bit", TWPT_BW, {"--mode", "Gray", "--depth", "1"}},
    };
    for (const auto& row : rows) {
        const auto page = scanOnePage(row.pixelType);
        std::vector<std::string> command = {"scanimage", "-d", "test:0", "--resolution", "300", "-l", "0", "-t", "0",
                                            "-x", width, "-y", height, "--format=pnm"};
        command.insert(command.end(), row.options.begin(), row.options.end());
        int status = -1;
        const auto expected = readPnm(scanimageOutput(command, &status));
        ASSERT_EQ(status, 0) << row.why;
        const auto got = readBmpAsPnm(page);
        EXPECT_EQ(got.kind, expected.kind) << row.why;
        EXPECT_EQ(got.width, expected.width) << row.why;
        EXPECT_EQ(got.height, expected.height) << row.why;
        // Compared inside EXPECT_TRUE, so a mismatch does not print both strings; a colour page is
        // 2480 * 3507 * 3 bytes, some 26 million.
        EXPECT_TRUE(got.pixels == expected.pixels) << row.why;
        fs::remove(page);
    }
}

// For values that are not negative and whose whole part fits TW_INT16. The fraction counts
// 65536ths, rounded to the nearest: 2.5 gives Whole 2, Frac 32768.
TW_FIX32 inches(double value)
{
    const auto whole = static_cast<TW_INT16>(value);
    return TW_FIX32{whole, static_cast<TW_UINT16>((value - whole) * 65536 + 0.5)};
}

TEST(TwainManager, PageAreaIsScannedAsScanimageScansTheSameArea)
{
    Application app;
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    ASSERT_EQ(app.openFirstSource(), TWRC_SUCCESS);
    // Only the horizontal resolution is set; the 500 pixel height expected below shows that the
    // vertical one goes along with it.
    ASSERT_EQ(app.setOne(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);

    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, &layout), TWRC_SUCCESS);
    EXPECT_EQ(layout.Frame.Right.Whole, 8) << "A4 is 8.27 inches wide";
    EXPECT_EQ(layout.Frame.Bottom.Whole, 11);
    // A frame lists left, top, right, bottom, so the first row has equal left and right edges and
    // the second has its bottom above its top.
    const struct {
        const char* why;
        TW_FRAME frame;
    } refused[] = {
        {"no width", {inches(2), inches(1), inches(2), inches(4)}},
        {"upside down", {inches(1), inches(4), inches(3), inches(1)}},
        {"wider than the bed", {inches(1), inches(1), inches(40), inches(4)}},
    };
    for (const auto& row : refused) {
        TW_IMAGELAYOUT bad{row.frame, 0, 0, 0};
        EXPECT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &bad), TWRC_FAILURE) << row.why;
        EXPECT_EQ(app.condition(), TWCC_BADVALUE) << row.why;
    }
    // Five inches in from the top left corner, five inches square: whole millimetres (127), as the test
    // backend keeps its area.
    layout.Frame = TW_FRAME{inches(5), inches(5), inches(10), inches(10)};
    ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    TW_IMAGELAYOUT current{};
    ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &current), TWRC_SUCCESS);
    EXPECT_EQ(current.Frame.Left.Whole, 5);
    EXPECT_EQ(current.Frame.Bottom.Whole, 10);

    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    // This very layout was accepted before the source was enabled, so only the state can be the
    // reason for the refusal.
    EXPECT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE) << "set only while the source is disabled";
    EXPECT_EQ(app.condition(), TWCC_SEQERROR);
    ASSERT_EQ(app.nextSourceMessage(), MSG_XFERREADY);
    const fs::path page = fs::temp_directory_path() / ("~KF-area-" + std::to_string(::getpid()) + ".bmp");
    ASSERT_EQ(app.setUpFile(page), TWRC_SUCCESS);
    ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    TW_PENDINGXFERS pending{};
    ASSERT_EQ(app.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    // The source must be disabled before the reset below, as the layout can change only in that
    // state.
    TW_USERINTERFACE ui{};
    ASSERT_EQ(app.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &current), TWRC_SUCCESS);
    EXPECT_EQ(current.Frame.Left.Whole, 0) << "reset gives the default area back";
    EXPECT_EQ(current.Frame.Right.Whole, 8);
    EXPECT_EQ(app.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &app.source, false), TWRC_SUCCESS);
    TW_UINT16 window = 0;
    EXPECT_EQ(app.call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window, false), TWRC_SUCCESS);

    // The same area from scanimage: 500 pixels in, 500 by 500 pixels (the far edge a quarter pixel further).
    const auto mm = [](double pixels) { return std::to_string(pixels * 25.4 / 100); };
    int status = -1;
    const auto expected = readPnm(scanimageOutput({"scanimage", "-d", "test:0", "--resolution", "100", "-l", mm(500), "-t", mm(500), "-x",
                                                   mm(500.25), "-y", mm(500.25), "--mode", "Color", "--depth", "8", "--format=pnm"},
                                                  &status));
    ASSERT_EQ(status, 0);
    const auto got = readBmpAsPnm(page);
    // The fixed numbers come besides the comparison with scanimage, so a wrong size that both
    // sides shared would still show.
    EXPECT_EQ(got.width, 500);
    EXPECT_EQ(got.height, 500);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels) << "the area's pixels";
    fs::remove(page);
}

TEST(TwainManager, FeederGivesEverySheetAndTellsWhenItIsEmpty)
{
    Application app;
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    ASSERT_EQ(app.openFirstSource(), TWRC_SUCCESS);
    ASSERT_EQ(app.setOne(ICAP_XRESOLUTION, TWTY_FIX32, 50), TWRC_SUCCESS);
    ASSERT_EQ(app.setOne(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app.nextSourceMessage(), MSG_XFERREADY);
    const fs::path page = fs::temp_directory_path() / "~KF-feeder.bmp";
    // Set up once for the whole run: each sheet is written to the same path, over the one before.
    ASSERT_EQ(app.setUpFile(page), TWRC_SUCCESS);
    std::vector<TW_UINT16> counts;
    std::vector<TW_UINT32> papers;
    // The bound ends the test if the source were to announce further sheets for ever; ten rounds
    // are expected.
    for (int guard = 0; guard < 30; ++guard) {
        ASSERT_EQ(app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
        // One entry asks for the paper count, and the source writes the answer into its Item. It
        // is asked between the transfer and MSG_ENDXFER, while the page just delivered is still
        // the current one.
        TW_EXTIMAGEINFO info{1, {{TWEI_PAPERCOUNT, 0, 0, 0, 0}}};
        ASSERT_EQ(app.call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        papers.push_back(static_cast<TW_UINT32>(info.Info[0].Item));
        TW_PENDINGXFERS pending{};
        ASSERT_EQ(app.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        counts.push_back(pending.Count);
        if (pending.Count == 0) break;
    }
    ASSERT_EQ(counts.size(), 10u) << "the test backend's feeder holds ten sheets";
    EXPECT_EQ(counts.back(), 0);
    // 0xFFFF is TWAIN's "more pages, number unknown": the source cannot tell how many sheets are
    // left, so only the last one reports 0.
    for (std::size_t i = 0; i + 1 < counts.size(); ++i) EXPECT_EQ(counts[i], 0xFFFF);
    EXPECT_EQ(papers.front(), 1u);
    EXPECT_EQ(papers.back(), 10u);
    fs::remove(page);
}

// Run in a program of its own by the test below, with a test backend that fails every read: prints the
// transfer's return code and the condition code the source then reports.
TEST(TwainManagerChild, DISABLED_ReadsOnePage)
{
    // The DISABLED_ prefix keeps this out of ordinary runs. A failed ASSERT on the way makes the
    // program exit with a status other than zero, which the parent checks.
    Application app;
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    ASSERT_EQ(app.openFirstSource(), TWRC_SUCCESS);
    ASSERT_EQ(app.setOne(ICAP_XRESOLUTION, TWTY_FIX32, 50), TWRC_SUCCESS);
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(app.nextSourceMessage(), MSG_XFERREADY);
    const fs::path page = fs::temp_directory_path() / ("~KF-status-" + std::to_string(::getpid()) + ".bmp");
    ASSERT_EQ(app.setUpFile(page), TWRC_SUCCESS);
    // Kept without an expectation, as the parent knows which condition belongs to the status it
    // configured. It is stored first so that the transfer has ended before the condition is asked
    // for.
    const TW_UINT16 rc = app.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    // The parent searches for this exact wording, so both places have to change together. The last
    // number tells whether the failed transfer left a file behind.
    std::printf("transfer=%u condition=%u partial=%d\n", rc, app.condition(), fs::exists(page) ? 1 : 0);
    fs::remove(page);
}

TEST(TwainManager, DeviceStatusesWhileReadingBecomeConditionCodes)
{
    ASSERT_TRUE(kSaneConfigured);
    const struct {
        const char* status;
        TW_UINT16 condition;
    } rows[] = {
        {"SANE_STATUS_JAMMED", TWCC_PAPERJAM},
        {"SANE_STATUS_COVER_OPEN", TWCC_INTERLOCK},
        {"SANE_STATUS_IO_ERROR", TWCC_CHECKDEVICEONLINE},
        {"SANE_STATUS_NO_MEM", TWCC_LOWMEMORY},
    };
    const fs::path folder = fs::temp_directory_path() / ("kf-twain-status-" + std::to_string(::getpid()));
    for (const auto& row : rows) {
        // SANE reads its configuration once per process: each status gets a program of its own.
        fs::create_directories(folder);
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before the child starts.
        std::ofstream(folder / "dll.conf") << "test\n";
        std::ofstream(folder / "test.conf") << "read-status-code " << row.status << "\nenable-test-options true\n";
        ::setenv(kChildSaneConfig, folder.c_str(), 1);
        int status = -1;
        // Starts this same test binary again, with the filter narrowed to the child test. The
        // variable set just before reaches it through the environment and is removed afterwards,
        // so later programs use the ordinary configuration again.
        const std::string output = kf::testing::programOutput(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
             "--gtest_filter=TwainManagerChild.DISABLED_ReadsOnePage"},
            &status);
        ::unsetenv(kChildSaneConfig);
        EXPECT_EQ(status, 0) << row.status << output;
        const std::string expected = "transfer=" + std::to_string(TWRC_FAILURE) + " condition=" + std::to_string(row.condition) +
                                     " partial=0";
        // Searched for and not compared whole, since the test framework prints lines of its own
        // around it.
        EXPECT_NE(output.find(expected), std::string::npos) << row.status << ": " << output;
        fs::remove_all(folder);
    }
    EXPECT_FALSE(lockExists("test:0")) << "every program let go of the device";
}

TEST(TwainManager, DeviceHeldElsewhereIsRefusedAsMaxConnections)
{
    // Another holder: a thread that keeps the device's lock until the source was refused.
    std::promise<void> held, refused;
    // The holder has to be another thread, because a Windows mutex can be taken again by the
    // thread that already owns it. The hold lives inside the lambda, so it is taken and released
    // on the same thread.
    std::thread holder([&] {
        kf::sane::NamedDeviceHold other("test:0");
        EXPECT_TRUE(other.acquire(std::chrono::milliseconds(0)));
        // Signalled only after the lock was taken; otherwise the main thread could open the source
        // first.
        held.set_value();
        refused.get_future().wait();
    });
    held.get_future().wait();
    Application app;
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    // Listing still works while the device is held; it is the opening that is refused.
    EXPECT_EQ(app.openFirstSource(), TWRC_FAILURE);
    EXPECT_EQ(app.condition(), TWCC_MAXCONNECTIONS);
    // Released only after the condition was read. The join then ends the thread before the
    // promises it refers to go out of scope.
    refused.set_value();
    holder.join();
}

} // namespace
