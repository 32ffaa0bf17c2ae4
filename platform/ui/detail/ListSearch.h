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

// The position at which a sorted list keeps a new text (after equal texts, without regard to case),
// found by halving the range as the system's sorted lists do: a list of thousands of items takes each
// new one with a dozen comparisons. Items the code put in unsorted places count where they stand.
template <typename Text> int sortedPosition(int count, std::string_view text, Text&& textOf)
{
    int low = 0;
    int high = count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (kf::core::compareNoCase(textOf(middle), text) <= 0) low = middle + 1;
        else high = middle;
    }
    return low;
}

} // namespace kf::ui::detail
