/*
 * Edits one scan configuration's FTP, SFTP or FTPS settings on a property page and saves them to
 * the link key. Stored values go from loadSettings into the edit fields; commitFields checks those
 * fields, settingsValues turns them and the page's flags into registry values, and saved makes the
 * new password the stored one. The protocol and the clear-data flag decide which controls are
 * enabled, in applyProtocolStates. While m_filling is set, changed() does not mark the page as
 * edited. "Check server" runs on a worker thread that reports back by a posted message, and its
 * Probe has to outlive that thread.
 */
#include "links/ftp/TransferLinkConfiguration.h"

#include "links/framework/pages/LinkDialogUtil.h"
#include "links/framework/pages/LinkValues.h"
#include "links/framework/pages/PeerChecks.h"
#include "links/framework/pages/PeerSecurityControls.h"
#include "platform/core/StringTable.h"
#include "platform/net/SshHostKeyProbe.h"
#include "platform/ui/MessageBox.h"

#include <atomic>
#include <thread>

namespace kf::links {

using namespace kf::ui;
using kf::links::pages::CheckedEdit;
using kf::links::pages::PasswordField;

namespace {

// Texts are read into buffers of 1,024 bytes; an edit's text is taken up to 1,023 characters.
constexpr std::size_t kTextBytes = 1024;
// The page's message that a "Check server" ended.
constexpr unsigned kProbeEnded = WM_USER + 0x230;

// An id without a text gives an empty string, so a check still refuses its value when the message
// cannot be found.
std::string text(unsigned id) { return kf::core::StringTable::forThisModule().text(id).value_or(std::string()); }

// Positions share one grid: captions start at 7 and end at 69, fields start at 70, and the right
// edge is 243 (70 + 173), which leaves a margin of 7 in the width of 250. A control that is moved
// or widened should keep to these edges.
DialogTemplate configurationTemplate()
{
    DialogTemplate t;
    t.id = 108;
    t.cx = 250;
    t.cy = 206;
    t.style = kChild;
    // Takes the y of the field beside it and sets the caption 2 units lower, so that its 8-unit
    // line sits in the middle of a 12-unit edit: the host's edit at 40 has its caption at 42.
    const auto label = [&](int id, const char* caption, int y) {
        t.controls.push_back({id, ControlKind::Static, caption, {7, y + 2, 62, 8}});
    };
    t.controls.push_back({IDC_FTP_ICON, ControlKind::Icon, "", {7, 4, 20, 20}});
    t.controls.push_back({-1, ControlKind::Static,
                          "Be sure to use the correct case when configuring these options as most servers are case sensitive.",
                          {32, 5, 211, 18}, kMultiLine});
    label(IDC_FTP_PROTOCOL_LABEL, "Protocol:", 26);
    // kGroup here and on the host edit below encloses the three radio buttons. Without the second
    // one the group would run on past FTPS; a control put between them joins the group.
    t.controls.push_back({IDC_FTP_FTP, ControlKind::RadioButton, "FTP", {70, 27, 40, 10}, kGroup | kTabStop | kAutoCheck});
    t.controls.push_back({IDC_FTP_SFTP, ControlKind::RadioButton, "SFTP", {112, 27, 42, 10}, kAutoCheck});
    t.controls.push_back({IDC_FTP_FTPS, ControlKind::RadioButton, "FTPS", {156, 27, 42, 10}, kAutoCheck});
    label(IDC_FTP_HOST_LABEL, "Host:", 40);
    t.controls.push_back({IDC_FTP_HOST, ControlKind::Edit, "", {70, 40, 110, 12}, kTabStop | kGroup});
    t.controls.push_back({IDC_FTP_PORT_LABEL, ControlKind::Static, "Port:", {185, 42, 20, 8}});
    t.controls.push_back({IDC_FTP_PORT, ControlKind::Edit, "", {206, 40, 37, 12}, kTabStop});
    label(IDC_FTP_USER_LABEL, "User account:", 55);
    t.controls.push_back({IDC_FTP_USER, ControlKind::Edit, "", {70, 55, 173, 12}, kTabStop});
    label(IDC_FTP_PASSWORD_LABEL, "Password:", 70);
    t.controls.push_back({IDC_FTP_PASSWORD, ControlKind::Edit, "", {70, 70, 173, 12}, kTabStop | kPassword});
    label(IDC_FTP_FOLDER_LABEL, "Destination folder:", 85);
    t.controls.push_back({IDC_FTP_FOLDER, ControlKind::Edit, "", {70, 85, 173, 12}, kTabStop});
    t.controls.push_back({IDC_FTP_PASSIVE, ControlKind::CheckBox, "Use passive mode", {70, 101, 173, 10}, kTabStop | kAutoCheck});
    t.controls.push_back({IDC_FTP_ALLOW_CLEAR_DATA, ControlKind::CheckBox, "Allow a clear data channel", {70, 114, 173, 10},
                          kTabStop | kAutoCheck});
    // The captions of the peer checks have the id -1: no code enables them or looks them up, and
    // helpTopic has no case for them.
    t.controls.push_back({-1, ControlKind::Static, "CA file:", {7, 130, 62, 8}});
    t.controls.push_back({IDC_FTP_CA_FILE, ControlKind::Edit, "", {70, 128, 121, 12}, kTabStop});
    t.controls.push_back({IDC_FTP_CA_BROWSE, ControlKind::PushButton, "Browse...", {195, 127, 48, 14}, kTabStop});
    t.controls.push_back({-1, ControlKind::Static, "Pinned key:", {7, 145, 62, 8}});
    t.controls.push_back({IDC_FTP_PINNED_KEY, ControlKind::Edit, "", {70, 143, 173, 12}, kTabStop});
    t.controls.push_back({-1, ControlKind::Static, "Host key:", {7, 160, 62, 8}});
    t.controls.push_back({IDC_FTP_HOST_KEY, ControlKind::Edit, "", {70, 158, 121, 12}, kTabStop});
    t.controls.push_back({IDC_FTP_CHECK_SERVER, ControlKind::PushButton, "Check server", {195, 157, 48, 14}, kTabStop});
    // Created hidden; applyProtocolStates shows it once the protocol and the clear-data flag are
    // known.
    t.controls.push_back({IDC_FTP_CLEAR_WARNING, ControlKind::Static,
                          "With this choice the password or the documents travel unencrypted.", {7, 178, 236, 16},
                          kMultiLine | kHidden});
    return t;
}

// The refusal's text is looked up when the check runs, not when it is made. The constructor makes
// the checks in its initializer list, before its body has named the module that the texts come
// from.
CheckedEdit::Check hostCheck()
{
    return [](Dialog& dialog, const std::string& value) {
        return pages::CheckHostNameCharacters(dialog, value, IDC_FTP_HOST, text(103));
    };
}

// Accepts 0 to 65535; as with the host, its text is read at the time of the check.
CheckedEdit::Check portCheck()
{
    return [](Dialog& dialog, const std::string& value) { return pages::CheckPortNumber(dialog, value, IDC_FTP_PORT, text(101)); };
}

} // namespace

// One "Check server" run: the worker fills the result, then posts kProbeEnded to the page unless it was
// aborted.
struct TransferLinkConfiguration::Probe {
    // The one field both threads use while the worker runs, hence atomic. The others need no lock:
    // host and port are set before the thread starts, key and failure are read after it was
    // joined. A field added here must keep to one of these two ways.
    std::atomic<bool> abort{false};
    std::string host;
    std::uint16_t port = 22;
    // Empty when the probe failed; failure then holds the reason to show.
    std::optional<kf::net::SshHostKey> key;
    std::string failure;
    // Must be joined before the Probe is destroyed, since destroying a joinable std::thread ends
    // the process.
    std::thread worker;
};

// Host, port, user and folder keep their last value when they are emptied, and an emptied password
// keeps the stored one, so clearing one of these fields does not delete its setting. User and
// folder have an empty check and are taken as typed.
TransferLinkConfiguration::TransferLinkConfiguration()
    : LinkConfigurationPage(configurationTemplate(), PageResources{109, 110, 111, 0}, "#ftp_transfer.htm", IDC_FTP_FTP),
      m_host(IDC_FTP_HOST, kTextBytes - 1, hostCheck(), CheckedEdit::Emptied::KeepsValue),
      m_port(IDC_FTP_PORT, kTextBytes - 1, portCheck(), CheckedEdit::Emptied::KeepsValue),
      m_user(IDC_FTP_USER, kTextBytes - 1, {}, CheckedEdit::Emptied::KeepsValue),
      m_folder(IDC_FTP_FOLDER, kTextBytes - 1, {}, CheckedEdit::Emptied::KeepsValue),
      m_caFile(IDC_FTP_CA_FILE, kTextBytes - 1, pages::balloonCheck(IDC_FTP_CA_FILE, &pages::checkCaFile)),
      m_pinnedKey(IDC_FTP_PINNED_KEY, kTextBytes - 1, pages::balloonCheck(IDC_FTP_PINNED_KEY, &pages::checkPinnedKeys)),
      m_hostKey(IDC_FTP_HOST_KEY, kTextBytes - 1, pages::balloonCheck(IDC_FTP_HOST_KEY, &pages::checkHostKeyFingerprint)),
      m_password(IDC_FTP_PASSWORD, "ftpPassword", PasswordField::WhenEmptied::KeepStored)
{
    // Needed before the first text lookup, which happens in a field check at the earliest.
    kf::core::StringTable::setThisModuleName("TransferLink");
}

// Covers a page that is destroyed while a check still runs, without a Deactivate before it. After
// Deactivate m_probe is empty and nothing is left to do.
TransferLinkConfiguration::~TransferLinkConfiguration()
{
    if (m_probe) {
        m_probe->abort = true;
        if (m_probe->worker.joinable()) m_probe->worker.join();
    }
}

// Sets abort before it joins, so that the probe can give up early and the worker does not post. A
// message that was posted just before finds m_probe empty in onUserMessage and is dropped there.
HRESULT TransferLinkConfiguration::Deactivate()
{
    // A running check ends first: its answer has no page to go to.
    if (m_probe) {
        m_probe->abort = true;
        if (m_probe->worker.joinable()) m_probe->worker.join();
        m_probe.reset();
    }
    return LinkConfigurationPage::Deactivate();
}

// The base runs first, then the icon is set on the dialog's control.
bool TransferLinkConfiguration::onInitDialog()
{
    LinkConfigurationPage::onInitDialog();
    staticControl(IDC_FTP_ICON).setIcon(Image::resource("TransferLink", 201));
    return true;
}

// Brings the controls in line with m_protocol, m_allowClearData and m_probe; call it after a
// change to one of them. A disabled control keeps its value, and settingsValues saves it all the
// same: passive mode ticked under FTP is still saved as 1 after a change to SFTP.
void TransferLinkConfiguration::applyProtocolStates()
{
    button(IDC_FTP_FTP).setCheck(m_protocol == kProtocolFtp ? BST_CHECKED : BST_UNCHECKED);
    button(IDC_FTP_SFTP).setCheck(m_protocol == kProtocolSftp ? BST_CHECKED : BST_UNCHECKED);
    button(IDC_FTP_FTPS).setCheck(m_protocol == kProtocolFtps ? BST_CHECKED : BST_UNCHECKED);
    const bool sftp = m_protocol == kProtocolSftp, ftps = m_protocol == kProtocolFtps;
    control(IDC_FTP_PASSIVE).enable(!sftp);
    for (int id : {IDC_FTP_CA_FILE, IDC_FTP_CA_BROWSE, IDC_FTP_PINNED_KEY, IDC_FTP_ALLOW_CLEAR_DATA}) control(id).enable(ftps);
    control(IDC_FTP_HOST_KEY).enable(sftp);
    // One check at a time: the button stays disabled while m_probe is set, so m_probe has to be
    // updated before this runs.
    control(IDC_FTP_CHECK_SERVER).enable(sftp && !m_probe);
    // Plain FTP sends everything in the clear, FTPS does so for the documents when the clear data
    // channel is allowed. With SFTP the warning stays hidden even if that flag is still set from
    // FTPS.
    const bool clear = m_protocol == kProtocolFtp || (ftps && m_allowClearData);
    control(IDC_FTP_CLEAR_WARNING).show(clear ? SW_SHOW : SW_HIDE);
}

// Replaces the port by the protocol's usual one, whatever was there: 2121 under FTP becomes 22
// with SFTP. loadSettings therefore doesn't use it, or a stored port would be lost. It leaves
// m_filling false, so a caller that is filling the page calls it last.
void TransferLinkConfiguration::setProtocol(DWORD code)
{
    m_protocol = code;
    m_filling = true;
    m_port.show(*this, code == kProtocolSftp ? "22" : "21");
    m_filling = false;
    applyProtocolStates();
}

// Fills the page from the link key without marking it as edited; m_filling stays set until the
// last control is filled, the password and the passive box included. Absent texts show as empty.
void TransferLinkConfiguration::loadSettings(const kf::registry::Key& key)
{
    m_filling = true;
    m_host.show(*this, pages::readText(key, "ftpHost", kTextBytes).value_or(""));
    m_port.show(*this, pages::readText(key, "ftpPort", kTextBytes).value_or(""));
    m_user.show(*this, pages::readText(key, "ftpUser", kTextBytes).value_or(""));
    m_folder.show(*this, pages::readText(key, "ftpFolder", kTextBytes).value_or(""));
    m_caFile.show(*this, pages::readText(key, "ftpCAFile", kTextBytes).value_or(""));
    m_pinnedKey.show(*this, pages::readText(key, "ftpPinnedKey", kTextBytes).value_or(""));
    m_hostKey.show(*this, pages::readText(key, "ftpHostKey", kTextBytes).value_or(""));
    // Exactly 1 allows clear data; an absent value or another number, such as 2, counts as not
    // allowed.
    m_allowClearData = pages::readNumber(key, "ftpAllowClearData").value_or(0) == 1;
    button(IDC_FTP_ALLOW_CLEAR_DATA).setCheck(m_allowClearData ? BST_CHECKED : BST_UNCHECKED);
    const DWORD protocol = pages::readNumber(key, "ftpProtocol").value_or(0);
    // An absent code reads as 0 and is shown as FTP like other unknown codes. The stored port
    // belongs to a protocol that is not known here, so 21 replaces it: code 7 with port 2121 shows
    // FTP on port 21. The key itself changes at the next save.
    m_protocol = protocol >= kProtocolFtp && protocol <= kProtocolFtps ? protocol : kProtocolFtp;
    if (protocol < kProtocolFtp || protocol > kProtocolFtps) m_port.show(*this, "21");
    applyProtocolStates();
    m_storedPassword = pages::readText(key, "ftpPassword", kTextBytes);
    if (m_storedPassword) m_password.load(*this, m_storedPassword);
    m_passive = pages::readNumber(key, "ftpPassive").value_or(0) != 0;
    button(IDC_FTP_PASSIVE).setCheck(m_passive ? BST_CHECKED : BST_UNCHECKED);
    m_filling = false;
}

// The state of a page without stored settings: FTP on port 21 and no password. The password is
// reset before setProtocol, which ends the filling.
void TransferLinkConfiguration::setDefaults()
{
    m_filling = true;
    button(IDC_FTP_PASSIVE).setCheck(m_passive ? BST_CHECKED : BST_UNCHECKED);
    m_storedPassword.reset();
    m_password.load(*this, std::nullopt);
    setProtocol(kProtocolFtp);
    m_filling = false;
}

// The commit stands left of && so that it runs even after an earlier field was refused; with the
// operands swapped, a bad host would leave the port and the peer checks uncommitted. User and
// folder have no check, so their results are not used.
bool TransferLinkConfiguration::commitFields()
{
    bool accepted = m_host.commit(*this);
    accepted = m_port.commit(*this) && accepted;
    m_user.commit(*this);
    m_folder.commit(*this);
    accepted = m_caFile.commit(*this) && accepted;
    accepted = m_pinnedKey.commit(*this) && accepted;
    accepted = m_hostKey.commit(*this) && accepted;
    return accepted;
}

// Returns the whole set of values, also those of protocols that are not chosen, so switching back
// later finds them again. The enciphered password is kept in m_pendingPassword until saved() takes
// it over.
std::vector<kf::registry::Value> TransferLinkConfiguration::settingsValues()
{
    using pages::numberValue;
    using pages::textValue;
    // The password first: a cipher that refuses stops the save before anything is written.
    m_pendingPassword = m_password.valueToSave(*this);
    std::vector<kf::registry::Value> values = {
        numberValue("ftpProtocol", m_protocol),  textValue("ftpHost", m_host.value()),
        textValue("ftpPort", m_port.value()),    textValue("ftpUser", m_user.value()),
        textValue("ftpFolder", m_folder.value()), numberValue("ftpPassive", m_passive ? 1 : 0),
        textValue("ftpCAFile", m_caFile.value()), textValue("ftpPinnedKey", m_pinnedKey.value()),
        textValue("ftpHostKey", m_hostKey.value()), numberValue("ftpAllowClearData", m_allowClearData ? 1 : 0),
    };
    // Without a password an empty text is written, which replaces whatever the value held before.
    values.push_back(textValue("ftpPassword", m_pendingPassword.value_or("")));
    return values;
}

// Completes what settingsValues prepared: the pending password counts as stored from here on. The
// field's text may change as it drops what was typed, so m_filling keeps the page from turning
// dirty right after the save.
void TransferLinkConfiguration::saved()
{
    m_storedPassword = m_pendingPassword;
    m_filling = true;
    m_password.saved(*this, m_storedPassword);
    m_filling = false;
}

// A field and its caption share one topic, so help works on both. Controls without a case, such as
// the CA file and the host key, give 0.
unsigned TransferLinkConfiguration::helpTopic(int controlId) const
{
    switch (controlId) {
    case IDC_FTP_FOLDER:
    case IDC_FTP_FOLDER_LABEL: return 5002;
    case IDC_FTP_USER:
    case IDC_FTP_USER_LABEL: return 5003;
    case IDC_FTP_PASSWORD:
    case IDC_FTP_PASSWORD_LABEL: return 5004;
    case IDC_FTP_PASSIVE: return 5008;
    case IDC_FTP_FTP:
    case IDC_FTP_FTPS:
    case IDC_FTP_SFTP:
    case IDC_FTP_PROTOCOL_LABEL: return 5010;
    case IDC_FTP_HOST:
    case IDC_FTP_HOST_LABEL: return 5011;
    case IDC_FTP_PORT:
    case IDC_FTP_PORT_LABEL: return 5012;
    default: return 0;
    }
}

// The common way to mark an edit. It ignores changes the page makes itself while filling, which
// would otherwise enable a save on a page nobody touched.
void TransferLinkConfiguration::changed()
{
    if (!m_filling) setDirty(true);
}

// Starts the probe and returns at once; the answer arrives in onUserMessage. Nothing starts while
// another check runs or when the host or the port is refused, because the probe uses the committed
// values.
void TransferLinkConfiguration::checkServer()
{
    if (m_probe || !m_host.commit(*this) || !m_port.commit(*this)) return;
    if (m_host.value().empty()) {
        pages::ShowFieldBalloon(*this, IDC_FTP_HOST, "Enter the server's host name first.");
        return;
    }
    auto probe = std::make_shared<Probe>();
    probe->host = m_host.value();
    // An empty port and a port of 0 both become 22, SSH's usual port, while "2222" stays 2222.
    const int port = m_port.value().empty() ? 0 : std::stoi(m_port.value());
    probe->port = static_cast<std::uint16_t>(port == 0 ? 22 : port);
    // A copy of the window is all the worker gets of the page, as controls and members belong to
    // the UI thread.
    const Window page = window();
    // A plain pointer on purpose: if the worker held a shared_ptr it could be the last owner and
    // destroy its own running std::thread. m_probe owns the Probe, and Deactivate, the destructor
    // and onUserMessage join before they let it go.
    Probe* running = probe.get();
    probe->worker = std::thread([running, page] {
        // An exception that left the thread's function would end the process; the probe's error is
        // kept as text for the message box instead.
        try {
            kf::net::SshProbeOptions options;
            options.abort = &running->abort;
            running->key = kf::net::probeSshHostKey(running->host, running->port, options);
        } catch (const kf::core::HResultError& e) {
            running->failure = e.what();
        }
        // Posting is the worker's last act, after key and failure are written, so the join in
        // onUserMessage waits only briefly.
        if (!running->abort.load()) page.postMessage(kProbeEnded);
    });
    // Stored before the controls are updated, so that the button is disabled. The worker's message
    // is handled by this thread's message loop, after this method has returned.
    m_probe = std::move(probe);
    applyProtocolStates();
}

// Takes the Probe out of m_probe first: the button is enabled again, and the local pointer keeps
// the result alive while the message boxes are open.
LRESULT TransferLinkConfiguration::onUserMessage(unsigned message, WPARAM, LPARAM)
{
    if (message != kProbeEnded || !m_probe) return 0;
    const std::shared_ptr<Probe> probe = std::move(m_probe);
    probe->worker.join();
    applyProtocolStates();
    const std::string where = probe->host + " port " + std::to_string(probe->port);
    if (!probe->key) {
        messageBox(window(), "The server " + where + " could not be checked.\n\n" + probe->failure, "Check server",
                   MB_OK | MB_ICONERROR);
        return 0;
    }
    const kf::net::SshHostKey& key = *probe->key;
    std::string standing;
    // The committed value of the host key field is what counts as stored here, even if it is not
    // saved yet, and it goes before known_hosts: with a fingerprint in the field, the known_hosts
    // state is not mentioned.
    if (!m_hostKey.value().empty())
        standing = key.fingerprint == m_hostKey.value()
                       ? "It matches the stored one."
                       : "It differs from the stored one: the server's key was changed, or another machine answers in "
                         "its place (a possible impostor).";
    else if (key.knownHosts == kf::net::KnownHostStatus::Listed)
        standing = "It is listed in known_hosts.";
    else if (key.knownHosts == kf::net::KnownHostStatus::Differs)
        standing = "It differs from the key known_hosts lists for this server (a possible impostor).";
    else
        standing = "It is not listed in known_hosts.";
    const std::string question = "The server " + where + " offers the " + key.type + " host key\n" + key.fingerprint +
                                 "\n\n" + standing + "\n\nCheck the server by this key from now on?";
    // Yes puts the fingerprint into the field and marks the page as edited; it reaches the key at
    // the next save.
    if (messageBox(window(), question, "Check server", MB_YESNO | MB_ICONQUESTION) == IDYES) {
        m_hostKey.show(*this, key.fingerprint);
        changed();
    }
    return 0;
}

void TransferLinkConfiguration::onCommand(int id, int code)
{
    LinkConfigurationPage::onCommand(id, code);
    switch (id) {
    case IDC_FTP_HOST:
    case IDC_FTP_PORT:
    case IDC_FTP_USER:
    case IDC_FTP_FOLDER:
    case IDC_FTP_CA_FILE:
    case IDC_FTP_PINNED_KEY:
    case IDC_FTP_HOST_KEY:
        // Typing just marks the page; the check waits until the focus leaves the field, so a
        // half-typed value is not refused.
        if (code == EN_CHANGE) changed();
        else if (code == EN_KILLFOCUS) {
            CheckedEdit* fields[] = {&m_host, &m_port, &m_user, &m_folder, &m_caFile, &m_pinnedKey, &m_hostKey};
            for (CheckedEdit* field : fields)
                if (field->id() == id) field->commit(*this);
        }
        break;
    case IDC_FTP_PASSWORD:
        // The password field itself decides whether a change counts as an edit.
        if (code == EN_CHANGE && m_password.onChange(*this)) changed();
        break;
    case IDC_FTP_FTP:
    case IDC_FTP_SFTP:
    case IDC_FTP_FTPS:
        if (code == BN_CLICKED) {
            // The buttons have already switched when the click arrives, so the new protocol is
            // read from them; neither FTP nor SFTP checked means FTPS.
            setProtocol(button(IDC_FTP_FTP).getCheck() == BST_CHECKED    ? kProtocolFtp
                        : button(IDC_FTP_SFTP).getCheck() == BST_CHECKED ? kProtocolSftp
                                                                          : kProtocolFtps);
            setDirty(true); // also when nothing changed
        }
        break;
    case IDC_FTP_PASSIVE:
        if (code == BN_CLICKED) {
            m_passive = button(id).getCheck() == BST_CHECKED;
            changed();
        }
        break;
    case IDC_FTP_ALLOW_CLEAR_DATA:
        if (code == BN_CLICKED) {
            m_allowClearData = button(id).getCheck() == BST_CHECKED;
            // The clear-text warning depends on this flag as well as on the protocol.
            applyProtocolStates();
            changed();
        }
        break;
    case IDC_FTP_CA_BROWSE:
        if (code == BN_CLICKED && pages::BrowseCaFile(*this, m_caFile)) changed();
        break;
    case IDC_FTP_CHECK_SERVER:
        if (code == BN_CLICKED) checkServer();
        break;
    default: break;
    }
}

} // namespace kf::links
