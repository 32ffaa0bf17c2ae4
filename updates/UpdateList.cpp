/*
 * Turns the signed text of the update list into entries, refusing the whole list at the first
 * flaw. verifiedUpdateList checks the signature over the raw text before parseUpdateList reads a
 * line of it. The parser collects one block at a time, and completeEntry judges a block when the
 * next heading or the end of the text closes it. isCurrentList is a separate step for the caller,
 * who must supply the time and the highest sequence number used so far. The key and the list's
 * address come from the machine's registry store.
 */
#include "updates/UpdateList.h"

#include "platform/core/HResult.h"
#include "platform/crypto/Signature.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "updates/UpdateVersion.h"

#include <charconv>
#include <chrono>
#include <set>

namespace kf::updates {
namespace {

constexpr std::string_view kHeader = "KeyfoldUpdates 2";
constexpr std::size_t kMaxValueBytes = 2048;

// Returns false so that a bool function can return it directly. Functions returning an optional
// write "fail(...), std::nullopt": the comma operator stores the message first and then yields the
// empty result.
bool fail(std::string* error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

bool isHex64(std::string_view text)
{
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isIdCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool hasControl(std::string_view text)
{
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 titles, would be
    // negative there and count as control characters. A tab is refused too.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The fields of a block, in the order of their bits in a block's set of fields seen.
constexpr std::string_view kFields[] = {"Title", "Type", "Check", "Version", "Url", "Size", "Sha256", "Package"};

int fieldIndex(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (kFields[i] == name) return static_cast<int>(i);
    return -1;
}

// Whether a finished block holds every field, each well-formed.
bool completeEntry(const UpdateEntry& e, unsigned seen, std::string* error)
{
    // Bit i stands for kFields[i], so a block without Size lacks bit 5. A field with an empty
    // value counts as present, which lets Title and Check be empty; the checks below or the number
    // parsing refuse an empty value in the other fields.
    for (std::size_t i = 0; i < std::size(kFields); ++i)
        if (!(seen & (1u << i))) return fail(error, "[" + e.id + "] has no " + std::string(kFields[i]));
    if (e.type < 1 || e.type > 4) return fail(error, "[" + e.id + "] has a Type outside 1 to 4");
    if (!e.url.starts_with("https://") || e.url.size() <= 8) return fail(error, "[" + e.id + "] has a Url that is not https");
    if (!isHex64(e.sha256)) return fail(error, "[" + e.id + "] has a Sha256 that is not 64 lower-case hex digits");
    if (!isDebianPackageName(e.package)) return fail(error, "[" + e.id + "] has a Package that is no package name");
    if (versionNumbers(e.version).empty()) return fail(error, "[" + e.id + "] has a Version without numbers");
    if (e.size == 0) return fail(error, "[" + e.id + "] has a Size of 0");
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970 (UTC); nothing for any other text or an impossible date.
std::optional<std::int64_t> utcSeconds(std::string_view text)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // Reads digits only, so signs and blanks are refused. With at most four digits the int cannot
    // overflow.
    const auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
               second = field(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Catches what the digit checks let through, such as month 13 or February 30.
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // "1970-01-02T00:00:10Z" is day 1, which gives 86400 + 10 = 86410. The days are widened to 64
    // bits before the multiplication, so dates after 2038 do not overflow.
    return std::int64_t{days} * 86400 + *hour * 3600 + *minute * 60 + *second;
}

} // namespace

// Compares the whole address byte for byte. parseUpdateList refuses repeated addresses, so a
// parsed list has at most one match. The pointer leads into entries and is valid only while that
// vector stays unchanged.
const UpdateEntry* UpdateList::findByUrl(std::string_view url) const
{
    for (const auto& entry : entries)
        if (entry.url == url) return &entry;
    return nullptr;
}

std::optional<UpdateList> parseUpdateList(std::string_view text, std::string* error)
{
    if (text.size() > UpdateList::kMaxBytes) return fail(error, "the list is larger than 1 MiB"), std::nullopt;
    UpdateList list;
    std::set<std::string> ids, urls;
    // One bit per field met in the open block. close resets it, or the next block's fields would
    // count as repeated.
    unsigned seen = 0;
    bool headerRead = false;
    bool sequenceRead = false, expiresRead = false;
    std::optional<UpdateEntry> current;
    // Finishes the open block, if there is one: checks it, claims its Url and moves it into the
    // list. On failure the message is already stored, so callers just return nothing.
    const auto close = [&]() -> bool {
        if (!current) return true;
        if (!completeEntry(*current, seen, error)) return false;
        if (!urls.insert(current->url).second) return fail(error, "[" + current->id + "] repeats another entry's Url");
        list.entries.push_back(std::move(*current));
        current.reset();
        seen = 0;
        return true;
    };
    std::size_t lineNumber = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++lineNumber;
        // Accepts CRLF line ends. Any other carriage return is left in the line, where hasControl
        // refuses it.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto where = [lineNumber] { return "line " + std::to_string(lineNumber) + ": "; };
        if (!headerRead) {
            if (line != kHeader) return fail(error, "the list does not start with \"KeyfoldUpdates 2\""), std::nullopt;
            headerRead = true;
            continue;
        }
        if (line.empty()) continue;
        if (hasControl(line)) return fail(error, where() + "holds a control character"), std::nullopt;
        if (line.front() == '[') {
            // The block before this heading is judged first, so its own flaw is reported ahead of
            // one in the heading.
            if (!close()) return std::nullopt;
            // Three characters are the least a heading can have, so "[]" with its empty id is
            // refused.
            if (line.size() < 3 || line.back() != ']') return fail(error, where() + "is no block heading"), std::nullopt;
            const std::string id(line.substr(1, line.size() - 2));
            for (const char c : id)
                if (!isIdCharacter(c)) return fail(error, where() + "names a block with other characters than letters, digits, \"-_.\""), std::nullopt;
            if (!ids.insert(id).second) return fail(error, where() + "repeats the block [" + id + "]"), std::nullopt;
            // The new id is already in the set, so 1,000 blocks pass and the heading of the next
            // one is refused.
            if (ids.size() > UpdateList::kMaxEntries) return fail(error, "the list holds more than 1,000 entries"), std::nullopt;
            current = UpdateEntry{};
            current->id = id;
            continue;
        }
        const auto equals = line.find('=');
        // ids stays empty until the first heading. After that, a Sequence line is looked up as a
        // block field and refused as unknown.
        if (!current && ids.empty() && equals != std::string_view::npos) {
            // The list's own lines stand before the first block.
            const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
            if (name == "Sequence" && !sequenceRead) {
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), list.sequence);
                // from_chars stops at the first character that does not fit, so "7x" is caught by
                // ptr falling short of the end. 4294967296 does not fit the 32-bit number and is
                // caught by ec.
                if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() || list.sequence == 0)
                    return fail(error, where() + "has a Sequence that is no number from 1 to 4294967295"), std::nullopt;
                sequenceRead = true;
                continue;
            }
            if (name == "Expires" && !expiresRead) {
                const auto expires = utcSeconds(value);
                if (!expires) return fail(error, where() + "has an Expires that is no time \"YYYY-MM-DDTHH:MM:SSZ\""), std::nullopt;
                list.expires = *expires;
                expiresRead = true;
                continue;
            }
        }
        // A second Sequence or Expires before the first block also ends here, because its branch
        // above takes the line only once.
        if (!current) return fail(error, where() + "stands outside a block"), std::nullopt;
        if (equals == std::string_view::npos || equals == 0) return fail(error, where() + "is no \"Name=value\" line"), std::nullopt;
        const std::string_view name = line.substr(0, equals);
        // Splits at the first '=', so a Url with "?a=b" in it keeps its query whole.
        const std::string_view value = line.substr(equals + 1);
        if (value.size() > kMaxValueBytes) return fail(error, where() + "holds a value longer than 2048 bytes"), std::nullopt;
        const int field = fieldIndex(name);
        if (field < 0) return fail(error, where() + "names the unknown field " + std::string(name)), std::nullopt;
        if (seen & (1u << field)) return fail(error, where() + "repeats " + std::string(name)), std::nullopt;
        seen |= 1u << field;
        UpdateEntry& e = *current;
        // Serves both the int of Type and the 64-bit Size. The whole value must be used up; "-1"
        // parses as a Type and is refused later by the range check in completeEntry.
        const auto number = [&](auto& out) {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
            return ec == std::errc() && ptr == value.data() + value.size() && !value.empty();
        };
        // fieldIndex has already refused unknown names, so the last else can only be Package. A
        // name added to kFields needs a branch of its own here, or its value would land in
        // package.
        if (name == "Title") e.title = value;
        else if (name == "Type") {
            if (!number(e.type)) return fail(error, where() + "has a Type that is no number"), std::nullopt;
        } else if (name == "Check") e.check = value;
        else if (name == "Version") e.version = value;
        else if (name == "Url") e.url = value;
        else if (name == "Size") {
            if (!number(e.size)) return fail(error, where() + "has a Size that is no number"), std::nullopt;
        } else if (name == "Sha256") e.sha256 = value;
        else e.package = value;
    }
    if (!headerRead) return fail(error, "the list is empty"), std::nullopt;
    // No heading follows the last block, so it is closed here; without this call it would be lost
    // unnoticed. A list without blocks passes and has no entries.
    if (!close()) return std::nullopt;
    if (!sequenceRead) return fail(error, "the list has no Sequence"), std::nullopt;
    if (!expiresRead) return fail(error, "the list has no Expires"), std::nullopt;
    return list;
}

std::optional<UpdateList> verifiedUpdateList(std::string_view text, std::string_view signature, std::string_view publicKeyPem,
                                             std::string* error)
{
    if (publicKeyPem.empty()) return fail(error, "no key for update lists is installed"), std::nullopt;
    // The signature covers the exact bytes, so text must arrive here unchanged; even converting
    // its line ends would break it.
    if (!kf::crypto::verifyEd25519(publicKeyPem, text, signature))
        return fail(error, "the list's signature does not verify"), std::nullopt;
    return parseUpdateList(text, error);
}

bool isCurrentList(const UpdateList& list, std::int64_t nowSeconds, std::uint32_t newestSeen, std::string* error)
{
    // A list is already refused in the very second it expires.
    if (list.expires <= nowSeconds) return fail(error, "the list has expired: the server offers an outdated list");
    // An equal number passes, so the list used last can be used again. With newestSeen 0 this test
    // refuses nothing, as no unsigned number lies below it.
    if (list.sequence < newestSeen)
        return fail(error, "the list (number " + std::to_string(list.sequence) + ") is older than the one already used (number " +
                               std::to_string(newestSeen) + "): the server offers an outdated list");
    return true;
}

namespace {

// A missing key, a missing value, a type other than REG_SZ and a registry error thrown as
// HResultError look alike to the caller: "". For the update key that means verifiedUpdateList
// refuses the list.
std::string installedSetting(std::string_view name)
{
    try {
        const auto key = kf::registry::Key::tryOpen(HKEY_LOCAL_MACHINE, kf::settings::productPath("OnLineUpdates"));
        if (!key) return {};
        const auto value = key->readValue(name);
        if (!value || value->type != REG_SZ) return {};
        return value->text().value_or(std::string());
    } catch (const kf::core::HResultError&) {
        return {};
    }
}

} // namespace

std::string installedUpdateKey() { return installedSetting("UpdateKey"); }
std::string installedListUrl() { return installedSetting("ListUrl"); }

std::string signatureUrl(std::string_view listUrl)
{
    // The signature lies at the list's path plus ".sig"; the query goes with it unchanged.
    const auto query = listUrl.find_first_of("?#");
    if (query == std::string_view::npos) return std::string(listUrl) + ".sig";
    // "list.txt?x=1" becomes "list.txt.sig?x=1"; appending at the very end would change the query
    // instead of the path.
    return std::string(listUrl.substr(0, query)) + ".sig" + std::string(listUrl.substr(query));
}

} // namespace kf::updates
