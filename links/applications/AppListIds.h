#pragma once
// The class ids of the two application list pages: the image link's and the text link's.
#include "platform/core/Guid.h"

constexpr CLSID CLSID_LinkProperties = makeGuid("3D4C0CB6-DB9D-4E30-B4A3-0703466B31B8");
constexpr CLSID CLSID_DoucmentLinkProperties = makeGuid("F0FA4E13-0F68-4D9B-8D8A-2FED5199E794");
