#pragma once
// OCR output of the conversion component: the pages of a batch go to the OCR bridge of highest priority
// installed (found through its component category), which writes one text document per document of the
// batch, named after the document's first page with the format's extension.
#include "outside/conversion/PageSink.h"

#include <memory>

namespace kf::conversion {

// Opens the batch's OCR sink with the engine found for it: the bridge is created, loaded with the batch's
// progress window, message and busy event, and given the batch's text format. Throws HResultError
// CONVERSION_E_FORMATUNAVAILABLE (the reason logged) when there is no engine or it refuses.
std::unique_ptr<PageSink> openOcrSink(const ConversionSettings& settings, const OcrEngine& engine);

// Shows the engine's option pages for a format through its bridge; CONVERSION_E_FORMATUNAVAILABLE without
// an engine, else the bridge's answer.
HRESULT showOcrOptions(const OcrEngine& engine, HWND owner, LONG formatCode);

} // namespace kf::conversion
