/*
 * Tests the busy event without waiting before each synchronous send, so callers can tell "not
 * sent" from a zero reply.
 */
#include "ocr/OcrProgressChannel.h"

namespace kf::ocr {

bool OcrProgressChannel::isScannerBusy() const
{
    return m_busyEvent != 0 && WaitForSingleObject(m_busyEvent, 0) == WAIT_OBJECT_0;
}

std::optional<LRESULT> OcrProgressChannel::report(WPARAM what, LPARAM value) const
{
    if (!m_window || isScannerBusy()) return std::nullopt;
    return SendMessage(m_window, m_message, what, value);
}

} // namespace kf::ocr
