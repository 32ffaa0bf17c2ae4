/*
 * Keeps the desktop's default mail program as a record in the registry and reads the records and
 * the link's options back from there. FindDefaultMailClient can run detection first, which writes
 * to the key, and then loads from that same key, so callers get what is stored and not the raw
 * result of detection. The number of findings links the two halves: it decides whether a record is
 * written and whether the stored ones survive. Registry errors caught here are logged and not
 * handed to the caller.
 */
#include "links/email/MailClients.h"

#include "platform/core/Log.h"
#include "platform/core/SpecialFolders.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DesktopEntry.h"
#include "platform/shell/MailHandOff.h"
#include "shared/Directories.h"
#include "shared/ResourceStrings.h"

#include <system_error>

namespace kf::links::email {
namespace {

using kf::registry::Key;

constexpr unsigned kAttachmentsFolderName = 1011;  // "Mail Attachments"
constexpr std::size_t kMaxSubkeyName = 63;
// Record texts longer than this are cut by textOf; a longer attachments folder is ignored by
// LoadEmailOptions.
constexpr std::size_t kMaxPathText = 259;

// Callers see a key that failed to open just like one that is not there; the log tells a caught
// failure apart.
std::optional<Key> openForWriting(const std::string& path)
{
    try {
        return Key::tryOpen(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("e-mail link: cannot open " + path + ": " + e.what());
        return std::nullopt;
    }
}

// What detection found of the default mail program, and how much of it (the counter of findings).
struct Finding {
    // 0 means no handler, 1 a name alone, 2 a name with either icon or command, 3 all of them.
    int count = 0;
    MailClientEntry entry;
};

Finding detectDefaultMailProgram()
{
    Finding found;
    const auto handler = kf::shell::defaultSchemeHandlerEntry("mailto");
    if (!handler) return found;
    found.entry.DefaultClient = cutAtCharacter(handler->name, kMaxClientNameBytes);
    found.count = 1;
    if (!handler->icon.empty()) {
        found.entry.PresentationPath = handler->icon;
        // The icon stands alone as a path, so its index is 0.
        found.entry.PresentationID = 0;
        ++found.count;
    }
    if (!handler->exec.empty()) {
        found.entry.ExecutablePath = handler->exec;
        ++found.count;
    }
    return found;
}

// Empty texts are written too, so nothing of a previous program stays behind in the record. The
// type written is the constant, whatever entry.ClientType holds.
void writeRecord(Key& record, const MailClientEntry& entry)
{
    record.writeString("DefaultClient", entry.DefaultClient);
    record.writeString("PresentationPath", entry.PresentationPath);
    record.writeDword("PresentationID", static_cast<DWORD>(entry.PresentationID));
    record.writeString("ExecutablePath", entry.ExecutablePath);
    record.writeDword("ClientType", kMailClientType);
}

// The attachments folder's default, set once: "<Documents>/Mail Attachments", made with one mkdir so that a
// missing documents folder is not made on the user's behalf. An empty text stored counts as set.
void setDefaultAttachments(Key& emailKey)
{
    const auto stored = emailKey.readValue("Attachments");
    // Only a value that is absent or holds no data at all gets the default.
    if (stored && !stored->data.empty()) return;
    const auto documents = kf::core::folderPath(kf::core::Folder::Documents);
    std::error_code error;
    // Without a documents folder nothing is stored, so a later detection can still set the
    // default.
    if (documents.empty() || !std::filesystem::is_directory(documents, error)) return;
    const auto folder = documents / kf::shared::LoadResourceString(kAttachmentsFolderName);
    // create_directory also returns false when the folder already exists, but then without an
    // error; only a real failure is logged.
    if (!std::filesystem::create_directory(folder, error) && error)
        kf::core::logWarning("e-mail link: cannot make " + folder.string() + ": " + error.message());
    // Stored even if the folder could not be made; LoadEmailOptions tries to make it again when it
    // reads the path.
    emailKey.writeString("Attachments", folder.string());
}

// A missing value reads as an empty text.
std::string textOf(const Key& key, std::string_view name)
{
    auto text = key.readString(name).value_or(std::string());
    if (text.size() > kMaxPathText) text.resize(kMaxPathText);
    return text;
}

} // namespace

// Cuts UTF-8 text without splitting a character. For "aé" (bytes 61 C3 A9) and a limit of 2, end
// starts on A9, a continuation byte, steps back to C3 and stops, so the result is "a". Reading
// name[end] is in range because the name is longer than the limit here.
std::string cutAtCharacter(std::string_view name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes) return std::string(name);
    std::size_t end = maxBytes;
    // Back over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

HRESULT FindDefaultMailClient(const std::string& emailKeyPath, bool detect, std::vector<MailClientEntry>& records)
{
    int findings = 0;
    if (detect) {
        try {
            // Creates the key if needed, so that the load below finds it even on the first run.
            Key emailKey = Key::create(HKEY_CURRENT_USER, emailKeyPath);
            // Without xdg-email findings stays 0, and the loop below then removes the stored
            // records.
            if (!kf::shell::hasMailHandOff()) {
                kf::core::logInfo("e-mail link: xdg-email is not installed: no mail program is offered");
            } else {
                const Finding found = detectDefaultMailProgram();
                findings = found.count;
                // A name alone is too little for a record: with one finding nothing is written,
                // but records stored earlier are kept and loaded.
                if (findings >= 2) {
                    Key record = Key::create(emailKey.handle(), kDetectedRecord);
                    writeRecord(record, found.entry);
                }
                setDefaultAttachments(emailKey);
            }
        } catch (const kf::core::HResultError& e) {
            kf::core::logWarning("e-mail link: detection could not store its record: " + std::string(e.what()));
        }
    }

    auto emailKey = openForWriting(emailKeyPath);
    // With no key to read, the caller's records stay as they were and the call still succeeds.
    if (!emailKey) return S_OK;
    std::vector<MailClientEntry> loaded;
    try {
        for (const auto& name : emailKey->subkeyNames()) {
            // Counts loaded records only. While records are being deleted none is loaded, so the
            // limit does not end the clean-up early.
            if (loaded.size() >= kMaxMailClients) break;
            if (name.size() > kMaxSubkeyName) continue;
            auto record = Key::tryOpen(emailKey->handle(), name, KEY_READ | KEY_WRITE);
            if (!record) continue;
            if (detect && findings == 0) {
                // Nothing found: every stored record goes, so that the link offers no mail program.
                record.reset();
                // The record's own handle is released just before, so the key is not held open
                // here while its tree is deleted.
                emailKey->deleteTree(name);
                continue;
            }
            MailClientEntry entry;
            entry.DefaultClient = cutAtCharacter(textOf(*record, "DefaultClient"), kMaxClientNameBytes);
            entry.PresentationPath = textOf(*record, "PresentationPath");
            entry.ExecutablePath = textOf(*record, "ExecutablePath");
            entry.PresentationID = static_cast<LONG>(record->readDword("PresentationID").value_or(0));
            entry.ClientType = record->readDword("ClientType").value_or(0);
            loaded.push_back(std::move(entry));
        }
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("e-mail link: cannot read the mail program records: " + std::string(e.what()));
    }
    // Reached after a caught read error as well; the caller then gets the records read up to that
    // point in place of its old ones.
    records = std::move(loaded);
    return S_OK;
}

// Changes only what the key holds in usable form; a missing value leaves the caller's setting as
// it was.
void LoadEmailOptions(const std::string& emailKeyPath, EmailOptions& options)
{
    auto emailKey = openForWriting(emailKeyPath);
    if (!emailKey) return;
    try {
        const auto flag = [&](std::string_view name, bool& option) {
            const auto value = emailKey->readValue(name);
            // A DWORD other than kOptionOn switches the option off, while a value of another type
            // is passed over.
            if (value && value->type == REG_DWORD && value->dword()) option = *value->dword() == kOptionOn;
        };
        flag("UseScreenDpi", options.UseScreenDpi);
        flag("ConvertToJpeg", options.ConvertToJpeg);
        // A path of 260 bytes or more is ignored and not cut, since a shortened path would name
        // another folder.
        if (const auto folder = emailKey->readString("Attachments"); folder && folder->size() <= kMaxPathText) {
            options.attachments = *folder;
            // An empty folder is taken over but nothing is made for it. If making a folder fails,
            // its path still stays in the options.
            if (!folder->empty() && !kf::shared::CreateDirectoryPath(*folder))
                kf::core::logWarning("e-mail link: cannot make the attachments folder " + *folder);
        }
    } catch (const kf::core::HResultError& e) {
        kf::core::logWarning("e-mail link: cannot read the options: " + std::string(e.what()));
    }
}

} // namespace kf::links::email
