// The desktop link's detection of DeskLink and its answers to the broker's walk: registration rows,
// version rows, the application record, and the icon from DeskLink's desktop entry.
#include "links/desklink/tests/DeskLinkTestWorld.h"

#include "interfaces/RarevEzovAutomation.h"
#include "outside/desklink/tests/DeskLinkBus.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"

#include <functional>

using kf::registry::Key;
using namespace kf::desklink;
namespace fs = std::filesystem;

namespace {

// The same text is the value below the program id and the name of the key below CLSID. Detection
// goes from one to the other, so the two must agree.
const std::string kClassText = CLSID_RarevEzovApplication.toString();

// DeskLink's registration as detection reads it, without running anything.
void registerDeskLink(const std::string& program)
{
    // The first entry leads from the program id to the class id, the second from the class id to
    // the program. The empty name writes a key's default value. Some rows below leave out or spoil
    // one of the two steps.
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\DeskLink.Application\\CLSID").writeString("", kClassText);
    Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + kClassText + "\\LocalServer32").writeString("", program);
}
void setVersion(std::optional<DWORD> number, std::optional<std::string> text)
{
    // The version key is made in either case; nullopt leaves a value out, which is not the same as
    // storing an empty text.
    Key version = Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\RuriDidi\\DeskLink\\Version");
    if (number) version.writeDword("DeskLinkVersion", *number);
    if (text) version.writeString("Version", *text);
}
// The key is made without a command in it, since its presence is enough to count as an installed
// Acrobat.
void registerAcrobat() { Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\AcroExch.Document\\shell\\open\\command"); }

class DeskLinkDetection : public kf::testing::DeskLinkWorld {};

// Each row arranges a registry and checks the link's answer against the application record written
// for it. The formats depend on the version, and on Acrobat where the version is too low for PDF.
TEST_F(DeskLinkDetection, RegistrationAndVersionChooseTheFormats)
{
    const std::string program = "/opt/desklink/bin/desklink";
    // In rows that expect a failure the formats stay empty and are not compared, because the loop
    // moves on before that.
    struct Row {
        const char* why;
        std::function<void()> arrange;
        HRESULT first;
        std::string formats;  // as the link answers and the record holds them
    };
    // No version counts as 10, so it gives the same three formats as 19. PDF joins at 20, or
    // earlier with Acrobat, and SPDF and IPDF join at 30. A text such as "9.0" gives the full list
    // even beside the number 5, while an empty text leaves the number 29 to decide.
    const Row rows[] = {
        {"not registered: no link, but the link key is made", [] {}, E_FAIL, ""},
        {"a ProgID without its class's server", [] { Key::create(HKEY_LOCAL_MACHINE, "Software\\Classes\\DeskLink.Application\\CLSID").writeString("", kClassText); },
         E_FAIL, ""},
        {"a ProgID naming no class id", [&] { registerDeskLink(program); Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes\\DeskLink.Application\\CLSID", KEY_WRITE).writeString("", "..\\..\\Other"); },
         E_FAIL, ""},
        {"a 300-byte server path does not fit", [&] { registerDeskLink("/" + std::string(299, 'p')); }, E_FAIL, ""},
        {"no version key: version 10, no Acrobat", [&] { registerDeskLink(program); }, S_OK, "BMP,JPG,TIF"},
        {"no version key, Acrobat installed", [&] { registerDeskLink(program); registerAcrobat(); }, S_OK, "BMP,JPG,TIF,PDF"},
        {"version 19 without Acrobat", [&] { registerDeskLink(program); setVersion(19, std::nullopt); }, S_OK, "BMP,JPG,TIF"},
        {"version 20", [&] { registerDeskLink(program); setVersion(20, std::nullopt); }, S_OK, "BMP,JPG,TIF,PDF"},
        {"version 29 with an empty text", [&] { registerDeskLink(program); setVersion(29, ""); }, S_OK, "BMP,JPG,TIF,PDF"},
        {"version 30", [&] { registerDeskLink(program); setVersion(30, std::nullopt); }, S_OK, "BMP,JPG,TIF,PDF,SPDF,IPDF"},
        {"any version text wins over the number", [&] { registerDeskLink(program); setVersion(5, "9.0"); }, S_OK, "BMP,JPG,TIF,PDF,SPDF,IPDF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The keys of the previous row go first, Acrobat's and the version included. The user's
        // link key goes as well, so that a record found later was written in this row.
        Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes", KEY_ALL_ACCESS).deleteTree("DeskLink.Application");
        Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes", KEY_ALL_ACCESS).deleteTree("CLSID\\" + kClassText);
        Key::open(HKEY_LOCAL_MACHINE, "Software\\Classes", KEY_ALL_ACCESS).deleteTree("AcroExch.Document");
        Key::create(HKEY_LOCAL_MACHINE, "SOFTWARE").deleteTree("RuriDidi");
        Key::create(HKEY_CURRENT_USER, kf::testing::kContainer).deleteTree("RuriDidi Applications");
        row.arrange();

        // A new object for each row, because an object keeps the entries of its earlier
        // detections.
        auto link = newLink();
        ULONG first = 0;
        ASSERT_EQ(link->GetFirstLink(hostUnknown(), &first), row.first);
        EXPECT_TRUE(linkKey()) << "the link key is made before DeskLink is looked for";
        const auto record = Key::tryOpen(HKEY_CURRENT_USER, std::string(kf::testing::kLinkKey) + "\\Ridedi RarevEzov");
        // Without an entry the first id is refused like an unknown one, and there is no record to
        // compare.
        if (FAILED(row.first)) {
            EXPECT_FALSE(record) << "no application record without DeskLink";
            BSTR formats;
            EXPECT_EQ(link->get_NativeExtensions(kFirstRarevEzovLink, &formats), E_INVALIDARG);
            continue;
        }
        EXPECT_EQ(first, kFirstRarevEzovLink);
        BSTR formats;
        ASSERT_EQ(link->get_NativeExtensions(first, &formats), S_OK);
        EXPECT_EQ(formats, row.formats);
        ASSERT_TRUE(record);
        // The record must hold the program path unchanged, and the same formats that the link
        // answered.
        EXPECT_EQ(record->readString("ExecutablePath"), program);
        EXPECT_EQ(record->readString("SupportedFormats"), row.formats);
    }
}

// Goes through the answers in the order of a walk, first with one entry and then with two. The ids
// run upwards from kFirstRarevEzovLink, and an id past the last entry is refused with
// E_INVALIDARG.
TEST_F(DeskLinkDetection, AnswersTheBrokersWalkForEveryDetectedEntry)
{
    registerDeskLink("/opt/desklink/bin/desklink");
    auto link = newLink();
    BSTR text;
    LONG flag = 0;
    // The odd starting value shows later that failed calls leave the caller's variable alone.
    ULONG id = 0, next = 12345;
    EXPECT_EQ(link->get_NativeExtensions(kFirstRarevEzovLink, &text), E_INVALIDARG) << "a fresh object has no entry";
    // Neither of these two failed calls may add an entry, since the walk below still has to find
    // exactly one.
    EXPECT_EQ(link->GetFirstLink(nullptr, &id), E_FAIL) << "no broker behind pUnk";
    EXPECT_EQ(link->GetFirstLink(hostUnknown(), nullptr), E_POINTER);
    ASSERT_EQ(link->GetFirstLink(hostUnknown(), &id), S_OK);
    EXPECT_EQ(link->GetNextLink(kFirstRarevEzovLink, &next), E_INVALIDARG) << "one entry";
    // An id below the first gets E_FAIL, unlike the end of the walk, which gets E_INVALIDARG.
    EXPECT_EQ(link->GetNextLink(kFirstRarevEzovLink - 1, &next), E_FAIL);
    EXPECT_EQ(next, 12345u);

    // ExecuteTransfer detects again before it looks at the id: a bad id still leaves a second entry.
    ULONG special = SH_TRANSFER_IN;
    EXPECT_EQ(link->ExecuteTransfer(kFirstRarevEzovLink + 7, hostUnknown(), 0, &special), E_INVALIDARG);
    EXPECT_EQ(special, SH_TRANSFER_IN) << "the special handling is left as the broker passed it";
    ASSERT_EQ(link->GetNextLink(kFirstRarevEzovLink, &next), S_OK);
    EXPECT_EQ(next, kFirstRarevEzovLink + 1);
    // The id goes in by value, so the same variable can take the answer. The second entry is the
    // last, and the walk ends there.
    EXPECT_EQ(link->GetNextLink(next, &next), E_INVALIDARG);

    using Getter = HRESULT (IPictavoLink::*)(ULONG, LONG*);
    // The getters share one signature, so a table of member pointers lets a single loop try the
    // good id, the bad id and the null pointer on them.
    const std::pair<Getter, LONG> flags[] = {
        {&IPictavoLink::get_Image_TIFF_G4, 1}, {&IPictavoLink::get_Image_JPEG, 1}, {&IPictavoLink::get_Image_GIF, 1},
        {&IPictavoLink::get_Text_HTML, 0},     {&IPictavoLink::get_Text_ASCII, 0}, {&IPictavoLink::get_Text_RTL, 0},
        {&IPictavoLink::get_AcceptAll, 0},     {&IPictavoLink::get_AcceptStack, 1}};
    // The second entry comes from detecting the same program again, so both ids must give equal
    // answers.
    for (ULONG linkId : {kFirstRarevEzovLink, kFirstRarevEzovLink + 1}) {
        SCOPED_TRACE(linkId);
        ASSERT_EQ(link->GetLinkName(linkId, &text), S_OK);
        EXPECT_EQ(text, "Ridedi RarevEzov");
        for (const auto& [getter, expected] : flags) {
            // The call goes through the raw pointer because ->* needs one.
            ASSERT_EQ((link.get()->*getter)(linkId, &flag), S_OK);
            EXPECT_EQ(flag, expected);
            // With two entries, the first id plus 2 is the nearest one that is out of range.
            EXPECT_EQ((link.get()->*getter)(kFirstRarevEzovLink + 2, &flag), E_INVALIDARG);
            EXPECT_EQ((link.get()->*getter)(linkId, nullptr), E_POINTER);
        }
    }
    ULONG type = 0, version = 0;
    GUID guid{};
    ASSERT_EQ(link->GetLinkType(&type), S_OK);
    EXPECT_EQ(type, 0x1000F005u);
    ASSERT_EQ(link->GetVersion(&version), S_OK);
    EXPECT_EQ(version, 0x10000u);
    ASSERT_EQ(link->GetPropertiesGUID(&guid), S_OK);
    EXPECT_EQ(guid, CLSID_RarevEzovProps);
    ASSERT_EQ(link->GetConfigurationGUID(&guid), S_OK);
    EXPECT_EQ(guid, CLSID_RarevEzovConfig);
    _KFPREFCONFIG prefs{};
    EXPECT_EQ(link->GetLinkPreferences("Ridedi RarevEzov", &prefs), E_NOTIMPL) << "the flag is set, the answer is not";
    EXPECT_EQ(link->ShowContextMenu(1, hostUnknown(), 0, &special), E_NOTIMPL);
    EXPECT_EQ(link->StartTransfer(hostUnknown()), E_NOTIMPL) << "what BeginTransfer answers";
    // The missing broker is noticed before the call is turned down as not implemented, hence the
    // different code.
    EXPECT_EQ(link->StartTransfer(nullptr), E_FAIL);
}

// The icon is found through the program path that detection stored, so the path is compared first.
// Then the desktop entry is taken away to show that the icon depends on it.
TEST_F(DeskLinkDetection, TheIconComesFromTheDesktopEntryOfDeskLinksProgram)
{
    // The stand-in's registration writes DeskLink's class, version key and desktop entry with its icon.
    ASSERT_EQ(kf::testing::registerDeskLinkStandIn(), 0);
    auto link = newLink();
    ULONG id = 0;
    ASSERT_EQ(link->GetFirstLink(hostUnknown(), &id), S_OK);
    EXPECT_EQ(link->entries().at(0).ExecutablePath, kf::testing::deskLinkStandInProgram());
    ComPtr<IPicture> picture;
    ASSERT_EQ(link->GetLinkPresentation(id, picture.put()), S_OK);
    ASSERT_TRUE(picture);
    EXPECT_EQ(link->GetLinkPresentation(id + 1, picture.put()), E_INVALIDARG);

    const fs::path entry = root.path() / "home/.local/share/applications/rurididi-desklink.desktop";
    ASSERT_TRUE(fs::exists(entry)) << "fixture: the stand-in's desktop entry";
    // The link object stays the same, so the failure that follows shows that the entry is looked
    // up at each request and the earlier picture is not handed out again.
    fs::remove(entry);
    // A fresh pointer, so that its being empty afterwards proves that the failed call returned no
    // picture.
    ComPtr<IPicture> none;
    EXPECT_EQ(link->GetLinkPresentation(id, none.put()), E_FAIL) << "no desktop entry, no icon";
    EXPECT_FALSE(none);
}

} // namespace
