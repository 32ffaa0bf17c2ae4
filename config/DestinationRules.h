#pragma once
// The rules of a button page's destination list that need no window: which cached links a button shows,
// the values of the list rows, which rows are chosen, what Apply stores as Link and LinkEx, the tooltip
// text, the signatures the Properties... button hands the broker, the format masks of a destination and
// the checks on the names that become store keys.
#include "interfaces/KeyfoldRecords.h"
#include "interfaces/LinkCacheRecord.h"
#include "platform/core/Types.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::config {

// Link types of the cache and the two entries the page adds after the cached ones.
inline constexpr DWORD kLinkTypeImageEditor = 0xF001;
inline constexpr DWORD kLinkTypeTextEditor = 0xF002;
inline constexpr DWORD kLinkTypeStillImageClient = 0xF00A;
inline constexpr DWORD kLinkTypeNoDestination = 0xF00B;
inline constexpr DWORD kLinkTypeAlwaysShown = 0xF00C;
inline constexpr std::string_view kStillImageClientLink = "KEYFOLD4_INTERNAL:STICLIENT";
inline constexpr std::string_view kNoDestinationLink = "KEYFOLD4_INTERNAL:UNKNOWN";
// The send-to-application link component.
inline constexpr std::string_view kSendToApplicationClsid = "{4481AF30-BB1B-4B7D-ABF2-ABE43741BEDB}";

// Link flags the page reads.
inline constexpr DWORD kLinkAcceptsAll = 0x2;
inline constexpr DWORD kLinkNativeExtensions = 0x100;
inline constexpr DWORD kLinkPreferences = 0x10000;
inline constexpr DWORD kLinkHasProperties = 0x20000;

// Row values of the destination list: bits 0-7 the entry, 0x10000 selectable, 0x100000 chosen.
inline constexpr LPARAM kRowFiller = 0xFF;
inline constexpr LPARAM kRowSelectable = 0x10000;
inline constexpr LPARAM kRowChosen = 0x100000;
inline constexpr int kRowIndexMask = 0xFF;
// Entry indexes have eight bits, 0xFF is the filler and the two entries the page adds follow the cached
// ones: at most this many links are listed.
inline constexpr std::size_t kMaxListedLinks = 253;
inline constexpr int kVisibleRows = 6;
// Rows the configuration list shows at once.
inline constexpr int kConfigurationRows = 7;

// The string ids of the category texts.
unsigned categoryTextId(DWORD linkType);

// Whether a button with these event flags shows an entry of this type (the profile-locking filter aside).
bool entryShownForFlags(DWORD linkType, DWORD eventFlags, bool ocrAvailable);

// Whether name is allowed by a SupportedLinks text: an empty text allows everything; otherwise one of its
// ","-separated pieces must equal the name without regard to case (blanks count).
bool linkSupportedBy(std::string_view name, const std::vector<std::string>& supportedTexts);

// Whether the destination with this signature is the event's: its Link, or in multi-destination mode a
// part of the LinkEx text. Case counts.
bool destinationChosen(std::string_view signature, std::string_view link, std::string_view extraLinks, bool multiDestination);

// What LoadDestinations builds from the entries: the list's row values (real rows, then fillers up to six),
// whether the button ended with no destination, and whether the event's Link was cleared (a still-image
// client Link in multi-destination mode).
struct DestinationRows {
    std::vector<LPARAM> values;
    bool noDestination = false;
    bool linkCleared = false;
};
// entries: the records in list order, the page's two own entries last. shown(i) decides whether entry i is
// listed (categories and profile locking).
DestinationRows buildDestinationRows(const std::vector<LinkCacheRecord>& entries, const _KFEVENT& event,
                                     std::string_view extraLinks, const std::function<bool(std::size_t)>& shown);

// Apply's Link and LinkEx from the chosen signatures in list order: the first is the Link; the others,
// joined by 0x03, are the LinkEx in multi-destination mode and nothing otherwise.
struct StoredDestinations {
    std::string link;
    std::string extraLinks;
};
StoredDestinations destinationsToStore(const std::vector<std::string>& chosenSignatures, bool multiDestination);

// The tooltip text of a destination; categoryText gives a string id's text.
std::string destinationTooltip(const LinkCacheRecord& record, const std::function<std::string(unsigned)>& text);

// A link signature's parts: "{broker}{component}{name}".
struct SignatureParts {
    std::string broker;     // up to and including the first '}'
    std::string shortSignature; // the rest
    std::string component;  // the rest up to and including its first '}'
};
std::optional<SignatureParts> splitSignature(std::string_view signature);

// What Properties... hands the broker for the chosen signatures: the broker of the first, each link
// component named once (its short signature, joined by 0x03) and whether the send-to-application link was
// among them. Nothing when no signature splits.
struct PropertiesRequest {
    std::string broker;
    std::string signatures;
    bool sendToApplication = false;
};
std::optional<PropertiesRequest> propertiesRequest(const std::vector<std::string>& chosenSignatures);

// The five format masks of a destination: text (TXT 0x1 .. IPDF 0x80), image (BMP, GIF, PNG), JPEG (JPG,
// JP2), PDF and TIFF. nativeExtensions replaces the record's Exts when given.
struct FormatMasks {
    unsigned text = 0;
    unsigned image = 0;
    unsigned jpeg = 0;
    unsigned pdf = 0;
    unsigned tiff = 0;
    bool any() const { return (text | image | jpeg | pdf | tiff) != 0; }
    bool shares(const FormatMasks& other) const
    {
        return (text & other.text) || (image & other.image) || (jpeg & other.jpeg) || (pdf & other.pdf) || (tiff & other.tiff);
    }
    FormatMasks& operator&=(const FormatMasks& other)
    {
        text &= other.text;
        image &= other.image;
        jpeg &= other.jpeg;
        pdf &= other.pdf;
        tiff &= other.tiff;
        return *this;
    }
};
FormatMasks destinationFormatMasks(const LinkCacheRecord& record, std::optional<std::string_view> nativeExtensions = {});

// Whether a page name can be a store key: not empty, ends inside the 32-byte key field and holds no "\".
bool usableEventKey(std::string_view name);

// The key of a multi-function scanner's function: "F" and channel+1, two digits from ten functions up.
std::string functionKey(LONG channel, std::size_t functionCount);

} // namespace kf::config
