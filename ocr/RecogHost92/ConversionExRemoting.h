#pragma once
// The remoting of IOCRConversionEx: RecogHost92 serves it and its clients call it through the bus.

namespace kf::ocr {

// Registers the interface's remoting in this process (server and client call it before first use).
void registerConversionExRemoting();

} // namespace kf::ocr
