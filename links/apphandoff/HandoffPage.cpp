/*
 * Implements the dialog that the link's global page and its configuration page share. m_settings
 * is the model: show copies settings into it and into the controls, and onCommand carries the
 * user's changes back and marks the page dirty. While code fills the controls, m_filling keeps
 * their notifications from counting as edits. The derived pages decide which key is loaded and
 * when the model is stored.
 */
#include "links/apphandoff/HandoffPage.h"

#include "links/apphandoff/AppHandoffConfiguration.h"
#include "links/apphandoff/AppHandoffLink.h"
#include "links/apphandoff/AppHandoffProperties.h"
#include "platform/core/StringTable.h"
#include "platform/core/Text.h"
#include "platform/ui/FileDialogs.h"
#include "platform/ui/Image.h"

namespace kf::apphandoff {

using namespace kf::ui;

namespace {

// Blanks inside the text are kept, and a text of nothing but blanks gives an empty string. In "
// ab " first is 2 and last is 3, so two characters remain.
std::string trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

// Widths follow cx, while the vertical positions are fixed. The lowest control ends at 137, so cy
// must not be smaller; the two pages pass 149 and 200.
DialogTemplate handoffTemplate(int id, int cx, int cy)
{
    DialogTemplate t;
    t.id = id;
    t.cx = cx;
    t.cy = cy;
    t.style = kChild;
    // The right margin is 7 units. With cx 250, right is 243: the path field runs from 7 to 191
    // and the button from 195 to 243, leaving a gap of 4.
    const int right = cx - 7;
    t.controls.push_back({IDC_STA_ICON, ControlKind::Icon, "", {7, 7, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static, "Scans sent to this destination will launch the application you configure below.",
                          {32, 7, right - 32, 18}, kMultiLine});
    t.controls.push_back({-1, ControlKind::Static, "Application path:", {7, 32, right - 7, 8}});
    t.controls.push_back({IDC_STA_PATH, ControlKind::Edit, "", {7, 42, right - 7 - 52, 12}, kTabStop | kGroup});
    t.controls.push_back({IDC_STA_BROWSE, ControlKind::PushButton, "Browse...", {right - 48, 41, 48, 14}, kTabStop});
    t.controls.push_back({IDC_STA_ADVANCED, ControlKind::CheckBox, "Configure advanced features", {7, 60, right - 7, 10},
                          kTabStop | kAutoCheck});
    t.controls.push_back({IDC_STA_EVERY_IMAGE, ControlKind::CheckBox, "Launch application for every image", {17, 73, right - 17, 10},
                          kTabStop | kAutoCheck});
    // Has an id of its own, unlike the other labels, because applyAdvancedState enables and
    // disables it.
    t.controls.push_back({IDC_STA_ARGS_LABEL, ControlKind::Static, "Command line arguments:", {17, 87, right - 17, 8}});
    t.controls.push_back({IDC_STA_ARGS, ControlKind::Edit, "", {17, 97, right - 17, 12}, kTabStop});
    t.controls.push_back({IDC_STA_FILES, ControlKind::RadioButton, "Append scan filename(s) to arguments", {17, 114, right - 17, 10},
                          kGroup | kTabStop | kAutoCheck});
    // Carries no kGroup, so it stays in the group begun by the button above and choosing one
    // clears the other.
    t.controls.push_back({IDC_STA_JOB_FILE, ControlKind::RadioButton, "Append job file to arguments", {17, 127, right - 17, 10},
                          kAutoCheck});
    return t;
}

// Controls without a topic, the labels and the icon among them, give 0.
unsigned handoffHelpTopic(int controlId)
{
    switch (controlId) {
    case IDC_STA_PATH: return 4801;
    case IDC_STA_BROWSE: return 4802;
    case IDC_STA_ARGS: return 4803;
    case IDC_STA_FILES: return 4804;
    case IDC_STA_JOB_FILE: return 4805;
    case IDC_STA_ADVANCED: return 4806;
    case IDC_STA_EVERY_IMAGE: return 4807;
    default: return 0;
    }
}

template <typename T>
HandoffPage<T>::HandoffPage(DialogTemplate dialogTemplate, PageResources resources)
    : Base(std::move(dialogTemplate), resources, "#send_to_application.htm", IDC_STA_PATH)
{
    // The lookups through forThisModule(), in browse and in the global page's caption, depend on
    // this name being set first.
    kf::core::StringTable::setThisModuleName(kResourceModule);
}

template <typename T> bool HandoffPage<T>::onInitDialog()
{
    Base::onInitDialog();
    // Shows whatever the model holds at this point; the pages' Activate then replaces it with the
    // stored values or the defaults.
    show(m_settings);
    return true;
}

template <typename T> void HandoffPage<T>::loadSettings(const kf::registry::Key& key)
{
    // Reading into a fresh object keeps values of the previous settings from lingering, and leaves
    // the page as it was if the read throws.
    HandoffSettings settings;
    settings.read(key);
    show(settings);
}

template <typename T> void HandoffPage<T>::setDefaults() { show(HandoffSettings{}); }

template <typename T> void HandoffPage<T>::show(const HandoffSettings& settings)
{
    m_settings = settings;
    // Setting a text or a check can raise the same notifications as the user's input, which would
    // mark a freshly loaded page dirty.
    m_filling = true;
    this->edit(IDC_STA_PATH).setText(m_settings.appPath);
    this->edit(IDC_STA_ARGS).setText(m_settings.appArgs);
    this->button(IDC_STA_ADVANCED).setCheck(m_settings.advanced ? BST_CHECKED : BST_UNCHECKED);
    m_filling = false;
    // Called after the flag is cleared, because it sets and clears the flag itself; m_filling does
    // not count nested uses.
    applyAdvancedState();
    updateIcon();
}

template <typename T> void HandoffPage<T>::applyAdvancedState()
{
    m_filling = true;
    // The model is adjusted first, and the controls below are then brought in line with it.
    m_settings.applyAdvancedState();
    // The model holds trimmed text, so a field showing " -x " is rewritten as "-x" here.
    if (this->edit(IDC_STA_ARGS).text() != m_settings.appArgs) this->edit(IDC_STA_ARGS).setText(m_settings.appArgs);
    this->button(IDC_STA_EVERY_IMAGE).setCheck(m_settings.everyImage ? BST_CHECKED : BST_UNCHECKED);
    this->button(IDC_STA_FILES).setCheck(m_settings.useJobFile ? BST_UNCHECKED : BST_CHECKED);
    this->button(IDC_STA_JOB_FILE).setCheck(m_settings.useJobFile ? BST_CHECKED : BST_UNCHECKED);
    // The path, its button and the advanced box itself are left out, so they stay usable in either
    // state.
    for (int id : {IDC_STA_ARGS_LABEL, IDC_STA_ARGS, IDC_STA_FILES, IDC_STA_JOB_FILE, IDC_STA_EVERY_IMAGE})
        this->control(id).enable(m_settings.advanced);
    m_filling = false;
}

template <typename T> void HandoffPage<T>::updateIcon()
{
    Image icon = namesProgramFile(m_settings.appPath) ? Image::fileIcon(m_settings.appPath) : Image();
    // Covers both cases: a path that names no program, and a program whose icon cannot be had.
    if (icon.isNull()) icon = Image::resource(kResourceModule, kLinkPicture);
    this->staticControl(IDC_STA_ICON).setIcon(icon);
}

template <typename T> void HandoffPage<T>::browse()
{
    FileDialogRequest request;
    request.kind = FileDialogKind::Open;
    request.owner = this->window();
    request.title = kf::core::StringTable::forThisModule().text(101).value_or(std::string());
    std::error_code ec;
    const std::filesystem::path held = this->edit(IDC_STA_PATH).text();
    // With /opt/tools/view in the field the dialog opens in /opt/tools. The error_code overload
    // reports an unreadable folder as false instead of throwing, which leads to the default
    // folder.
    if (!held.empty() && std::filesystem::is_directory(held.parent_path(), ec)) request.start = held.parent_path().string();
    else request.start = "/usr/share/applications";
    request.filters = {{"Applications (*.desktop)", "*.desktop"}, {"All files", "*"}};
    request.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // Set without m_filling, so the new path goes through onCommand as typed text does and updates
    // the model, the dirty mark and the icon. A cancelled dialog changes nothing.
    if (const auto chosen = getOpenFileName(request)) this->edit(IDC_STA_PATH).setText(*chosen);
}

template <typename T> void HandoffPage<T>::onCommand(int id, int code)
{
    Base::onCommand(id, code);
    // The base class has seen the notification by now; just the handling as a user's edit is
    // skipped.
    if (m_filling) return;
    const bool clicked = code == BN_CLICKED;
    switch (id) {
    case IDC_STA_PATH:
    case IDC_STA_ARGS:
        // Marks the page dirty on any typing, even if the trimmed text turns out the same; the
        // model is updated on EN_CHANGE below.
        if (code == EN_UPDATE) this->setDirty(true);
        if (code == EN_CHANGE) {
            std::string& held = id == IDC_STA_PATH ? m_settings.appPath : m_settings.appArgs;
            const std::string text = trimmed(this->edit(id).text());
            if (text != held) {
                held = text;
                this->setDirty(true);
                if (id == IDC_STA_PATH) updateIcon();
            }
        }
        break;
    case IDC_STA_FILES:
    case IDC_STA_JOB_FILE:
        if (clicked) {
            const bool useJobFile = id == IDC_STA_JOB_FILE;
            // A click on the button already chosen is no change and leaves the page clean.
            if (useJobFile != m_settings.useJobFile) {
                m_settings.useJobFile = useJobFile;
                this->setDirty(true);
            }
        }
        break;
    case IDC_STA_BROWSE:
        if (clicked) browse();
        break;
    case IDC_STA_ADVANCED:
        if (clicked) {
            // The box switches itself before the click is reported, so getCheck already gives the
            // new state.
            m_settings.advanced = this->button(id).getCheck() == BST_CHECKED;
            this->setDirty(true);
            applyAdvancedState();
        }
        break;
    case IDC_STA_EVERY_IMAGE:
        if (clicked) {
            m_settings.everyImage = this->button(id).getCheck() == BST_CHECKED;
            this->setDirty(true);
        }
        break;
    default: break;
    }
}

// The member templates are defined in this source file, so each page class needs its instantiation
// here; a further page without one would fail to link.
template class HandoffPage<AppHandoffConfiguration>;
template class HandoffPage<AppHandoffProperties>;

} // namespace kf::apphandoff
