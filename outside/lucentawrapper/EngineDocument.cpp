/*
 * Turns the text of a settings document into page elements and streams, working on one trimmed
 * line at a time. parseLine sorts a line into one of four kinds, and parseEngineDocument keeps a
 * stack of the names still open, whose top decides where a finished element goes. One bad line or
 * unbalanced closing tag rejects the whole document, so a caller never gets a partial result.
 */
#include "outside/lucentawrapper/EngineDocument.h"

#include "platform/core/Text.h"

#include <cctype>

namespace kf::standins {
namespace {

// The cast matters because isalnum is undefined for a negative char, which bytes above 0x7F can
// be.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// Fails on a raw '<' or quote, on an '&' without its ';' and on entities other than the five
// below, so a numeric reference such as "&#65;" is refused as well.
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' || text[i] == '"') return std::nullopt;
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else return std::nullopt;
        // Leaves i on the ';' for the loop to step over: in "a&amp;b" i goes from 1 to 5, and the
        // next character read is the 'b'.
        i = end;
    }
    return out;
}

enum class Kind { Empty, Open, Close, WithText };

struct Line {
    Kind kind;
    EngineElement element;
};

// Expects a line already trimmed, since the first and last characters must be the angle brackets.
std::optional<Line> parseLine(std::string_view line)
{
    // Three characters at least, so that line[1] exists and "<>" is refused.
    if (line.size() < 3 || line.front() != '<' || line.back() != '>') return std::nullopt;
    if (line[1] == '/') {
        const std::string_view name = line.substr(2, line.size() - 3);
        if (name.empty()) return std::nullopt;
        for (const char c : name)
            if (!isNameChar(c)) return std::nullopt;
        return Line{Kind::Close, {std::string(name), {}, {}}};
    }
    // The scan stops inside the line, because the last character is '>' and that is no name
    // character.
    std::size_t i = 1;
    while (i < line.size() && isNameChar(line[i])) ++i;
    EngineElement element{std::string(line.substr(1, i - 1)), {}, {}};
    if (element.name.empty()) return std::nullopt;
    // "<Name>text</Name>"
    if (line[i] == '>' && i + 1 < line.size()) {
        const std::string closing = "</" + element.name + ">";
        // The length test comes first so that the subtractions cannot wrap. In "<A>x</A>" i is 2
        // and the closing tag takes 4 of the 8 characters, which leaves a text of length 1;
        // "<A></A>" passes with an empty text.
        if (line.size() < i + 1 + closing.size() || line.substr(line.size() - closing.size()) != closing) return std::nullopt;
        const auto text = unescape(line.substr(i + 1, line.size() - closing.size() - i - 1));
        if (!text) return std::nullopt;
        element.text = *text;
        return Line{Kind::WithText, element};
    }
    // Each round takes one attribute, until the rest of the line is exactly "/>" or ">". Text
    // after a tag with attributes therefore fails here, as no key can start with '>'.
    for (;;) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (line.substr(i) == "/>") return Line{Kind::Empty, element};
        if (line.substr(i) == ">") return Line{Kind::Open, element};
        const std::size_t nameStart = i;
        while (i < line.size() && isNameChar(line[i])) ++i;
        const std::string key(line.substr(nameStart, i - nameStart));
        if (key.empty() || line.substr(i, 2) != "=\"") return std::nullopt;
        i += 2;
        const std::size_t close = line.find('"', i);
        if (close == std::string_view::npos) return std::nullopt;
        const auto value = unescape(line.substr(i, close - i));
        // A repeated attribute rejects the line instead of replacing the earlier value.
        if (!value || element.attributes.count(key)) return std::nullopt;
        element.attributes[key] = *value;
        i = close + 1;
        // Attributes need a blank between them: a="1"b="2" is refused.
        if (i < line.size() && line[i] != ' ' && line[i] != '/' && line[i] != '>') return std::nullopt;
    }
}

// The first element of that name wins. The pointer leads into the vector and lasts no longer than
// its elements.
const EngineElement* findIn(const std::vector<EngineElement>& elements, std::string_view name)
{
    for (const auto& element : elements)
        if (element.name == name) return &element;
    return nullptr;
}

} // namespace

const EngineElement* EngineStream::find(std::string_view elementName) const { return findIn(elements, elementName); }
const EngineElement* EngineDocument::find(std::string_view elementName) const { return findIn(pageElements, elementName); }

std::optional<EngineDocument> parseEngineDocument(std::string_view text)
{
    EngineDocument document;
    std::vector<std::string> open;
    for (const auto& rawLine : kf::core::split(text, '\n')) {
        const std::string_view line = kf::core::trim(rawLine);
        if (line.empty()) continue;
        const auto parsed = parseLine(line);
        if (!parsed) return std::nullopt;
        switch (parsed->kind) {
        case Kind::Open:
            open.push_back(parsed->element.name);
            // An opening tag's attributes are not kept, and a name without this ending takes part
            // in the nesting alone.
            if (parsed->element.name.ends_with("Stream")) document.streams.push_back({parsed->element.name, {}});
            break;
        case Kind::Close:
            if (open.empty() || open.back() != parsed->element.name) return std::nullopt;
            open.pop_back();
            break;
        case Kind::Empty:
        case Kind::WithText: {
            // The innermost open name decides. When it is a stream, streams has a last entry,
            // because opening it appended one.
            const bool inStream = !open.empty() && open.back().ends_with("Stream");
            (inStream ? document.streams.back().elements : document.pageElements).push_back(parsed->element);
            break;
        }
        }
    }
    // Something left open is an error, while a text of blank lines gives a document without
    // streams.
    if (!open.empty()) return std::nullopt;
    return document;
}

} // namespace kf::standins
