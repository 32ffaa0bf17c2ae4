/*
 * Translates between SANE's raw option data and the texts of SaneOption, keeping no state between
 * calls. describeOption() turns a descriptor into an option without values, and valueTexts()
 * decodes a buffer that SANE has filled. valueBytes() goes the other way: it describes the
 * descriptor again to learn the limits, checks the text against them and only then encodes it.
 * Choices, values and the limits in messages are printed by the same numberText(), and rejected
 * texts leave through refuse().
 */
#include "platform/sane/SaneOptionValues.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using kf::core::HResultError;

namespace kf::sane {
namespace {

// A fixed-point value is exact to 1/65536; two values closer than that are the same.
constexpr double kFixedTolerance = 1.0 / 65536;

bool isNumber(const SANE_Option_Descriptor& d) { return d.type == SANE_TYPE_INT || d.type == SANE_TYPE_FIXED; }

double numberOf(const SANE_Option_Descriptor& d, SANE_Word word)
{
    // A fixed-point word counts 1/65536ths, so the word 98304 stands for 1.5; an integer word is
    // the number itself.
    return d.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// Whole numbers without a point; decimals with up to four places, trailing zeros dropped.
std::string numberText(const SANE_Option_Descriptor& d, double value)
{
    if (d.type != SANE_TYPE_FIXED) return std::to_string(static_cast<long long>(std::llround(value)));
    std::string text = kf::core::formatDouble(value, 4);
    // Only a text with a point may lose zeros, or "300" would shrink to "3". "25.4000" becomes
    // "25.4", and "300.0000" loses its zeros and then its point.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // A tiny negative value can round to zero and keep its sign, which would show as "-0".
    return text == "-0" ? "0" : text;
}

std::string unitText(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_PIXEL: return "pixels";
    case SANE_UNIT_BIT: return "bits";
    case SANE_UNIT_MM: return "mm";
    case SANE_UNIT_DPI: return "dpi";
    case SANE_UNIT_PERCENT: return "%";
    // The micro sign in UTF-8, written as bytes so that the text does not depend on the encoding
    // of the source.
    case SANE_UNIT_MICROSECOND: return "\xc2\xb5s";
    default: return {};
    }
}

OptionKind kindOf(SANE_Value_Type type)
{
    switch (type) {
    case SANE_TYPE_BOOL: return OptionKind::Switch;
    case SANE_TYPE_INT: return OptionKind::Integer;
    case SANE_TYPE_FIXED: return OptionKind::Decimal;
    case SANE_TYPE_BUTTON: return OptionKind::Action;
    default: return OptionKind::Text;
    }
}

[[noreturn]] void refuse(const SANE_Option_Descriptor& d, std::string_view text, const std::string& allowed)
{
    throw HResultError(E_INVALIDARG, "\"" + kf::core::escapeForLog(text) + "\" is no value of " + (d.title ? d.title : d.name) +
                                         ": " + allowed);
}

std::string allowedText(const SaneOption& option)
{
    if (option.kind == OptionKind::Switch) return "yes or no";
    if (!option.choices.empty()) {
        std::string list;
        for (const auto& choice : option.choices) list += (list.empty() ? "" : ", ") + choice;
        return "one of " + list;
    }
    if (option.minimum && option.maximum) {
        // numberText() looks at nothing but the type, so an otherwise zeroed descriptor is enough
        // to print the limits in the option's own number format.
        SANE_Option_Descriptor number{};
        number.type = option.kind == OptionKind::Decimal ? SANE_TYPE_FIXED : SANE_TYPE_INT;
        return "a number from " + numberText(number, *option.minimum) + " to " + numberText(number, *option.maximum);
    }
    return option.kind == OptionKind::Text ? "a text" : option.kind == OptionKind::Decimal ? "a number" : "a whole number";
}

} // namespace

SaneOption describeOption(const SANE_Option_Descriptor& d, const std::string& group)
{
    SaneOption option;
    option.name = d.name ? d.name : "";
    option.title = d.title && *d.title ? d.title : option.name;
    option.description = d.desc ? d.desc : "";
    option.group = group;
    option.kind = kindOf(d.type);
    option.unit = unitText(d.unit);
    // SANE gives the size in bytes: 16 bytes of 4-byte words are four values. A size below one
    // word still counts as one value, and a string is one value whatever its size.
    option.count = isNumber(d) || d.type == SANE_TYPE_BOOL ? std::max<int>(1, d.size / static_cast<int>(sizeof(SANE_Word))) : 1;
    option.active = SANE_OPTION_IS_ACTIVE(d.cap);
    // A button triggers an action and carries no value, so it is neither settable nor readable
    // here, whatever its capability bits say.
    option.settable = SANE_OPTION_IS_SETTABLE(d.cap) && d.type != SANE_TYPE_BUTTON;
    option.readable = (d.cap & SANE_CAP_SOFT_DETECT) && d.type != SANE_TYPE_BUTTON;
    option.advanced = (d.cap & SANE_CAP_ADVANCED) != 0;
    if (d.constraint_type == SANE_CONSTRAINT_RANGE && d.constraint.range && isNumber(d)) {
        option.minimum = numberOf(d, d.constraint.range->min);
        option.maximum = numberOf(d, d.constraint.range->max);
        option.step = numberOf(d, d.constraint.range->quant);
    } else if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list && isNumber(d)) {
        // Element 0 of a word list holds the number of entries that follow: {3, 75, 150, 300}
        // gives the choices "75", "150" and "300".
        for (SANE_Int i = 1; i <= d.constraint.word_list[0]; ++i)
            option.choices.push_back(numberText(d, numberOf(d, d.constraint.word_list[i])));
    } else if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST && d.constraint.string_list) {
        for (const SANE_String_Const* s = d.constraint.string_list; *s; ++s) option.choices.emplace_back(*s);
    }
    return option;
}

std::vector<std::string> valueTexts(const SANE_Option_Descriptor& d, const void* buffer)
{
    std::vector<std::string> texts;
    if (d.type == SANE_TYPE_STRING) {
        const auto* text = static_cast<const char*>(buffer);
        // The length is bounded by the descriptor's size, so a string that fills its buffer
        // without a terminator is not read past the end.
        texts.emplace_back(text, strnlen(text, static_cast<std::size_t>(std::max<SANE_Int>(d.size, 0))));
        return texts;
    }
    if (d.type != SANE_TYPE_BOOL && !isNumber(d)) return texts;
    const auto* words = static_cast<const SANE_Word*>(buffer);
    for (SANE_Int i = 0; i < d.size / static_cast<SANE_Int>(sizeof(SANE_Word)); ++i)
        texts.push_back(d.type == SANE_TYPE_BOOL ? (words[i] ? "yes" : "no") : numberText(d, numberOf(d, words[i])));
    return texts;
}

std::vector<unsigned char> valueBytes(const SANE_Option_Descriptor& d, std::string_view text)
{
    const SaneOption option = describeOption(d, {});
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<SANE_Int>(d.size, 0)), 0);
    if (d.type == SANE_TYPE_STRING) {
        const bool listed = option.choices.empty() || std::find(option.choices.begin(), option.choices.end(), text) != option.choices.end();
        // One byte is kept for the terminator, which the zero-filled buffer already supplies: a
        // size of 8 takes at most 7 bytes of text. A null inside the text would make SANE see a
        // shorter value than the one given.
        if (!listed || text.size() + 1 > bytes.size() || text.find('\0') != std::string_view::npos) refuse(d, text, allowedText(option));
        std::memcpy(bytes.data(), text.data(), text.size());
        return bytes;
    }
    // This must come before the copy at the end, which writes a whole word into the buffer.
    if (bytes.size() < sizeof(SANE_Word)) refuse(d, text, "nothing: the option takes no value");
    SANE_Word word = 0;
    if (d.type == SANE_TYPE_BOOL) {
        const std::string lower = kf::core::toLower(kf::core::trim(text));
        if (lower == "yes" || lower == "true" || lower == "1") word = SANE_TRUE;
        else if (lower == "no" || lower == "false" || lower == "0") word = SANE_FALSE;
        else refuse(d, text, allowedText(option));
    } else if (isNumber(d)) {
        const std::string_view trimmed = kf::core::trim(text);
        std::optional<double> value;
        if (d.type == SANE_TYPE_FIXED) value = kf::core::parseDouble(trimmed);
        else if (const auto whole = kf::core::parseInteger(trimmed)) value = static_cast<double>(*whole);
        const double tolerance = d.type == SANE_TYPE_FIXED ? kFixedTolerance : 0;
        // The magnitude is checked before the conversion to a word, since a value that does not
        // fit cannot be converted meaningfully. Fixed-point words have a signed 16-bit whole part,
        // and integers must fit 32 bits.
        bool allowed = value && std::isfinite(*value) && std::abs(*value) <= (d.type == SANE_TYPE_FIXED ? 32767.0 : 2147483647.0);
        // A decimal limit is rarely exact in 1/65536ths: 215.9 is stored as 14149222/65536, about
        // 215.899994. The tolerance lets the text "215.9" still pass as that maximum; integers get
        // none.
        if (allowed && option.minimum && option.maximum)
            allowed = *value >= *option.minimum - tolerance && *value <= *option.maximum + tolerance;
        // The comparison uses the numbers in the list and not the printed choices, so the spelling
        // of a decimal does not matter: "300.0" matches an entry of 300.
        if (allowed && d.constraint_type == SANE_CONSTRAINT_WORD_LIST && d.constraint.word_list) {
            allowed = false;
            for (SANE_Int i = 1; i <= d.constraint.word_list[0]; ++i)
                allowed = allowed || std::abs(numberOf(d, d.constraint.word_list[i]) - *value) <= tolerance;
        }
        if (!allowed) refuse(d, text, allowedText(option));
        word = d.type == SANE_TYPE_FIXED ? SANE_FIX(*value) : static_cast<SANE_Word>(std::llround(*value));
    } else {
        refuse(d, text, "nothing: the option takes no value");
    }
    std::memcpy(bytes.data(), &word, sizeof word);
    return bytes;
}

} // namespace kf::sane
