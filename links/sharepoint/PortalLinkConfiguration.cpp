/*
 * Runs the dialog page on which a user sets up the SharePoint link: server address, account,
 * folder, file naming and the checks made on an HTTPS peer. loadSettings or setDefaults fills the
 * controls and members, onCommand follows the user's edits, and commitFields takes the field texts
 * over into the members. settingsValues then turns those members into registry values, and saved
 * adopts the password that was written. The m_filling flag is shared by all of this: while it is
 * set, changes made by the code itself do not mark the page as changed. The enabled and visible
 * states of the controls are derived from m_format, m_secure and m_wia, so they are reapplied when
 * one of these changes.
 */
#include "links/sharepoint/PortalLinkConfiguration.h"

#include "links/framework/pages/LinkDialogUtil.h"
#include "links/framework/pages/LinkValues.h"
#include "links/framework/pages/PeerChecks.h"
#include "links/framework/pages/PeerSecurityControls.h"
#include "platform/core/StringTable.h"

namespace kf::links {

using namespace kf::ui;
using kf::links::pages::CheckedEdit;
using kf::links::pages::PasswordField;

namespace {

// Texts are read into buffers of 512 bytes.
constexpr std::size_t kTextBytes = 512;

// A string that is not found becomes an empty text, so a balloon or list entry built from it is
// blank instead of failing.
std::string text(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

// Builds the page's layout in code. The controls are tabbed through in the order they are pushed,
// so a new field belongs at its visual position in this list.
DialogTemplate configurationTemplate()
{
    DialogTemplate t;
    t.id = 108;
    t.cx = 250;
    t.cy = 198;
    t.style = kChild;
    const auto label = [&](const char* caption, int y) {
        // The caption sits two units below the row's y so that it lines up with the text inside
        // the field: the row at 70 puts the edit at 70 and its caption at 72.
        t.controls.push_back({-1, ControlKind::Static, caption, {7, y + 2, 62, 8}});
    };
    t.controls.push_back({IDC_SP_ICON, ControlKind::Icon, "", {7, 4, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static,
                          "If your SharePoint server is part of a domain, enter your username with the domain as a "
                          "prefix (i.e. DOMAIN\\Username).",
                          {32, 5, 211, 18}, kMultiLine | kNoPrefix});
    label("Protocol:", 26);
    // kGroup opens the radio group here and the URL field's kGroup closes it. HTTPS must stay
    // between them without the flag, or the two buttons would no longer switch each other off.
    t.controls.push_back({IDC_SP_HTTP, ControlKind::RadioButton, "HTTP", {70, 27, 40, 10}, kGroup | kTabStop | kAutoCheck});
    t.controls.push_back({IDC_SP_HTTPS, ControlKind::RadioButton, "HTTPS", {115, 27, 45, 10}, kAutoCheck});
    label("SharePoint URL:", 40);
    t.controls.push_back({IDC_SP_URL, ControlKind::Edit, "", {70, 40, 173, 12}, kTabStop | kGroup});
    label("User account:", 55);
    t.controls.push_back({IDC_SP_USER, ControlKind::Edit, "", {70, 55, 173, 12}, kTabStop});
    label("Password:", 70);
    t.controls.push_back({IDC_SP_PASSWORD, ControlKind::Edit, "", {70, 70, 173, 12}, kTabStop | kPassword});
    label("Destination folder:", 85);
    t.controls.push_back({IDC_SP_FOLDER, ControlKind::Edit, "", {70, 85, 173, 12}, kTabStop});
    label("Filename format:", 100);
    t.controls.push_back({IDC_SP_FORMAT, ControlKind::ComboBox, "", {70, 100, 173, 60}, kTabStop});
    label("Filename prefix:", 115);
    t.controls.push_back({IDC_SP_PREFIX, ControlKind::Edit, "", {70, 115, 100, 12}, kTabStop});
    t.controls.push_back({-1, ControlKind::Static, "Count:", {176, 117, 24, 8}});
    t.controls.push_back({IDC_SP_COUNT, ControlKind::Edit, "", {201, 115, 42, 12}, kTabStop | kDigitsOnly});
    t.controls.push_back({IDC_SP_WIA, ControlKind::CheckBox, "Use Windows Integrated Authentication", {7, 131, 236, 10},
                          kTabStop | kAutoCheck});
    label("CA file:", 146);
    t.controls.push_back({IDC_SP_CA_FILE, ControlKind::Edit, "", {70, 146, 121, 12}, kTabStop});
    t.controls.push_back({IDC_SP_CA_BROWSE, ControlKind::PushButton, "Browse...", {195, 145, 48, 14}, kTabStop});
    label("Pinned key:", 161);
    t.controls.push_back({IDC_SP_PINNED_KEY, ControlKind::Edit, "", {70, 161, 173, 12}, kTabStop});
    // Starts hidden; applySecureStates decides from the protocol and the integrated authentication
    // box whether it is shown.
    t.controls.push_back({IDC_SP_CLEAR_WARNING, ControlKind::Static,
                          "With HTTP and without integrated authentication, the password and the documents travel "
                          "unencrypted.",
                          {7, 178, 236, 16}, kMultiLine | kHidden});
    return t;
}

// The position in this array is the number stored in sp_FType, so the order must not change.
// Entries 0 and 3 contain {seq} and entry 3 contains {prefix}, which applyFormatStates relies on.
// fillFormats adds a fifth entry, number 4, from the string table.
constexpr const char* kFormats[] = {"{USER}, {seq}.{ext}", "{USER}, Y.M.D H.M.S.{ext}", "Y.M.D H.M.S.{ext}",
                                    "{prefix}, {seq}.{ext}"};

// The decimal value of digits when it lies in 1 to 99999.
bool countInRange(const std::string& digits)
{
    // Five digits at most keep the sum below from overflowing and also cap it at 99999. Leading
    // zeros count towards the length: "00042" passes as 42, "000042" is refused, and "00000" fails
    // the lower bound.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 99999;
}

} // namespace

PortalLinkConfiguration::PortalLinkConfiguration()
    : LinkConfigurationPage(configurationTemplate(), PageResources{109, 110, 111, 0}, "#sharepoint.htm", IDC_SP_HTTP),
      m_url(IDC_SP_URL, kTextBytes - 1), m_user(IDC_SP_USER, kTextBytes - 1), m_folder(IDC_SP_FOLDER, kTextBytes - 1),
      m_prefix(IDC_SP_PREFIX, kTextBytes - 1),
      m_caFile(IDC_SP_CA_FILE, kTextBytes - 1, pages::balloonCheck(IDC_SP_CA_FILE, &pages::checkCaFile)),
      m_pinnedKey(IDC_SP_PINNED_KEY, kTextBytes - 1, pages::balloonCheck(IDC_SP_PINNED_KEY, &pages::checkPinnedKeys)),
      m_password(IDC_SP_PASSWORD, "sp_Password", PasswordField::WhenEmptied::StoreEmpty)
{
    // text() looks strings up through this module's table, so the name is set before the page can
    // ask for its first string.
    kf::core::StringTable::setThisModuleName("PortalLink");
}

// Removes every character of the set from the text in place and returns whether anything went,
// which tells stripField if the control needs rewriting.
bool PortalLinkConfiguration::StripCharacters(std::string& text, std::string_view set)
{
    const std::size_t before = text.size();
    std::erase_if(text, [&](char c) { return set.find(c) != std::string_view::npos; });
    return text.size() != before;
}

// Puts a space before each character, so the result can be appended directly to a message. The
// apostrophe is left out of the list although it is still stripped: a set of /'* would read " /
// *".
std::string PortalLinkConfiguration::BalloonList(std::string_view set)
{
    std::string list;
    for (char c : set) {
        if (c == '\'') continue;
        list += ' ';
        list += c;
    }
    return list;
}

bool PortalLinkConfiguration::onInitDialog()
{
    LinkConfigurationPage::onInitDialog();
    staticControl(IDC_SP_ICON).setIcon(Image::resource("PortalLink", 201));
    // Filling the controls sends the same notifications as typing does; without the flag a freshly
    // opened page would count as changed.
    m_filling = true;
    fillFormats();
    comboBox(IDC_SP_FORMAT).setCurSel(0);
    edit(IDC_SP_COUNT).setText("1");
    m_filling = false;
    return true;
}

void PortalLinkConfiguration::fillFormats()
{
    // onInitDialog, loadSettings and setDefaults all call this. Filling the list a second time
    // would clear it and lose the current selection.
    if (m_formatsFilled) return;
    ComboBox& formats = comboBox(IDC_SP_FORMAT);
    formats.resetContent();
    for (const char* format : kFormats) formats.addString(format);
    formats.addString(text(127));
    m_formatsFilled = true;
}

// The count is open for the formats that number their files, 0 and 3, and the prefix only for
// format 3. The texts of disabled fields are still saved.
void PortalLinkConfiguration::applyFormatStates()
{
    control(IDC_SP_COUNT).enable(m_format == 0 || m_format == 3);
    control(IDC_SP_PREFIX).enable(m_format == 3);
}

// Call this after each change of m_secure or m_wia. The CA file and pinned key are usable only
// with HTTPS, and the warning shows only when both flags are false: HTTP with integrated
// authentication hides it.
void PortalLinkConfiguration::applySecureStates()
{
    button(IDC_SP_HTTP).setCheck(m_secure ? BST_UNCHECKED : BST_CHECKED);
    button(IDC_SP_HTTPS).setCheck(m_secure ? BST_CHECKED : BST_UNCHECKED);
    for (int id : {IDC_SP_CA_FILE, IDC_SP_CA_BROWSE, IDC_SP_PINNED_KEY}) control(id).enable(m_secure);
    control(IDC_SP_CLEAR_WARNING).show(!m_secure && !m_wia ? SW_SHOW : SW_HIDE);
}

void PortalLinkConfiguration::loadSettings(const kf::registry::Key& key)
{
    m_filling = true;
    m_url.show(*this, pages::readText(key, "sp_URL", kTextBytes).value_or(""));
    m_user.show(*this, pages::readText(key, "sp_User", kTextBytes).value_or(""));
    m_storedPassword = pages::readText(key, "sp_Password", kTextBytes);
    m_password.load(*this, m_storedPassword);
    m_folder.show(*this, pages::readText(key, "sp_Folder", kTextBytes).value_or(""));
    m_count = pages::readText(key, "sp_FCount", kTextBytes).value_or("0");
    edit(IDC_SP_COUNT).setText(m_count);
    m_prefix.show(*this, pages::readText(key, "sp_FPrefix", kTextBytes).value_or(""));
    m_caFile.show(*this, pages::readText(key, "sp_CAFile", kTextBytes).value_or(""));
    m_pinnedKey.show(*this, pages::readText(key, "sp_PinnedKey", kTextBytes).value_or(""));
    m_format = pages::readNumber(key, "sp_FType").value_or(0);
    m_warned = pages::readNumber(key, "sp_Warned").value_or(0);
    // A configuration saved before the protocol was stored shows HTTPS; a stored 0 stays HTTP.
    m_secure = pages::readNumber(key, "sp_Secure").value_or(1) == 1;
    // Registry value names ignore case, so this finds the value that settingsValues writes as
    // sp_UseWia.
    m_wia = pages::readNumber(key, "sp_UseWIA").value_or(0) == 1;

    fillFormats();
    // The list has entries 0 to 4. A larger stored number selects nothing, and m_format keeps it,
    // so a save writes the same number back until the user picks a format.
    if (m_format <= 4) {
        comboBox(IDC_SP_FORMAT).setCurSel(static_cast<int>(m_format));
        applyFormatStates();
    } else {
        comboBox(IDC_SP_FORMAT).setCurSel(-1);
    }
    // Matches the five digits that countInRange accepts.
    edit(IDC_SP_COUNT).limitText(5);
    button(IDC_SP_WIA).setCheck(m_wia ? BST_CHECKED : BST_UNCHECKED);
    applySecureStates();
    m_filling = false;
}

void PortalLinkConfiguration::setDefaults()
{
    m_filling = true;
    fillFormats();
    m_secure = true; // a new configuration starts with HTTPS
    m_wia = false;
    // Equals the "1" that onInitDialog put into the field, so commitFields does not take an
    // untouched count for an edited one.
    m_count = "1";
    m_storedPassword.reset();
    m_password.load(*this, std::nullopt);
    applySecureStates();
    applyFormatStates();
    m_filling = false;
}

bool PortalLinkConfiguration::commitUser()
{
    m_user.commit(*this);
    // The hint about a backslash in the account name is given once. m_warned is saved as
    // sp_Warned, so a saved configuration does not show it again after it is reloaded.
    if (m_warned == 0 && m_user.value().find('\\') != std::string::npos) {
        pages::ShowFieldBalloon(*this, IDC_SP_USER, text(122));
        m_warned = 1;
    }
    return true;
}

// Accepts the typed count or puts the last accepted one back. With "12" accepted and "0" typed,
// the balloon appears, the field returns to 12 and the result is false. An accepted text is kept
// as typed, leading zeros included.
bool PortalLinkConfiguration::commitCount()
{
    std::string digits = edit(IDC_SP_COUNT).text();
    if (!countInRange(digits)) {
        pages::ShowFieldBalloon(*this, IDC_SP_COUNT, text(1004));
        // Putting the old count back is not an edit by the user, so it must not mark the page as
        // changed.
        m_filling = true;
        edit(IDC_SP_COUNT).setText(m_count);
        m_filling = false;
        return false;
    }
    m_count = std::move(digits);
    return true;
}

// Takes all field texts over into the members that settingsValues reads. Only the count, the CA
// file and the pinned key can make the result false.
bool PortalLinkConfiguration::commitFields()
{
    m_url.commit(*this);
    commitUser();
    m_folder.commit(*this);
    bool accepted = true;
    // The count is checked once the user changed it; a stored count (a missing one shows "0") is kept.
    if (edit(IDC_SP_COUNT).text() != m_count) accepted = commitCount() && accepted;
    m_prefix.commit(*this);
    // commit stands before accepted on purpose: with the operands swapped, an earlier refusal
    // would skip this call, and the field would be neither taken over nor checked.
    accepted = m_caFile.commit(*this) && accepted;
    accepted = m_pinnedKey.commit(*this) && accepted;
    return accepted;
}

std::vector<kf::registry::Value> PortalLinkConfiguration::settingsValues()
{
    using pages::numberValue;
    using pages::textValue;
    // The password first: a cipher that refuses stops the save before anything is written.
    const std::optional<std::string> password = m_password.valueToSave(*this);
    // Everything except the password comes from members, so an edit that has not been committed
    // does not reach these values.
    std::vector<kf::registry::Value> values = {
        textValue("sp_URL", m_url.value()),       textValue("sp_User", m_user.value()),
        textValue("sp_Folder", m_folder.value()), textValue("sp_FCount", m_count),
        textValue("sp_FPrefix", m_prefix.value()), numberValue("sp_FType", m_format),
        numberValue("sp_Warned", m_warned),       numberValue("sp_Secure", m_secure ? 1 : 0),
        numberValue("sp_UseWia", m_wia ? 1 : 0),  textValue("sp_CAFile", m_caFile.value()),
        textValue("sp_PinnedKey", m_pinnedKey.value()),
    };
    // The value is written even without a password, as an empty text, which overwrites one stored
    // earlier.
    values.push_back(textValue("sp_Password", password.value_or("")));
    // Held apart from m_storedPassword until saved() runs, so the page does not take a password
    // for stored before the values are written.
    m_pendingPassword = password.value_or("");
    return values;
}

// Completes what settingsValues prepared and depends on the m_pendingPassword it left. The flag
// keeps a change notification from the password field from marking the page as changed right after
// the save.
void PortalLinkConfiguration::saved()
{
    m_storedPassword = m_pendingPassword;
    m_filling = true;
    m_password.saved(*this, m_storedPassword);
    m_filling = false;
}

unsigned PortalLinkConfiguration::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_SP_URL: return 5100;
    case IDC_SP_FOLDER: return 5101;
    case IDC_SP_USER: return 5102;
    case IDC_SP_PASSWORD: return 5103;
    case IDC_SP_FORMAT: return 5104;
    case IDC_SP_PREFIX: return 5105;
    case IDC_SP_COUNT: return 5106;
    case IDC_SP_WIA: return 5107;
    case IDC_SP_HTTP: return 5108;
    case IDC_SP_HTTPS: return 5109;
    // Controls without a topic of their own, such as the CA file and pinned key fields, end up
    // here.
    default: return 0;
    }
}

// The handlers report edits through this one gate, so code that sets controls itself has to raise
// m_filling first.
void PortalLinkConfiguration::changed()
{
    if (!m_filling) setDirty(true);
}

// Drops forbidden characters while the user types or pastes and names them in a balloon. Setting
// the text sends another change notification, but that nested pass finds nothing left to strip, so
// it ends there.
void PortalLinkConfiguration::stripField(int id, std::string_view set, unsigned message)
{
    Edit& field = edit(id);
    std::string value = field.text();
    if (StripCharacters(value, set)) {
        // The selection moves back by one, however many characters went.
        const auto [start, end] = field.getSel();
        // Setting the text resets the selection, so it is read before this and restored after it.
        field.setText(value);
        field.setSel(start - 1, end - 1);
        pages::ShowFieldBalloon(*this, id, text(message) + BalloonList(set));
    }
    changed();
}

// Edits mark the page as changed at once, while a field's text is taken over only when it loses
// the focus.
void PortalLinkConfiguration::onCommand(int id, int code)
{
    LinkConfigurationPage::onCommand(id, code);
    switch (id) {
    case IDC_SP_URL:
        if (code == EN_CHANGE) stripField(id, kSetA, 120);
        else if (code == EN_KILLFOCUS) m_url.commit(*this);
        break;
    case IDC_SP_FOLDER:
        if (code == EN_CHANGE) stripField(id, kSetA, 118);
        else if (code == EN_KILLFOCUS) m_folder.commit(*this);
        break;
    case IDC_SP_USER:
        if (code == EN_CHANGE) stripField(id, kSetB, 118);
        else if (code == EN_KILLFOCUS) commitUser();
        break;
    case IDC_SP_PREFIX:
        // EN_UPDATE arrives before the control redraws itself, unlike the EN_CHANGE used for the
        // other stripped fields.
        if (code == EN_UPDATE) stripField(id, kSetC, 118);
        else if (code == EN_KILLFOCUS) m_prefix.commit(*this);
        break;
    case IDC_SP_PASSWORD:
        // The password field itself decides whether a notification counts as an edit.
        if (code == EN_CHANGE && m_password.onChange(*this)) changed();
        break;
    case IDC_SP_COUNT:
        if (code == EN_CHANGE) changed();
        else if (code == EN_KILLFOCUS) commitCount();
        break;
    case IDC_SP_CA_FILE:
    case IDC_SP_PINNED_KEY:
        if (code == EN_CHANGE) changed();
        else if (code == EN_KILLFOCUS) (id == IDC_SP_CA_FILE ? m_caFile : m_pinnedKey).commit(*this);
        break;
    case IDC_SP_CA_BROWSE:
        if (code == BN_CLICKED && pages::BrowseCaFile(*this, m_caFile)) changed();
        break;
    case IDC_SP_FORMAT:
        if (code == CBN_SELCHANGE) {
            // The list index is used directly as the stored format number, which is why the list
            // must keep the order of kFormats.
            m_format = static_cast<DWORD>(comboBox(id).getCurSel());
            applyFormatStates();
            changed();
        } else if (code == CBN_DROPDOWN) {
            changed();
        }
        break;
    case IDC_SP_HTTP:
    case IDC_SP_HTTPS:
        if (code == BN_CLICKED) {
            // Both radio buttons share this branch, so the id of the clicked one gives the
            // protocol.
            m_secure = id == IDC_SP_HTTPS;
            applySecureStates();
            changed();
        }
        break;
    case IDC_SP_WIA:
        if (code == BN_CLICKED) {
            // The box is self-toggling, so it already has its new state when the click is
            // reported.
            m_wia = button(id).getCheck() == BST_CHECKED;
            applySecureStates();
            changed();
        }
        break;
    default: break;
    }
}

} // namespace kf::links
