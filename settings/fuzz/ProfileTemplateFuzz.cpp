// libFuzzer target over the template readers: decoding, macro expansion and the registry-text parser.
// The first byte chooses the expansion's switches (bit 0 profile locking, bit 1 an OCR engine, bit 2 a
// mail program); the rest is the template file. A text the parser accepts must come back with the same
// values from its own export text.
#include "settings/ProductKey.h"
#include "settings/ProfileTemplate.h"
#include "settings/RegistryText.h"

#include "platform/core/HResult.h"
#include "platform/core/Text.h"
#include "platform/registry/RegFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kf::settings;

// Targets that are awkward to put into registry text. "Macro" looks like template macros, and
// "Break" holds a line break followed by a key line outside both trees, so an expansion that wrote
// it raw would hand the parser a foreign section.
const std::vector<TemplateLink>& links()
{
    static const std::vector<TemplateLink> list = {
        {"Storage", "{B}{S}{Transfer to Storage}", 0, kLinkTypeStorage},
        {"Burner", "{B}{S}{Burn to CD}", 0, kLinkTypeStorage},
        {"Macro", "%ROOT%\\%STORAGE%", 0, kLinkTypeImage},
        {"Break", "x\n[HKEY_CURRENT_USER\\Software\\X]", 0, kLinkTypePrinter},
        {"Unknown", "KEYFOLD4_INTERNAL:UNKNOWN", 0, kLinkTypeUnknown},
    };
    return list;
}

// Compares by position, so sections or values that come back in another order count as different.
// The size checks come first and keep the indexes into b in range.
bool sameValues(const kf::registry::RegFile& a, const kf::registry::RegFile& b)
{
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (x.keyPath != y.keyPath || x.values.size() != y.values.size()) return false;
        for (std::size_t k = 0; k < x.values.size(); ++k)
            if (x.values[k].name != y.values[k].name || x.values[k].type != y.values[k].type ||
                x.values[k].data != y.values[k].data)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there are no switches to read, and size - 1 below would wrap around.
    if (size < 1) return 0;
    const std::uint8_t switches = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    try {
        text = decodeProfileTemplate(bytes);
    } catch (const kf::core::HResultError&) {
        // An HResultError is the readers' ordinary way to refuse input and ends the run quietly.
        // Any other exception escapes and counts as a crash.
        return 0;
    }
    TemplateInputs inputs;
    inputs.links = links();
    // For example, a first byte of 5 turns on locking and the mail program and leaves formatMask
    // at 0.
    inputs.profileLocking = switches & 1;
    inputs.formatMask = switches & 2 ? 0x20 : 0;
    inputs.isMailClientInstalled = [switches] { return (switches & 4) != 0; };
    inputs.roots = TemplateRoots{"HKEY_CURRENT_USER\\" + productPath("Scanner"), "HKEY_CURRENT_USER\\" + productPath("LinkProfiles"),
                                 "/home/fuzz/Pictures"};
    ExpandedTemplate expanded;
    try {
        expanded = expandProfileTemplate(text, inputs);
    } catch (const kf::core::HResultError&) {
        return 0;
    }
    ParsedRegistryText parsed;
    try {
        // The allowed trees are given without the root key's name, while the section paths checked
        // below carry it.
        parsed = parseRegistryText(expanded.text, {productPath("Scanner"), productPath("LinkProfiles")});
    } catch (const kf::core::HResultError&) {
        return 0;
    }
    for (const auto& section : parsed.file.sections) {
        // The character after the prefix must be a backslash or the end, otherwise a sibling such
        // as "Scanner2" would pass as lying below "Scanner".
        const auto isBelow = [&](const std::string& tree) {
            const std::string rooted = "HKEY_CURRENT_USER\\" + tree;
            return kf::core::startsWithNoCase(section.keyPath, rooted) &&
                   (section.keyPath.size() == rooted.size() || section.keyPath[rooted.size()] == '\\');
        };
        if (!isBelow(productPath("Scanner")) && !isBelow(productPath("LinkProfiles"))) std::abort();  // outside the trees
    }
    // Left outside a try block on purpose of the check: the text is our own export, so a refusal
    // here is a finding too.
    const auto again = kf::registry::parseRegFile(kf::registry::formatRegFile(parsed.file));
    if (!sameValues(parsed.file, again)) std::abort();
    return 0;
}
