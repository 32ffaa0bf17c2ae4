#pragma once
// The progress channel of an in-process OCR bridge: the window, message number and scanner-busy event that
// LoadEngine hands over. A report is one synchronous SendMessage; nothing is sent without a window or while
// the busy event is signalled (a zero-time wait answers it), and then no reply can cancel.
#include "platform/kobj/KernelObjects.h"
#include "platform/msg/Message.h"

#include <cstdint>
#include <optional>

namespace kf::ocr {

class OcrProgressChannel {
public:
    OcrProgressChannel() = default;
    OcrProgressChannel(HWND window, std::uint32_t message, HANDLE busyEvent)
        : m_window(window), m_message(message), m_busyEvent(busyEvent) {}

    bool hasWindow() const { return m_window != nullptr; }
    // True while the busy event is given and signalled. A null event means never busy.
    bool isScannerBusy() const;
    // Sends one report and answers the reply; nothing (and no reply) without a window or while busy.
    // Blocks until the window's thread has answered.
    std::optional<LRESULT> report(WPARAM what, LPARAM value) const;

private:
    HWND m_window = nullptr;
    std::uint32_t m_message = 0;
    HANDLE m_busyEvent = 0;
};

} // namespace kf::ocr
