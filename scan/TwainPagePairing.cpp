/*
 * Decides from paper count and side when a transferred page leaves the queue of held pages, alone
 * or with its partner. While more transfers are pending an unmatched page waits; the call's last
 * page empties the queue. Moved pages leave in arrival order.
 */
#include "scan/TwainPagePairing.h"

namespace kf::scan {

std::vector<TwainHandOn> TwainPagePairing::flush()
{
    std::vector<TwainHandOn> out;
    for (auto& page : m_held) out.push_back({std::move(page), std::nullopt});
    m_held.clear();
    return out;
}

std::vector<TwainHandOn> TwainPagePairing::add(TwainPage page, bool morePending, bool firstOfCall)
{
    std::vector<TwainHandOn> out;
    if (morePending) {
        if (firstOfCall || m_held.empty()) {
            m_held.push_back(std::move(page));
            return out;
        }
        // Only the oldest page is compared: with paper 5 side 0 held, paper 5 side 1 completes a
        // pair, while another side 0 joins the queue.
        const auto& oldest = m_held.front();
        if (oldest.paperCount() == page.paperCount()) {
            if (oldest.backSide() == page.backSide()) {
                m_held.push_back(std::move(page));
            } else {
                out.push_back({std::move(m_held.front()), std::move(page)});
                m_held.pop_front();
            }
            return out;
        }
        // A new paper count ends the wait for the held sheets, so they go out singly before this
        // page is held.
        out = flush();
        m_held.push_back(std::move(page));
        return out;
    }
    // The last page of the call.
    if (m_held.empty()) {
        out.push_back({std::move(page), std::nullopt});
        return out;
    }
    const auto& oldest = m_held.front();
    if (oldest.paperCount() != page.paperCount() || oldest.backSide() == page.backSide()) {
        out = flush();
        out.push_back({std::move(page), std::nullopt});
        return out;
    }
    out.push_back({std::move(m_held.front()), std::move(page)});
    m_held.pop_front();
    // No later page can match what is still held, so it follows the pair singly.
    for (auto& rest : flush()) out.push_back(std::move(rest));
    return out;
}

} // namespace kf::scan
