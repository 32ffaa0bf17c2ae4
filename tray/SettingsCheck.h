#pragma once
// The settings fingerprint: one number that changes when new defaults may be due (programs installed or
// removed, another default mail client, a scanner's page-length limit changed, a scanner without per-user
// settings), and the option string it compares the mail client and the page-length limits with.
// Where a scanner's defaults must be made again, the check sets the machine's one-shot RegenerateDefaults.
#include "platform/core/Types.h"
#include "tray/HardwareTable.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace kf::tray {

// The option string: "EmailClient=<name>;" then "<scanner>_MPLO=<limit>;" per scanner with a page-length
// limit. Written by the tray window's check and by RefreshHardware, so every access takes its lock.
class OptionString {
public:
    std::string get() const;
    void set(std::string text);

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// The user's default mail client: the desktop entry name of the default "mailto" handler (at most 260
// bytes). The desktop is asked again only when the lists of defaults behind its answer changed, so a
// check with nothing changed starts no process. Safe from any thread.
class MailClientName {
public:
    std::optional<std::string> get();
    // How often the desktop was asked.
    std::size_t queries() const;

private:
    mutable std::mutex m_lock;
    std::optional<std::string> m_stamp;
    std::optional<std::string> m_name;
    std::size_t m_queries = 0;
};

// The scanner name of a device name: up to its first "#" when that stands after the first character (a
// blank before it stays). Nothing when the name cannot name a registry key (a "\" or a control character).
std::optional<std::string> settingsScannerName(std::string_view deviceName);

// The option string of the mail client and the machine's page-length limits of the table's scanners.
std::string BuildOptionString(const HardwareTable& table, MailClientName& mailClient);

// The fingerprint (see above). May write RegenerateDefaults, delete page-length limits below 2000 and
// replace the option string. Runs on the tray window's thread.
DWORD CheckSettingsChanges(const HardwareTable& table, OptionString& options, MailClientName& mailClient);

} // namespace kf::tray
