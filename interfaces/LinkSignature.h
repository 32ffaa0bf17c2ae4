#pragma once
// The texts that name one link. The short form is "{component class id}{link name}" (what clients pass
// to InvokeLink and ShowLinkProperties); the full form puts the link broker's class id in front (what
// event profiles and the link cache keep). Class ids are 38 characters, braces, upper-case hex.
#include "platform/core/Guid.h"
#include "platform/core/HResult.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kf::link {

// A signature or name never exceeds this many bytes: it must fit, with its terminating zero, into the
// 260-byte LkID field of the link cache.
constexpr std::size_t kMaxSignatureBytes = 259;
// The character that joins several short signatures into one text.
constexpr char kSignatureSeparator = '\x03';

// "{COMPONENT}{NAME}", the whole text upper case.
std::string shortSignature(const CLSID& component, std::string_view name);
// "{BROKER}{COMPONENT}{name}", the name in its own case.
std::string fullSignature(const CLSID& component, std::string_view name);

struct ParsedSignature {
    CLSID component;
    std::string name;
};
// Reads a short signature: the class id from its first 38 characters, the name between the last "{" after
// them and the last "}" behind it. E_FAIL (with the reason in *why, when given) for text that is only a
// class id, has no class id in front, no name part, no closing "}", a name longer than kMaxSignatureBytes
// or text that is not UTF-8.
HRESULT parseShortSignature(std::string_view signature, ParsedSignature* parsed, std::string* why = nullptr);

// The pieces of a text of short signatures joined by kSignatureSeparator; a separator at the very end
// adds no empty piece.
std::vector<std::string> splitSignatures(std::string_view text);

} // namespace kf::link
