/*
 * Builds the signatures that name a link by its component's class id and its name in braces, takes
 * the short form apart again, and cuts a text of several signatures into pieces. Parsing answers
 * an HRESULT and can give its reason as text.
 */
#include "interfaces/LinkSignature.h"

#include "interfaces/ILinkBroker.h"
#include "platform/core/Text.h"

namespace kf::link {
namespace {

constexpr std::size_t kClassIdLength = 38;

HRESULT refuse(std::string* why, const char* reason)
{
    if (why) *why = reason;
    return E_FAIL;
}

} // namespace

std::string shortSignature(const CLSID& component, std::string_view name)
{
    // The name is upper-cased along with the id, so names that differ only in case give the same
    // signature.
    return kf::core::toUpper(component.toString() + "{" + std::string(name) + "}");
}

std::string fullSignature(const CLSID& component, std::string_view name)
{
    return CLSID_LinkBroker.toString() + component.toString() + "{" + std::string(name) + "}";
}

HRESULT parseShortSignature(std::string_view signature, ParsedSignature* parsed, std::string* why)
{
    if (!parsed) return E_POINTER;
    if (!kf::core::isValidUtf8(signature)) return refuse(why, "the text is not UTF-8");
    // Text that names a class by itself names no link.
    if (GUID::parse(signature)) return refuse(why, "the text is only a class id");
    // The size is tested first because front() on empty text is undefined.
    const auto component = signature.size() >= kClassIdLength && signature.front() == '{'
                               ? GUID::parse(signature.substr(0, kClassIdLength))
                               : std::nullopt;
    if (!component) return refuse(why, "the text does not start with a class id");
    const std::size_t open = signature.rfind('{');
    if (open == std::string_view::npos || open < kClassIdLength) return refuse(why, "no link name follows the class id");
    const std::size_t close = signature.rfind('}');
    // In "{id}{x" the last "}" is the id's own at 37, before the name's brace at 38.
    if (close == std::string_view::npos || close < open) return refuse(why, "the link name has no closing \"}\"");
    const std::string_view name = signature.substr(open + 1, close - open - 1);
    if (name.size() > kMaxSignatureBytes) return refuse(why, "the link name is too long");
    // parsed is written only from here on, so a refusal leaves it as it was.
    parsed->component = *component;
    parsed->name = std::string(name);
    return S_OK;
}

// Empty text gives no pieces and a separator at the end adds none, but two in a row give an empty
// piece between them.
std::vector<std::string> splitSignatures(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(kSignatureSeparator, start), text.size());
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace kf::link
