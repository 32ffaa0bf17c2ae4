#pragma once
// The enhancement engine's settings document as the stand-in reads it: one element per line, "<Name
// attr="value" .../>", "<Name ...>" opening a stream, "</Name>" closing it, or "<Name>text</Name>".
// Attribute values are unescaped. Elements the stand-in does not know are kept and ignored.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::standins {

struct EngineElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::string attribute(std::string_view key) const
    {
        const auto found = attributes.find(std::string(key));
        return found == attributes.end() ? std::string() : found->second;
    }
};

// The elements of one stream ("BitonalStream", "GrayStream", "RGBStream"), in document order.
struct EngineStream {
    std::string name;
    std::vector<EngineElement> elements;
    const EngineElement* find(std::string_view elementName) const;
};

struct EngineDocument {
    std::vector<EngineElement> pageElements; // the elements outside every stream
    std::vector<EngineStream> streams;
    const EngineElement* find(std::string_view elementName) const;
};

// The document, or nothing when a line is not one well-formed element or the streams do not nest.
std::optional<EngineDocument> parseEngineDocument(std::string_view text);

} // namespace kf::standins
