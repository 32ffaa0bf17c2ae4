#pragma once
// The invisible font of a searchable PDF's text layer: a Type 0 font (Identity-H) whose CIDs are UTF-16
// code units, each drawn by the one empty glyph of a TrueType program made here, half an em wide, with a
// ToUnicode CMap that maps every code to itself, so readers extract the text that was drawn.
#include "pdf/PdfDocument.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kf::ocrsdk {

// The advance of every code, in thousandths of the font size.
inline constexpr int kGlyphlessAdvance = 500;
// The face's declared heights in thousandths of the font size: lower-case letters, ascenders above the
// baseline and descenders below it (negative), in the proportions of a common Latin face, so that a
// reader's box around a word sized by its x-height covers the word's ascenders and descenders.
inline constexpr int kGlyphlessXHeight = 500;
inline constexpr int kGlyphlessAscent = 700;
inline constexpr int kGlyphlessDescent = -210;

// The TrueType program: glyph 0 (.notdef) and glyph 1, both empty and kGlyphlessAdvance wide of 1000
// units to the em, with the declared heights; tables glyf, head, hhea, hmtx, loca, maxp and post with their checksums.
std::string glyphlessTrueType();

// Adds the font and its parts to the document as shared objects; answers n of the Type 0 font's "#SHRn#".
std::int32_t addGlyphlessFont(kf::pdf::PdfDocument& doc);

// A text as the font's codes in a PDF hexadecimal string: four hex digits per UTF-16 unit; characters
// beyond the basic plane (surrogate pairs) are drawn as U+FFFD. count receives the number of codes.
std::string glyphlessCodes(std::string_view utf8, std::size_t& count);

} // namespace kf::ocrsdk
