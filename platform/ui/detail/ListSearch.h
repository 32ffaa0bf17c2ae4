#pragma once
// Private to the kit: the searches that list and combo boxes share.
#include "platform/core/Text.h"

#include <string_view>

namespace kf::ui::detail {

// The index of the first item after startAfter (wrapping round) that matches, or -1.
template <typename Text, typename Match> int findFrom(int count, int startAfter, Text&& textOf, Match&& matches)
{
    if (count <= 0) return -1;
    const int first = startAfter < 0 || startAfter >= count ? 0 : startAfter + 1;
    for (int k = 0; k < count; ++k) {
        const int i = (first + k) % count;
        if (matches(textOf(i))) return i;
    }
    return -1;
}

// The position at which a sorted list keeps a new text (after equal texts, without regard to case).
template <typename Text> int sortedPosition(int count, std::string_view text, Text&& textOf)
{
    int position = 0;
    while (position < count && kf::core::compareNoCase(textOf(position), text) <= 0) ++position;
    return position;
}

} // namespace kf::ui::detail
