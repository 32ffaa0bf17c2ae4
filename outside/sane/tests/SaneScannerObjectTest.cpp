/*
 * Drives the scanner plug-in as a client program does: the fixture registers the module, a test
 * creates the object by its class id and calls it through numbered slots or typed interfaces. The
 * comparing tests send one area down two paths, through runScanJob into job.sides and through the
 * scanimage program and readPnm into a Pnm, and then match the bytes. Option values outlive the
 * object that wrote them, so a second object is created to see what was kept. The count of SANE
 * initialisations belongs to the process and must be zero when its test starts.
 */
#include "outside/devicekit/DeviceOptions.h"
#include "outside/devicekit/testing/DeviceTestSupport.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/Programs.h"
#include "outside/devicekit/testing/ScanJobDriver.h"
#include "outside/sane/SaneOptionsPageClass.h"
#include "outside/sane/SaneScanner.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/sane/testing/SaneCalls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

using namespace kf::device;
using kf::devicekit::testing::callSlot;
using kf::devicekit::testing::InterfaceDevice;
using kf::devicekit::testing::runScanJob;
using kf::sanedevice::CLSID_KFSaneScanner;
namespace fs = std::filesystem;

namespace {

struct Pnm {
    char kind = 0; // '4' bitmap (1 = black), '5' grey, '6' colour
    int width = 0, height = 0;
    // The raster just as the file holds it: red, green and blue bytes for '6', one byte a pixel
    // for '5', and for '4' eight pixels to a byte, with each row filled up to a whole byte.
    std::string pixels;
};

Pnm readPnm(const fs::path& file)
{
    const std::string bytes = kf::core::readFile(file);
    Pnm pnm;
    std::size_t at = 0;
    // Each call goes on from the shared position, skips white space and comments, and stops on the
    // white space behind the token without consuming it. The pixel offset below depends on that.
    auto token = [&] {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            // After a comment the loop goes round again, because more white space or another
            // comment may stand before the token.
            if (at < bytes.size() && bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    // The first token is a letter and a digit, so "P6" gives '6'.
    pnm.kind = token()[1];
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    // A bitmap header ends with the height. Reading a third number there would swallow pixel
    // bytes.
    if (pnm.kind != '4') token(); // maximum value
    // Exactly one white space byte parts the header from the raster. Skipping more would lose
    // leading pixels whose values happen to be white space, such as 0x20.
    pnm.pixels = bytes.substr(at + 1);
    return pnm;
}

// scanimage's picture of the same scan, in a file of the test's root. The test backend's scanimage now and then
// hangs for good on the loader's lock, so each run is bounded and repeated.
Pnm scanimage(const fs::path& folder, const std::vector<std::string>& options)
{
    // Each call uses the same name, so a later run replaces the picture; readPnm has taken the
    // earlier one into memory by then.
    const fs::path out = folder / "scanimage.pnm";
    std::vector<std::string> args = {"scanimage", "-d", "test:0", "--format=pnm", "-o", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = kf::testing::runProgramWithin(args, 90);
    // The exception fails the calling test and carries scanimage's own error text into the report.
    if (run.status != 0) throw std::runtime_error("scanimage failed: " + run.err);
    return readPnm(out);
}

class SaneScannerObjectTest : public kf::com::testing::LeakCheckedTest {
protected:
    // The assertion keeps the test body from running when the registration fails, since creating
    // the object by class id depends on it.
    void SetUp() override { ASSERT_EQ(kf::com::runRegistrar({SANE_SCANNER_MODULE}), 0); }

    static ComPtr<IKFTDevice> create()
    {
        ComPtr<IKFTDevice> device;
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A
        // failed creation therefore reaches the caller as a null pointer.
        EXPECT_EQ(CoCreateInstance(CLSID_KFSaneScanner, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, device.putVoid()), S_OK);
        return device;
    }
    static _KFSCANINFO scanInfoOf(IKFTDevice* device)
    {
        _KFSCANINFO* raw = nullptr;
        EXPECT_EQ(device->GetScanInfo(&raw), S_OK);
        // The caller owns the record's memory. The holder frees it on return, so what goes back is
        // a copy, or a zeroed record when none was given.
        kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
        return record ? *record : _KFSCANINFO{};
    }

    kf::testing::TempRoot root;
};

TEST_F(SaneScannerObjectTest, RegistersInTheDeviceCategoryAndAnswersEveryPosition)
{
    // The whole list is compared, so a second class in the category would fail this as well as a
    // missing one.
    EXPECT_EQ(kf::com::classesImplementingCategory(CATID_KFTDevice), std::vector<CLSID>{CLSID_KFSaneScanner});
    const ComPtr<IKFTDevice> object = create();
    ASSERT_TRUE(object);
    IKFTDevice* device = object.get();
    BSTR text;
    // Both numbers start at -1, so a slot that returns S_OK without writing its answer is noticed.
    LONG number = -1;
    std::int16_t count = -1;

    // No unit is selected yet, so the name is the list of all units, joined by colons.
    EXPECT_EQ(callSlot(device, 4, &text), S_OK);
    EXPECT_EQ(text, "Noname frontend-tester #1:Noname frontend-tester #2") << "every SANE device is a unit";
    EXPECT_EQ(callSlot(device, 17, &text), S_OK);
    EXPECT_EQ(text, "MULTISCANNER");
    EXPECT_EQ(callSlot(device, 18, &text), S_OK);
    EXPECT_EQ(text, "Noname frontend-tester");
    EXPECT_EQ(callSlot(device, 16, &number), S_OK);
    EXPECT_EQ(number, 0) << "no channels";

    // The service's refresh: the multi-unit query reads the devices met for the first time.
    _KFSCANINFO* raw = nullptr;
    ASSERT_EQ(callSlot(device, 12, &raw), S_OK);
    kf::com::TaskMemPtr<_KFSCANINFO> record(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->DataType, KFSCANMODE_COLOR);
    // Value works both ways: the marker goes in with the query, and the number of units comes back
    // in its place.
    record->Value = kMultiUnitMarker;
    // Slot 13 answers twice. The HRESULT says that the call went through, and number takes the
    // command's own status, so the refused SelectUnit further down still returns S_OK.
    EXPECT_EQ(callSlot(device, 13, DWORD{MultiUnitQuery}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(record->Value, 2);
    // Units count from 1. Once unit 2 is selected, slots 6 to 9 answer for its buttons and
    // resolutions; 3 lies beyond the two units and is not found.
    record->Value = 2;
    EXPECT_EQ(callSlot(device, 13, DWORD{SelectUnit}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(callSlot(device, 6, &number), S_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(callSlot(device, 7, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(callSlot(device, 8, &text), S_OK);
    EXPECT_EQ(text, "bool-hard-select-soft-detect");
    EXPECT_EQ(callSlot(device, 9, &text), S_OK);
    EXPECT_EQ(text, "50,75,100,150,200,240,300,400,600,1200");
    record->Value = 3;
    EXPECT_EQ(callSlot(device, 13, DWORD{SelectUnit}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), S_OK);
    EXPECT_EQ(number, Status::NotFound);

    // SANE names no smallest page: both minimum queries answer a failed status, and Value is not an answer.
    for (DWORD query : {DWORD{MinimumPageWidth}, DWORD{MinimumPageLength}}) {
        record->Value = 1234;
        // Reset in each round, so the failed status left by the first query cannot pass for the
        // answer of the second.
        number = 0;
        EXPECT_EQ(callSlot(device, 13, query, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), &number), S_OK) << query;
        EXPECT_EQ(number, Status::Failed) << query;
    }

    // 14 without a started scan fails; 15 then gives a text for the failure.
    LONG answer = -1;
    EXPECT_EQ(callSlot(device, 14, DWORD{NextBlock}, record.get(), static_cast<KFSCANADDRESSES*>(nullptr), LONG{100},
                       static_cast<std::uint8_t*>(nullptr), &answer), E_UNEXPECTED);
    // For slot 15 number is input: the error code whose text is wanted.
    number = E_UNEXPECTED;
    EXPECT_EQ(callSlot(device, 15, &number, &text), S_OK);
    EXPECT_FALSE(text.empty());
    for (int slot : {3, 5, 11}) EXPECT_EQ(callSlot(device, slot), E_NOTIMPL) << slot;

    // 10: the generic scanner picture, white as its mask; 19: the options page.
    for (LONG which : {0, 1}) {
        SCOPED_TRACE(which);
        IPicture* raw = nullptr;
        ASSERT_EQ(callSlot(device, 10, which, &raw), S_OK);
        // Takes over the reference the slot handed out, so the picture is released once.
        const auto picture = ComPtr<IPicture>::attach(raw);
        PictureBits bits;
        ASSERT_EQ(picture->GetBits(&bits), S_OK);
        EXPECT_EQ(bits.width, 36);
        EXPECT_EQ(bits.height, 36);
        ASSERT_EQ(bits.pixels.size(), 36u * 36u);
        EXPECT_EQ(bits.pixels.front() >> 24, 0u) << "a corner is transparent";
        // Pixels are stored row by row with alpha in the top byte: index 20 * 36 + 18 = 738 is
        // column 18 of row 20, near the middle.
        EXPECT_EQ(bits.pixels[20 * 36 + 18] >> 24, 0xFFu) << "the scanner itself is opaque";
    }
    CLSID page{};
    EXPECT_EQ(callSlot(device, 19, &page), S_OK);
    EXPECT_EQ(page, kf::sanedevice::CLSID_KFSaneOptionsPage);
}

// The option of that name among the device object's options.
const kf::devicekit::DeviceOption* optionNamed(const std::vector<kf::devicekit::DeviceOption>& options, const std::string& name)
{
    // The result points into the vector, so it must not be used after the vector is filled again
    // or destroyed.
    for (const auto& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

TEST_F(SaneScannerObjectTest, ValuesChosenForTheDevicesOwnOptionsAreKeptAndSetForEveryJob)
{
    ComPtr<kf::devicekit::IDeviceOptions> options;
    {
        // The device pointer ends with this block. From there on the reference held by options
        // alone keeps the object alive.
        const ComPtr<IKFTDevice> device = create();
        ASSERT_TRUE(device);
        ASSERT_EQ(device->QueryInterface(kf::devicekit::IDeviceOptions::iid, options.putVoid()), S_OK);
    }
    std::vector<kf::devicekit::DeviceOption> read;
    ASSERT_EQ(options->ReadOptions(&read), S_OK);
    const auto* mode = optionNamed(read, "mode");
    ASSERT_TRUE(mode);
    EXPECT_TRUE(mode->setByScan);
    EXPECT_FALSE(mode->changeable) << "each scan sets it from the button's configuration";
    const auto* sensor = optionNamed(read, "bool-hard-select-soft-detect");
    ASSERT_TRUE(sensor);
    EXPECT_FALSE(sensor->changeable) << "a button is pressed, not set";
    const auto* picture = optionNamed(read, "test-picture");
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->changeable);
    // Were the picture white from the start, the scan at the end would prove nothing about the
    // kept value.
    ASSERT_NE(picture->values, std::vector<std::string>{"Solid white"}) << "fixture: the backend draws something";

    std::vector<kf::devicekit::DeviceOption> after;
    std::string refusal;
    ASSERT_EQ(options->WriteOptions({{"test-picture", "Solid white"}, {"fixed", "3.25"}}, &after, &refusal), S_OK) << refusal;
    EXPECT_EQ(optionNamed(after, "test-picture")->values, std::vector<std::string>{"Solid white"});
    EXPECT_EQ(optionNamed(after, "fixed")->values, std::vector<std::string>{"3.25"});

    // Refusals keep nothing, not even the values given with the refused one.
    struct Refused {
        const char* why;
        std::map<std::string, std::string> values;
        // A piece of the refusal text, enough to show that the refusal came for the expected
        // cause.
        const char* reason;
    };
    // The first three cases pair an acceptable value with a refused one. The map is sorted by name
    // and "fixed" comes first in each, so code that stored values as it went would already have
    // kept the 1.
    const Refused refusals[] = {
        {"an option the scan sets", {{"fixed", "1"}, {"mode", "Color"}}, "set by each button's scan configuration"},
        {"a number beyond the range", {{"fixed", "1"}, {"int-constraint-range", "500"}}, "a number from 4 to 192"},
        {"a text the unit table cannot keep", {{"fixed", "1"}, {"string", "two\nlines"}}, "cannot keep"},
        {"no such option", {{"no-such-option", "1"}}, "has no option"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why);
        // Cleared so that the text of the round before cannot satisfy the search below.
        refusal.clear();
        EXPECT_EQ(options->WriteOptions(r.values, &after, &refusal), E_INVALIDARG);
        EXPECT_NE(refusal.find(r.reason), std::string::npos) << refusal;
    }

    // A new object, as the next program to use the device has: the kept values are set when it opens.
    const ComPtr<IKFTDevice> device = create();
    ComPtr<kf::devicekit::IDeviceOptions> again;
    ASSERT_EQ(device->QueryInterface(kf::devicekit::IDeviceOptions::iid, again.putVoid()), S_OK);
    ASSERT_EQ(again->ReadOptions(&read), S_OK);
    EXPECT_EQ(optionNamed(read, "fixed")->values, std::vector<std::string>{"3.25"}) << "what the refusals brought was not kept";
    EXPECT_EQ(optionNamed(read, "test-picture")->values, std::vector<std::string>{"Solid white"});

    _KFSCANINFO info = scanInfoOf(device.get());
    info.DataType = KFSCANMODE_GREY;
    info.Xresolution = info.Yresolution = 50;
    // The window is in pixels at the chosen resolution: 100 at 50 dpi are two inches each way.
    info.Window = {0, 0, 100, 100};
    InterfaceDevice driver{device.get()};
    const auto job = runScanJob(driver, info, {});
    ASSERT_EQ(job.status, 0);
    // The loop below would pass on an empty side without checking a byte.
    ASSERT_FALSE(job.sides.at(0).data.empty());
    for (const std::uint8_t byte : job.sides.at(0).data) ASSERT_EQ(byte, 0xFF) << "the job scanned the kept white picture";
}

TEST_F(SaneScannerObjectTest, DeviceObjectsOfTheModuleAndOfTheProgramShareOneSane)
{
    // The counter covers the process, so an earlier initialisation would spoil the count of 1
    // expected at the end.
    ASSERT_EQ(kf::sane::testing::saneInitCalls(), 0) << "each test runs in a process of its own";
    const ComPtr<IKFTDevice> first = create(), second = create();
    ASSERT_TRUE(first && second);
    kf::sanedevice::SaneScanner inProgram; // the engine linked into this program, beside the plug-in's
    BSTR text;
    EXPECT_EQ(callSlot(first.get(), 4, &text), S_OK);
    EXPECT_EQ(callSlot(second.get(), 4, &text), S_OK);
    EXPECT_EQ(inProgram.presence(), 1);
    // Two objects from the module and one engine linked into the program have asked by now. A
    // count of 1 means that they share one initialisation across the module's boundary.
    EXPECT_EQ(kf::sane::testing::saneInitCalls(), 1);
}

TEST_F(SaneScannerObjectTest, ScansAnA4ColourPageAt300DpiAsScanimageDoes)
{
    const ComPtr<IKFTDevice> device = create();
    ASSERT_TRUE(device);
    _KFSCANINFO info = scanInfoOf(device.get());
    info.DataType = KFSCANMODE_COLOR;
    info.Xresolution = info.Yresolution = 300;
    // A4 at 300 dpi: 210 mm / 25.4 * 300 = 2480 and 297 mm / 25.4 * 300 = 3508, rounded.
    info.Window = {0, 0, 2480, 3508};
    InterfaceDevice driver{device.get()};
    const auto job = runScanJob(driver, info, {});
    ASSERT_EQ(job.status, 0);
    ASSERT_EQ(job.sides.size(), 1u);
    const auto& side = job.sides[0];
    EXPECT_EQ(job.record.WidthPixels, 2480);
    EXPECT_EQ(job.record.WidthBytes, 2480 * 3);
    EXPECT_NEAR(job.record.Lines, 3508, 1) << "the test backend keeps the area in whole millimetres";
    EXPECT_EQ(job.record.PagesScanned, 1);
    EXPECT_TRUE(side.wholeLines) << "reads of 4099 bytes are assembled into whole lines";
    // 7440 is 2480 * 3, lines without padding. The pixel loop below steps through the data by
    // threes and relies on this size.
    ASSERT_EQ(side.data.size(), std::size_t{7440} * static_cast<std::size_t>(job.record.Lines));

    const Pnm reference = scanimage(root.path(), {"--mode", "Color", "--resolution", "300", "-x", "210", "-y", "297"});
    ASSERT_EQ(reference.kind, '6');
    ASSERT_EQ(reference.width, 2480);
    // With width and height equal, both pictures have the same number of bytes, which keeps the
    // loop's indices within the reference.
    ASSERT_EQ(reference.height, job.record.Lines);
    // Differences are counted and reported once; a check per pixel could print millions of
    // failures.
    std::size_t differences = 0;
    for (std::size_t p = 0; p < side.data.size(); p += 3)
        if (side.data[p] != static_cast<std::uint8_t>(reference.pixels[p + 2]) || side.data[p + 1] != static_cast<std::uint8_t>(reference.pixels[p + 1]) ||
            side.data[p + 2] != static_cast<std::uint8_t>(reference.pixels[p]))
            ++differences;
    EXPECT_EQ(differences, 0u) << "our blue-green-red pixels are scanimage's red-green-blue ones";
}

TEST_F(SaneScannerObjectTest, GreyAndLineArtMatchScanimage)
{
    struct ModeCase { LONG dataType; std::vector<std::string> options; char kind; };
    // Both cases ask scanimage for Gray; the depth alone makes the second one line art.
    const ModeCase cases[] = {
        {KFSCANMODE_GREY, {"--mode", "Gray", "--depth", "8"}, '5'},
        {KFSCANMODE_BITONAL, {"--mode", "Gray", "--depth", "1"}, '4'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType);
        const ComPtr<IKFTDevice> device = create();
        ASSERT_TRUE(device);
        _KFSCANINFO info = scanInfoOf(device.get());
        info.DataType = c.dataType;
        info.Xresolution = info.Yresolution = 100;
        // At 100 dpi, 200 mm give 787 pixels and 100 mm give 394. In line art 787 pixels take 99
        // bytes, the last of them with three pixels in use.
        info.Window = {0, 0, 787, 394}; // 200 x 100 mm; an odd width leaves unused bits in line art
        InterfaceDevice driver{device.get()};
        const auto job = runScanJob(driver, info, {});
        ASSERT_EQ(job.status, 0);
        const auto& data = job.sides.at(0).data;
        auto options = c.options;
        options.insert(options.end(), {"--resolution", "100", "-x", "200", "-y", "100"});
        const Pnm reference = scanimage(root.path(), options);
        ASSERT_EQ(reference.kind, c.kind);
        ASSERT_EQ(reference.width, job.record.WidthPixels);
        ASSERT_EQ(reference.pixels.size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            auto expected = static_cast<std::uint8_t>(reference.pixels[i]);
            if (c.kind == '4') {
                expected = static_cast<std::uint8_t>(~expected); // PBM has 1 = black, the page 1 = white
                // The last byte of each line has unused bits, which the device sets to white: 787
                // % 8 = 3, and 0xFF >> 3 = 0x1F covers the five low bits. The width must not
                // become a multiple of 8, as the mask would then hide a whole byte of real pixels.
                if ((i + 1) % static_cast<std::size_t>(job.record.WidthBytes) == 0) expected |= 0xFF >> (787 % 8);
            }
            // Stops at the first wrong byte, whose index tells the line and column.
            ASSERT_EQ(data[i], expected) << "byte " << i;
        }
    }
}

} // namespace
