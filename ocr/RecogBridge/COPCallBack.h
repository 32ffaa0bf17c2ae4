#pragma once
// The progress sink of an OmniPage automation bridge: receives the document's progress events (on the
// bridge's thread, while it waits in a recognition or export call) and turns them into progress reports on
// the bridge's channel. A non-zero reply to a percent report records a cancellation, which stays recorded
// and is answered to every later percent event.
#include "ocr/OcrProgressChannel.h"
#include "ocr/RecogBridge/BridgeFlavour.h"
#include "platform/com/ComObject.h"

namespace kf::ocr {

template <typename Flavour>
class COPCallBack final : public kf::com::ComObject<COPCallBack<Flavour>, typename Flavour::Events> {
public:
    explicit COPCallBack(OcrProgressChannel channel) : m_channel(channel) {}

    HRESULT StageChanged(LONG stage) override;
    HRESULT PercentDone(LONG step, LONG percent, LONG* cancel) override;
    HRESULT PageChanged(LONG page) override;
    HRESULT Finished(LONG end) override;

    bool isCancelled() const { return m_cancelled; }

private:
    OcrProgressChannel m_channel;
    bool m_cancelled = false;
    bool m_pageSeen = false;      // OmniPage 14: the current page has been counted
    LONG m_pageCounter = 0;       // OmniPage 14: pages begun so far
    bool m_pageReported = false;  // OmniPage 15: a page number has been reported
    LONG m_lastPercent = 100;     // OmniPage 14 and 12: the last percent sent
};

using COP14CallBack = COPCallBack<OP14Flavour>;
using COP15CallBack = COPCallBack<OP15Flavour>;
using COP12CallBack = COPCallBack<OP12Flavour>;

} // namespace kf::ocr
