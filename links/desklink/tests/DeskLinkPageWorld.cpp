/*
 * Sets up and takes down the surroundings the desktop link page tests run in, and opens pages in
 * them. SetUp points the data home at a temporary root, registers the modules and programs, then
 * makes the broker, its wrapper and the settings store. Opening a page keeps the frame and the
 * page in the fixture's members and normally waits for the page's work; the registry and pane
 * helpers then read what it left behind. TearDown closes the frame before it lets go of the
 * objects the page was given.
 */
#include "links/desklink/tests/DeskLinkPageWorld.h"

#include "interfaces/LinkBrokerRemoting.h"
#include "interfaces/LinkSignature.h"
#include "links/desklink/DeskLinkSettings.h"
#include "links/desklink/RarevEzovLink.h"
#include "outside/desklink/testing/DeskLinkScript.h"
#include "platform/com/Activation.h"
#include "platform/com/Registrar.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"
#include "platform/core/testing/Programs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/testing/UiDriver.h"

#include <QTreeWidget>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace kf::ui;
using namespace kf::ui::testing;

namespace kf::testing {

namespace {

void run(const std::vector<std::string>& command)
{
    // Starting from -1 makes the check fail if no exit status is written.
    int status = -1;
    const std::string output = programOutput(command, &status, true);
    ASSERT_EQ(status, 0) << command[0] << ": " << output;
}

} // namespace

void DeskLinkPageWorld::SetUp()
{
    ASSERT_TRUE(onDeskLinkBus()) << "the test runs on the DeskLink tests' bus";
    ::setenv("XDG_DATA_HOME", (root.path() / "home/.local/share").c_str(), 1);
    // Runs after setenv, so that this and the programs started below meet the temporary data home.
    ASSERT_EQ(kf::com::runRegistrar({KF_REGISTRY_MODULE, KF_DESKLINK_MODULE, KF_DESKLINK_PANE_MODULE}), 0);
    run({KF_LINK_BROKER, "-RegServer"});
    ASSERT_EQ(registerDeskLinkStandIn(), 0);
    standIns = std::make_unique<EndDeskLinkStandInsOnExit>();
    kf::link::registerLinkBrokerRemoting();

    documents = kf::core::ensureFolder(kf::core::Folder::Documents).string();
    keyfoldDocs = documents + "/Keyfold Docs/";
    deskRoot = (root.path() / "desk").string() + "/";
    fs::create_directories(deskRoot);
    DeskLinkScript::set("Location", deskRoot.substr(0, deskRoot.size() - 1));
    broker = kf::link::CLinkBroker::make();
    // The wrapper keeps a plain pointer to the broker, so the broker has to outlive it; TearDown
    // resets host first.
    host = PageBroker::make(static_cast<ILinkManagement*>(broker.get()));
    ASSERT_EQ(CoCreateInstance(CLSID_KeyfoldConfig, nullptr, CLSCTX_INPROC_SERVER, IKeyfoldConfig::iid, store.putVoid()), S_OK);
}

void DeskLinkPageWorld::TearDown()
{
    closeFrame();
    store.reset();
    host.reset();
    broker.reset();
    standIns.reset();
    ::unsetenv("XDG_DATA_HOME");
}

void DeskLinkPageWorld::closeFrame()
{
    // The fixture's reference to the page goes before the frame. A frame already closed by OK
    // isn't cancelled again, and without a frame nothing happens, so TearDown may follow a test's
    // own call.
    page.reset();
    if (frame && frame->isOpen()) frame->pressCancel();
    frame.reset();
}

_KFCONFIG& DeskLinkPageWorld::activeConfiguration()
{
    EXPECT_EQ(store->SetActiveHardware(GUID{}, kScanner), S_OK);
    _KFCONFIG* config = nullptr;
    EXPECT_EQ(store->GetActiveConfig(&config), S_OK);
    // The caller gets a reference, so a null record leaves nothing to return. EXPECT is used above
    // because a fatal ASSERT doesn't compile in a function that returns a value.
    if (!config) throw std::runtime_error("no active configuration");
    const std::string signature = kf::link::fullSignature(CLSID_RarevEzovLink, kf::desklink::kRarevEzovLinkName);
    kf::core::copyToField(config->LinkSignature, signature);
    return *config;
}

namespace {

template <typename Page>
Page& openIn(std::unique_ptr<PropertyFrame>& frame, ComPtr<IPropertyPage>& page, const CLSID& clsid, std::vector<ComPtr<IUnknown>> objects)
{
    PropertyFrameParams params;
    params.caption = "Properties";
    params.objects = std::move(objects);
    params.pages = {clsid};
    // The factory ignores the class id and makes a Page directly; as clsid is the one page asked
    // for, this is what makes the static_cast below valid.
    frame = std::make_unique<PropertyFrame>(params, [](const CLSID&, ComPtr<IPropertyPage>& made) {
        return Page::createInstance(nullptr, IPropertyPage::iid, made.putVoid());
    });
    EXPECT_EQ(frame->create(), S_OK);
    frame->window().show(SW_SHOW);
    processEvents();
    page = frame->page(0);
    return *static_cast<Page*>(page.get());
}

} // namespace

void DeskLinkPageWorld::waitUntilIdle(kf::desklink::CRarevEzovProps& opened)
{
    ASSERT_TRUE(waitUntil([&] { return !opened.isWorking(); }, std::chrono::seconds(30))) << "the page's work ends";
    processEvents();
}

void DeskLinkPageWorld::waitUntilIdle(kf::desklink::CRarevEzovConfig& opened)
{
    ASSERT_TRUE(waitUntil([&] { return !opened.isWorking(); }, std::chrono::seconds(30))) << "the page's work ends";
    processEvents();
}

kf::desklink::CRarevEzovProps& DeskLinkPageWorld::openProperties(bool waitForItsWork)
{
    auto& opened = openIn<kf::desklink::CRarevEzovProps>(frame, page, CLSID_RarevEzovProps, {ComPtr<IUnknown>(static_cast<ILinkManagement*>(host.get()))});
    if (waitForItsWork) waitUntilIdle(opened);
    return opened;
}

kf::desklink::CRarevEzovConfig& DeskLinkPageWorld::openConfiguration()
{
    auto& opened = openIn<kf::desklink::CRarevEzovConfig>(frame, page, CLSID_RarevEzovConfig, {ComPtr<IUnknown>(store.get())});
    waitUntilIdle(opened);
    return opened;
}

std::string DeskLinkPageWorld::value(const std::string& key, const char* name)
{
    const auto opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, key);
    if (!opened) return "<no key>";
    const auto found = opened->readValue(name);
    if (!found) return "<absent>";
    // Just REG_DWORD is printed as a number, so a stored 1 reads "1"; other types fall through to
    // their text.
    if (const auto number = found->dword(); number && found->type == REG_DWORD) return std::to_string(*number);
    return found->text().value_or("<binary>");
}

std::optional<DWORD> DeskLinkPageWorld::linkNumber(const char* name)
{
    const auto opened = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kPageLinkKey);
    return opened ? opened->readDword(name) : std::nullopt;
}

QTreeWidget* DeskLinkPageWorld::paneTree(Dialog& opened) const
{
    QWidget* place = widgetOf(opened.item(kf::desklink::IDC_FOLDER_PANE));
    return place ? place->findChild<QTreeWidget*>() : nullptr;
}

std::string DeskLinkPageWorld::selectedInPane(Dialog& opened) const
{
    QTreeWidget* tree = paneTree(opened);
    if (!tree || !tree->currentItem()) return {};
    // The path of an item: its names from the root's down, below the root's folder.
    std::string path;
    // Climbs from the selected item and stops at the root, whose own name is left out: for 2026
    // below Keyfold Docs the path grows from "2026/" to "Keyfold Docs/2026/". With the root itself
    // selected it stays empty.
    for (QTreeWidgetItem* item = tree->currentItem(); item && item->parent(); item = item->parent())
        path = item->text(0).toStdString() + "/" + path;
    return path;
}

bool DeskLinkPageWorld::selectInPane(Dialog& opened, const std::string& name) const
{
    QTreeWidget* tree = paneTree(opened);
    if (!tree) return false;
    // Searches all levels of the tree; if several folders share the name, the first match is
    // taken.
    const auto found = tree->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    tree->setCurrentItem(found.front());
    processEvents();
    return true;
}

} // namespace kf::testing
