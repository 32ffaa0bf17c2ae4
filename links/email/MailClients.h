#pragma once
// The e-mail link's mail-program records: what detection found of the user's default mail program, kept
// as records below the link's settings key, and the link's options in the same key.
#include "platform/com/ComPtr.h"
#include "platform/com/Picture.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kf::links::email {

// A record that detection wrote; a transfer refuses any other value.
constexpr DWORD kMailClientType = 0xABCD4321;
constexpr std::size_t kMaxMailClients = 5;
// The longest DefaultClient, in bytes.
constexpr std::size_t kMaxClientNameBytes = 87;
// The options' "on" value as the properties page writes it.
constexpr DWORD kOptionOn = 0x77;
// The subkey of the link broker's settings container that holds the link's settings.
constexpr const char* kEmailSubkey = "\\eMail";
// The one record detection writes.
constexpr const char* kDetectedRecord = "Mapi Client";

struct MailClientEntry {
    std::string ExecutablePath;   // the desktop entry's Exec line: the program and its arguments
    std::string PresentationPath; // the icon: a theme icon name or an absolute picture file
    std::string DefaultClient;    // the program's name; the link's name
    LONG PresentationID = 0;
    ComPtr<IPicture> picture;     // made on first request, kept with the record
    DWORD ClientType = 0;
};

struct EmailOptions {
    bool UseScreenDpi = false;
    bool ConvertToJpeg = false;
    std::string attachments;
};

// Detection (with detect): writes the record of the desktop's default mail program into "Mapi Client",
// or, when no mail program or no mail tool is found, deletes every stored record; sets the attachments
// folder's default. Then (always) reloads the records into records. S_OK also when the key cannot be
// opened (records stay as they were).
HRESULT FindDefaultMailClient(const std::string& emailKeyPath, bool detect, std::vector<MailClientEntry>& records);

// Reads UseScreenDpi, ConvertToJpeg and Attachments into options; a missing value or one of another type
// leaves its option as it was. A non-empty attachments folder is created with its parents.
void LoadEmailOptions(const std::string& emailKeyPath, EmailOptions& options);

// The name cut to at most maxBytes at a UTF-8 character boundary.
std::string cutAtCharacter(std::string_view name, std::size_t maxBytes);

} // namespace kf::links::email
