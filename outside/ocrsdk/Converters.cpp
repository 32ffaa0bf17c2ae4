/*
 * Finds an output converter by name and writes the recognised pages through it as one file. Most
 * formats are built by a function that returns the whole file as a string, which writeBytes or
 * writeRtf then puts in place; the searchable PDF is handed to its own writer with options taken
 * from the settings. The RTF, HTML, CSV and spreadsheet makers walk the same pages, paragraphs and
 * lines and differ in how they join and escape them.
 */
#include "outside/ocrsdk/Converters.h"

#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/TextPdf.h"
#include "platform/core/Files.h"

#include <algorithm>
#include <cstdint>

namespace kf::ocrsdk {

namespace {

// The form feed goes before each page but the first, so the file does not end with one.
std::string toText(const std::vector<const PageText*>& pages)
{
    std::string out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i) out += '\f';
        out += pages[i]->plainText;
    }
    return out;
}

// Decodes one UTF-8 sequence at text[i] (advancing i); a broken sequence gives U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c < 0x80) return c;
    // The lead byte tells how many bytes follow; -1 marks a continuation byte in the lead's place.
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // i has moved past the lead byte alone, so the bytes after a truncated sequence are decoded on
    // their own.
    if (extra < 0 || i + static_cast<std::size_t>(extra) > text.size()) return 0xFFFD;
    // Keeps the lead byte's payload bits. For E2 82 AC extra is 2 and the mask 0x0F, so cp goes
    // 0x2, 0x82, 0x20AC.
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i]);
        // i stays on the offending byte, which is decoded afresh by the next call. An ASCII letter
        // after a broken sequence is thus not lost.
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (next & 0x3F);
        ++i;
    }
    return cp;
}

// RTF text: control characters escaped, everything outside ASCII as \uN? with N the signed 16-bit UTF-16
// unit (two units for characters beyond the basic plane).
std::string rtfEscape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp == '\\' || cp == '{' || cp == '}') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            auto unit = [&out](std::uint16_t u) { out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?"; };
            if (cp > 0xFFFF) {
                // Splits into a surrogate pair: U+1F600 gives v = 0xF600, hence the units 0xD83D
                // and 0xDE00.
                const char32_t v = cp - 0x10000;
                unit(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
                unit(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                unit(static_cast<std::uint16_t>(cp));
            }
        }
    }
    return out;
}

// 12 points, the size of a paragraph whose size is not kept or not known.
constexpr int kPlainHalfPoints = 24;

// RTF with each paragraph at the size of its largest word, or, without formatting, every paragraph at the
// document's 12 points.
std::string toRtf(const std::vector<const PageText*>& pages, bool keepsSizes)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i) out += "\\page\n";
        for (const auto& para : pages[i]->paragraphs) {
            double size = 0;
            std::string text;
            for (const auto& line : para.lines) {
                // Recognised lines are joined by a blank, so the word processor can wrap the
                // paragraph anew.
                if (!text.empty()) text += ' ';
                text += line.text();
                for (const auto& w : line.words) size = std::max(size, w.fontSize);
            }
            // \fs counts half points, rounded to the nearest: 10.3 points give 20.6 and so 21. A
            // size of 0 means that no word had one, and the plain size is used.
            const int halfPoints = keepsSizes && size > 0 ? static_cast<int>(size * 2 + 0.5) : kPlainHalfPoints;
            // \pard\plain resets the formatting, so one paragraph's size does not carry into the
            // next. The blank after the number ends the control word and is not part of the text.
            out += "\\pard\\plain\\f0\\fs" + std::to_string(halfPoints) + " " + rtfEscape(text) + "\\par\n";
        }
    }
    out += "}\n";
    return out;
}

// Serves both the HTML and the XML output, so it keeps to entities known to both. Bytes of UTF-8
// sequences pass unchanged, as both files declare that encoding.
std::string markupEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string toHtml(const std::vector<const PageText*>& pages)
{
    std::string out = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
                      "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                      "<title>Recognised text</title>\n</head>\n<body>\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += "<div class=\"page\" id=\"page" + std::to_string(i + 1) + "\">\n";
        for (const auto& para : pages[i]->paragraphs) {
            out += "<p>";
            for (std::size_t l = 0; l < para.lines.size(); ++l) {
                // Unlike the RTF, the HTML keeps the recognised line breaks, with a break between
                // lines and none after the last.
                if (l) out += "<br>\n";
                out += markupEscape(para.lines[l].text());
            }
            out += "</p>\n";
        }
        out += "</div>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

// Flattens the pages into rows in reading order of the structure; page and paragraph borders leave
// no trace in the CSV and the spreadsheet.
std::vector<std::string> lines(const std::vector<const PageText*>& pages)
{
    std::vector<std::string> out;
    for (const auto* page : pages)
        for (const auto& para : page->paragraphs)
            for (const auto& line : para.lines) out.push_back(line.text());
    return out;
}

// Quotes a field only when it needs it and doubles the quotes inside: say "hi" becomes "say
// ""hi""".
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string toCsv(const std::vector<const PageText*>& pages)
{
    std::string out;
    for (const auto& line : lines(pages)) out += csvField(line) + "\r\n";
    return out;
}

// Cells are typed as strings, so a line such as 007 keeps its zeros.
std::string toSpreadsheet(const std::vector<const PageText*>& pages)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
                      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
                      " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
                      "<Worksheet ss:Name=\"Text\">\n<Table>\n";
    for (const auto& line : lines(pages))
        out += "<Row><Cell><Data ss:Type=\"String\">" + markupEscape(line) + "</Data></Cell></Row>\n";
    out += "</Table>\n</Worksheet>\n</Workbook>\n";
    return out;
}

// A converter of the pages' texts to a file's bytes, written under a companion name first.
template <std::string (*Make)(const std::vector<const PageText*>&)>
void writeBytes(const ConverterInput& input, const std::filesystem::path& output)
{
    // The text is made before commit, so an exception from Make leaves without the commit having
    // run.
    kf::core::CompanionFile file(output);
    file.write(Make(input.texts));
    file.commit();
}

// The output level "No formatting": the text without the recognised sizes.
constexpr std::int32_t kNoFormattingLevel = 1;

// RTF (and the Word file, the same RTF) keeps the recognised type sizes unless the output level asks for
// no formatting.
void writeRtf(const ConverterInput& input, const std::filesystem::path& output)
{
    const bool keepsSizes = input.settings.getInt(input.sid, setting::kOutputLevel) != kNoFormattingLevel;
    kf::core::CompanionFile file(output);
    file.write(toRtf(input.texts, keepsSizes));
    file.commit();
}

// The engine's Compatibility value that asks for PDF/A-1b.
constexpr std::int32_t kPdfACompatibility = 8;

// The PDF writer gets the output path itself, so no companion file is opened here.
void writeSearchablePdf(const ConverterInput& input, const std::filesystem::path& output)
{
    ImageOnTextOptions options;
    options.isPdfA = input.settings.getInt(input.sid, "Converters.Text.PDFImageOnText.Compatibility") == kPdfACompatibility;
    options.colorQuality = input.settings.getInt(input.sid, "Converters.Text.PDFImageOnText.ColorQuality");
    // Values outside the range are pulled to its ends: -1 becomes 0 and 7 becomes 3.
    options.mrcLevel = std::clamp(input.settings.getInt(input.sid, "Converters.Text.PDFImageOnText.UseMRC"), 0, 3);
    writeImageOnTextPdf(input.texts, input.sources, options, output);
}

struct ConverterEntry {
    std::string_view name;
    Converter converter;
};
// Plain function pointers, which is why the string makers are template arguments of writeBytes:
// each instance then has the Converter signature.
constexpr ConverterEntry kConverters[] = {
    {"Converters.Text.Text", &writeBytes<&toText>},
    {"Converters.Text.RTF2000", &writeRtf},
    {"Converters.Text.Word2000", &writeRtf},
    {"Converters.Text.Html40", &writeBytes<&toHtml>},
    {"Converters.Text.Csv", &writeBytes<&toCsv>},
    {"Converters.Text.Excel2000", &writeBytes<&toSpreadsheet>},
    {"Converters.Text.PDF", &writeBytes<&toTextPdf>},
    {"Converters.Text.PDFImageOnText", &writeSearchablePdf},
};

} // namespace

// Names must match exactly, case included. An unknown name throws, so the returned pointer is
// never null.
Converter findConverter(std::string_view name)
{
    for (const auto& entry : kConverters)
        if (entry.name == name) return entry.converter;
    throw EngineError(REC_ERR_NO_CONVERTER, "there is no converter " + std::string(name));
}

} // namespace kf::ocrsdk
