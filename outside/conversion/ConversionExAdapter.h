#pragma once
// The OCR bridges that serve only IOCRConversionEx from a process of their own (the DeskLink host) as
// IOCRConversion, so that the OCR sink drives every bridge alike. Such a host serves one document: each
// further document gets a fresh host object, started and given the format like the first.
#include "interfaces/IOCRConversion.h"
#include "platform/com/ComPtr.h"

namespace kf::conversion {

// The bridge of class clsid as IOCRConversion: the class's own interface when it has one, else its
// IOCRConversionEx behind the adapter; null when neither can be created.
ComPtr<IOCRConversion> createOcrBridge(const CLSID& clsid);

} // namespace kf::conversion
