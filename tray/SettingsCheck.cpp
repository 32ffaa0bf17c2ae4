/*
 * Adds up the installed programs and fixed surcharges for each difference found into one number,
 * and keeps the option string in step with the registry. CheckSettingsChanges takes a copy of the
 * string, compares the mail client and each scanner's MaxPageLength with it, and has
 * BuildOptionString make it anew once a difference was seen. Both walk the table through
 * settingsScannerName, so the units of one scanner lead to one key and one entry text.
 * OptionString and MailClientName each guard their state with a lock of their own.
 */
#include "tray/SettingsCheck.h"

#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"
#include "platform/registry/Registry.h"
#include "platform/shell/DefaultHandler.h"
#include "settings/ProductKey.h"

#include <algorithm>

namespace kf::tray {
namespace {

using kf::registry::Key;

constexpr std::size_t kMaxMailClientBytes = 260;
constexpr std::size_t kMaxVendorName = 64;
constexpr DWORD kShortestPageLimit = 2000;

// A key that cannot be opened costs only its own scanner: the exception ends here and the walk
// over the table goes on.
std::optional<Key> openKey(HKEY root, const std::string& path, DWORD access)
{
    try {
        return Key::tryOpen(root, path, access);
    } catch (...) {
        kf::core::hresultFromCurrentException("the settings check opening " + path);
        return std::nullopt;
    }
}

// A value that throws on reading is treated like an absent one by both callers.
std::optional<DWORD> maxPageLength(const Key& key)
{
    try {
        return key.readDword("MaxPageLength");
    } catch (...) {
        return std::nullopt;
    }
}

// The programs installed: vendor keys of the machine's "Software" and their products, and the desktop's
// entries.
DWORD installedPrograms()
{
    DWORD count = 0;
    try {
        if (const auto software = Key::tryOpen(HKEY_LOCAL_MACHINE, "Software")) {
            for (const auto& vendor : software->subkeyNames()) {
                if (vendor.size() > kMaxVendorName) continue;
                // Neither these vendors nor the products below them are counted.
                if (kf::core::equalsNoCase(vendor, "odbc") || kf::core::equalsNoCase(vendor, "classes") ||
                    kf::core::equalsNoCase(vendor, "microsoft"))
                    continue;
                ++count;
                // A vendor with three products adds 4, one for itself and one for each product;
                // the product named here adds nothing.
                if (const auto products = Key::tryOpen(HKEY_LOCAL_MACHINE, "Software\\" + vendor))
                    for (const auto& product : products->subkeyNames())
                        if (!kf::core::equalsNoCase(product, "ArcSoft PhotoImpression 5")) ++count;
            }
        }
    } catch (...) {
        // The count reached before the failure is kept, and the desktop's entries are still added
        // to it.
        kf::core::hresultFromCurrentException("the settings check counting programs");
    }
    return count + static_cast<DWORD>(kf::shell::countDesktopEntries());
}

// Used for writing and for comparing, so both sides agree on the cast: a limit of 0xFFFFFFFF reads
// "-1" in either.
std::string limitEntry(const std::string& scanner, DWORD limit)
{
    return scanner + "_MPLO=" + std::to_string(static_cast<int>(limit)) + ";";
}

// Whether the option string holds an entry of this scanner (whatever its limit).
bool holdsLimitOf(const std::string& options, const std::string& scanner)
{
    const std::string entry = scanner + "_MPLO=";
    // The entry must open the string or follow a ";", so "Scan" is not found inside "My
    // Scan_MPLO=2500;".
    return options.starts_with(entry) || options.find(";" + entry) != std::string::npos;
}

} // namespace

std::string OptionString::get() const
{
    std::lock_guard lock(m_lock);
    return m_text;
}

void OptionString::set(std::string text)
{
    std::lock_guard lock(m_lock);
    m_text = std::move(text);
}

std::optional<std::string> MailClientName::get()
{
    std::lock_guard lock(m_lock);
    // The stamp is taken before the question. If the lists change while the desktop answers, the
    // next call sees another stamp and asks again. m_stamp starts empty, so the first call asks
    // too.
    std::string stamp = kf::shell::defaultHandlerFilesStamp();
    if (m_stamp != stamp) {
        m_name = kf::shell::defaultSchemeHandlerId("mailto", kMaxMailClientBytes);
        m_stamp = std::move(stamp);
        ++m_queries;
    }
    return m_name;
}

std::size_t MailClientName::queries() const
{
    std::lock_guard lock(m_lock);
    return m_queries;
}

std::optional<std::string> settingsScannerName(std::string_view deviceName)
{
    std::string_view name = deviceName;
    // "Scanner#2" gives "Scanner", while "#2" stays whole because its "#" comes first.
    if (const auto hash = name.find('#'); hash != std::string_view::npos && hash > 0) name = name.substr(0, hash);
    if (name.empty()) return std::nullopt;
    // The cast keeps the bytes of multibyte characters, negative where char is signed, from
    // passing for control characters.
    for (const char c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(name);
}

std::string BuildOptionString(const HardwareTable& table, MailClientName& mailClient)
{
    std::string result;
    if (const auto mail = mailClient.get()) result = "EmailClient=" + *mail + ";";
    for (const HardwareRecord& record : table) {
        const auto scanner = settingsScannerName(kf::core::fieldText(record.name));
        if (!scanner) continue;
        const auto key = openKey(HKEY_LOCAL_MACHINE, kf::settings::productPath(*scanner), KEY_READ);
        if (!key) continue;
        if (const auto limit = maxPageLength(*key)) result += limitEntry(*scanner, *limit);
    }
    return result;
}

DWORD CheckSettingsChanges(const HardwareTable& table, OptionString& options, MailClientName& mailClient)
{
    DWORD count = installedPrograms();
    const std::string current = options.get();
    bool changed = false;
    if (const auto mail = mailClient.get(); mail && current.find("EmailClient=" + *mail + ";") == std::string::npos) {
        changed = true;
        // The surcharge lasts for one check: with 240 programs a new mail client gives 340, then
        // 240 again once the string names it.
        count += 100;
    }
    for (const HardwareRecord& record : table) {
        const auto scanner = settingsScannerName(kf::core::fieldText(record.name));
        if (!scanner) continue;
        // A machine key this user may not write is left to those who may.
        auto key = openKey(HKEY_LOCAL_MACHINE, kf::settings::productPath(*scanner), KEY_READ | KEY_WRITE);
        if (!key) continue;
        try {
            if (const auto limit = maxPageLength(*key)) {
                // A limit of 1500 that the string lacks is deleted here and still meets the next
                // test, since *limit keeps the value read: 200 in all.
                if (*limit < kShortestPageLimit) {
                    changed = true;
                    key->deleteValue("MaxPageLength");
                    count += 100;
                }
                // The closing ";" belongs to the text searched for, so a limit of 2500 does not
                // match an entry of 25000.
                if (current.find(limitEntry(*scanner, *limit)) == std::string::npos) {
                    changed = true;
                    key->writeDword("RegenerateDefaults", 1);
                    count += 100;
                }
            } else if (holdsLimitOf(current, *scanner)) {
                // The scanner's limit is gone: its configurations are made again without it.
                changed = true;
                key->writeDword("RegenerateDefaults", 1);
                count += 50;
            }
            // A request still standing has the string made anew but adds nothing to the number.
            if (key->readDword("RegenerateDefaults")) changed = true;
        } catch (...) {
            kf::core::hresultFromCurrentException("the settings check of " + *scanner);
        }
    }
    // This waits until the loop is over, so limits deleted there are no longer read into the new
    // string.
    if (changed) options.set(BuildOptionString(table, mailClient));
    for (const HardwareRecord& record : table) {
        const auto scanner = settingsScannerName(kf::core::fieldText(record.name));
        if (!scanner) continue;
        if (!openKey(HKEY_CURRENT_USER, kf::settings::productPath(*scanner), KEY_READ | KEY_WRITE)) {
            // One scanner without its per-user key is enough; further ones add nothing.
            count += 100;
            break;
        }
    }
    return count;
}

} // namespace kf::tray
