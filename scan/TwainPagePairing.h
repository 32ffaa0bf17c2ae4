#pragma once
// The pages of one transfer call held back while the other side of their sheet may still come, paired by
// paper count and side as the source reports them, oldest first.
#include "scan/TwainJobSite.h"

#include <deque>
#include <optional>
#include <vector>

namespace kf::scan {

struct TwainHandOn {
    TwainPage first;
    std::optional<TwainPage> second;  // the back side when first is the front of a pair
};

class TwainPagePairing {
public:
    // Takes a page with side information; answers what is to be handed on now, in order. morePending:
    // the source has further transfers; firstOfCall: the first page of this transfer call.
    std::vector<TwainHandOn> add(TwainPage page, bool morePending, bool firstOfCall);
    // Every held page, singly, oldest first.
    std::vector<TwainHandOn> flush();
    bool empty() const { return m_held.empty(); }

private:
    std::deque<TwainPage> m_held;
};

} // namespace kf::scan
