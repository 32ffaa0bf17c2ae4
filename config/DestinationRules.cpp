/*
 * Turns cached link records and a button's event settings into what the destination list shows and
 * what is stored from it. The type and flag rules decide whether an entry may appear,
 * buildDestinationRows packs the entries that pass into row values and marks the chosen ones, and
 * destinationsToStore makes Link and LinkEx from the chosen signatures. The remaining functions
 * derive tooltips, broker requests, format masks and key names. Nothing here keeps state between
 * calls, so each result depends on the arguments alone.
 */
#include "config/DestinationRules.h"

#include "platform/core/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace kf::config {
namespace {

// Joins signatures both in LinkEx and in the properties request.
constexpr char kSeparator = '\x03';

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes from 0x80 up.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

// 0xF007 and 0xF008 share one text, and a type without a case of its own, such as 0xF00B, gets
// 2043.
unsigned categoryTextId(DWORD linkType)
{
    switch (linkType) {
    case 0xF001: return 2035;
    case 0xF002: return 2036;
    case 0xF004: return 2038;
    case 0xF005: return 2034;
    case 0xF006: return 2037;
    case 0xF007:
    case 0xF008: return 2041;
    case 0xF009: return 2039;
    case 0xF00A: return 2040;
    case 0xF00C: return 2042;
    default: return 2043;
    }
}

// KFCNFGFLAG_SHOWALL overrides the category flags, but still hides the no-destination entry, and
// the text editor when there is no OCR. Without it each type needs its own flag; 0xF00C needs
// none. The no-destination type is refused on both paths because buildDestinationRows adds that
// entry itself when nothing else is left.
bool entryShownForFlags(DWORD linkType, DWORD flags, bool ocrAvailable)
{
    if (flags & KFCNFGFLAG_SHOWALL) {
        if (linkType == kLinkTypeNoDestination) return false;
        return linkType != kLinkTypeTextEditor || ocrAvailable;
    }
    switch (linkType) {
    case 0xF001: return flags & KFCNFGFLAG_IMAGES;
    case 0xF002: return (flags & KFCNFGFLAG_TEXT) && ocrAvailable;
    case 0xF004: return flags & KFCNFGFLAG_EMAIL;
    case 0xF005: return flags & KFCNFGFLAG_DOCS;
    case 0xF006: return flags & KFCNFGFLAG_PDF;
    case 0xF007:
    case 0xF008: return flags & (KFCNFGFLAG_FAX | KFCNFGFLAG_COPY);
    case 0xF009: return flags & KFCNFGFLAG_STORE;
    case 0xF00A: return flags & KFCNFGFLAG_STI;
    case 0xF00C: return true;
    default: return false;
    }
}

// The texts are alternatives: one matching piece in one of them is enough. Empty texts are
// skipped, and a list with nothing but empty texts allows every name. Pieces are not trimmed, so
// "A, B" holds "a" and " b" after lowering, and the name "B" does not match it.
bool linkSupportedBy(std::string_view name, const std::vector<std::string>& supportedTexts)
{
    bool anyText = false;
    const std::string wanted = lower(name);
    for (const std::string& text : supportedTexts) {
        if (text.empty()) continue;
        anyText = true;
        const std::string value = lower(text);
        std::size_t at = 0;
        while (true) {
            const std::size_t comma = value.find(',', at);
            // For the last piece comma is npos; the count is then larger than what remains, and
            // substr stops at the end of the text.
            if (std::string_view(value).substr(at, comma - at) == wanted) return true;
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return !anyText;
}

bool destinationChosen(std::string_view signature, std::string_view link, std::string_view extraLinks, bool multiDestination)
{
    if (signature == link) return true;
    // An empty signature is kept out because a search for an empty string succeeds in any text.
    return multiDestination && !signature.empty() && contains(extraLinks, signature);
}

DestinationRows buildDestinationRows(const std::vector<LinkCacheRecord>& entries, const _KFEVENT& event,
                                     std::string_view extraLinks, const std::function<bool(std::size_t)>& shown)
{
    DestinationRows rows;
    const bool multi = event.flags & KFCNFGFLAG_MULTI_DEST;
    std::string link = kf::core::fieldText(event.Link);
    // Stops before index 0xFF, which would look like the filler once it sits in the low eight bits
    // of a row value.
    for (std::size_t i = 0; i < entries.size() && i < 0xFF; ++i) {
        if (!shown(i)) continue;
        LPARAM value = static_cast<LPARAM>(i) | kRowSelectable;
        const std::string signature = kf::core::fieldText(entries[i].LkID);
        bool chosen = destinationChosen(signature, link, extraLinks, multi);
        // The still-image client link is not kept as Link in multi-destination mode. It is dropped
        // at the first listed row, so later rows are compared with an empty link; event itself
        // stays as it was, and the caller learns of the change from linkCleared.
        if (multi && link == kStillImageClientLink) {
            link.clear();
            rows.linkCleared = true;
            chosen = false;
        }
        if (chosen) value |= kRowChosen;
        rows.values.push_back(value);
    }
    // With no row listed, the last entry stands in, selectable and chosen. The caller has to put
    // the no-destination entry last for this to work: of 10 entries, number 9 gives the value
    // 0x110009.
    if (rows.values.empty() && !entries.empty()) {
        rows.values.push_back(static_cast<LPARAM>(entries.size() - 1) | kRowSelectable | kRowChosen);
        rows.noDestination = true;
    }
    while (rows.values.size() < kVisibleRows) rows.values.push_back(kRowFiller);
    // Makes sure that some row is chosen, so a stored link that is no longer listed leaves the
    // selection on the first row.
    if (std::none_of(rows.values.begin(), rows.values.end(), [](LPARAM v) { return v != kRowFiller && (v & kRowChosen); }))
        rows.values[0] |= kRowChosen;
    return rows;
}

// The order of chosen decides which one becomes the Link. In multi-destination mode A, B and C
// give the link A and the extra links B 0x03 C; the separator starts at the third item so that the
// text has none in front.
StoredDestinations destinationsToStore(const std::vector<std::string>& chosen, bool multiDestination)
{
    StoredDestinations stored;
    if (chosen.empty()) return stored;
    stored.link = chosen.front();
    if (!multiDestination) return stored;
    for (std::size_t i = 1; i < chosen.size(); ++i) {
        if (i > 1) stored.extraLinks += kSeparator;
        stored.extraLinks += chosen[i];
    }
    return stored;
}

std::string destinationTooltip(const LinkCacheRecord& record, const std::function<std::string(unsigned)>& text)
{
    std::string tip = kf::core::fieldText(record.Name) + "\n" + text(categoryTextId(record.LinkType));
    // The extension list is looked at first, so a record with both flags names its own formats and
    // not "ALL Formats".
    if (record.LinkFlags & kLinkNativeExtensions) {
        const std::string exts = kf::core::fieldText(record.Exts);
        static constexpr std::array<std::string_view, 7> kImages{"BMP", "PNG", "GIF", "TIF", "JPG", "JP2", "PDF"};
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTexts{{
            {"TXT", "TXT"}, {"RTF", "RTF"}, {"DOC", "DOC"}, {"CSV", "CSV"},
            {"XLS", "XLS"}, {"HTML", "HTML"}, {"SPDF", "sPDF"}, {"IPDF", "nPDF"}}};
        std::string images;
        std::string texts;
        int found = 0;
        for (std::string_view ext : kImages) {
            if (!contains(exts, ext)) continue;
            images += (images.empty() ? "" : ",") + std::string(ext);
            ++found;
        }
        for (const auto& [ext, shown] : kTexts) {
            if (!contains(exts, ext)) continue;
            texts += (texts.empty() ? "" : ",") + std::string(shown);
            ++found;
        }
        // 15 is the 7 image names plus the 8 text names, so the one text 2044 replaces the lists
        // when every name was found. Change this number together with the arrays.
        if (found == 15) {
            tip += "\n" + text(2044);
        } else if (found > 0) {
            tip += "\n" + images;
            if (!images.empty()) tip += "\n";
            tip += texts;
        }
    } else if (record.LinkFlags & kLinkAcceptsAll) {
        tip += "\nALL Formats";
    }
    return tip;
}

// "{B}{C}{N}" splits into the broker "{B}", the short signature "{C}{N}" and the component "{C}".
// The text needs at least two closing braces; otherwise there is no result.
std::optional<SignatureParts> splitSignature(std::string_view signature)
{
    const std::size_t brokerEnd = signature.find('}');
    if (brokerEnd == std::string_view::npos) return std::nullopt;
    SignatureParts parts;
    parts.broker = std::string(signature.substr(0, brokerEnd + 1));
    parts.shortSignature = std::string(signature.substr(brokerEnd + 1));
    const std::size_t componentEnd = parts.shortSignature.find('}');
    if (componentEnd == std::string::npos) return std::nullopt;
    parts.component = parts.shortSignature.substr(0, componentEnd + 1);
    return parts;
}

// Signatures that do not split are skipped. Components are compared in lower case and the first
// signature of each is kept: "{B}{C}{1}" followed by "{B}{c}{2}" leaves only "{C}{1}". The broker
// is taken from the first signature that splits, and the later ones are not compared with it.
std::optional<PropertiesRequest> propertiesRequest(const std::vector<std::string>& chosenSignatures)
{
    PropertiesRequest request;
    std::vector<std::string> components;
    for (const std::string& signature : chosenSignatures) {
        const auto parts = splitSignature(signature);
        if (!parts) continue;
        if (request.broker.empty()) request.broker = parts->broker;
        if (kf::core::equalsNoCase(parts->component, kSendToApplicationClsid)) request.sendToApplication = true;
        if (std::find(components.begin(), components.end(), lower(parts->component)) != components.end()) continue;
        components.push_back(lower(parts->component));
        if (!request.signatures.empty()) request.signatures += kSeparator;
        request.signatures += parts->shortSignature;
    }
    if (request.signatures.empty()) return std::nullopt;
    return request;
}

FormatMasks destinationFormatMasks(const LinkCacheRecord& record, std::optional<std::string_view> nativeExtensions)
{
    FormatMasks masks;
    if (record.LinkFlags & kLinkNativeExtensions) {
        const std::string own = kf::core::fieldText(record.Exts);
        // An empty replacement counts as none. exts may point into own, so own has to live as long
        // as exts is used.
        const std::string_view exts = nativeExtensions && !nativeExtensions->empty() ? *nativeExtensions : std::string_view(own);
        static constexpr std::array<std::string_view, 8> kTexts{"TXT", "RTF", "DOC", "CSV", "XLS", "HTML", "SPDF", "IPDF"};
        // The position in kTexts is the bit number: CSV, at index 3, sets 0x8 and IPDF, at index
        // 7, sets 0x80. Reordering the array changes the meaning of the mask.
        for (std::size_t i = 0; i < kTexts.size(); ++i)
            if (contains(exts, kTexts[i])) masks.text |= 1u << i;
        if (contains(exts, "PDF")) masks.pdf = 1;
        if (contains(exts, "BMP")) masks.image |= 0x1;
        if (contains(exts, "GIF")) masks.image |= 0x2;
        if (contains(exts, "PNG")) masks.image |= 0x4;
        if (contains(exts, "TIF")) masks.tiff = 1;
        if (contains(exts, "JPG")) masks.jpeg |= 0x1;
        if (contains(exts, "JP2")) masks.jpeg |= 0x2;
    } else if (record.LinkFlags & kLinkAcceptsAll) {
        // Sets every bit the branch above can set, in the member order text, image, JPEG, PDF,
        // TIFF.
        masks = {0xFF, 0x7, 0x3, 0x1, 0x1};
    }
    return masks;
}

bool usableEventKey(std::string_view name)
{
    // The strict comparison leaves one byte of the key field for the terminating zero. A backslash
    // would divide the name into two levels of the store path.
    return !name.empty() && name.size() < sizeof(_KFEVENT::keyname) && name.find('\\') == std::string_view::npos;
}

// The width depends on the number of functions and not on the channel: channel 0 is "F1" among 4
// functions and "F01" among 12, so all keys of one scanner with up to 99 functions have the same
// length.
std::string functionKey(LONG channel, std::size_t functionCount)
{
    char key[16];
    if (functionCount < 10) std::snprintf(key, sizeof key, "F%d", static_cast<int>(channel + 1));
    else std::snprintf(key, sizeof key, "F%02d", static_cast<int>(channel + 1));
    return key;
}

} // namespace kf::config
