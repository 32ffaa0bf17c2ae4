// The macro steps of a profile template, in the order that decides what each macro becomes.
#include "settings/ProfileTemplate.h"

#include "interfaces/KeyfoldRecords.h"

#include "platform/core/Format.h"
#include "platform/core/HResult.h"
#include "platform/core/Log.h"
#include "platform/core/Text.h"

#include <cstdint>
#include <cstdio>

namespace kf::settings {
namespace {

constexpr DWORD kOcrMultiPage = KFTRANSFER_OCR | KFTRANSFER_MPAGE;

// Event flags of the flag macros.
constexpr DWORD kOcrFlagsWithEngine = KFCNFGFLAG_TEXT | KFCNFGFLAG_DOCS | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS |
                                      KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB;                       // 0x30C082
constexpr DWORD kOcrFlagsWithout = KFCNFGFLAG_TEXT | KFCNFGFLAG_STORE | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS |
                                   KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB;                          // 0x30C042
constexpr DWORD kRarevezovFlags = KFCNFGFLAG_STORE | KFCNFGFLAG_DOCS | KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS |
                                  KFCNFGFLAG_USEADF | KFCNFGFLAG_USEFB;                           // 0x30C0C0
constexpr DWORD kPaintshopFlagsFound = KFCNFGFLAG_IMAGES | KFCNFGFLAG_PDF | KFCNFGFLAG_STORE | KFCNFGFLAG_DOCS |
                                       KFCNFGFLAG_SWPRGSS | KFCNFGFLAG_SWSTATS | KFCNFGFLAG_USEFB; // 0x20C0C5
constexpr DWORD kPaintshopFlagsNotFound = kPaintshopFlagsFound & ~KFCNFGFLAG_PDF;                  // 0x20C0C1

// A format the engine may lack, and the macro that stands in for it.
struct OcrFallback {
    DWORD bit;
    const char* macro;
    const char* fallback;
};
// The order matters, because the table is walked once from top to bottom and a fallback may be the
// macro of a later row. With an engine that offers only TXT, "%OCR-DOC%" becomes "%OCR-RTF%" and
// then "%OCR-TXT%", where it stays. Were the RTF row above the DOC row, the macro would end as
// "%OCR-RTF%", a format the engine lacks.
constexpr OcrFallback kOcrFallbacks[] = {
    {KFTRANSFER_SPDF, "%OCR-SPDF%", "%OCR-NPDF%"}, {KFTRANSFER_IPDF, "%OCR-NPDF%", "%NOCR-PDF%"},
    {KFTRANSFER_DOC, "%OCR-DOC%", "%OCR-RTF%"},    {KFTRANSFER_RTF, "%OCR-RTF%", "%OCR-TXT%"},
    {KFTRANSFER_TXT, "%OCR-TXT%", "%NOCR-JPG%"},   {KFTRANSFER_XLS, "%OCR-XLS%", "%OCR-CSV%"},
    {KFTRANSFER_CSV, "%OCR-CSV%", "%NOCR-JPG%"},   {KFTRANSFER_HTML, "%OCR-HTML%", "%NOCR-JPG%"},
};

struct FormatMacro {
    const char* macro;
    DWORD transfer;
};
// Applied after the fallbacks, so a macro gets the transfer value of the format it finally stands
// for. The two "%NOCR-" rows are where the fallback chains end and carry no OCR bit.
constexpr FormatMacro kFormatMacros[] = {
    {"%NOCR-JPG%", KFTRANSFER_JPG},
    {"%NOCR-PDF%", KFTRANSFER_PDF | KFTRANSFER_MPAGE},
    {"%OCR-SPDF%", kOcrMultiPage | KFTRANSFER_SPDF},
    {"%OCR-NPDF%", kOcrMultiPage | KFTRANSFER_IPDF},
    {"%OCR-HTML%", kOcrMultiPage | KFTRANSFER_HTML},
    {"%OCR-DOC%", kOcrMultiPage | KFTRANSFER_DOC},
    {"%OCR-RTF%", kOcrMultiPage | KFTRANSFER_RTF},
    {"%OCR-TXT%", kOcrMultiPage | KFTRANSFER_TXT},
    {"%OCR-XLS%", kOcrMultiPage | KFTRANSFER_XLS},
    {"%OCR-CSV%", kOcrMultiPage | KFTRANSFER_CSV},
};

// One rule of the link macros: the first link of the type whose upper-case LkID holds mustContain and not
// mustNotContain takes the macro; else the fallback (a macro of a later rule, or nothing).
struct LinkRule {
    const char* macro;
    DWORD type;
    // An empty string here or in mustNotContain means no condition. Both must be written in upper
    // case, since only the LkID is converted before the comparison.
    const char* mustContain;
    const char* mustNotContain;
    const char* fallback;
};

// Gives the dword form that the registry text import reads, always eight digits: 0x30C082 becomes
// "dword:0030c082". That is 14 characters and the terminator, which fits the buffer.
std::string dwordText(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return text;
}

// A line break in an inserted value would begin a new line of the registry text, and so could add
// an entry or section. NUL counts too because it delimits the marks; the length 3 is explicit
// because the literal would otherwise end before it.
bool holdsLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A single expansion, to be run once: the steps rewrite m_text in place, and run moves the
// warnings out at its end. Values from outside are kept apart in m_inserts until the last step.
class Expansion {
public:
    Expansion(std::string_view text, const TemplateInputs& inputs) : m_text(text), m_inputs(inputs)
    {
        // A NUL already in the text would be taken for the start of a mark in resolveInserts.
        if (m_text.find('\0') != std::string::npos)
            kf::core::throwWin32(ERROR_INVALID_DATA, "a profile template with a NUL character");
        for (const TemplateLink& link : inputs.links) {
            const bool usable = !holdsLineBreak(link.LkID);
            if (!usable) warn("the link \"" + printable(link.Name) + "\" has a line break in its LkID; no macro takes it");
            // One entry is added for every link, usable or not, because expandLinkMacro reads this
            // list with the index of inputs.links.
            m_usable.push_back(usable);
        }
    }

    ExpandedTemplate run()
    {
        expandGamma();
        expandOcrFormats();
        expandLinks();
        // Without roots, the macros for the root, the link profiles key and the pictures folder
        // stay in the text.
        if (m_inputs.roots) expandRoots(*m_inputs.roots);
        return {resolveInserts(), std::move(m_warnings)};
    }

private:
    // Outside text enters as a mark, NUL + number + NUL, that no macro step can match (the text holds no
    // NUL); the marks become their values at the end.
    std::string insert(std::string value)
    {
        // The number in the mark is the position in this list, so entries must not be removed or
        // reordered. An LkID that reads "%STORAGE%" thus comes out literally and is not expanded
        // as a macro.
        m_inserts.push_back(std::move(value));
        return std::string(1, '\0') + std::to_string(m_inserts.size() - 1) + std::string(1, '\0');
    }

    std::string resolveInserts() const
    {
        std::string out;
        out.reserve(m_text.size());
        for (std::size_t i = 0; i < m_text.size();) {
            const std::size_t mark = m_text.find('\0', i);
            if (mark == std::string::npos) {
                out.append(m_text, i, std::string::npos);
                break;
            }
            out.append(m_text, i, mark - i);
            // The closing NUL is there because insert writes NULs in pairs and the macro names
            // hold none, so no replacement can split a mark.
            const std::size_t close = m_text.find('\0', mark + 1);
            out += m_inserts[std::stoul(m_text.substr(mark + 1, close - mark - 1))];
            i = close + 1;
        }
        return out;
    }

    bool contains(std::string_view macro) const { return m_text.find(macro) != std::string::npos; }

    void replaceAll(std::string_view macro, std::string_view by)
    {
        std::string out;
        std::size_t from = 0;
        // The search goes on behind the match in the old text, so the replacement is not searched
        // and cannot cause an endless loop, even if it contains the macro.
        for (std::size_t at = m_text.find(macro); at != std::string::npos; at = m_text.find(macro, from)) {
            out.append(m_text, from, at - from);
            out += by;
            from = at + macro.size();
        }
        // Macro names are not empty, so from is still 0 only when there was no match.
        if (from == 0) return;
        out.append(m_text, from, std::string::npos);
        m_text = std::move(out);
    }

    void warn(std::string text)
    {
        kf::core::logWarning("profile template: " + text);
        m_warnings.push_back(std::move(text));
    }

    // Makes breaks and NULs visible, so that a warning quoting outside text stays on one line.
    static std::string printable(std::string_view text)
    {
        std::string out;
        for (const char c : text) out += (c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\0' ? std::string("\\0") : std::string(1, c));
        return out;
    }

    // "%GAMMA_VALUES=low,default,high,<format>%" is removed; "%GAMMA%" becomes the per-scanner gamma text,
    // or else the format filled with the default number.
    void expandGamma()
    {
        // The number 14 used below is the length of "%GAMMA_VALUES=". The end is searched as ">%"
        // because the format itself may contain "%". Without a complete definition nothing is
        // changed, and "%GAMMA%" stays even when a gamma text is given.
        const std::size_t begin = m_text.find("%GAMMA_VALUES=");
        if (begin == std::string::npos) return;
        const std::size_t end = m_text.find(">%", begin + 14);
        if (end == std::string::npos) return;
        const std::string span = m_text.substr(begin, end + 2 - begin);
        // The definition is removed before its content is judged, so it does not reach the result
        // even if the numbers or the format turn out unusable.
        m_text.erase(begin, span.size());
        std::string gamma = m_inputs.gammaText;
        if (gamma.empty()) {
            const auto filled = gammaFromSpan(span);
            if (!filled) return;
            gamma = *filled;
        }
        if (holdsLineBreak(gamma)) {
            warn("the gamma text holds a line break; \"%GAMMA%\" stays");
            return;
        }
        replaceAll("%GAMMA%", insert(gamma));
    }

    // For "%GAMMA_VALUES=10,18,30,<%d>%" the numbers are 10, 18 and 30, the format is "%d", and
    // the answer is "18", from the middle number.
    std::optional<std::string> gammaFromSpan(std::string_view span)
    {
        const std::size_t lastComma = span.rfind(',');
        const std::vector<std::string> numbers =
            lastComma == std::string_view::npos || lastComma < 14 ? std::vector<std::string>()
                                                                   : kf::core::split(span.substr(14, lastComma - 14), ',');
        std::vector<std::int64_t> values;
        for (const auto& number : numbers) {
            // Stopping at three keeps a format with a comma working: in "10,18,30,<%d,5>" the last
            // comma lies inside the format, so the pieces end with "<%d", which is not parsed any
            // more.
            if (values.size() == 3) break;
            const auto value = kf::core::parseInteger(number);
            if (!value || *value < INT32_MIN || *value > INT32_MAX) break;
            values.push_back(*value);
        }
        const std::size_t open = span.find('<');
        const std::size_t close = span.rfind('>');
        if (values.size() < 3 || open == std::string_view::npos || close <= open) {
            warn("the gamma values " + printable(span) + " are not three numbers and a <format>; \"%GAMMA%\" stays");
            return std::nullopt;
        }
        // Exactly one integer conversion: the format must fail without a number and succeed with one.
        const std::string_view format = span.substr(open + 1, close - open - 1);
        constexpr std::string_view kIntegerConversions = "diuxX";
        auto text = kf::core::formatChecked(format, kIntegerConversions, {values[1]});
        if (!text || kf::core::formatChecked(format, kIntegerConversions, {})) {
            warn("the gamma format \"" + printable(format) + "\" is not one integer conversion; \"%GAMMA%\" stays");
            return std::nullopt;
        }
        return text;
    }

    void expandOcrFormats()
    {
        if (m_text.find("%OCR-", 1) == std::string::npos) return;
        // With profile locking the fallbacks are left out: each format macro keeps its own
        // transfer value, whatever the engine offers.
        if (!m_inputs.profileLocking) {
            for (const auto& step : kOcrFallbacks)
                if (!(m_inputs.formatMask & step.bit)) replaceAll(step.macro, step.fallback);
        }
        for (const auto& format : kFormatMacros) replaceAll(format.macro, dwordText(format.transfer));
        replaceAll("%OCR-FLAGS%", dwordText(hasOcrOrLocking() ? kOcrFlagsWithEngine : kOcrFlagsWithout));
    }

    // Profile locking counts like an engine, even when the format mask is 0.
    bool hasOcrOrLocking() const { return m_inputs.formatMask != 0 || m_inputs.profileLocking; }

    // Answers whether the rule found its link; with profile locking an unfound macro stays and counts
    // as found. A macro missing from the text finds nothing.
    bool expandLinkMacro(const LinkRule& rule)
    {
        if (!contains(rule.macro)) return false;
        for (std::size_t i = 0; i < m_inputs.links.size(); ++i) {
            const TemplateLink& link = m_inputs.links[i];
            if (!m_usable[i] || link.LinkType != rule.type) continue;
            const std::string upper = kf::core::toUpper(link.LkID);
            if (*rule.mustContain && upper.find(rule.mustContain) == std::string::npos) continue;
            if (*rule.mustNotContain && upper.find(rule.mustNotContain) != std::string::npos) continue;
            // The first fitting link in the order of inputs.links wins, and every occurrence of
            // the macro takes that same link.
            replaceAll(rule.macro, insert(link.LkID));
            return true;
        }
        if (m_inputs.profileLocking) return true;
        // An empty fallback deletes the macro from the text. The answer is false even though the
        // fallback may find a link in a later rule.
        replaceAll(rule.macro, rule.fallback);
        return false;
    }

    void expandLinks()
    {
        expandLinkMacro({"%RAREVEZOV%", kLinkTypeDocuments, "RAREVEZOV", "", "%STORAGE%"});
        replaceAll("%RAREVEZOV-FLAGS%", dwordText(kRarevezovFlags));
        expandLinkMacro({"%BIZCARD%", kLinkTypeDocuments, "BIZCARD", "", "%STORAGE%"});
        // The flags and the transfer format follow this answer, not the final link. A text without
        // "%PAINTSHOP%" takes the values for not found; with profile locking an unfound macro
        // stays in the text but the values for found are used.
        const bool paintshop = expandLinkMacro({"%PAINTSHOP%", kLinkTypeImage, "COREL PAINT SHOP PRO X", "", "%PAINT%"});
        replaceAll("%PAINTSHOP-FLAGS%", dwordText(paintshop ? kPaintshopFlagsFound : kPaintshopFlagsNotFound));
        replaceAll("%PAINTSHOP-TRANS%", dwordText(paintshop ? KFTRANSFER_JPG : KFTRANSFER_BMP));
        if (hasOcrOrLocking()) {
            expandLinkMacro({"%WORD%", kLinkTypeText, "MICROSOFT WORD", "", "%WORDPAD%"});
            expandLinkMacro({"%WORDPAD%", kLinkTypeText, "WORDPAD", "", "%TEXTAPP%"});
        } else {
            // Without an engine no text destination can take pages: the text macros go to the "no
            // destination" link in OCR, scan and custom templates, else to storage.
            const std::string upper = kf::core::toUpper(m_text);
            const bool scanTemplate = upper.find("OCR]", 1) != std::string::npos || upper.find("SCAN]", 1) != std::string::npos ||
                                      upper.find("CUSTOM]", 1) != std::string::npos;
            const DWORD type = scanTemplate ? kLinkTypeUnknown : kLinkTypeStorage;
            // Without conditions the first usable link of the type is taken, and if there is none
            // the macro is deleted. "%TEXTAPP%" is used up here, so its rule further down finds
            // work only in the other branch.
            for (const char* macro : {"%WORD%", "%WORDPAD%", "%TEXTAPP%"}) expandLinkMacro({macro, type, "", "", ""});
        }
        // The first pass avoids a CD burner link. If that is the only storage link, "%STORAGE%"
        // becomes "%BURNCD%" and the next rule takes the burner after all. If there is no storage
        // link at all, the macro turns back into "%STORAGE%" and is deleted by the later rule
        // without conditions.
        expandLinkMacro({"%STORAGE%", kLinkTypeStorage, "", "BURN TO CD", "%BURNCD%"});
        expandLinkMacro({"%BURNCD%", kLinkTypeStorage, "BURN TO CD", "", "%STORAGE%"});
        expandLinkMacro({"%PHOTOIMPRESSION%", kLinkTypeImage, "PHOTOIMPRESSION", "", "%PAINT%"});
        expandLinkMacro({"%PAINT%", kLinkTypeImage, "MICROSOFT PAINT", "", "%IMAGE%"});
        expandLinkMacro({"%PICTURES%", kLinkTypeStorage, "", "BURN TO CD", "%BURNCD%"});
        expandLinkMacro({"%FAX%", kLinkTypeFax, "", "", "%PRINTER%"});
        expandLinkMacro({"%PRINTER%", kLinkTypePrinter, "", "", "%UNKNOWN%"});
        if (contains("%EMAIL%")) {
            // The check for a mail client runs only when the template has "%EMAIL%"; a check that
            // was not supplied counts as no client, and a storage link is used.
            const bool mail = m_inputs.isMailClientInstalled && m_inputs.isMailClientInstalled();
            expandLinkMacro({"%EMAIL%", mail ? kLinkTypeEmail : kLinkTypeStorage, "", "", "%STORAGE%"});
        }
        // The last four rules must stay at the end, as they catch macros that earlier rules left
        // as fallbacks, and take any usable link of the type. With neither fax nor printer link,
        // "%FAX%" becomes "%PRINTER%", then "%UNKNOWN%", and is deleted if that finds nothing
        // either.
        expandLinkMacro({"%TEXTAPP%", kLinkTypeText, "", "", ""});
        expandLinkMacro({"%STORAGE%", kLinkTypeStorage, "", "", ""});
        expandLinkMacro({"%IMAGE%", kLinkTypeImage, "", "", ""});
        expandLinkMacro({"%UNKNOWN%", kLinkTypeUnknown, "", "", ""});
    }

    void expandRoots(const TemplateRoots& roots)
    {
        // All three texts are checked before the first is inserted, whether or not their macros
        // occur. Unlike a bad LkID, which costs only one link, a bad root text ends the expansion.
        for (const auto& [what, text] : {std::pair{"root", &roots.root}, std::pair{"link profiles key", &roots.linkProfiles},
                                         std::pair{"pictures folder", &roots.pictures}})
            if (holdsLineBreak(*text))
                kf::core::throwWin32(ERROR_INVALID_PARAMETER, std::string("the ") + what + " \"" + printable(*text) +
                                                                  "\" holds a line break; the template is not expanded");
        replaceAll("%ROOT%", insert(roots.root));
        replaceAll("%LINKPROFILES%", insert(roots.linkProfiles));
        // An empty pictures folder leaves "%MYPICTURES%" in the text instead of producing a path
        // without its beginning.
        if (!roots.pictures.empty()) replaceAll("%MYPICTURES%", insert(roots.pictures));
    }

    std::string m_text;
    // Only a reference: the inputs must outlive the expansion, which holds for the temporary
    // object in expandProfileTemplate.
    const TemplateInputs& m_inputs;
    std::vector<bool> m_usable;  // per link: its LkID may be inserted
    std::vector<std::string> m_inserts;
    std::vector<std::string> m_warnings;
};

} // namespace

ExpandedTemplate expandProfileTemplate(std::string_view text, const TemplateInputs& inputs)
{
    return Expansion(text, inputs).run();
}

} // namespace kf::settings
