#pragma once
// A source's page: the running SANE frame written as a BMP file. Private to this layer.
#include "platform/sane/SaneDevice.h"

#include <functional>
#include <string>

namespace kf::twain::detail {

// Reads the running frame of device into a BMP file that replaces path once it is complete: rows
// bottom-up at their places when the frame tells its lines, top-down when it does not. keepReading is
// asked before each block; false throws HResultError(E_ABORT). A failed read throws the device's
// HResultError, a failed write HRESULT_FROM_WIN32(ERROR_WRITE_FAULT); no part of the page stays on disk.
void writeFrameAsBmp(kf::sane::SaneDevice& device, const std::string& path, int dpi, const std::function<bool()>& keepReading);

} // namespace kf::twain::detail
