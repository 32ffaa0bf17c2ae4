/*
 * Shows the online-update page, a single dialog that holds the controls of four views, of which
 * navigate shows one. Activate builds the scripting object and its handler; goOnline fetches and
 * checks the list on a worker and queues the result back to the page's thread, where fillList
 * offers what is missing or old; install starts the download and connects two edits to its
 * progress. The scripting object calls back into the page to switch the frame's buttons, show
 * errors and close. joinWorker and m_alive keep a late worker or queued result from using a
 * destroyed page.
 */
#include "updates/UserUpdates.h"

#include "interfaces/ITrayHandler.h"
#include "platform/core/Files.h"
#include "platform/core/SpecialFolders.h"
#include "platform/msg/ThreadCalls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Frame.h"
#include "platform/ui/MessageBox.h"
#include "updates/InstalledCheck.h"
#include "updates/UserHtmlExtension.h"
#include "updates/UserUiHandler.h"

#include <filesystem>

namespace kf::updates {
namespace {

using namespace kf::ui;

constexpr const char* kProgressUpdatesInitial = "downloading ...";

ControlTemplate text(int id, std::string t, DialogRect r, ControlStyle style = kNoStyle)
{
    return {.id = id, .kind = ControlKind::Static, .text = std::move(t), .rect = r, .style = style};
}
ControlTemplate edit(int id, std::string t, DialogRect r, ControlStyle style = kTabStop | kBorder)
{
    return {.id = id, .kind = ControlKind::Edit, .text = std::move(t), .rect = r, .style = style};
}
ControlTemplate button(int id, std::string t, DialogRect r)
{
    return {.id = id, .kind = ControlKind::PushButton, .text = std::move(t), .rect = r, .style = kTabStop};
}

// The views share one area, so their rectangles overlap and only navigate keeps them apart. It
// tells them by id through viewOf: a new control needs an id from its view's range, or it appears
// over another view.
DialogTemplate pageTemplate()
{
    using P = CUserUpdates;
    DialogTemplate t{.id = 102, .caption = {}, .cx = 300, .cy = 200, .style = kChild, .font = {}, .controls = {}};
    t.controls = {
        // Start
        text(P::kStartHeading, "Keyfold 4 Online Updates:", {8, 8, 130, 10}, kNoPrefix),
        text(P::kStartVersion, "", {140, 8, 60, 10}, kNoPrefix),
        {.id = P::kStartRule, .kind = ControlKind::EtchedLine, .text = {}, .rect = {8, 21, 284, 2}, .style = kNoStyle},
        text(P::kStartText,
             "If you have access to the internet, you can use the online update area to keep your Keyfold environment up to "
             "date, and retrieve the latest add-ons as they become available. Access to the update area requires a one time "
             "registration, and a valid e-mail address.",
             {8, 28, 284, 44}, kMultiLine | kNoPrefix),
        {.id = P::kGoOnline, .kind = ControlKind::PushButton, .text = "Go Online", .rect = {100, 80, 100, 14}, .style = kTabStop},
        text(P::kStartNote,
             "*If your system is not setup with an auto dialer, or direct internet access, please establish your internet "
             "connection before selecting the 'Go Online' button.",
             {8, 104, 284, 30}, kMultiLine | kNoPrefix),
        text(P::kStartOverride, "", {8, 8, 284, 184}, kMultiLine | kRichText | kHidden),
        // Components
        {.id = P::kList, .kind = ControlKind::ListView, .text = {}, .rect = {8, 8, 284, 112},
         .style = kReportView | kSingleSelection | kShowSelectionAlways | kFullRowSelect | kTabStop | kBorder},
        text(P::kRegIdLabel, "RegId:", {8, 128, 40, 10}),
        edit(P::kRegId, "", {50, 126, 110, 12}),
        text(P::kEmailLabel, "E-mail:", {8, 144, 40, 10}),
        edit(P::kEmail, "", {50, 142, 110, 12}),
        button(P::kComponentsGoOnline, "Go Online", {170, 126, 56, 14}),
        button(P::kInstall, "Install", {236, 126, 56, 14}),
        text(P::kComponentsStatus, "", {8, 160, 284, 32}, kMultiLine | kNoPrefix),
        // Download
        text(P::kDownloadHeading, "Keyfold 4 DownLoad in Progress:", {8, 8, 150, 10}, kNoPrefix),
        text(P::kDownloadVersion, "", {160, 8, 60, 10}, kNoPrefix),
        text(P::kDownloadText,
             "The update you have selected is being downloaded. Upon completion of the download the update will be "
             "automatically installed. Please do not close this window, as it will terminate the download.",
             {8, 24, 284, 34}, kMultiLine | kNoPrefix),
        text(P::kProgressLabel, "Progress:", {8, 62, 60, 10}),
        edit(P::kProgressUpdates, kProgressUpdatesInitial, {8, 74, 200, 12}, kReadOnly | kBorder),
        edit(P::kProgressPCts, "23 %", {214, 74, 40, 12}, kReadOnly | kBorder),
        text(P::kDownloadNote,
             "* To ensure the safety and integrity of your system, all updates are transferred using a secure connection "
             "with the update server. Thank you for your patience.",
             {8, 94, 284, 30}, kMultiLine | kNoPrefix),
        button(P::kDownloadCancel, "Cancel", {236, 178, 56, 14}),
        // Test
        text(P::kTestHeading, "Keyfold 4 Test Page:", {8, 4, 100, 10}, kNoPrefix),
        text(P::kTestVersion, "", {110, 4, 60, 10}, kNoPrefix),
        text(P::kTestRegIdLabel, "Regid", {8, 20, 30, 10}),
        edit(P::kTestRegId, "", {40, 18, 80, 12}),
        text(P::kTestEmailLabel, "Email", {126, 20, 30, 10}),
        edit(P::kTestEmail, "", {158, 18, 80, 12}),
        button(P::kTestReg, "reg", {244, 18, 48, 14}),
        text(P::kTestUrl, "", {8, 38, 230, 20}, kMultiLine | kNoPrefix),
        button(P::kTestGoOnline, "Go Online", {244, 38, 48, 14}),
        edit(P::kTestType, "2", {8, 64, 20, 12}),
        edit(P::kTestTemplate, "<sys>\\wiafbdrv.dll", {32, 64, 110, 12}),
        edit(P::kTestWanted, "4.0.3.410", {146, 64, 50, 12}),
        button(P::kTestIsInstalled, "IsInstalled(..)", {200, 63, 92, 14}),
        text(P::kTestIsInstalledResult, "", {8, 82, 284, 10}, kNoPrefix),
        edit(P::kTestInstallType, "4", {8, 100, 20, 12}),
        edit(P::kTestInstallUrl, "https://updates.keyfold.invalid/samples/sample.jpg", {32, 100, 164, 12}),
        button(P::kTestInstall, "Install(..)", {200, 99, 92, 14}),
        text(P::kTestInstallResult, "", {8, 118, 284, 10}, kNoPrefix),
    };
    return t;
}

// The controls of each view, by id range.
CUserUpdates::View viewOf(int id)
{
    // Tested from the highest range down, so each line needs only a lower bound: 1250 fails the
    // first two tests and gives Components, and whatever is below 1200 belongs to Start.
    if (id >= 1400) return CUserUpdates::View::Test;
    if (id >= 1300) return CUserUpdates::View::Download;
    if (id >= 1200) return CUserUpdates::View::Components;
    return CUserUpdates::View::Start;
}

const char* statusName(LONG status)
{
    switch (status) {
    case KFINSTALL_NOTFOUND: return "-> KFINSTALL_NOTFOUND";
    case KFINSTALL_FOUND: return "-> KFINSTALL_FOUND";
    case KFINSTALL_FOUND_OLD: return "-> KFINSTALL_FOUND_OLD";
    case KFINSTALL_NOTIMPL: return "-> KFINSTALL_NOTIMPL";
    default: return "-> KFINSTALL_WRONGPARM";
    }
}

// A read-only edit of the download view as the scripting object's text element.
class EditElement : public kf::com::ComObject<EditElement, IHTMLInputTextElement> {
public:
    explicit EditElement(Window edit) : m_edit(std::move(edit)) {}
    HRESULT put_value(const BSTR& value) override
    {
        // The scripting object can hold the element longer than the edit's window exists. A late
        // value is then dropped, and get_value gives "".
        if (m_edit.isWindow()) m_edit.setText(value);
        return S_OK;
    }
    HRESULT get_value(BSTR* value) override
    {
        if (!value) return E_POINTER;
        *value = m_edit.isWindow() ? m_edit.text() : std::string();
        return S_OK;
    }

private:
    Window m_edit;
};

} // namespace

CUserUpdates::CUserUpdates()
    : PropertyPageBase(pageTemplate(), kf::ui::PageResources{.titleId = 103, .helpFileId = 104, .docStringId = 105, .helpContext = 0}),
      m_moduleFolder(kf::core::moduleFolder(reinterpret_cast<const void*>(&pageTemplate)))
{
}

// The flag is cleared before the join because the worker may already have queued its result; that
// call then finds false, or an expired pointer, and returns without using this. The join is needed
// as well, since the worker captures this and destroying a joinable std::thread ends the program.
CUserUpdates::~CUserUpdates()
{
    *m_alive = false;
    joinWorker();
}

// The first object that offers ITrayHandler and answers both calls decides; the others are not
// asked. Without such an object the index is 0.
LONG CUserUpdates::activeScannerIndex()
{
    for (const auto& object : objects()) {
        ComPtr<ITrayHandler> tray;
        if (!object || FAILED(object->QueryInterface(ITrayHandler::iid, reinterpret_cast<void**>(tray.put())))) continue;
        LONG index = 0, count = 0;
        if (FAILED(tray->GetActiveHardware(hwnd(), &index)) || FAILED(tray->GetCount(&count))) continue;
        // No active scanner among several means the first: index -1 with count 3 gives 0. With
        // count 0 the -1 stays, and the scripting object treats it as out of range.
        return index < 0 && count > 0 ? 0 : index;
    }
    return 0;
}

HRESULT CUserUpdates::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    const LONG index = activeScannerIndex();
    const HRESULT created = PropertyPageBase::Activate(parent, rect, modal);
    // The handler and the scripting object are created only for a page that was activated, so
    // external() gives null otherwise.
    if (FAILED(created)) return created;
    m_handler = CUserUiHandler::make();
    m_extension = CUserHtmlExtension::make();
    // The scripting object keeps a bare pointer to the page, which Deactivate has to clear again.
    m_extension->setPageHost(this);
    m_extension->setScannerIndex(index);
    // An empty key keeps the installed one that the scripting object's constructor loaded.
    if (!m_updateKey.empty()) m_extension->setUpdateKey(m_updateKey);
    m_handler->setExternal(static_cast<IUserHtmlExtension*>(m_extension.get()));

    BSTR version;
    // external() goes through the handler, so it gives an object only after setExternal above.
    external()->GetKFVersion(&version);
    for (const int id : {kStartVersion, kDownloadVersion, kTestVersion}) item(id).setText(version);
    // An installation may put its own start text beside the module.
    const auto local = m_moduleFolder / "TrevalonUpdate.htm";
    std::error_code error;
    if (std::filesystem::is_regular_file(local, error)) {
        try {
            // The file is read before anything is hidden: when reading throws, the built-in text
            // stays. An empty file has the same effect, because navigate goes by whether this
            // control has text.
            item(kStartOverride).setText(kf::core::readFile(local));
            for (const int id : {kStartHeading, kStartVersion, kStartRule, kStartText, kStartNote}) item(id).show(SW_HIDE);
            item(kStartOverride).show(SW_SHOW);
        } catch (const kf::core::HResultError&) {
        }
    }
    ListView& list = listView(kList);
    list.insertColumn(0, "Component", dialogUnits().toPixelsX(150));
    list.insertColumn(1, "Version", dialogUnits().toPixelsX(60));
    list.insertColumn(2, "State", dialogUnits().toPixelsX(60));
    edit(kProgressUpdates).limitText(64);
    // Comes after the start text is set, since navigate arranges the Start view by it.
    navigate(View::Start);
    return S_OK;
}

// Ends the work in the order of its dependencies: first the worker, which captures this, then the
// page's links to the scripting object, and the window last. The join waits for a fetch that is
// still running.
HRESULT CUserUpdates::Deactivate()
{
    joinWorker();
    // Others may hold the object a little longer, as onDownloadFinished does while it closes the
    // frame, so its pointer to the page is cleared before the page lets go.
    if (m_extension) m_extension->setPageHost(nullptr);
    m_extension.reset(); // a running download is aborted and its worker joined
    // The handler holds a reference of its own; the scripting object can be destroyed only when
    // this one is dropped too.
    if (m_handler) m_handler->setExternal(nullptr);
    m_handler.reset();
    return PropertyPageBase::Deactivate();
}

HRESULT CUserUpdates::Show(unsigned showCommand)
{
    if (!isWindow()) return E_UNEXPECTED;
    // The frame is centred and captioned only when the page is being shown; hiding it leaves both
    // alone.
    if (Frame* f = frame(); f && (showCommand == SW_SHOWNORMAL || showCommand == SW_SHOW)) {
        f->centreOnWorkArea();
        f->setCaption(updateString(1008));
    }
    if (Frame* f = frame()) f->setContextHelp(true);
    window().show(static_cast<int>(showCommand));
    return S_OK;
}

HRESULT CUserUpdates::Apply()
{
    setDirty(false, false);
    if (Frame* f = frame()) f->setCaption(updateString(1009));
    return S_OK;
}

// Apply changes the caption to string 1009, and the next paint brings 1008 back. The comparison
// spares setting an unchanged caption at every paint.
void CUserUpdates::onPaint(Painter&)
{
    if (Frame* f = frame()) {
        const std::string caption = updateString(1008);
        if (f->caption() != caption) f->setCaption(caption);
    }
}

// Asks the handler for the object, as a view would. The result is null before Activate and after
// Deactivate, so a caller that can run then has to test it.
ComPtr<IUserHtmlExtension> CUserUpdates::external() const
{
    ComPtr<IUnknown> object;
    ComPtr<IUserHtmlExtension> extension;
    if (m_handler && SUCCEEDED(m_handler->GetExternal(object.put())))
        object->QueryInterface(IUserHtmlExtension::iid, reinterpret_cast<void**>(extension.put()));
    return extension;
}

bool CUserUpdates::onInitDialog() { return true; }

void CUserUpdates::navigate(View view)
{
    m_view = view;
    // The view is recorded even without a window; only the controls need one.
    if (!isWindow()) return;
    for (const auto& control : dialogTemplate().controls) {
        bool shown = viewOf(control.id) == view;
        // With an installation's own start text, the Start view consists of that text and the Go
        // Online button; with none, of all its controls except the empty text.
        if (control.id == kStartOverride) shown = shown && !item(kStartOverride).text().empty();
        else if (view == View::Start && viewOf(control.id) == View::Start && !item(kStartOverride).text().empty())
            shown = control.id == kGoOnline;
        item(control.id).show(shown ? SW_SHOW : SW_HIDE);
    }
    if (view == View::Start && !item(kStartOverride).text().empty()) {
        // The installation's text fills the page above the button.
        const Rect page = window().clientRect();
        // Only the button's size is taken from here; its place is computed from the page below.
        const Rect button = item(kGoOnline).windowRect();
        const int buttonHeight = button.height();
        // In vertical dialog units, the button ends 8 above the page's bottom and the text ends 24
        // plus the button's height above it, which leaves about 16 between them. The button is
        // centred: on a page 600 pixels wide, one of 200 runs from 200 to 400.
        item(kStartOverride).move(Rect{mapDialogRect({8, 8, 0, 0}).left, mapDialogRect({8, 8, 0, 0}).top, page.right - mapDialogRect({8, 0, 0, 0}).left,
                                       page.bottom - buttonHeight - mapDialogRect({0, 24, 0, 0}).top});
        item(kGoOnline).move(Rect{(page.right - button.width()) / 2, page.bottom - buttonHeight - mapDialogRect({0, 8, 0, 0}).top,
                                  (page.right + button.width()) / 2, page.bottom - mapDialogRect({0, 8, 0, 0}).top});
    }
    if (view == View::Test) {
        BSTR url;
        external()->GetUpdateURL(&url);
        // The quotes make an empty address visible on the test view.
        item(kTestUrl).setText("\"" + url + "\"");
    }
}

void CUserUpdates::onCommand(int id, int code)
{
    if (code != BN_CLICKED) return;
    // The local reference keeps the scripting object alive for the whole command, even if a call
    // in it closes the page.
    const ComPtr<IUserHtmlExtension> ext = external();
    if (!ext) return;
    switch (id) {
    case kGoOnline:
    case kComponentsGoOnline:
    case kTestGoOnline: goOnline(); break;
    case kInstall: install(); break;
    case kDownloadCancel:
        // 1 has none of the failure bits, so the scripting object treats this as the user's cancel
        // and not as a failed download.
        ext->DisConnectUpdater(1);
        navigate(View::Components);
        break;
    case kTestReg: ext->UpdateRegInfo(item(kTestRegId).text(), item(kTestEmail).text()); break;
    case kTestIsInstalled: {
        LONG status = 0;
        ext->IsInstalled(std::atol(item(kTestType).text().c_str()), item(kTestTemplate).text(), item(kTestWanted).text(), &status);
        item(kTestIsInstalledResult).setText(statusName(status));
        break;
    }
    case kTestInstall: {
        LONG status = 0;
        // atol gives 0 for a text that is no number, and DownloadandInstall answers
        // KFINSTALL_WRONGPARM for that type.
        ext->DownloadandInstall(std::atol(item(kTestInstallType).text().c_str()), item(kTestInstallUrl).text(), &status);
        if (status == KFINSTALL_FOUND) {
            item(kTestInstallResult).setText("Download Started");
            navigate(View::Download);
            ext->ConnectUpdater(EditElement::make(item(kProgressUpdates)).get(), EditElement::make(item(kProgressPCts)).get());
        } else {
            item(kTestInstallResult).setText("Dwonload FAILED to start");
        }
        break;
    }
    default: break;
    }
}

bool CUserUpdates::onContextMenu(int id, Point)
{
    // Text edits keep their own menu; anywhere else no menu is shown.
    LONG shown = 0;
    // The test goes by the template's control kind, so read-only edits count as edits too; an id
    // of 0 or less, or one not in the template, does not.
    const bool isEdit = id > 0 && [&] {
        for (const auto& control : dialogTemplate().controls)
            if (control.id == id) return control.kind == ControlKind::Edit;
        return false;
    }();
    if (m_handler) m_handler->ShowContextMenu(isEdit ? kControlTextEdit : kControlOther, &shown);
    // The answer is turned round: 1 for an edit returns false and leaves the click to the edit, 0
    // returns true. Without a handler shown stays 0, so no menu appears.
    return shown == 0;
}

void CUserUpdates::goOnline()
{
    // The flag is cleared by the queued result on the page's thread, so a second fetch cannot
    // start before the first has reported.
    if (m_goingOnline) return;
    const ComPtr<IUserHtmlExtension> ext = external();
    // GetUpdateURL reads the registration from the registry, so what was typed in this view is
    // stored first.
    if (m_view == View::Components) ext->UpdateRegInfo(item(kRegId).text(), item(kEmail).text());
    BSTR url;
    ext->GetUpdateURL(&url);
    for (const int id : {kGoOnline, kComponentsGoOnline, kTestGoOnline}) {
        item(id).enable(false);
    }
    item(kGoOnline).setText("Accessing Server ...");
    item(kComponentsStatus).setText("");
    m_goingOnline = true;
    // The previous worker may have finished without being joined, and assigning to a joinable
    // std::thread ends the program. Since its result has already arrived, this wait is short.
    joinWorker();
    const DWORD pageThread = kf::msg::currentThreadQueueId();
    // A weak pointer lets the queued call find out whether the page still exists without keeping
    // the flag alive. The other values are copied into the worker, so it does not touch the
    // scripting object.
    std::weak_ptr<bool> alive = m_alive;
    // The list is fetched, verified and compared with what is installed away from the page's thread.
    m_worker = std::thread([this, alive, pageThread, url, caFile = m_extension->caFile(), key = m_extension->updateKey(),
                            context = m_extension->installContextOf()] {
        std::string error;
        auto list = fetchVerifiedList(url, caFile, key, &error);
        // One state for each entry, in the list's order: fillList reads both with the same index.
        std::vector<LONG> states;
        if (list)
            for (const auto& e : list->entries) states.push_back(static_cast<LONG>(isInstalled(e.type, e.check, e.version, context)));
        // The controls and the scripting object belong to the page's thread, so the result is
        // handed over to it instead of being shown from the worker.
        kf::msg::deliverCall(pageThread, [this, alive, list = std::move(list), states = std::move(states), error] {
            const auto live = alive.lock();
            if (!live || !*live) return;
            m_goingOnline = false;
            for (const int id : {kGoOnline, kComponentsGoOnline, kTestGoOnline}) item(id).enable(true);
            item(kGoOnline).setText("Go Online");
            // Deactivate may have released the scripting object while this call was waiting in the
            // queue.
            if (!m_extension) return;
            // After a failure this stores an empty list, so DownloadandInstall finds no entry
            // until a later fetch succeeds.
            m_extension->setUpdateList(list);
            if (list) fillList(*list, states);
            else item(kComponentsStatus).setText("The update list could not be used: " + error);
            navigate(View::Components);
        }, [] {});
    });
}

void CUserUpdates::fillList(const UpdateList& list, const std::vector<LONG>& states)
{
    ListView& view = listView(kList);
    view.deleteAllItems();
    m_offered.clear();
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        // Offered: what is missing or older than the listed version.
        if (states[i] != KFINSTALL_NOTFOUND && states[i] != KFINSTALL_FOUND_OLD) continue;
        const UpdateEntry& e = list.entries[i];
        // The row's data is the entry's index in m_offered, taken before the entry is added. It
        // differs from the index in the list once an entry is skipped: if entries 0 and 2 of three
        // are offered, their rows carry 0 and 1.
        const int row = view.insertItem(-1, e.title, -1, static_cast<LPARAM>(m_offered.size()));
        view.setItemText(row, 1, e.version);
        view.setItemText(row, 2, states[i] == KFINSTALL_NOTFOUND ? "not installed" : "older installed");
        m_offered.push_back(e);
    }
    // With nothing to offer there is nothing to select, so Install is disabled.
    item(kInstall).enable(!m_offered.empty());
}

void CUserUpdates::install()
{
    ListView& view = listView(kList);
    const int row = view.getNextItem(-1, LVNI_SELECTED);
    if (row < 0) return;
    // The row's data leads to the entry in m_offered, whatever the row's position. The bounds test
    // covers data that does not fit the current offers.
    const auto index = static_cast<std::size_t>(view.getItemData(row));
    if (index >= m_offered.size()) return;
    LONG status = 0;
    const ComPtr<IUserHtmlExtension> ext = external();
    // 4 is the one type that DownloadandInstall carries out. It looks the address up again in its
    // own list, so the entry copied here serves only to name it.
    ext->DownloadandInstall(4, m_offered[index].url, &status);
    // Also reached while an earlier download is still running, since that one is not replaced.
    if (status != KFINSTALL_FOUND) {
        item(kComponentsStatus).setText("The download could not be started.");
        return;
    }
    navigate(View::Download);
    // The two elements are temporaries that last to the end of the statement; ConnectUpdater takes
    // references of its own, which keep them for the download's reports.
    ext->ConnectUpdater(EditElement::make(item(kProgressUpdates)).get(), EditElement::make(item(kProgressPCts)).get());
}

// A joined thread is no longer joinable, so goOnline, Deactivate and the destructor can each call
// this without knowing whether another did before.
void CUserUpdates::joinWorker()
{
    if (m_worker.joinable()) m_worker.join();
}

void CUserUpdates::enableFrameButtons(bool enabled)
{
    if (Frame* f = frame()) {
        f->enableOk(enabled);
        f->enableCancel(enabled);
    }
}

void CUserUpdates::enableOk(bool enabled)
{
    if (Frame* f = frame()) f->enableOk(enabled);
}

// Closing can deactivate the page and release its scripting object, so a caller inside that object
// needs a reference of its own.
void CUserUpdates::closeWithOk()
{
    if (Frame* f = frame()) {
        f->apply();
        f->close(IDOK);
    }
}

void CUserUpdates::showError(std::string_view text, std::string_view caption) { messageBox(window(), text, caption, MB_ICONERROR | MB_OK); }

} // namespace kf::updates
