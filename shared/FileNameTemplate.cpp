/*
 * Expands name templates into file-name text and checks and previews patterns typed by a user. The
 * job, date and page functions each build a list of token values and pass it to one replacer,
 * which leaves foreign tokens in place, so the output of one stage can be the template of the
 * next. The preview path instead splits the pattern strictly into runs, fills in sample values and
 * then tests the length and the finished name. Both paths use the same token table and the same
 * cleaning functions. The batch id generator's state is the only state kept between calls.
 */
#include "shared/FileNameTemplate.h"

#include "platform/core/Process.h"
#include "platform/core/Time.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"

#include <array>
#include <ctime>
#include <cstdio>
#include <utility>
#include <vector>

namespace kf::shared {
namespace {

// One token and its value; a stage lists the tokens it knows.
using TokenValue = std::pair<std::string_view, std::string>;

// Reads the template once: at each "{" a token of the stage is replaced by its value and reading goes on
// after the token, so no value is ever scanned for tokens. Unknown braces stay as they are.
std::string replaceTokens(std::string_view text, const std::vector<TokenValue>& tokens)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            bool replaced = false;
            // The order of the list does not matter: each token ends with its own brace, so "{D}"
            // cannot match the start of "{DD}".
            for (const auto& [token, value] : tokens) {
                // Near the end of the text substr returns a shorter piece, which compares unequal,
                // so a cut-off token is copied as literal text.
                if (text.substr(i, token.size()) == token) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    return out;
}

// Characters a pattern's literal text may not hold: the file systems' reserved set and control characters.
bool isForbiddenPatternCharacter(unsigned char c)
{
    // The parameter is unsigned so that UTF-8 bytes from 0x80 up do not fall under the
    // control-character test, as negative chars would.
    switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

// The length in bytes of the UTF-8 sequence starting at text[i]; 0 when it is not well formed.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and leads above 0xF4 would pass
    // U+10FFFF. These, and a continuation byte in lead position, give 0.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // This must come before the loop, which would otherwise read past the end of a truncated
    // sequence.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// Characters (code points) of well-formed UTF-8 text.
int characterCount(std::string_view text)
{
    // Counts the bytes that are not continuation bytes, so a two-byte letter such as 0xC3 0xA9
    // counts once.
    int count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool isSafeNameCharacter(char c)
{
    switch (c) {
    case '\\': case ':': case '/': case '*': case '?': case '"': case '<': case '>': case '-': case '!':
    case '}': case '{': case '(': case ')': case '#': case '\'': case '.':
        return false;
    default:
        return true;
    }
}

} // namespace

int BatchIdGenerator::draw()
{
    // The unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From state 1 the
    // new state is 2745024, and the draw is 2745024 >> 16 = 41.
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
}

std::string BatchIdGenerator::batchId()
{
    std::string id;
    for (int i = 0; i < 5; ++i) {
        // Scales a draw of 0 to 32767 down to 0 to 35; the largest gives 35.99, cut to 35, which
        // is "Z". Seed 1 draws 41, 18467, 6334, 26500 and 19169; after the discarded first, the
        // values 20, 6, 29 and 21 give "K6TL".
        const int v = static_cast<int>(static_cast<double>(draw()) * 36.0 * (1.0 / 32768.0));
        // The skip comes after the draw, so the state has already advanced.
        if (i == 0) continue; // the first draw is discarded
        id += static_cast<char>(v <= 9 ? '0' + v : 'A' + (v - 10));
    }
    return id;
}

std::uint32_t batchIdSeed()
{
    return static_cast<std::uint32_t>(std::time(nullptr)) + static_cast<std::uint32_t>(kf::core::currentProcessId()) +
           kf::core::currentThreadId();
}

std::string newBatchId()
{
    return BatchIdGenerator(batchIdSeed()).batchId();
}

std::string destinationToken(std::string_view linkSignature, bool multipleDestinations)
{
    if (multipleDestinations) return "Multiple Destinations";
    const std::size_t brace = linkSignature.rfind('{');
    // For "Mail{Home}" the brace is at 4 and the size is 10, so the 4 characters from position 5
    // are taken: "Home". Empty braces at the end give an empty name, not the single space.
    if (brace != std::string_view::npos && linkSignature.size() > brace + 1 && linkSignature.back() == '}')
        return std::string(linkSignature.substr(brace + 1, linkSignature.size() - brace - 2));
    return " ";
}

std::string cleanLocaleValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so month and day names in other languages survive.
        // Characters are dropped, not replaced: "03/04" becomes "0304".
        if (c != '/' && u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

std::string cleanTokenValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Replaces byte for byte, so the length stays the same: "J. Doe" becomes "J_ Doe". Turning
        // braces into "_" matters beyond this stage, because the later stages scan the result
        // again.
        out += (u < 0x20 || u == 0x7F || !isSafeNameCharacter(c)) ? '_' : c;
    }
    return out;
}

std::string makeSafeName(std::string_view text)
{
    std::string out(text);
    // Unlike cleanTokenValue, this leaves control characters as they are.
    for (char& c : out)
        if (!isSafeNameCharacter(c)) c = '_';
    return out;
}

std::string expandJobTokens(std::string_view nameTemplate, const JobTokenValues& values, bool keepBatchId)
{
    // The full stops must go before cleaning, which would turn them into "_": "Scan.1" becomes
    // "Scan1", not "Scan_1".
    std::string button;
    for (char c : values.buttonName)
        if (c != '.') button += c;
    // {Dest} may be the single space that stands for "no link name"; it is kept as it is.
    const std::string destination = values.destination == " " ? values.destination : cleanTokenValue(values.destination);
    // With keepBatchId the token is replaced by its own text, and a later call can still fill it.
    // The batch id itself is inserted without cleaning.
    return replaceTokens(nameTemplate, {
                                           {"{BatchID}", keepBatchId ? std::string("{BatchID}") : values.batchId},
                                           {"{FN}", cleanTokenValue(values.scannerName)},
                                           {"{User}", cleanTokenValue(values.userName)},
                                           {"{Mach}", cleanTokenValue(values.machineName)},
                                           {"{Bttn}", cleanTokenValue(button)},
                                           {"{Dest}", destination},
                                       });
}

std::string expandDateTokens(std::string_view nameTemplate, std::int64_t secondsSinceEpoch)
{
    // Only date tokens that occur in the template are formatted. Letter case separates them:
    // "{MM}" is the month and "{mm}" the minute.
    std::vector<TokenValue> tokens;
    for (const FileNameToken& token : kFileNameTokens)
        if (token.stage == TokenStage::Date && nameTemplate.find(token.text) != std::string_view::npos)
            tokens.emplace_back(token.text, cleanLocaleValue(kf::core::formatTime(secondsSinceEpoch, token.timeFormat)));
    return replaceTokens(nameTemplate, tokens);
}

std::string expandPageTokens(std::string_view nameTemplate, LONG pageNumber, std::string_view mode,
                             const std::optional<std::string>& sizeName)
{
    // Three digits are a minimum, not a limit: 7 gives "007" and 1234 gives "1234". A 32-bit
    // number needs at most 11 characters and the terminator, so 16 bytes are enough.
    char padded[16];
    std::snprintf(padded, sizeof padded, "%03d", static_cast<int>(pageNumber));
    // The mode and size texts are inserted as given, so the caller must pass text that already
    // fits a file name.
    std::vector<TokenValue> tokens{{"{#b}", std::to_string(pageNumber)}, {"{#03b}", padded}, {"{Mode}", std::string(mode)}};
    if (sizeName) tokens.emplace_back("{Size}", *sizeName);
    return replaceTokens(nameTemplate, tokens);
}

std::string modeToken(DWORD dataType)
{
    switch (dataType) {
    case 2: case 8: return "Gray";
    case 4: case 16: return "Color";
    default: return "Mono";
    }
}

std::size_t findForbiddenNameCharacter(std::string_view name)
{
    // Scanning bytes is enough, since no byte of a multi-byte UTF-8 character is in the ASCII
    // range. The result is therefore a byte offset, not a character count.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (isForbiddenPatternCharacter(static_cast<unsigned char>(name[i]))) return i;
    return std::string_view::npos;
}

bool isSingleFileName(std::string_view name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

const FileNameToken* findFileNameToken(std::string_view text)
{
    // The pointer refers to the constant table, so it stays valid for the whole run and pattern
    // runs can store it.
    for (const FileNameToken& token : kFileNameTokens)
        if (token.text == text) return &token;
    return nullptr;
}

int parsePattern(std::string_view pattern, std::vector<PatternRun>& runs)
{
    // The text variable gathers either a literal or the token being read, and inToken tells which.
    // "KF4_{#b}" gives the literal run "KF4_" and then the run of {#b}. After a fault, runs holds
    // what was read before it, so callers must look at the result first.
    runs.clear();
    if (pattern.empty()) return kPatternEmpty;
    bool inToken = false;
    std::string text;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t length = utf8SequenceLength(pattern, i);
        if (length == 0) return kPatternBadCharacter;
        const char c = pattern[i];
        if (c == '{') {
            if (inToken) return kPatternMisplacedBrace;
            // Literal text is stored only when there is some, so two adjacent tokens have no empty
            // run between them.
            if (!text.empty()) runs.push_back({nullptr, std::move(text)});
            text = "{";
            inToken = true;
        } else if (c == '}') {
            if (!inToken) return kPatternMisplacedBrace;
            text += '}';
            const FileNameToken* token = findFileNameToken(text);
            if (!token) return kPatternUnknownToken;
            runs.push_back({token, std::string(token->text)});
            text.clear();
            inToken = false;
        } else {
            // Inside a token any character only makes an unknown token; outside it must fit a file name.
            if (!inToken && length == 1 && isForbiddenPatternCharacter(static_cast<unsigned char>(c)))
                return kPatternBadCharacter;
            text.append(pattern.substr(i, length));
        }
        i += length;
    }
    // A token still open at the end never reached its closing brace, so its text must not be
    // stored as a literal.
    if (inToken) return kPatternMisplacedBrace;
    if (!text.empty()) runs.push_back({nullptr, std::move(text)});
    return kPatternValid;
}

unsigned missingTokens(std::string_view pattern)
{
    // Either form of the image number is enough to clear its bit.
    unsigned missing = 0;
    if (pattern.find("{#b}") == std::string_view::npos && pattern.find("{#03b}") == std::string_view::npos)
        missing |= kMissingImageNumber;
    if (pattern.find("{BatchID}") == std::string_view::npos) missing |= kMissingBatchId;
    return missing;
}

int maxPreviewLength(unsigned missing)
{
    // The deductions equal the lengths of the sample values "100" and "ABCD". The limits are 61
    // without an image number, 60 without a batch id and 57 without both.
    return kMaxPatternLength - ((missing & kMissingImageNumber) ? 3 : 0) - ((missing & kMissingBatchId) ? 4 : 0);
}

std::string previewTokenValue(const FileNameToken& token, const PreviewValues& values)
{
    // Date tokens, {FN} and {Bttn} have an empty previewValue in the table, so they must be
    // answered before the last line, which would preview them as nothing.
    if (token.timeFormat) return cleanLocaleValue(kf::core::formatTime(values.moment, token.timeFormat));
    if (token.text == "{FN}") return cleanTokenValue(values.scannerName);
    if (token.text == "{Bttn}") {
        std::string button;
        for (char c : values.buttonName)
            if (c != '.') button += c;
        return cleanTokenValue(button);
    }
    return std::string(token.previewValue);
}

int expandPattern(std::string_view pattern, const PreviewValues& values, std::string_view extension,
                  std::string& preview, unsigned& missing)
{
    std::vector<PatternRun> runs;
    if (const int result = parsePattern(pattern, runs); result != kPatternValid) return result;
    std::string expanded;
    for (const PatternRun& run : runs)
        expanded += run.token ? previewTokenValue(*run.token, values) : run.text;
    // Set before the length test because the limit depends on it. A result of kPatternTooLong can
    // therefore leave missing changed, while preview is written only on success.
    missing = missingTokens(pattern);
    // Measures the expanded text in characters and without the extension; the file-name test below
    // counts bytes and includes it.
    if (characterCount(expanded) > maxPreviewLength(missing)) return kPatternTooLong;
    std::string name = expanded + std::string(extension);
    // The name stands alone in its folder; a pattern of only dots would name the folder or its parent.
    if (!isSingleFileName(name)) return name.size() > 255 ? kPatternTooLong : kPatternBadCharacter;
    preview = std::move(name);
    return kPatternValid;
}

std::string_view previewExtension(bool checksUniqueNames)
{
    return checksUniqueNames ? "F.bmp" : ".bmp";
}

bool checksUniqueFileNames()
{
    // The check stays on when the key cannot be opened.
    const auto key = kf::registry::Key::tryOpen(HKEY_CURRENT_USER, kf::settings::kProductKey, KEY_READ);
    return !(key && key->readDword("NoCheckForUniqueFileName") == 1u);
}

} // namespace kf::shared
