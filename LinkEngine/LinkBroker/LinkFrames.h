#pragma once
// The property frames the broker opens for its clients. Frames open top-level: a window handle from
// another process parents nothing here.
#include "LinkEngine/LinkBroker/LinkList.h"
#include "platform/com/Variant.h"

namespace kf::link {

// The caption of the frame with every link component's page.
constexpr const char* kAllPropertiesCaption = "Keyfold 4.6 Link";

// A frame with the properties pages of the links named by short signatures joined by the character
// 0x03; object is the broker, the pages' one object. E_FAIL for an empty text; else the frame's answer.
HRESULT showLinkProperties(IUnknown* object, const BSTR& signatures);
// A frame with the page of each component lying beside the broker (the first link of each order).
HRESULT showAllProperties(IUnknown* object, const LinkList& list);

} // namespace kf::link
