#pragma once
// How the business-card link splits a job's pages into single pages and cards (a front page followed by
// its back page), and the argument vectors that hand them to the business-card program.
#include <string>
#include <utility>
#include <vector>

namespace kf::applications {

// Whether two upper-cased page paths are the front and the back of one card: each has a "." after its
// first character; the letter before the first path's last "." is not "B", the second's is; and the
// number right after the last "I" before that letter (0 without digits) is one more on the back page.
bool IsFrontBackPair(const std::string& first, const std::string& second);

struct CardPages {
    std::vector<std::string> singles;                          // in job order
    std::vector<std::pair<std::string, std::string>> cards;    // front, back; in job order
};

// Splits the job's pages from the first on: a page and the next one that form a card are one card,
// any other page is a single page. The pairing looks at upper-cased copies; the pages keep their own
// spelling, since on this system paths that differ in case name different files.
CardPages splitCardPages(const std::vector<std::string>& pages);

// [program, page...]: all single pages in one start.
std::vector<std::string> singlePagesCommand(const std::string& program, const std::vector<std::string>& singles);
// [program, "/d", front, back]: one start per card.
std::vector<std::string> cardCommand(const std::string& program, const std::pair<std::string, std::string>& card);

} // namespace kf::applications
