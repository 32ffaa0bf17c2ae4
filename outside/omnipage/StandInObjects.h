#pragma once
// The automation objects of the OmniPage stand-in, one set per OmniPage generation (14, 15 and 12): the
// application, its one document, the converter collection and its converters. The document fires its
// progress events to the sinks advised at its connection point, only while it recognises or exports.
#include "platform/com/ClassFactory.h"

namespace kf::omnipage {

// The create functions of the three application classes.
HRESULT createOmniPage14(IUnknown* outer, const IID& iid, void** object);
HRESULT createOmniPage15(IUnknown* outer, const IID& iid, void** object);
HRESULT createOmniPage12(IUnknown* outer, const IID& iid, void** object);

} // namespace kf::omnipage
