/*
 * Tests texts typed into link page fields, and the free space on a folder's volume. The text
 * checks go through the bytes with small helpers, and length limits count UTF-8 characters, not
 * bytes. CheckLengthBelow255 and CheckFreeDiskSpace take no dialog, so they answer without a
 * balloon.
 */
#include "links/framework/pages/LinkDialogUtil.h"

#include "links/framework/LinkDialogUtil.h"

#include <sys/statvfs.h>

#include <string>

namespace kf::links::pages {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHostCharacter(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}
bool allDigits(std::string_view text)
{
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é" count
    // once.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

} // namespace

void ShowFieldBalloon(kf::ui::Dialog& dialog, int controlId, std::string_view message)
{
    kf::links::ShowBalloonTip(dialog, controlId, message, {});
}

bool CheckHostNameCharacters(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message)
{
    if (characterCount(text) > 63) return false;
    for (char c : text) {
        if (!isHostCharacter(c)) {
            ShowFieldBalloon(dialog, controlId, message);
            return false;
        }
    }
    return true;
}

bool CheckPortNumber(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message)
{
    bool inRange = allDigits(text);
    unsigned value = 0;
    // Stopping at the first value above 65535 keeps value from overflowing on a long text: "65536"
    // goes from 6553 to 65536 and fails. Leading zeros do no harm, "0080" is 80.
    for (std::size_t i = 0; inRange && i < text.size(); ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        inRange = value <= 65535;
    }
    if (!inRange) ShowFieldBalloon(dialog, controlId, message);
    return inRange;
}

bool CheckDigitsOnly(kf::ui::Dialog& dialog, std::string_view text, int controlId, std::string_view message)
{
    if (allDigits(text)) return true;
    ShowFieldBalloon(dialog, controlId, message);
    return false;
}

bool CheckLengthBelow255(std::string_view text) { return characterCount(text) < 255; }

bool CheckFreeDiskSpace(const std::filesystem::path& folder, std::int64_t bytesNeeded)
{
    if (folder.empty()) return false;
    // Tested before statvfs, so an unreadable volume passes when nothing is needed. It also keeps
    // a negative count from turning into a huge one in the unsigned cast below.
    if (bytesNeeded < 1) return true;
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return false;
    const unsigned long long available = static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
    return available >= static_cast<unsigned long long>(bytesNeeded);
}

} // namespace kf::links::pages
