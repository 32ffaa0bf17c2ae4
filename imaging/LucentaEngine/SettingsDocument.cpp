/*
 * Translates a job's settings string into the XML the engine reads. splitDefaultsSection separates
 * the main part S from the defaults D, and buildSettingsDocument then appends the elements in a
 * fixed order, page-wide ones first and the image streams last. An item has to be in S to count: D
 * fills in fields of items that S has, and does not add items. Fields walks the two values in
 * step. Each fragment ends with the line break and tabs of whatever follows it, so moving a
 * fragment also changes the layout.
 */
#include "imaging/LucentaEngine/SettingsDocument.h"

#include "imaging/LucentaEngine/LucentaSettings.h"
#include "platform/core/Text.h"

#include <cctype>
#include <cstdio>
#include <functional>

namespace kf::lucenta {
namespace {

// Goes through the source character by character, so the "&" of a replacement is not escaped
// again: "a<b" becomes "a&lt;b".
std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Stops at the first character that is no digit and gives 0 when there are no digits, so any text
// yields a number.
long long leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // The cap is applied after each digit, which keeps the multiplication from overflowing on a
    // long run of digits.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 31);
    return negative ? -value : value;
}

// Rewrites the text as a plain number: " 07x" becomes "7". The result holds digits and perhaps a
// minus sign, so it can go into an attribute without escaping.
std::string integerText(std::string_view text) { return std::to_string(static_cast<int>(leadingInteger(text))); }

using Check = std::function<bool(const std::string&)>;
// The returned check keeps the pointer, not a copy of the text, so allowed has to outlive it; the
// callers here pass string literals.
Check list(const char* allowed) { return [allowed](const std::string& v) { return IsValidValue(v, allowed, '|'); }; }
Check range(const char* allowed) { return [allowed](const std::string& v) { return IsValidValue(v, allowed, '~'); }; }
// IsValidValue reads an empty field as 0, which a range such as "0~255" accepts. Fields that may
// be left off the end of an item use this check instead, so that an empty one moves on to the
// defaults and then to the constant.
Check rangeAndPresent(const char* allowed)
{
    return [allowed](const std::string& v) { return !v.empty() && IsValidValue(v, allowed, '~'); };
}
const Check kPresent = [](const std::string& v) { return !v.empty(); };

// The fields of one item of S, taken in step with the same item of D.
class Fields {
public:
    // m_present is worked out from m_main and so has to be declared after it. It is fixed here
    // because next() and rest() use m_main up, and present() must still answer for the item as it
    // was given.
    Fields(std::string_view main, std::string_view defaults, std::string_view key)
        : m_main(GetTokenValue(main, key)), m_defaults(GetTokenValue(defaults, key)), m_present(!m_main.empty())
    {
    }
    bool present() const { return m_present; }
    std::string next(const Check& check, const char* constant)
    {
        // A field is taken off both values even when the main one passes, or the defaults would
        // lag behind and be compared with the wrong field.
        return choose(TakeField(m_main, ':'), TakeField(m_defaults, ':'), check, constant);
    }
    // Takes all that is left as one field, any further ":" included, and leaves both values empty.
    std::string rest(const Check& check, const char* constant)
    {
        std::string main, defaults;
        main.swap(m_main);
        defaults.swap(m_defaults);
        return choose(main, defaults, check, constant);
    }
    void skip()
    {
        TakeField(m_main, ':');
        TakeField(m_defaults, ':');
    }

private:
    static std::string choose(const std::string& main, const std::string& defaults, const Check& check,
                              const char* constant)
    {
        // The check alone decides, so an empty field is returned when the check accepts it. With
        // "BDR=0:0:300;" in S and "BDR=0:0:90;" in D, the threshold 300 fails "0~255" and 90 is
        // used.
        if (check(main)) return main;
        if (check(defaults)) return defaults;
        return constant;
    }
    std::string m_main, m_defaults;
    bool m_present;
};

// The four margins have been through integerText and are written as they are; enabled is still
// text from the settings and is escaped when written.
struct Margins {
    std::string enabled, top, bottom, left, right;
};
// Each call moves on by one field, so the statements must keep the item's order: switch, top,
// bottom, left, right.
Margins readMargins(Fields& fields, const char* enabledConstant, const char* marginConstant)
{
    Margins m;
    m.enabled = fields.next(list("0|1"), enabledConstant);
    m.top = integerText(fields.next(kPresent, marginConstant));
    m.bottom = integerText(fields.next(kPresent, marginConstant));
    m.left = integerText(fields.next(kPresent, marginConstant));
    m.right = integerText(fields.rest(kPresent, marginConstant));
    return m;
}

// The caller passes the white space as end, because AutoCrop stands at page level and EdgeCleanup
// one level deeper, inside a stream.
std::string marginsFragment(const char* element, const Margins& m, const char* end)
{
    return "<" + std::string(element) + " enabled=\"" + escaped(m.enabled) + "\" top=\"" + m.top + "\" bottom=\"" +
           m.bottom + "\" left=\"" + m.left + "\" right=\"" + m.right + "\"/>" + end;
}

// A custom colour replaces the named channel, but only while dropout is switched on.
// "ColorDropout=1:40;ColorDropCustom=10:20:30;" gives channel "Custom" with RV 10, GV 20, BV 30
// and tolerance 40; with channel 0 the custom item is ignored and the result is "None".
std::string dropoutFragment(std::string_view main, std::string_view defaults)
{
    Fields dropout(main, defaults, "ColorDropout=");
    if (!dropout.present()) return {};
    const long long channel = leadingInteger(dropout.next(list("0|1|2|3"), "0"));
    const std::string tolerance = escaped(dropout.rest(range("0~100"), "50"));
    Fields custom(main, defaults, "ColorDropCustom=");
    if (custom.present() && channel > 0) {
        const std::string red = escaped(custom.next(range("0~255"), "127"));
        const std::string green = escaped(custom.next(range("0~255"), "127"));
        const std::string blue = escaped(custom.rest(range("0~255"), "127"));
        return "<Dropout enabled=\"1\" channel=\"Custom\" RV=\"" + red + "\" GV=\"" + green + "\" BV=\"" + blue +
               "\" tolerance=\"" + tolerance + "\"/>\n\t\t\t";
    }
    // The settings page stores its list entries Red, Green and Blue as 1, 2 and 3.
    const char* name = channel == 1 ? "Red" : channel == 2 ? "Green" : channel == 3 ? "Blue" : nullptr;
    if (!name) return "<Dropout enabled=\"0\" channel=\"None\" tolerance=\"" + tolerance + "\"/>\n\t\t\t";
    return "<Dropout enabled=\"1\" channel=\"" + std::string(name) + "\" tolerance=\"" + tolerance + "\"/>\n\t\t\t";
}

// The first field decides what the others mean. Types 0 and 1 use the third as threshold and pass
// over the second; type 2 uses the second as sensitivity, passes over the third and reads gamma,
// brightness and contrast from the fourth on; types 3 and 4 use none.
std::string bitDepthFragment(std::string_view main, std::string_view defaults)
{
    Fields bdr(main, defaults, "BDR=");
    if (!bdr.present()) return {};
    const long long type = leadingInteger(bdr.next(list("0|1|2|3|4"), "2"));
    switch (type) {
    case 0:
    case 1: {
        bdr.skip();
        const std::string threshold = escaped(bdr.next(range("0~255"), "128"));
        return std::string("<BitDepthReduction type=\"") + (type == 0 ? "Fixed" : "Diffusion") + "\" threshold=\"" +
               threshold + "\"/>\n\t\t\t";
    }
    case 2: {
        const std::string sensitivity = escaped(bdr.next(range("1~40"), "20"));
        bdr.skip();
        // Gamma is stored in tenths: "22" is written as 2.2. For "BDR=2:20:128;" with no longer
        // item in D, the field is empty and the constant 10 gives 1.0.
        const std::string gammaText = bdr.next(rangeAndPresent("1~100"), "10");
        char gamma[32];
        std::snprintf(gamma, sizeof gamma, "%0.1f", static_cast<double>(leadingInteger(gammaText)) / 10.0);
        const std::string brightness = escaped(bdr.next(rangeAndPresent("0~255"), "128"));
        const std::string contrast = escaped(bdr.next(rangeAndPresent("0~255"), "128"));
        return "<BitDepthReduction type=\"Dynamic\" sensitivity=\"" + sensitivity + "\" gamma=\"" + gamma +
               "\" brightness=\"" + brightness + "\" contrast=\"" + contrast + "\"/>\n\t\t\t";
    }
    case 3: return "<BitDepthReduction type=\"Bayer\"/>\n\t\t\t";
    case 4: return "<BitDepthReduction type=\"Halftone\"/>\n\t\t\t";
    default: return {};
    }
}

} // namespace

// "AutoDeskew=1;#BDR=0:0:90;#IsFlatbed=1;" gives the main part "AutoDeskew=1;IsFlatbed=1;" and the
// defaults "BDR=0:0:90;".
SplitSettings splitDefaultsSection(std::string_view settings)
{
    const std::size_t first = settings.find('#');
    const std::size_t last = settings.rfind('#');
    // A lone "#" or one at the very start opens no section; the text then stays whole, "#"
    // included.
    if (first == std::string_view::npos || first < 1 || last <= first) return {std::string(settings), {}};
    std::string defaults;
    // The section runs from the first "#" to the last; any in between are dropped, which joins
    // several sections into one.
    for (const char c : settings.substr(first, last - first + 1))
        if (c != '#') defaults += c;
    std::string main(settings.substr(0, first));
    main += settings.substr(last + 1);
    return {main, defaults};
}

EngineSettings buildSettingsDocument(std::string_view S, std::string_view D, LONG colorMode)
{
    EngineSettings result;
    if (const std::string vidpid = GetTokenValue(S, "VIDPID="); !vidpid.empty()) {
        std::string rest = vidpid;
        // "1234:5678" gives vendor 1234 and product 5678; without the item both keep their "0000".
        result.vendorId = TakeField(rest, ':');
        result.productId = rest;
    }
    if (const std::string gray = GetTokenValue(S, "GrayLevel="); !gray.empty())
        result.grayLevel = static_cast<LONG>(leadingInteger(gray));

    std::string& doc = result.document;
    doc = "<Configure>\n\t<Lucenta>\n\t\t";

    std::string rotateFragment;
    if (const std::string rotate = GetTokenValue(S, "RotateImage="); !rotate.empty()) {
        // Code 4 leaves the turning to the engine, so AutoOrient is on and the fixed rotation is
        // 0. Codes 1 to 3 become 90, 180 and 270 degrees, and any other, -1 included, becomes 0.
        // AutoOrient belongs to the page and is written now; the Rotate element is kept for the
        // streams below.
        const long long code = leadingInteger(rotate);
        if (code == 4) {
            doc += "<AutoOrient enabled=\"1\"/>\n\t\t";
            rotateFragment = "<Rotate amount=\"0\"/>\n\t\t\t";
        } else {
            doc += "<AutoOrient enabled=\"0\"/>\n\t\t";
            const int amount = code == 1 ? 90 : code == 2 ? 180 : code == 3 ? 270 : 0;
            rotateFragment = "<Rotate amount=\"" + std::to_string(amount) + "\"/>\n\t\t\t";
        }
    }
    if (Fields crop(S, D, "AutoCrop="); crop.present())
        doc += marginsFragment("AutoCrop", readMargins(crop, "1", "0"), "\n\t\t");
    if (Fields deskew(S, D, "AutoDeskew="); deskew.present())
        doc += "<Straighten enabled=\"" + escaped(deskew.rest(list("0|1"), "1")) + "\"/>\n\t\t";
    if (Fields blank(S, D, "BlankPageRemoval="); blank.present()) {
        const std::string enabled = escaped(blank.next(list("0|1"), "0"));
        doc += "<RemoveBlankPages enabled=\"" + enabled + "\" threshold=\"" + integerText(blank.rest(range("0~100"), "50")) +
               "\"/>\n\t\t";
    }
    if (Fields background(S, D, "RemoveBackground="); background.present()) {
        const std::string enabled = escaped(background.next(list("0|1"), "0"));
        doc += "<RemoveBackground enabled=\"" + enabled + "\" sensitivity=\"" +
               integerText(background.rest(range("0~100"), "32")) + "\"/>\n\t\t";
    } else {
        // Unlike its neighbours, this element is written even when S lacks the item.
        doc += "<RemoveBackground enabled=\"0\" sensitivity=\"32\"/>\n\t\t";
    }
    bool colorDetection = false;
    if (Fields detect(S, D, "AutoColorDetect="); detect.present()) {
        const std::string enabled = detect.next(list("0|1"), "0");
        // Kept beyond this element because it also decides which streams are written below.
        colorDetection = enabled == "1";
        doc += "<AutoColorDetect enabled=\"" + escaped(enabled) + "\" threshold=\"" +
               integerText(detect.rest(range("0~100"), "50")) + "\"/>\n\t\t";
    }
    if (const std::string flatbed = GetTokenValue(S, "IsFlatbed="); !flatbed.empty())
        doc += "<IsFlatbed enabled=\"" + escaped(flatbed) + "\"/>\n\t\t";
    // The tables come in the order grey, red, green, blue; those left off the end give empty
    // elements.
    if (std::string tables = GetTokenValue(S, "GammaTable="); !tables.empty()) {
        const std::string gray(kf::core::trim(TakeField(tables, ':')));
        const std::string red(kf::core::trim(TakeField(tables, ':')));
        const std::string green(kf::core::trim(TakeField(tables, ':')));
        const std::string blue(kf::core::trim(tables));
        doc += "<GrayGammaTable>" + escaped(gray) + "</GrayGammaTable>\n\t\t";
        doc += "<RedGammaTable>" + escaped(red) + "</RedGammaTable>\n\t\t";
        doc += "<GreenGammaTable>" + escaped(green) + "</GreenGammaTable>\n\t\t";
        doc += "<BlueGammaTable>" + escaped(blue) + "</BlueGammaTable>\n\t\t";
    }
    doc += "<MultiStream enabled=\"0\"/>\n\t\t";
    // These three are the same in each stream, so they are built once.
    const std::string mirror = "<Mirror enabled=\"0\"/>\n\t\t\t";
    const std::string filter = "<Filter type=\"None\" mask=\"7\"/>\n\t\t\t";
    const std::string compression = "<Compression type=\"None\"/>\n\t\t";

    std::string edgeFragment;
    if (Fields edge(S, D, "EdgeCleanup="); edge.present())
        edgeFragment = marginsFragment("EdgeCleanup", readMargins(edge, "1", "5"), "\n\t\t\t");
    const std::string dropout = dropoutFragment(S, D);

    // Colour detection overrides the page's mode: the engine is offered a bitonal and an RGB
    // stream, and the grey branch is not reached even for colorMode 2. Without it there is one
    // stream at most, the one matching colorMode. Bit depth reduction and despeckling go into the
    // bitonal stream alone.
    if (colorMode == 1 || colorDetection) {
        doc += "<BitonalStream ID=\"\" enabled=\"true\">\n\t\t\t" + dropout + edgeFragment + mirror + rotateFragment + filter;
        doc += bitDepthFragment(S, D);
        if (Fields despeckle(S, D, "Despeckle="); despeckle.present()) {
            const std::string enabled = escaped(despeckle.next(list("0|1"), "0"));
            const std::string radius = integerText(despeckle.next(kPresent, "5"));
            const std::string number = integerText(despeckle.rest(kPresent, "5"));
            doc += "<Despeckle enabled=\"" + enabled + "\" radius=\"" + radius + "\" number=\"" + number + "\"/>\n\t\t\t";
        }
        doc += compression + "</BitonalStream>\n\t";
        // The text so far is indented for the closing Lucenta tag; the RGB stream that now follows
        // stands one tab deeper.
        if (colorDetection) doc += "\t";
    } else if (colorMode == 2) {
        doc += "<GrayStream ID=\"\" enabled=\"true\">\n\t\t\t" + dropout + edgeFragment + mirror + rotateFragment + filter +
               compression + "</GrayStream>\n\t";
    }
    // The RGB stream carries no dropout element, unlike the other two.
    if (colorMode == 4 || colorDetection)
        doc += "<RGBStream ID=\"\" enabled=\"true\">\n\t\t\t" + edgeFragment + mirror + rotateFragment + filter +
               compression + "</RGBStream>\n\t";
    doc += "</Lucenta>\n</Configure>\n";
    return result;
}

} // namespace kf::lucenta
