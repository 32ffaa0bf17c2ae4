#pragma once
// Profile templates: the factory defaults of a scanner as registry text with macros ("%ROOT%",
// "%STORAGE%", "%OCR-DOC%" ...). A template is read and decoded here, then expanded: every macro is
// replaced by what the caller's inputs make of it (link list, OCR format mask, profile locking, gamma
// text, registry roots). The expanded text is a RegistryText (RegistryText.h).
//
// Values from outside the template (a link's LkID, the hardware name inside the root, the pictures path)
// are inserted once, after every macro step: no step reads text inside them, so a link named "%ROOT%"
// lands as those six characters. A value holding CR, LF or NUL is never inserted (it could open a section).
#include "platform/core/Types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::settings {

// The largest template read; a larger file is refused before it is read.
constexpr std::uintmax_t kMaxTemplateBytes = 4u << 20;

// The text of template file bytes: FF FE starts UTF-16LE text (from the third byte); anything else is
// UTF-8 (a UTF-8 byte-order mark is dropped). Throws HResultError (ERROR_INVALID_DATA, naming the line)
// for an odd UTF-16 length, an unpaired surrogate, invalid UTF-8 or a NUL character.
std::string decodeProfileTemplate(std::string_view bytes);
// Whether the bytes are UTF-16 text (start with FF FE).
bool isUnicodeTemplate(std::string_view bytes);
// Reads and decodes a template file. Throws HResultError: ERROR_FILE_TOO_LARGE above kMaxTemplateBytes
// (nothing read), the file's own error when it cannot be read, and decodeProfileTemplate's.
std::string readProfileTemplate(const std::filesystem::path& file);

// The LinkType codes the link macros choose by.
constexpr DWORD kLinkTypeImage = 0xF001;
constexpr DWORD kLinkTypeText = 0xF002;
constexpr DWORD kLinkTypeEmail = 0xF004;
constexpr DWORD kLinkTypeDocuments = 0xF005;
constexpr DWORD kLinkTypePdf = 0xF006;
constexpr DWORD kLinkTypePrinter = 0xF007;
constexpr DWORD kLinkTypeFax = 0xF008;
constexpr DWORD kLinkTypeStorage = 0xF009;
constexpr DWORD kLinkTypeStillImage = 0xF00A;
constexpr DWORD kLinkTypeUnknown = 0xF00B;
constexpr DWORD kLinkTypeSpecial = 0xF00C;

// One destination of the link list, in list order.
struct TemplateLink {
    std::string Name;
    std::string LkID;   // the full link signature
    DWORD LinkFlags = 0;
    DWORD LinkType = 0;
};

// The registry roots of a full generation: "HKEY_CURRENT_USER\<product key>\<hardware>", the link
// profiles' key (may be empty) and the user's pictures folder (empty: "%MYPICTURES%" stays).
struct TemplateRoots {
    std::string root;
    std::string linkProfiles;
    std::string pictures;
};

// What an expansion is made of.
struct TemplateInputs {
    std::vector<TemplateLink> links;
    DWORD formatMask = 0;           // the conversion component's format bits; 0: no OCR engine
    bool profileLocking = false;
    std::string gammaText;          // from the per-scanner template (ReadTemplateGamma)
    // Asked once, only when the e-mail macro is reached; none counts as no mail program.
    std::function<bool()> isMailClientInstalled;
    // The root macros are replaced only when given (not in the update pass).
    std::optional<TemplateRoots> roots;
};

struct ExpandedTemplate {
    std::string text;
    std::vector<std::string> warnings;  // each also logged
};

// Runs every expansion step over text: gamma, OCR formats, link macros, then (with roots) the registry
// roots. Throws HResultError: E_INVALIDARG when a root or the pictures path holds CR, LF or NUL,
// ERROR_INVALID_DATA when text holds a NUL character.
ExpandedTemplate expandProfileTemplate(std::string_view text, const TemplateInputs& inputs);

// The gamma text of a per-scanner template: after the "=" of its first "CurrentGamma"=dword: entry up to
// the line end ("dword:" and the digits). Empty when the file is missing, unreadable or has no such entry.
std::string ReadTemplateGamma(const std::filesystem::path& file);

} // namespace kf::settings
