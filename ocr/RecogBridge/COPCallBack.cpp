/*
 * Turns document events into stage, percent, page and end reports, with the differences between
 * versions settled at compile time. PercentDone is the one handler that carries an answer back: a
 * non-zero reply sets m_cancelled.
 */
#include "ocr/RecogBridge/COPCallBack.h"

#include "interfaces/IOCRConversion.h"

namespace kf::ocr {

template <typename Flavour> HRESULT COPCallBack<Flavour>::StageChanged(LONG stage)
{
    if constexpr (Flavour::kVersion == 14) {
        // Stage 0 may come repeatedly for one page; m_pageSeen counts it once, until Finished(2)
        // clears the flag.
        if (stage == 0 && !m_pageSeen) {
            ++m_pageCounter;
            m_pageSeen = true;
        }
        m_channel.report(OCR_PROGRESS_STAGE, stage);
        if (stage == 0) m_channel.report(OCR_PROGRESS_PAGE, m_pageCounter);
    } else {
        m_channel.report(OCR_PROGRESS_STAGE, stage);
    }
    return S_OK;
}

template <typename Flavour> HRESULT COPCallBack<Flavour>::PercentDone(LONG step, LONG percent, LONG* cancel)
{
    if (!cancel) return E_POINTER;
    *cancel = 0;
    // While busy, the answer is "go on", even after a recorded cancellation.
    if (m_channel.isScannerBusy()) return S_OK;
    if (m_cancelled) {
        *cancel = 1;
        return S_FALSE;
    }
    if constexpr (Flavour::kVersion == 15) {
        const auto reply = m_channel.report(OCR_PROGRESS_PERCENT, percent);
        *cancel = reply ? static_cast<LONG>(*reply) : 0;
        if (*cancel != 0) {
            m_cancelled = true;
        } else if (!m_pageReported && step == 2 && percent >= 6 && m_channel.report(OCR_PROGRESS_PAGE, -1)) {
            m_pageReported = true;
        }
    } else {
        // Steps 0 and 2 each fill half the bar: 60 percent becomes 30 in step 0 and 80 in step 2.
        const LONG value = step == 0 ? percent / 2 : step == 2 ? 50 + percent / 2 : percent;
        if (value != m_lastPercent) {
            const auto reply = m_channel.report(OCR_PROGRESS_PERCENT, value);
            m_lastPercent = value;
            *cancel = reply ? static_cast<LONG>(*reply) : 0;
            if (*cancel != 0) m_cancelled = true;
        }
    }
    return S_OK;
}

template <typename Flavour> HRESULT COPCallBack<Flavour>::PageChanged(LONG page)
{
    if (m_channel.report(OCR_PROGRESS_PAGE, page) && Flavour::kVersion == 15) m_pageReported = true;
    return S_OK;
}

template <typename Flavour> HRESULT COPCallBack<Flavour>::Finished(LONG end)
{
    if constexpr (Flavour::kVersion == 14) {
        if (m_pageSeen && end == 2) m_pageSeen = false;
    }
    if constexpr (Flavour::kVersion == 15) {
        // An end code of 5 is reported as 3.
        if (end > 3) end = 3;
    }
    m_channel.report(OCR_PROGRESS_END, end);
    return S_OK;
}

template class COPCallBack<OP14Flavour>;
template class COPCallBack<OP15Flavour>;
template class COPCallBack<OP12Flavour>;

} // namespace kf::ocr
