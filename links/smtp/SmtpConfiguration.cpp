/*
 * Builds the SMTP settings dialog and moves its values between the controls and the registry.
 * loadSettings or setDefaults fills the fields, onCommand follows the user's edits, commitFields
 * validates what was typed, and settingsValues turns the result into registry values. The page
 * holds the protocol and the integrated log-on in m_smtps and m_wia, and it is these that get
 * saved. m_filling is set while the code itself writes to the fields, so that changed() does not
 * mistake this for an edit. saved() adopts the password that settingsValues left in
 * m_pendingPassword, so it must run after it.
 */
#include "links/smtp/SmtpConfiguration.h"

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

// Texts are read into buffers of 1,024 bytes; an edit's text is taken up to 1,023 characters.
constexpr std::size_t kTextBytes = 1024;
constexpr const char* kSmtpPort = "25";
constexpr const char* kSmtpsPort = "465";
constexpr const char* kDefaultLimit = "10";

// A text missing from the table becomes an empty string, so a check that cannot find its message
// still runs and still gives its verdict.
std::string text(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

DialogTemplate configurationTemplate()
{
    DialogTemplate t;
    t.id = 108;
    t.cx = 250;
    t.cy = 230;
    t.style = kChild;
    // The caption goes two units below the y passed in, to line up with the text inside an edit:
    // label 55 lands at 57, beside the edit at 55. Controls with id -1 are never looked up by this
    // page.
    const auto label = [&](const char* caption, int y) { t.controls.push_back({-1, ControlKind::Static, caption, {7, y + 2, 62, 8}}); };
    const auto edit = [&](int id, int y) { t.controls.push_back({id, ControlKind::Edit, "", {70, y, 173, 12}, kTabStop}); };
    t.controls.push_back({IDC_SMTP_ICON, ControlKind::Icon, "", {7, 4, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static,
                          "If your SMTP server is part of a domain, enter your username with the domain as a prefix "
                          "(i.e. DOMAIN\\Username).",
                          {32, 5, 211, 18}, kMultiLine});
    label("Protocol:", 26);
    // kGroup starts the radio group here and appears again on the host field, which ends it, so
    // the two protocol buttons exclude only each other.
    t.controls.push_back({IDC_SMTP_SMTP, ControlKind::RadioButton, "SMTP", {70, 27, 40, 10}, kGroup | kTabStop | kAutoCheck});
    t.controls.push_back({IDC_SMTP_SMTPS, ControlKind::RadioButton, "SMTPS", {112, 27, 44, 10}, kAutoCheck});
    label("Host:", 40);
    t.controls.push_back({IDC_SMTP_HOST, ControlKind::Edit, "", {70, 40, 110, 12}, kTabStop | kGroup});
    t.controls.push_back({-1, ControlKind::Static, "Port:", {185, 42, 20, 8}});
    t.controls.push_back({IDC_SMTP_PORT, ControlKind::Edit, "", {206, 40, 37, 12}, kTabStop});
    label("User account:", 55);
    edit(IDC_SMTP_USER, 55);
    label("Password:", 70);
    t.controls.push_back({IDC_SMTP_PASSWORD, ControlKind::Edit, "", {70, 70, 173, 12}, kTabStop | kPassword});
    t.controls.push_back({IDC_SMTP_WIA, ControlKind::CheckBox, "Use Windows Integrated Authentication", {70, 85, 173, 10},
                          kTabStop | kAutoCheck});
    label("Email to:", 99);
    edit(IDC_SMTP_EMAIL_TO, 99);
    label("Email from:", 114);
    edit(IDC_SMTP_EMAIL_FROM, 114);
    label("Limit (MB):", 129);
    t.controls.push_back({IDC_SMTP_LIMIT, ControlKind::Edit, "", {70, 129, 40, 12}, kTabStop});
    label("CA file:", 146);
    t.controls.push_back({IDC_SMTP_CA_FILE, ControlKind::Edit, "", {70, 144, 121, 12}, kTabStop});
    t.controls.push_back({IDC_SMTP_CA_BROWSE, ControlKind::PushButton, "Browse...", {195, 143, 48, 14}, kTabStop});
    label("Pinned key:", 161);
    edit(IDC_SMTP_PINNED_KEY, 159);
    // Created hidden; applyProtocolStates shows it while SMTP is selected.
    t.controls.push_back({IDC_SMTP_CLEAR_WARNING, ControlKind::Static,
                          "With SMTP the log-on and the documents travel unencrypted. Choose SMTPS when the server offers it.",
                          {7, 180, 236, 16}, kMultiLine | kHidden});
    return t;
}

CheckedEdit::Check hostCheck()
{
    return [](Dialog& dialog, const std::string& value) {
        return pages::CheckHostNameCharacters(dialog, value, IDC_SMTP_HOST, text(108));
    };
}

CheckedEdit::Check portCheck()
{
    return [](Dialog& dialog, const std::string& value) { return pages::CheckPortNumber(dialog, value, IDC_SMTP_PORT, text(101)); };
}

CheckedEdit::Check limitCheck()
{
    return [](Dialog& dialog, const std::string& value) { return pages::CheckDigitsOnly(dialog, value, IDC_SMTP_LIMIT, text(102)); };
}

// Serves both address fields. The id is captured by value because the returned check outlives this
// call, and it puts the balloon on the field the check was made for.
CheckedEdit::Check addressCheck(int controlId)
{
    return [controlId](Dialog& dialog, const std::string& value) {
        if (pages::CheckLengthBelow255(value)) return true;
        pages::ShowFieldBalloon(dialog, controlId, text(103));
        return false;
    };
}

} // namespace

// Each field gets its control id, its length limit of 1,023 characters and its check; the user
// account has an empty check and so takes any text. The CA file and the pinned key leave out the
// Emptied argument and use the default of CheckedEdit.
SmtpConfiguration::SmtpConfiguration()
    : LinkConfigurationPage(configurationTemplate(), PageResources{109, 110, 111, 0}, "#smtp.htm", IDC_SMTP_SMTP),
      m_host(IDC_SMTP_HOST, kTextBytes - 1, hostCheck(), CheckedEdit::Emptied::KeepsValue),
      m_port(IDC_SMTP_PORT, kTextBytes - 1, portCheck(), CheckedEdit::Emptied::KeepsValue),
      m_user(IDC_SMTP_USER, kTextBytes - 1, {}, CheckedEdit::Emptied::KeepsValue),
      m_emailTo(IDC_SMTP_EMAIL_TO, kTextBytes - 1, addressCheck(IDC_SMTP_EMAIL_TO), CheckedEdit::Emptied::KeepsValue),
      m_emailFrom(IDC_SMTP_EMAIL_FROM, kTextBytes - 1, addressCheck(IDC_SMTP_EMAIL_FROM), CheckedEdit::Emptied::KeepsValue),
      m_limit(IDC_SMTP_LIMIT, kTextBytes - 1, limitCheck(), CheckedEdit::Emptied::KeepsValue),
      m_caFile(IDC_SMTP_CA_FILE, kTextBytes - 1, pages::balloonCheck(IDC_SMTP_CA_FILE, &pages::checkCaFile)),
      m_pinnedKey(IDC_SMTP_PINNED_KEY, kTextBytes - 1, pages::balloonCheck(IDC_SMTP_PINNED_KEY, &pages::checkPinnedKeys)),
      m_password(IDC_SMTP_PASSWORD, "smtpPassword", PasswordField::WhenEmptied::KeepStored)
{
    // text() looks in the table of the module named here. The checks built in the initializer list
    // call it only when they run, so the name is set in time for them.
    kf::core::StringTable::setThisModuleName("SMTP");
}

HRESULT SmtpConfiguration::Activate(const Window& parent, const Rect* rect, BOOL modal)
{
    // A failed activation is returned as it is and leaves the dirty flag alone.
    const HRESULT hr = LinkConfigurationPage::Activate(parent, rect, modal);
    // Loaded or defaulted values count as a change: OK writes them back even when the user changed nothing.
    if (SUCCEEDED(hr)) setDirty(true);
    return hr;
}

bool SmtpConfiguration::onInitDialog()
{
    LinkConfigurationPage::onInitDialog();
    // The template creates this control without a picture, so the icon is loaded once the base
    // class has initialized the dialog.
    staticControl(IDC_SMTP_ICON).setIcon(Image::resource("SMTP", 201));
    return true;
}

// Brings the controls in line with m_smtps, so set that first. Under SMTP the CA file and pinned
// key are only disabled, not cleared: settingsValues still writes them, and switching back to
// SMTPS finds them as they were.
void SmtpConfiguration::applyProtocolStates()
{
    button(IDC_SMTP_SMTP).setCheck(m_smtps ? BST_UNCHECKED : BST_CHECKED);
    button(IDC_SMTP_SMTPS).setCheck(m_smtps ? BST_CHECKED : BST_UNCHECKED);
    for (int id : {IDC_SMTP_CA_FILE, IDC_SMTP_CA_BROWSE, IDC_SMTP_PINNED_KEY}) control(id).enable(m_smtps);
    control(IDC_SMTP_CLEAR_WARNING).show(m_smtps ? SW_HIDE : SW_SHOW);
}

void SmtpConfiguration::loadSettings(const kf::registry::Key& key)
{
    // A missing value and an empty one are treated alike: an empty smtpPort shows 25 and an empty
    // smtpEmailLimit shows 10.
    const auto textOr = [&](const char* name, const char* fallback) {
        const std::string value = pages::readText(key, name, kTextBytes).value_or("");
        return value.empty() ? std::string(fallback) : value;
    };
    m_filling = true;
    m_host.show(*this, textOr("smtpHost", ""));
    m_port.show(*this, textOr("smtpPort", kSmtpPort));
    m_user.show(*this, textOr("smtpUser", ""));
    m_emailTo.show(*this, textOr("smtpEmailTo", ""));
    m_emailFrom.show(*this, textOr("smtpEmailFrom", ""));
    m_limit.show(*this, textOr("smtpEmailLimit", kDefaultLimit));
    m_caFile.show(*this, textOr("smtpCAFile", ""));
    m_pinnedKey.show(*this, textOr("smtpPinnedKey", ""));
    // Any number but zero turns the option on; a missing value counts as off.
    m_smtps = pages::readNumber(key, "smtpSMTPS").value_or(0) != 0;
    m_wia = pages::readNumber(key, "smtpWIA").value_or(0) != 0;
    button(IDC_SMTP_WIA).setCheck(m_wia ? BST_CHECKED : BST_UNCHECKED);
    applyProtocolStates();
    // Kept in its stored form next to the field. An absent value stays nullopt, which is distinct
    // from an empty text.
    m_storedPassword = pages::readText(key, "smtpPassword", kTextBytes);
    if (m_storedPassword) m_password.load(*this, m_storedPassword);
    m_filling = false;
}

void SmtpConfiguration::setDefaults()
{
    // From here to the end changed() does nothing, so showing the defaults is not counted as
    // typing by the user.
    m_filling = true;
    m_smtps = m_wia = false;
    m_port.show(*this, kSmtpPort);
    m_limit.show(*this, kDefaultLimit);
    m_storedPassword.reset();
    m_password.load(*this, std::nullopt);
    applyProtocolStates();
    m_filling = false;
}

bool SmtpConfiguration::commitFields()
{
    // The order of the focus-loss handlers: host, user, password, port, limit, e-mail to, e-mail from.
    bool accepted = m_host.commit(*this);
    m_user.commit(*this);
    // The commit stands left of && so that it runs even after an earlier field was refused. With a
    // bad host and a good port, the port is still committed and the result stays false.
    accepted = m_port.commit(*this) && accepted;
    accepted = m_limit.commit(*this) && accepted;
    accepted = m_emailTo.commit(*this) && accepted;
    accepted = m_emailFrom.commit(*this) && accepted;
    accepted = m_caFile.commit(*this) && accepted;
    accepted = m_pinnedKey.commit(*this) && accepted;
    return accepted;
}

std::vector<kf::registry::Value> SmtpConfiguration::settingsValues()
{
    using pages::numberValue;
    using pages::textValue;
    // The password first: a cipher that refuses stops the save before anything is written.
    m_pendingPassword = m_password.valueToSave(*this);
    // Every value is written on each save, including those of disabled fields. Port and limit go
    // out as text, the two switches as 1 or 0, and a password of nullopt as empty text.
    return {
        numberValue("smtpSMTPS", m_smtps ? 1 : 0),
        textValue("smtpHost", m_host.value()),
        textValue("smtpPort", m_port.value()),
        textValue("smtpUser", m_user.value()),
        numberValue("smtpWIA", m_wia ? 1 : 0),
        textValue("smtpEmailTo", m_emailTo.value()),
        textValue("smtpEmailFrom", m_emailFrom.value()),
        textValue("smtpEmailLimit", m_limit.value()),
        textValue("smtpPassword", m_pendingPassword.value_or("")),
        textValue("smtpCAFile", m_caFile.value()),
        textValue("smtpPinnedKey", m_pinnedKey.value()),
    };
}

// Takes over the password prepared by the last settingsValues call, so that the field and
// m_storedPassword match what was written. m_filling covers the update because refreshing the
// field is not an edit.
void SmtpConfiguration::saved()
{
    m_storedPassword = m_pendingPassword;
    m_filling = true;
    m_password.saved(*this, m_storedPassword);
    m_filling = false;
}

// The topic numbers do not follow the order on the page: the limit comes before the sender.
// Controls without a topic, such as the CA file and the pinned key, give 0.
unsigned SmtpConfiguration::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_SMTP_SMTP: return 4901;
    case IDC_SMTP_SMTPS: return 4902;
    case IDC_SMTP_HOST: return 4903;
    case IDC_SMTP_PORT: return 4904;
    case IDC_SMTP_USER: return 4905;
    case IDC_SMTP_PASSWORD: return 4906;
    case IDC_SMTP_WIA: return 4907;
    case IDC_SMTP_EMAIL_TO: return 4908;
    case IDC_SMTP_LIMIT: return 4909;
    case IDC_SMTP_EMAIL_FROM: return 4910;
    default: return 0;
    }
}

void SmtpConfiguration::changed()
{
    if (!m_filling) setDirty(true);
}

void SmtpConfiguration::onCommand(int id, int code)
{
    LinkConfigurationPage::onCommand(id, code);
    switch (id) {
    case IDC_SMTP_HOST:
    case IDC_SMTP_PORT:
    case IDC_SMTP_USER:
    case IDC_SMTP_EMAIL_TO:
    case IDC_SMTP_EMAIL_FROM:
    case IDC_SMTP_LIMIT:
    case IDC_SMTP_CA_FILE:
    case IDC_SMTP_PINNED_KEY:
        if (code == EN_CHANGE) changed();
        else if (code == EN_KILLFOCUS) {
            // Commits just the field that lost the focus, found by its id. A new checked field
            // needs an entry here as well as a case label above and a line in commitFields.
            CheckedEdit* fields[] = {&m_host, &m_port, &m_user, &m_emailTo, &m_emailFrom, &m_limit, &m_caFile, &m_pinnedKey};
            for (CheckedEdit* field : fields)
                if (field->id() == id) field->commit(*this);
        }
        break;
    case IDC_SMTP_PASSWORD:
        // The password field sees each change notification and decides whether it counts;
        // changed() still ignores it during a fill.
        if (code == EN_CHANGE && m_password.onChange(*this)) changed();
        break;
    case IDC_SMTP_SMTP:
    case IDC_SMTP_SMTPS:
        if (code == BN_CLICKED) {
            const bool smtps = button(IDC_SMTP_SMTPS).getCheck() == BST_CHECKED;
            const std::string port = smtps ? kSmtpsPort : kSmtpPort;
            // Compared before m_smtps is overwritten. Clicking the protocol already chosen also
            // puts its standard port back: with SMTPS and port 587, a click on SMTPS shows 465 and
            // counts as a change, while with 465 it does not.
            const bool differs = smtps != m_smtps || port != m_port.value();
            m_smtps = smtps;
            // Only the port display is covered by m_filling; it must be off again before changed()
            // is called below, or the switch would not mark the page dirty.
            m_filling = true;
            m_port.show(*this, port);
            m_filling = false;
            applyProtocolStates();
            if (differs) changed();
        }
        break;
    case IDC_SMTP_WIA:
        if (code == BN_CLICKED) {
            const bool wia = button(id).getCheck() == BST_CHECKED;
            // A click that leaves the state as it was does not mark the page changed.
            if (wia != m_wia) {
                m_wia = wia;
                changed();
            }
        }
        break;
    case IDC_SMTP_CA_BROWSE:
        if (code == BN_CLICKED && pages::BrowseCaFile(*this, m_caFile)) changed();
        break;
    default: break;
    }
}

} // namespace kf::links
