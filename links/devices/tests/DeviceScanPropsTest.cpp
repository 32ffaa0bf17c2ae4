// The print options page offscreen over the real settings store and the private print server's queues.
#include "links/devices/DeviceScanProps.h"

#include "interfaces/IKeyfoldConfig.h"
#include "interfaces/ILinkBroker.h"
#include "links/devices/OutputDevices.h"
#include "links/devices/PrinterSettingsDialog.h"
#include "links/storage/FolderCopy.h"
#include "links/storage/ScanToFolderProps.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/core/testing/TempRoot.h"
#include "platform/print/PrintSettings.h"
#include "platform/print/Printers.h"
#include "platform/print/testing/PrivateCups.h"
#include "platform/registry/Registry.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/ScriptedPresenters.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::links::devices;
using kf::registry::Key;

namespace {

// The store is told this name as its active hardware, and the same name forms the registry path of
// the scan profile, so both uses must keep the same spelling.
const std::string kScanner = "Test Scanner";
constexpr const char* kProfiles = "Software\\Trevalon\\Keyfold 4.0\\LinkProfiles";
// A link signature is the broker's CLSID, the component's CLSID and the link's name in braces, run
// together. The strings below are built from this one, so it must stay defined before them.
const std::string kBroker = CLSID_LinkBroker.toString();
const std::string kPrinter = kBroker + CLSID_OutputDevices.toString() + "{KF-PDF}";
const std::string kStorage = kBroker + CLSID_FolderCopy.toString() + "{Transfer to Storage}";

// The text fields of the configuration are fixed arrays of 256 bytes. Clearing the whole field
// first supplies the terminator, because std::string::copy writes none; at most 255 characters are
// copied and longer text is cut there.
void setText(char (&field)[256], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    text.copy(field, sizeof field - 1);
}

// Calls the parsing function directly with a queue list of its own, so these rows need neither a
// print server nor a page.
TEST(PrinterDestinations, ListOnlyPrinterAndFaxLinksOfKnownQueuesOnce)
{
    const std::vector<std::string> queues{"KF-PDF", "KF-Mono300"};
    // The link name holds KF-Mono300 in lower case. The row that uses it expects the link's own
    // name back, not the spelling of the queue.
    const std::string fax = kBroker + CLSID_FaxDevices.toString() + "{Fax on kf-mono300}";
    // Signatures are joined by the byte 3 where a row has more than one. An empty list means that
    // the text must be passed over without a result.
    struct Row {
        const char* why;
        std::string signatures;
        std::vector<std::string> listed;
    } rows[] = {
        {"storage and printer: the printer only", kStorage + "\x03" + kPrinter, {"KF-PDF"}},
        {"a fax whose name holds a queue, any case", fax, {"Fax on kf-mono300"}},
        {"the same printer twice is listed once", kPrinter + "\x03" + kPrinter, {"KF-PDF"}},
        {"a short form without the broker adds nothing", CLSID_OutputDevices.toString() + "{KF-PDF}", {}},
        {"a queue the print system does not know", kBroker + CLSID_OutputDevices.toString() + "{Elsewhere}", {}},
        {"no closing brace", kBroker + "{CD180244-936A-4A35-9192-4A6737EC9E16{KF-PDF", {}},
        {"invalid UTF-8 around a printer", "\xff\xfe" + kPrinter, {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(printerDestinations(row.signatures, queues), row.listed);
    }
}

// Fixture for the page tests: SetUp prepares a store with one loaded configuration, open() puts
// the page into a frame, and the tests then compare the page's controls with the configuration and
// the registry.
class DevicePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here ends SetUp before anything is created, and the test body does not run.
        // TearDown still runs, which is harmless with an empty frame.
        if (!kf::testing::hasPrivateCups()) GTEST_SKIP() << "needs the cups_server fixture (run through ctest)";
        // Registration has to come before CoCreateInstance, which looks the store's class up by
        // its CLSID.
        ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE}), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_ALL, IKeyfoldConfig::iid, store.putVoid()), S_OK);
        store->SetActiveHardware(GUID::create(), kScanner.c_str());
        // The profile must be in the registry before LoadConfigInfo reads it. It is the one
        // profile made for this scanner, which is why index 0 is made active below.
        Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office").writeString("Name", "Office");
        LONG count = 0;
        ASSERT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
        store->SetActiveConfig(0);
        // The pointer leads to the store's working copy, not to a copy for the test. What a test
        // writes through it the page sees, and what Apply changes the test can read back.
        ASSERT_EQ(store->GetActiveConfig(&config), S_OK);
        // The signature decides which destinations the page lists. HasLinkConfig 0 means that no
        // link profile exists yet, so the page starts from its defaults.
        setText(config->LinkSignature, kPrinter);
        config->HasLinkConfig = 0;
    }
    void TearDown() override { frame.reset(); }

    // Each call replaces the frame and its page, so a reference returned by an earlier call must
    // not be used afterwards.
    CDeviceScanProps& open()
    {
        // The old frame goes before the new one is built; the assignment below alone would have
        // both alive for a moment.
        frame.reset();
        PropertyFrameParams params;
        ComPtr<IUnknown> identity;
        store->QueryInterface(IUnknown::iid, identity.putVoid());
        params.objects = {identity};
        params.pages = {CLSID_DeviceScanProps};
        // The factory makes the page itself, so that the test gets the concrete class and can
        // reach its controls. Only a plain pointer is kept; the reference handed out through made
        // keeps the page alive.
        frame = std::make_unique<PropertyFrame>(params, [this](const CLSID&, ComPtr<IPropertyPage>& made) {
            auto p = CDeviceScanProps::make();
            page = p.get();
            made = p;
            return S_OK;
        });
        // An ASSERT cannot be used here, because it returns without a value and this function has
        // to return a reference.
        EXPECT_EQ(frame->create(), S_OK);
        frame->window().show(SW_SHOW);
        processEvents();
        return *page;
    }
    bool checked(int id) { return page->button(id).getCheck() == BST_CHECKED; }
    // Looks the key up by the name the configuration holds at that moment, so it is of use only
    // after Apply has made a profile or the test has set a name.
    Key profile() { return Key::open(HKEY_CURRENT_USER, std::string(kProfiles) + "\\" + config->LinkConfig); }

    // Declared first, so it is built before the store and destroyed after the store and the frame.
    kf::testing::TempRoot root;
    ComPtr<IKeyfoldConfig> store;
    _KFCONFIG* config = nullptr;
    std::unique_ptr<PropertyFrame> frame;
    CDeviceScanProps* page = nullptr;
};

TEST_F(DevicePage, ANewProfileStartsAtActualSizeAndTheRadioButtonsCoupleTheAspectRatio)
{
    CDeviceScanProps& p = open();
    EXPECT_EQ(frame->tabTitle(0), "&Device Settings");
    EXPECT_EQ(p.edit(IDC_DEVICE_COPIES).text(), "1");
    EXPECT_FALSE(checked(IDC_DEVICE_FIT));
    EXPECT_TRUE(checked(IDC_DEVICE_ACTUAL));
    EXPECT_TRUE(checked(IDC_DEVICE_ASPECT));
    // At actual size the aspect box is held checked and disabled; it becomes a choice only when
    // the page is fitted.
    EXPECT_FALSE(p.item(IDC_DEVICE_ASPECT).isEnabled());
    EXPECT_TRUE(checked(IDC_DEVICE_AUTOROTATE));
    EXPECT_TRUE(checked(IDC_DEVICE_CENTER));
    EXPECT_FALSE(p.isDirty());
    ASSERT_EQ(p.comboBox(IDC_DEVICE_LIST).getCount(), 1);
    EXPECT_EQ(p.comboBox(IDC_DEVICE_LIST).getCurSel(), 0);

    click(p.item(IDC_DEVICE_FIT));
    EXPECT_TRUE(p.item(IDC_DEVICE_ASPECT).isEnabled());
    // Clearing the box while it is enabled gives the switch back to actual size something to
    // restore. Without this click the check for a ticked box would prove nothing.
    click(p.item(IDC_DEVICE_ASPECT));
    EXPECT_FALSE(checked(IDC_DEVICE_ASPECT));
    click(p.item(IDC_DEVICE_ACTUAL));
    EXPECT_TRUE(checked(IDC_DEVICE_ASPECT));
    EXPECT_FALSE(p.item(IDC_DEVICE_ASPECT).isEnabled());
    EXPECT_TRUE(p.isDirty());

    EXPECT_TRUE(layoutProblems(p.window()).empty());
    saveScreenshot(frame->window(), "device-settings");
}

TEST_F(DevicePage, TheFirstApplyMakesTheProfileAndTheNextWritesIntoIt)
{
    CDeviceScanProps& p = open();
    // Changes one option away from its default, so that the stored values show both a choice of
    // the user (collate 1) and untouched defaults (copies 1, actual size 1).
    click(p.item(IDC_DEVICE_COLLATE));
    ASSERT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(config->HasLinkConfig, 1);
    EXPECT_TRUE(config->flags & KFCNFGFLAG_SAVE);
    // A copy of the name, since the second Apply could overwrite the field it is compared with.
    const std::string name = config->LinkConfig;
    ASSERT_EQ(name.size(), 38u);
    EXPECT_EQ(name.front(), '*');
    std::vector<std::string> names;
    for (const auto& value : profile().values()) names.push_back(value.name);
    // The comparison covers the order too, so a value added, dropped or written in another place
    // fails here. No printer settings appear among the names, as Advanced was not used.
    EXPECT_EQ(names, (std::vector<std::string>{"kfDevice_Copies", "kfDevice_Fitt2Page", "kfDevice_ActualSize", "kfDevice_Center2Page",
                                               "kfDevice_MaintainAspect", "kfDevice_CollateCopies", "kfDevice_AutoRotate"}));
    // The number of copies is stored as text, the switches as DWORD values.
    EXPECT_EQ(profile().readString("kfDevice_Copies"), "1");
    EXPECT_EQ(profile().readDword("kfDevice_CollateCopies"), 1u);
    EXPECT_EQ(profile().readDword("kfDevice_ActualSize"), 1u);

    p.edit(IDC_DEVICE_COPIES).setText("3");
    ASSERT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(std::string(config->LinkConfig), name) << "the profile is reused";
    EXPECT_EQ(profile().readString("kfDevice_Copies"), "3");
}

TEST_F(DevicePage, CopiesThatPrintNothingOrTooManyAreRefusedAndNothingIsSaved)
{
    // Four ways to be no usable count: no text, zero, a number above the 32-bit limit of
    // 4,294,967,295, and no digits.
    for (const char* copies : {"", "0", "99999999999", "abc"}) {
        SCOPED_TRACE(copies);
        // Starts each round without a profile, so that the 0 expected at the end shows what this
        // round's Apply did.
        config->HasLinkConfig = 0;
        CDeviceScanProps& p = open();
        p.edit(IDC_DEVICE_COPIES).setText(copies);
        // A valid change beside the bad number: the refusal has to hold back the whole page, not
        // the copies field alone.
        click(p.item(IDC_DEVICE_CENTER));
        EXPECT_EQ(p.Apply(), E_FAIL) << "the frame stays open on the page";
        EXPECT_TRUE(p.edit(IDC_DEVICE_COPIES).isBalloonTipShown());
        EXPECT_TRUE(p.isDirty());
        EXPECT_EQ(config->HasLinkConfig, 0) << "no profile was made";
    }
}

TEST_F(DevicePage, StoredOptionsAreShownAndPrinterSettingsOfAnotherSizeAreLeftOut)
{
    // The key is filled before open(), because the page takes its values from the profile when it
    // is shown.
    Key key = Key::create(HKEY_CURRENT_USER, std::string(kProfiles) + "\\*Mine*");
    key.writeString("kfDevice_Copies", "2");
    key.writeDword("kfDevice_Fitt2Page", 1);
    key.writeDword("kfDevice_MaintainAspect", 0);
    key.writeDword("kfDevice_Center2Page", 0);
    // Four bytes are stored while the size value below says 8. That mismatch is what makes the
    // page leave the settings out.
    const std::uint8_t blob[] = {1, 2, 3, 4};
    key.writeBinary("kfDevice_DevMode", blob, sizeof blob);
    key.writeDword("kfDevice_DevModeSize", 8);
    config->HasLinkConfig = 1;
    setText(config->LinkConfig, "*Mine*");
    CDeviceScanProps& p = open();
    EXPECT_EQ(p.edit(IDC_DEVICE_COPIES).text(), "2");
    EXPECT_TRUE(checked(IDC_DEVICE_FIT));
    EXPECT_FALSE(checked(IDC_DEVICE_ACTUAL));
    EXPECT_TRUE(p.item(IDC_DEVICE_ASPECT).isEnabled());
    EXPECT_FALSE(checked(IDC_DEVICE_CENTER));
    EXPECT_TRUE(p.devMode().empty()) << "a blob of another size is not used";
    // Any change makes the page save. It holds no printer settings at this point, yet writing the
    // other options must leave the four stored bytes as they are.
    click(p.item(IDC_DEVICE_CENTER));
    ASSERT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(profile().readValue("kfDevice_DevMode")->data, std::vector<std::uint8_t>(blob, blob + 4)) << "nor lost";
}

TEST_F(DevicePage, AFlagOtherThanZeroOrOneSavesNothing)
{
    // 0 stands for no profile and 1 for a named one; 2 is neither, so the page neither fills in
    // its defaults nor reads a key.
    config->HasLinkConfig = 2;
    CDeviceScanProps& p = open();
    EXPECT_EQ(p.edit(IDC_DEVICE_COPIES).text(), "") << "the page stays as its template has it";
    // A valid number, so that Apply cannot be stopped by the copies check. It answers S_OK, but
    // leaves the flag at 2 and does not mark the configuration for saving.
    p.edit(IDC_DEVICE_COPIES).setText("2");
    EXPECT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(config->HasLinkConfig, 2);
    EXPECT_FALSE(config->flags & KFCNFGFLAG_SAVE);
}

TEST_F(DevicePage, AdvancedKeepsThePrinterSettingsChosenForTheQueuesDriver)
{
    CDeviceScanProps& p = open();
    ASSERT_EQ(p.comboBox(IDC_DEVICE_LIST).getLBText(0), "KF-PDF");
    std::vector<std::string> offered;
    std::string a4;
    // Must be set before the click on Advanced: the dialog is modal and the click returns only
    // after it has closed. The callback fills offered and a4 by reference during that time.
    scripted().modal.onNextRun([&](ModalSession& session) {
        auto* dialog = dynamic_cast<PrinterSettingsDialog*>(session.dialog());
        // A failure here leaves only the callback. The name a4 then stays empty, and the ASSERT
        // after the click ends the test.
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->window().text(), "Printer Settings");
        // A negative index means that the dialog has no control for the option. As media is asked
        // for first, finding it at the front of offered proves that the queue offers a choice of
        // paper.
        for (const char* option : {"media", "media-source", "print-color-mode", "print-quality", "printer-resolution", "sides"})
            if (dialog->controlOf(option) >= 0) offered.push_back(option);
        ComboBox& media = dialog->comboBox(dialog->controlOf("media"));
        // Takes the first entry that begins with iso_a4_; the test for an empty a4 keeps later A4
        // variants from replacing it.
        for (int i = 0; i < media.getCount(); ++i)
            if (a4.empty() && media.getLBText(i).rfind("iso_a4_", 0) == 0) {
                a4 = media.getLBText(i);
                media.setCurSel(i);
            }
        for (const std::string& problem : layoutProblems(dialog->window())) ADD_FAILURE() << problem;
        saveScreenshot(dialog->window(), "printer-settings");
        dialog->button(IDOK).click();
    });
    click(p.item(IDC_DEVICE_ADVANCED));
    ASSERT_FALSE(a4.empty()) << "the queue offers A4";
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), "media");
    EXPECT_TRUE(p.isDirty());
    ASSERT_EQ(p.Apply(), S_OK);

    const auto blob = profile().readValue("kfDevice_DevMode");
    ASSERT_TRUE(blob);
    // The size value has to match the bytes, or the page would leave the settings out the next
    // time it reads them.
    EXPECT_EQ(profile().readDword("kfDevice_DevModeSize"), blob->data.size());
    const auto settings = kf::print::decodePrintSettings(blob->data);
    ASSERT_TRUE(settings);
    // The expected driver name comes from the queue itself, so the test does not depend on how the
    // server words it.
    std::string driver;
    for (const auto& queue : kf::print::listQueues())
        if (queue.name == "KF-PDF") driver = queue.makeAndModel;
    EXPECT_EQ(settings->driver, driver);
    // Searched for as a part, because the options text may hold other settings beside the paper.
    EXPECT_NE(settings->options.find("media=" + a4), std::string::npos) << settings->options;

    // Cancel keeps what the page holds.
    scripted().modal.onNextRun([](ModalSession& session) { session.dialog()->button(IDCANCEL).click(); });
    click(p.item(IDC_DEVICE_ADVANCED));
    EXPECT_EQ(p.devMode(), blob->data);
}

// The configuration sheet of a button with a storage and a printer destination: both pages edit the
// one link profile of the configuration.
TEST_F(DevicePage, StorageAndPrinterPagesOfOneSheetShareOneProfile)
{
    ASSERT_EQ(Key::create(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\LinkBroker 4.0\\Storage").values().size(), 0u);
    setText(config->LinkSignature, kPrinter);
    PropertyFrameParams params;
    ComPtr<IUnknown> identity;
    store->QueryInterface(IUnknown::iid, identity.putVoid());
    params.objects = {identity};
    params.pages = {CLSID_ScanToFolderProps, CLSID_DeviceScanProps};
    kf::links::storage::CScanToFolderProps* storagePage = nullptr;
    // Only the two classes in params.pages are asked for, so whatever is not the storage page is
    // the device page.
    frame = std::make_unique<PropertyFrame>(params, [&](const CLSID& clsid, ComPtr<IPropertyPage>& made) {
        if (clsid == CLSID_ScanToFolderProps) {
            auto p = kf::links::storage::CScanToFolderProps::make();
            storagePage = p.get();
            made = p;
        } else {
            auto p = CDeviceScanProps::make();
            page = p.get();
            made = p;
        }
        return S_OK;
    });
    ASSERT_EQ(frame->create(), S_OK);
    frame->window().show(SW_SHOW);
    frame->selectPage(1); // both pages are activated
    processEvents();
    ASSERT_NE(storagePage, nullptr);
    ASSERT_NE(page, nullptr);

    // Only the storage page is changed before the first apply, so it is the one that makes the
    // profile. The device page changes afterwards and must then find that profile instead of
    // making another.
    storagePage->button(kf::links::storage::IDC_STORAGE_OPEN_FOLDER).click();
    ASSERT_TRUE(frame->apply());
    const std::string name = config->LinkConfig;
    ASSERT_EQ(config->HasLinkConfig, 1) << "the first Apply makes the profile";
    page->edit(IDC_DEVICE_COPIES).setText("4");
    ASSERT_TRUE(frame->apply());
    EXPECT_EQ(std::string(config->LinkConfig), name) << "the second writes into it";
    // Opened while the configuration can still be read: profile() takes the name from the working
    // copy, which the next step gives up.
    const Key key = profile();
    // Storing hands the working copy back to the store; the record is read from the registry after.
    ASSERT_EQ(store->StoreActiveConfig(), S_OK);

    EXPECT_EQ(key.readDword("kfStorage_OpenFolder"), 1u);
    EXPECT_EQ(key.readString("kfDevice_Copies"), "4");
    // The stored record names the key.
    LONG count = 0;
    ASSERT_EQ(store->LoadConfigInfo(kScanner, KFCNFGFLAG_ALL, &count), S_OK);
    const Key stored = Key::open(HKEY_CURRENT_USER, "Software\\Trevalon\\Keyfold 4.0\\" + kScanner + "\\ScanProfiles\\Office");
    EXPECT_EQ(stored.readString("LinkInfo"), name);
}

TEST(DevicesModulePage, RegistersThePageByItsProgIds)
{
    // This test does not use the fixture, so it brings its own root and registers the devices
    // module alone.
    kf::testing::TempRoot root;
    ASSERT_EQ(kf::com::runRegistrar({KF_DEVICES_MODULE}), 0);
    CLSID found{};
    ASSERT_EQ(CLSIDFromProgID("TrvKF4.Devices.ScanProps", &found), S_OK);
    EXPECT_EQ(found, CLSID_DeviceScanProps);
    ComPtr<IPropertyPage> made;
    // Creates the page through the class table, which the page tests above bypass with their own
    // factory.
    EXPECT_EQ(CoCreateInstance(CLSID_DeviceScanProps, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, made.putVoid()), S_OK);
}

} // namespace
