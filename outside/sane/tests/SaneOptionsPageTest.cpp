// The SANE device object's options page offscreen, in a property frame over the device object of the SANE
// test backend's first device, as "Properties ..." opens it.
#include "interfaces/IKFTDevice.h"
#include "outside/devicekit/DeviceOptions.h"
#include "outside/sane/SaneOptionsPage.h"
#include "outside/sane/SaneOptionsPageClass.h"
#include "outside/sane/SaneScanner.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/IniFile.h"
#include "platform/sane/SaneUnits.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using namespace kf::ui;
using namespace kf::ui::testing;
using namespace kf::sanedevice;

// Each test gets a fresh device object and a property frame with the one page. The tests name
// options by their SANE names, but the list shows titles, so the set-up reads the options once
// through the device object and keeps the title of each name.
class SaneOptionsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registration comes first, since both CoCreateInstance calls below find their classes
        // through it.
        ASSERT_EQ(kf::com::runRegistrar({SANE_SCANNER_MODULE, SANE_OPTIONS_PAGE_MODULE}), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_KFSaneScanner, nullptr, CLSCTX_INPROC_SERVER, IID_IKFTDevice, m_device.putVoid()), S_OK);
        ComPtr<kf::devicekit::IDeviceOptions> options;
        ASSERT_EQ(m_device->QueryInterface(kf::devicekit::IDeviceOptions::iid, options.putVoid()), S_OK);
        std::vector<kf::devicekit::DeviceOption> read;
        ASSERT_EQ(options->ReadOptions(&read), S_OK);
        for (const auto& option : read) m_titles[option.name] = option.title;

        PropertyFrameParams params;
        params.caption = "Device Configuration";
        params.objects = {ComPtr<IUnknown>(static_cast<IUnknown*>(m_device.get()))};
        params.pages = {CLSID_KFSaneOptionsPage};
        // The module registers the page's class; the frame makes this program's own, which the test can reach.
        ComPtr<IPropertyPage> registered;
        // This instance is not used further; it shows that the registered class can be created and
        // answers IPropertyPage.
        ASSERT_EQ(CoCreateInstance(CLSID_KFSaneOptionsPage, nullptr, CLSCTX_INPROC_SERVER, IPropertyPage::iid, registered.putVoid()), S_OK);
        m_frame = std::make_unique<PropertyFrame>(params, [this](const CLSID& clsid, ComPtr<IPropertyPage>& made) {
            if (clsid != CLSID_KFSaneOptionsPage) return REGDB_E_CLASSNOTREG;
            auto page = SaneOptionsPage::make();
            // A plain pointer beside the frame's reference: it is good while the frame keeps the
            // page, so nothing may use it after TearDown.
            m_page = page.get();
            made = page;
            return S_OK;
        });
        ASSERT_EQ(m_frame->create(), S_OK);
        // The frame has to be shown, because the tests ask whether controls are visible, and the
        // events are processed so that the page is filled before a test looks at it.
        m_frame->window().show(SW_SHOW);
        processEvents();
        ASSERT_NE(m_page, nullptr);
    }
    // The frame goes before the device object it was opened on.
    void TearDown() override { m_frame.reset(); }

    ListView& list() { return m_page->listView(IDC_SANE_OPTIONS); }
    // The row of the option of that name, or -1.
    int rowOf(const std::string& name)
    {
        // Compares titles, so the first row with that title is the answer. A name the device did
        // not list makes at() throw, which fails the test.
        for (int row = 0; row < list().getItemCount(); ++row)
            if (list().getItemText(row, 0) == m_titles.at(name)) return row;
        return -1;
    }
    int select(const std::string& name)
    {
        const int row = rowOf(name);
        EXPECT_GE(row, 0) << name;
        // A missing row is reported but not selected, so the test goes on with the selection it
        // had.
        if (row >= 0) selectRow(list(), row);
        processEvents();
        return row;
    }
    std::string note() { return m_page->item(IDC_SANE_NOTE).text(); }
    static std::string kept(const std::string& name)
    {
        // Read straight from the file and not through the device object, so a value held in memory
        // alone does not count as kept. The default "(none)" tells a value that was not stored
        // from one stored empty.
        return kf::core::IniFile::read(kf::sane::SaneUnitTable::file(), "test:0", "Option." + name, "(none)");
    }

    ComPtr<IKFTDevice> m_device;
    std::map<std::string, std::string> m_titles;
    std::unique_ptr<PropertyFrame> m_frame;
    SaneOptionsPage* m_page = nullptr;
};

// Goes through one option of each sort and checks which control the page offers for it and what
// the note says.
TEST_F(SaneOptionsPageTest, ListsTheOptionsByGroupAndSaysWhichCannotBeChangedAndWhy)
{
    EXPECT_EQ(m_frame->tabTitle(0), "Scanner Options");
    // A lower bound and not an exact number, as the count of options depends on the installed
    // backend.
    ASSERT_GT(list().getItemCount(), 20);
    EXPECT_EQ(list().getItemText(0, 0), "[Scan Mode]") << "the first group heads the list";
    EXPECT_EQ(rowOf("button"), -1) << "an action of the device is no value";

    struct Case {
        const char* why;
        std::string name;
        bool choices;      // a list of values is offered
        bool field;        // a field is offered
        std::string note;  // a part of the note
    };
    // The first four rows offer no control, each for its own reason; the last four offer either
    // the list or the field.
    const Case cases[] = {
        {"the scan sets the mode", "mode", false, false, "Set by each button's scan configuration."},
        {"the scan sets the area", "br-x", false, false, "Set by each button's scan configuration."},
        {"a button of the device", "bool-hard-select-soft-detect", false, false, "cannot be changed here"},
        {"not in use in grey mode", "three-pass", false, false, "Not in use"},
        {"a list of texts", "test-picture", true, false, ""},
        {"a switch", "bool-soft-select-soft-detect", true, false, ""},
        {"a range of numbers", "int-constraint-range", false, true, "From 4 to 192."},
        {"free text", "string", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        select(c.name);
        EXPECT_EQ(m_page->item(IDC_SANE_CHOICE).isVisible(), c.choices);
        EXPECT_EQ(m_page->item(IDC_SANE_VALUE).isVisible(), c.field);
        // The label belongs to both controls, so it shows when either of them does.
        EXPECT_EQ(m_page->item(IDC_SANE_VALUE_LABEL).isVisible(), c.choices || c.field);
        // An empty expected note is found in any text, so those rows say nothing about the note.
        EXPECT_NE(note().find(c.note), std::string::npos) << note();
        // rfind from position 0 can match at the start alone, so this asks whether the text begins
        // with the title.
        EXPECT_EQ(m_page->item(IDC_SANE_ABOUT).text().rfind(m_titles.at(c.name), 0), 0u) << "the title heads the description";
    }
    select("test-picture");
    ComboBox& choice = m_page->comboBox(IDC_SANE_CHOICE);
    ASSERT_EQ(choice.getCount(), 4);
    // The second column of the list has the value read from the device, and the box has to start
    // on the same one.
    EXPECT_EQ(choice.getLBText(choice.getCurSel()), list().getItemText(rowOf("test-picture"), 1)) << "the device's value is chosen";
    EXPECT_FALSE(m_frame->isApplyEnabled()) << "showing changes nothing";
    EXPECT_EQ(layoutProblems(m_page->window()), std::vector<std::string>{});
}

// Three steps on one page: a good value is applied, a bad one is refused, and the corrected one is
// taken with OK. The last step also shows that keeping one value does not drop those kept earlier.
TEST_F(SaneOptionsPageTest, AChosenValueIsKeptOnApplyAndARefusedOneStaysWithTheReason)
{
    select("test-picture");
    ComboBox& choice = m_page->comboBox(IDC_SANE_CHOICE);
    selectItem(choice, choice.findStringExact(-1, "Grid"));
    processEvents();
    // The list shows the choice at once, although it is not stored until Apply.
    EXPECT_EQ(list().getItemText(rowOf("test-picture"), 1), "Grid");
    ASSERT_TRUE(m_frame->isApplyEnabled());
    EXPECT_EQ(kept("test-picture"), "(none)") << "nothing is kept before Apply";
    m_frame->pressApply();
    processEvents();
    EXPECT_EQ(kept("test-picture"), "Grid");
    EXPECT_FALSE(m_frame->isApplyEnabled());

    select("int-constraint-range");
    Edit& value = m_page->edit(IDC_SANE_VALUE);
    // Above the upper limit of 192, so Apply has to fail.
    value.setText("500");
    processEvents();
    m_frame->pressApply();
    processEvents();
    // A refused Apply leaves the frame open, the reason in the note and the value waiting, so that
    // the user can correct it.
    EXPECT_TRUE(m_frame->isOpen());
    EXPECT_NE(note().find("The values were not kept"), std::string::npos) << note();
    EXPECT_NE(note().find("a number from 4 to 192"), std::string::npos) << note();
    EXPECT_EQ(list().getItemText(rowOf("int-constraint-range"), 1), "500") << "the refused value stays to be corrected";
    EXPECT_TRUE(m_frame->isApplyEnabled());
    // The file must be untouched by the refused value.
    EXPECT_EQ(kept("int-constraint-range"), "(none)");

    // 26 lies between 4 and 192, and OK has to store it just as Apply does.
    value.setText("26");
    processEvents();
    m_frame->pressOk();
    processEvents();
    EXPECT_EQ(kept("int-constraint-range"), "26");
    EXPECT_EQ(kept("test-picture"), "Grid") << "the earlier value stays";
}

} // namespace
