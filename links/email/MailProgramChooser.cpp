/*
 * Lists the installed programs that can handle mailto and stores the user's pick through xdg-mime.
 * The constructor reads the desktop entries; onInitDialog turns them into rows and starts one
 * worker that asks for the current default, and the worker's posted message brings the answer to
 * onUserMessage, which selects the row. m_ids runs parallel to the rows, so a row number is also
 * the index of its desktop file id. The worker uses the Query through a raw pointer, so the thread
 * must be joined before the Query goes.
 */
#include "links/email/MailProgramChooser.h"

#include "platform/core/Log.h"
#include "platform/core/StringTable.h"
#include "platform/shell/DefaultHandler.h"
#include "platform/shell/Run.h"
#include "platform/ui/Image.h"

#include <atomic>
#include <optional>
#include <thread>

namespace kf::links::email {

using namespace kf::ui;

namespace {

// The page's message that xdg-mime named the current default.
constexpr unsigned kDefaultKnown = WM_USER + 0x240;
constexpr int kIconSide = 16;
constexpr int kIconSpacing = 75;   // the system's default distance between icons

DialogTemplate chooserTemplate(std::string title)
{
    DialogTemplate t;
    t.id = 107;
    t.caption = std::move(title);
    t.style = kCaption | kSysMenu | kCentred;
    t.cx = 200;
    t.cy = 150;
    t.controls.push_back({-1, ControlKind::Static, "The program that opens a new message with the scanned files:", {7, 7, 186, 16},
                          kMultiLine});
    t.controls.push_back({IDC_MAIL_PROGRAMS, ControlKind::ListView, "", {7, 26, 186, 96}, kTabStop | kSingleSelection});
    t.controls.push_back({IDOK, ControlKind::DefPushButton, "OK", {89, 129, 50, 14}, kTabStop});
    t.controls.push_back({IDCANCEL, ControlKind::PushButton, "Cancel", {143, 129, 50, 14}, kTabStop});
    return t;
}

// "/opt/x.png" is loaded as a file, while "fake-mail" is looked up in the icon theme at 16 pixels;
// an entry without an icon gives a null image, which onInitDialog turns into image index -1.
Image iconOf(const kf::shell::DesktopEntry& entry)
{
    if (entry.icon.empty()) return Image();
    if (entry.icon.front() == '/') return Image::load(entry.icon);
    return Image::themeIcon(entry.icon, kIconSide);
}

} // namespace

// One question to xdg-mime: the worker fills the answer and posts kDefaultKnown unless the dialog ended.
struct MailProgramChooser::Query {
    std::atomic<bool> abandoned{false};
    // Needs no lock: the worker writes it before it posts, and onUserMessage reads it only after
    // joining the worker.
    std::optional<std::string> id;
    std::thread worker;
};

MailProgramChooser::MailProgramChooser(std::string title)
    : Dialog(chooserTemplate(std::move(title))), m_icons(kIconSide, kIconSide, ILC_COLOR32 | ILC_MASK, 0, 4)
{
    m_entries = kf::shell::DesktopEntry::entriesFor(kMailtoType);
}

MailProgramChooser::~MailProgramChooser()
{
    // A std::thread destroyed while joinable ends the process. After onDestroy or onUserMessage
    // has joined, this is skipped.
    if (m_query && m_query->worker.joinable()) {
        m_query->abandoned = true;
        m_query->worker.join();
    }
}

bool MailProgramChooser::onInitDialog()
{
    ListView& list = listView(IDC_MAIL_PROGRAMS);
    list.setImageList(m_icons, LVSIL_NORMAL);
    // The desktop's icon spacing: without it a label would wrap to the width of its small icon.
    list.setIconSpacing(kIconSpacing, kIconSpacing);
    // The row added here is only a notice: m_ids stays empty, OK is disabled and no worker starts.
    if (m_entries.empty()) {
        list.insertItem(-1, kf::core::StringTable::forThisModule().text(1005).value_or("Not installed"), -1, -1);
        list.arrange();
        control(IDOK).enable(false);
        return true;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Image icon = iconOf(m_entries[i]);
        const int image = icon.isNull() ? -1 : m_icons.addIcon(icon);
        list.insertItem(-1, m_entries[i].name.empty() ? m_entries[i].file.filename().string() : m_entries[i].name, image,
                        static_cast<LPARAM>(i));
        m_ids.push_back(m_entries[i].file.filename().string());
    }
    list.arrange();
    auto query = std::make_shared<Query>();
    // The thread gets a raw pointer because a shared one could make the worker the last owner,
    // which would then destroy its own joinable thread object.
    Query* running = query.get();
    const Window dialog = window();
    query->worker = std::thread([running, dialog] {
        running->id = kf::shell::defaultSchemeHandlerId("mailto", 255);
        if (!running->abandoned.load()) dialog.postMessage(kDefaultKnown);
    });
    m_query = std::move(query);
    return true;
}

void MailProgramChooser::onDestroy()
{
    // The flag does not interrupt the question to xdg-mime; it only suppresses the message, so the
    // join waits until the answer is in.
    if (m_query && m_query->worker.joinable()) {
        m_query->abandoned = true;
        m_query->worker.join();
    }
}

void MailProgramChooser::selectId(const std::string& id)
{
    ListView& list = listView(IDC_MAIL_PROGRAMS);
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        if (m_ids[i] == id) {
            list.setItemState(static_cast<int>(i), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            list.ensureVisible(static_cast<int>(i));
        }
}

LRESULT MailProgramChooser::onUserMessage(unsigned message, WPARAM, LPARAM)
{
    if (message != kDefaultKnown || !m_query) return 0;
    m_query->worker.join();
    // The user's own pick, if made meanwhile, stays.
    if (m_query->id && listView(IDC_MAIL_PROGRAMS).getSelectedCount() == 0) selectId(*m_query->id);
    m_query.reset();
    return 0;
}

void MailProgramChooser::onCommand(int id, int code)
{
    if (id == IDOK && code == BN_CLICKED) {
        const int row = listView(IDC_MAIL_PROGRAMS).getNextItem(-1, LVNI_SELECTED);
        // With no row selected getNextItem gives a negative row, and OK closes the dialog without
        // touching the default.
        if (row >= 0 && static_cast<std::size_t>(row) < m_ids.size()) {
            kf::shell::RunResult result;
            const HRESULT hr = kf::shell::runAndCapture({"xdg-mime", "default", m_ids[row], kMailtoType}, &result);
            // Both a failed start and a non-zero exit code are only logged; the dialog still ends
            // with IDOK.
            if (FAILED(hr) || result.exitCode != 0)
                kf::core::logWarning("the default mail program could not be set to " + m_ids[row] + ": " +
                                     (FAILED(hr) ? kf::core::messageForHResult(hr) : result.errors));
        }
        endDialog(IDOK);
        return;
    }
    Dialog::onCommand(id, code);
}

} // namespace kf::links::email
