#pragma once
// The redaction area list: one text holding whether redaction is on, the colour the areas are painted
// in and the areas, each on the front, the back or both sides. Read from and written to the
// configuration's "Redaction" value by the configuration editor; the redaction page edits it. Also the
// cell texts in which the page shows and reads an area's sizes.
#include "platform/core/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace kf::config {

enum RedactionSide : LONG { kRedactFront = 0, kRedactBack = 1, kRedactBoth = 2 };

// One area, thousandths of an inch from the page's left and top edges.
struct RedactionArea {
    LONG side = kRedactFront;
    LONG left = 0;
    LONG top = 0;
    LONG width = 0;
    LONG height = 0;
    bool operator==(const RedactionArea&) const = default;
};

struct RedactionList {
    bool enabled = false;
    DWORD colour = 0; // 0x00BBGGRR
    std::vector<RedactionArea> areas;
};

// Reads a stored text. Malformed text is read up to its last complete area; nothing is reported. Numbers
// are read as leading decimal integers held within the 32-bit range.
RedactionList ParseRedactionText(std::string_view text);
// "ENABLE*" or "DISABLE*", the colour as six upper-case hex digits, "<count>", then "<SIDE:l:t:w:h:>" per area.
std::string ComposeRedactionText(const RedactionList& list);

// A size as a cell shows it, the value taken as unsigned: "%.2f" inches or rounded whole millimetres.
std::string RedactionCellText(LONG thousandths, bool millimetres);
// What a typed cell text becomes: the cell text shown and the stored value. Not a number, "inf", "nan"
// and negative numbers are 0; values beyond the 32-bit range stop at its top.
struct RedactionCellEntry {
    std::string cellText;
    LONG value = 0;
};
RedactionCellEntry ReadRedactionCell(std::string_view typed, bool millimetres);

} // namespace kf::config
