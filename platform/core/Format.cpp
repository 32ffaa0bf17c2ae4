/*
 * Expands text templates with typed arguments by handing one validated conversion at a time to
 * snprintf. formatMessage takes numbered inserts such as "%1" or "%2!08x!" and throws HResultError
 * on a malformed one, while formatChecked takes printf-style conversions in argument order and
 * answers nullopt instead. Both read flags, width and precision through parseSpec, check the
 * conversion letter themselves, then call formatOne, which matches the argument's type to that
 * letter. No state is kept between calls.
 */
#include "platform/core/Format.h"

#include "platform/core/HResult.h"

#include <clocale>
#include <cstdio>

namespace kf::core {
namespace {

// 'c' belongs here because its argument is also held as std::int64_t; formatOne narrows it to int.
bool isIntegerConversion(char c) { return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c'; }

// Formats one argument with a validated spec of flags, width, precision and one conversion letter.
std::string formatOne(const std::string& spec, char conversion, const FormatArg& arg)
{
    char buffer[512];
    if (conversion == 's') {
        const auto* text = std::get_if<std::string>(&arg);
        if (!text) throw HResultError(E_INVALIDARG, "%s needs a text argument");
        const std::string format = "%" + spec + "s";
        // The first pass only measures, since text and width set the length. The second may write
        // size() + 1 bytes because the terminator lands on the string's own. A negative result
        // gives an empty string.
        const int n = std::snprintf(nullptr, 0, format.c_str(), text->c_str());
        std::string out(static_cast<std::size_t>(n < 0 ? 0 : n), '\0');
        std::snprintf(out.data(), out.size() + 1, format.c_str(), text->c_str());
        return out;
    }
    if (conversion == 'f') {
        const auto* real = std::get_if<double>(&arg);
        if (!real) throw HResultError(E_INVALIDARG, "%f needs a floating-point argument");
        const std::string format = "%" + spec + "f";
        // Measured as well: a large double has over 300 digits before the point, and precision may
        // add up to 999 more.
        const int n = std::snprintf(nullptr, 0, format.c_str(), *real);
        std::string out(static_cast<std::size_t>(n < 0 ? 0 : n), '\0');
        std::snprintf(out.data(), out.size() + 1, format.c_str(), *real);
        // The point is always "." whatever the process's numeric locale: callers localise it themselves.
        const char* point = std::localeconv()->decimal_point;
        if (point && point[0] && point[0] != '.' && !point[1])
            for (char& c : out)
                if (c == point[0]) c = '.';
        return out;
    }
    const auto* number = std::get_if<std::int64_t>(&arg);
    if (!number) throw HResultError(E_INVALIDARG, std::string("%") + conversion + " needs a number argument");
    // The argument is passed as a long long, so the length modifier must be "ll"; %c takes an int
    // and no modifier. With spec "08" and 'x', -1 is cut to 32 bits and prints "ffffffff", while a
    // non-negative value keeps all its 64 bits.
    const std::string format = "%" + spec + (conversion == 'c' ? "" : "ll") + conversion;
    if (conversion == 'c')
        std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<int>(*number));
    else if (conversion == 'd' || conversion == 'i')
        std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<long long>(*number));
    else // unsigned conversions see the 32-bit value, as a DWORD argument would be printed
        std::snprintf(buffer, sizeof buffer, format.c_str(),
                      static_cast<unsigned long long>(*number < 0 ? static_cast<std::uint32_t>(*number) : static_cast<std::uint64_t>(*number)));
    return buffer;
}

// Parses flags, width and precision at format[i]; answers false when it holds anything else.
bool parseSpec(std::string_view format, std::size_t& i, std::string& spec)
{
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) spec += format[i++];
    // At most three digits are taken for width and again for precision. A fourth digit, a '*' or a
    // length modifier stays at format[i], where the caller takes it for the conversion letter and
    // refuses it.
    std::size_t digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && digits < 3) { spec += format[i++]; ++digits; }
    if (i < format.size() && format[i] == '.') {
        spec += format[i++];
        digits = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9' && digits < 3) { spec += format[i++]; ++digits; }
    }
    // True means only that a character is left to serve as the conversion; the caller must still
    // check which one.
    return i < format.size();
}

} // namespace

std::string formatMessage(std::string_view pattern, const std::vector<FormatArg>& args)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next == '%' || next == '.' || next == '!') { out += next; ++i; continue; }
        if (next == 'n') { out += '\n'; ++i; continue; }
        if (next == 't') { out += '\t'; ++i; continue; }
        // An unknown escape keeps its '%', and the next character is then read as ordinary text,
        // so "%0" stays "%0".
        if (next < '1' || next > '9') { out += c; continue; }
        // The number has one or two digits: "%12" is insert 12, and "%123" is insert 12 followed
        // by a literal '3'.
        std::size_t j = i + 1;
        unsigned index = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && j < i + 3) index = index * 10 + static_cast<unsigned>(pattern[j++] - '0');
        std::string spec;
        char conversion = 0;
        std::size_t end = j;
        // A '!' right after the number always opens a spec, so "%1!" at the end of a text throws;
        // a literal mark there is written "%1%!".
        if (j < pattern.size() && pattern[j] == '!') {
            std::size_t k = j + 1;
            if (!parseSpec(pattern, k, spec) || k + 1 >= pattern.size() || pattern[k + 1] != '!')
                throw HResultError(E_INVALIDARG, "malformed insert in message text");
            conversion = pattern[k];
            if (conversion != 's' && !isIntegerConversion(conversion))
                throw HResultError(E_INVALIDARG, "unsupported insert conversion in message text");
            end = k + 2;
        }
        if (index == 0 || index > args.size()) {
            out.append(pattern.substr(i, end - i)); // an insert without an argument stays as written
        } else {
            const FormatArg& arg = args[index - 1];
            // Without a spec the argument's type picks the conversion. This is the only way to 'f'
            // here, as an explicit "!f!" is refused above.
            if (!conversion) conversion = std::holds_alternative<std::string>(arg) ? 's' : std::holds_alternative<double>(arg) ? 'f' : 'd';
            out += formatOne(spec, conversion, arg);
        }
        // The loop's ++i then lands on end: for "%1!08x!" at 0, k stops at 5, end is 7 and i
        // becomes 6.
        i = end - 1;
    }
    return out;
}

// Arguments are used up from left to right. One too few, or one of the wrong type, gives nullopt,
// while surplus arguments are ignored.
std::optional<std::string> formatChecked(std::string_view format, std::string_view allowedConversions,
                                         const std::vector<FormatArg>& args)
{
    std::string out;
    std::size_t argIndex = 0;
    try {
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%') {
                out += format[i];
                continue;
            }
            if (i + 1 < format.size() && format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            std::size_t k = i + 1;
            std::string spec;
            if (!parseSpec(format, k, spec)) return std::nullopt;
            const char conversion = format[k];
            if (allowedConversions.find(conversion) == std::string_view::npos) return std::nullopt;
            // Checked besides the caller's list, so a letter formatOne cannot handle, such as 'n'
            // or 'p', never reaches snprintf even when the list allows it.
            if (conversion != 's' && conversion != 'f' && !isIntegerConversion(conversion)) return std::nullopt;
            if (argIndex >= args.size()) return std::nullopt;
            out += formatOne(spec, conversion, args[argIndex++]);
            i = k;
        }
    } catch (const HResultError&) {
        return std::nullopt;
    }
    return out;
}

} // namespace kf::core
