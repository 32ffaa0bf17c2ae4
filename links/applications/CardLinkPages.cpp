#include "links/applications/CardLinkPages.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

namespace kf::applications {
namespace {

std::string upperCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The position of the side letter: the character before the last ".", which must come after the
// path's first character.
std::optional<std::size_t> sideLetterAt(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return dot - 1;
}

// The page number: the digits right after the last "I" of the path without its side letter and
// extension; 0 without such digits. A number too long for 64 bits is no page number at all.
std::optional<std::uint64_t> pageNumber(const std::string& path, std::size_t sideLetter)
{
    const std::string stem = path.substr(0, sideLetter);
    const auto marker = stem.rfind('I');
    if (marker == std::string::npos) return 0;
    const char* begin = stem.data() + marker + 1;
    const char* end = stem.data() + stem.size();
    const char* digitsEnd = begin;
    while (digitsEnd != end && std::isdigit(static_cast<unsigned char>(*digitsEnd))) ++digitsEnd;
    if (digitsEnd == begin) return 0;
    std::uint64_t number = 0;
    if (std::from_chars(begin, digitsEnd, number).ec != std::errc()) return std::nullopt;
    return number;
}

} // namespace

bool IsFrontBackPair(const std::string& first, const std::string& second)
{
    if (first.empty() || second.empty()) return false;
    const auto frontSide = sideLetterAt(first);
    const auto backSide = sideLetterAt(second);
    if (!frontSide || !backSide) return false;
    if (first[*frontSide] == 'B' || second[*backSide] != 'B') return false;
    const auto front = pageNumber(first, *frontSide);
    const auto back = pageNumber(second, *backSide);
    return front && back && *front < UINT64_MAX && *front + 1 == *back;
}

CardPages splitCardPages(const std::vector<std::string>& pages)
{
    CardPages split;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i + 1 < pages.size() && IsFrontBackPair(upperCased(pages[i]), upperCased(pages[i + 1]))) {
            split.cards.emplace_back(pages[i], pages[i + 1]);
            ++i;
        } else {
            split.singles.push_back(pages[i]);
        }
    }
    return split;
}

std::vector<std::string> singlePagesCommand(const std::string& program, const std::vector<std::string>& singles)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), singles.begin(), singles.end());
    return argv;
}

std::vector<std::string> cardCommand(const std::string& program, const std::pair<std::string, std::string>& card)
{
    return {program, "/d", card.first, card.second};
}

} // namespace kf::applications
