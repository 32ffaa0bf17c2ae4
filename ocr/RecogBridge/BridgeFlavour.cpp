/*
 * Looks up the converter display names a bridge accepts for one format code, with one table for
 * version 15 and another for the other versions. The spans point into static arrays, so a result
 * stays valid after the call. SelectOutputFormat compares these strings with a converter's name, a
 * space and its extension, so an entry must keep that form.
 */
#include "ocr/RecogBridge/BridgeFlavour.h"

namespace kf::ocr {

namespace {

struct Wanted {
    LONG code;
    std::span<const std::string_view> names;
};

constexpr std::string_view kText14[] = {"Text .txt"};
constexpr std::string_view kRtf14[] = {"RTF Word 2000 .rtf"};
constexpr std::string_view kWord[] = {"Microsoft Word 2000, XP .doc"};
constexpr std::string_view kCsv14[] = {"Text - Comma Separated .csv"};
constexpr std::string_view kExcel14[] = {"Excel 97, 2000 .xls"};
constexpr std::string_view kHtml14[] = {"HTML 4.0 .htm"};
constexpr std::string_view kImageOnText14[] = {"PDF with image on text .pdf"};
constexpr std::string_view kPdf[] = {"PDF .pdf"};
constexpr Wanted kWanted14[] = {{16, kText14}, {32, kRtf14}, {64, kWord}, {128, kCsv14},
                                {256, kExcel14}, {512, kHtml14}, {1024, kImageOnText14}, {2048, kPdf}};

constexpr std::string_view kText15[] = {"Text .txt", "Texte .txt", "Testo .txt", "Texto .txt"};
constexpr std::string_view kRtf15[] = {"RTF Word 2000 .rtf", "RTF de Word 2000 .rtf"};
// The literals are split after \xA9 because a hex escape swallows following hex digits, and the
// next letter, e, is one.
constexpr std::string_view kCsv15[] = {"Text - Comma Separated .csv", "Texte avec donn\xC3\xA9" "es s\xC3\xA9par\xC3\xA9" "es par virgules .csv",
                                       "Testo con separazione con virgola .csv", "CSV (Komma als Trennzeichen) .csv",
                                       "Texto seperado por comas .csv", "Texto - separado por v\xC3\xADrgulas .csv"};
constexpr std::string_view kExcel15[] = {"Microsoft Excel 97, 2000 .xls"};
constexpr std::string_view kHtml15[] = {"HTML 4.0 .htm", "Webseite (HTML 4.0) .htm"};
constexpr std::string_view kImageOnText15[] = {"PDF with image on text .pdf", "PDF avec image sur texte .pdf",
                                               "PDF con immagine su testo .pdf", "PDF mit Bild im Text .pdf",
                                               "PDF con imagen en texto .pdf", "PDF com imagens em texto .pdf"};
constexpr Wanted kWanted15[] = {{16, kText15}, {32, kRtf15}, {64, kWord}, {128, kCsv15},
                                {256, kExcel15}, {512, kHtml15}, {1024, kImageOnText15}, {2048, kPdf}};

} // namespace

std::span<const std::string_view> wantedConverterNames(int version, LONG code)
{
    // Version 12 shares the table of 14. The match is exact, not by bit: 1024 finds its entry,
    // while 1032 (1024 with 8 added) finds none and gives an empty span.
    for (const auto& wanted : version == 15 ? std::span<const Wanted>(kWanted15) : std::span<const Wanted>(kWanted14))
        if (wanted.code == code) return wanted.names;
    return {};
}

} // namespace kf::ocr
