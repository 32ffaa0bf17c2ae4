#include "shared/FileNameTemplate.h"

#include "platform/core/Process.h"
#include "platform/core/Time.h"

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
            for (const auto& [token, value] : tokens) {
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
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
}

std::string BatchIdGenerator::batchId()
{
    std::string id;
    for (int i = 0; i < 5; ++i) {
        const int v = static_cast<int>(static_cast<double>(draw()) * 36.0 * (1.0 / 32768.0));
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
    if (brace != std::string_view::npos && linkSignature.size() > brace + 1 && linkSignature.back() == '}')
        return std::string(linkSignature.substr(brace + 1, linkSignature.size() - brace - 2));
    return " ";
}

std::string cleanTokenValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F || !isSafeNameCharacter(c)) ? '_' : c;
    }
    return out;
}

std::string makeSafeName(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (!isSafeNameCharacter(c)) c = '_';
    return out;
}

std::string expandJobTokens(std::string_view nameTemplate, const JobTokenValues& values, bool keepBatchId)
{
    std::string button;
    for (char c : values.buttonName)
        if (c != '.') button += c;
    // {Dest} may be the single space that stands for "no link name"; it is kept as it is.
    const std::string destination = values.destination == " " ? values.destination : cleanTokenValue(values.destination);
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
    // Longer tokens first, so "{DD}" is not read as "{D}" followed by text.
    static constexpr std::array<std::pair<std::string_view, const char*>, 18> kFormats{{
        {"{DDDD}", "%A"}, {"{DDD}", "%a"}, {"{DD}", "%d"}, {"{D}", "%#d"},
        {"{MMMM}", "%B"}, {"{MMM}", "%b"}, {"{MM}", "%m"}, {"{M}", "%#m"},
        {"{YYYY}", "%Y"}, {"{YY}", "%y"},
        {"{hh}", "%I"}, {"{h}", "%#I"}, {"{HH}", "%H"}, {"{H}", "%#H"},
        {"{mm}", "%M"}, {"{m}", "%#M"}, {"{ss}", "%S"}, {"{s}", "%#S"},
    }};
    std::vector<TokenValue> tokens;
    for (const auto& [token, format] : kFormats)
        if (nameTemplate.find(token) != std::string_view::npos)
            tokens.emplace_back(token, cleanTokenValue(kf::core::formatTime(secondsSinceEpoch, format)));
    return replaceTokens(nameTemplate, tokens);
}

std::string expandPageTokens(std::string_view nameTemplate, LONG pageNumber, std::string_view mode,
                             const std::optional<std::string>& sizeName)
{
    char padded[16];
    std::snprintf(padded, sizeof padded, "%03d", static_cast<int>(pageNumber));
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

bool isSingleFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace kf::shared
