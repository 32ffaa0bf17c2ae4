#pragma once
// The remoting of IOCRConversionEx: RecogHost92 serves it and its clients call it through the bus.
//
// A client's progress window cannot cross into the host's process. The client's proxy therefore hands
// LoadEngine, with the window's number, a relay: an object served on a thread of the client's proxy that
// sends the window the message (as SendMessage does across processes), so the reports reach a window on
// any thread of the client, the calling one included, while it waits in its call.
#include "platform/com/Unknown.h"
#include "platform/msg/Message.h"

namespace kf::ocr {

struct IOCRProgressRelay : IUnknown {
    static constexpr IID iid = makeGuid("6A1E2C57-0B8D-4F39-9D64-3C7E51A8B2F0");
    // SendMessage of the client's message number to its window; reply gets the window's answer.
    virtual HRESULT Send(WPARAM wParam, LPARAM lParam, LRESULT* reply) = 0;
};

// Registers the interfaces' remoting in this process (server and client call it before first use).
void registerConversionExRemoting();

// Server side: sends one report through the relay that came with the client's LoadEngine for window; 0
// when there is none or the client has gone. RecogHost92 makes it the host's progress sender.
LRESULT sendThroughRelay(std::uint32_t window, std::uint32_t message, WPARAM what, LPARAM value);

} // namespace kf::ocr
