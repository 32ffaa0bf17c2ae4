#pragma once
// The test link engines: classes of the link-engine category that write the engine's settings key and a
// real link cache the way the link broker does, so the store can be tested without the broker.
#include "interfaces/LinkCacheRecord.h"
#include "platform/core/Guid.h"

#include <cstdint>

namespace kf::settings::testing {

// Writes "<product key>\LinkBroker 4.0" and a LinkCache.KF4 with one link; counts its runs in the
// DWORD "Rebuilds" of that key.
constexpr CLSID CLSID_TestLinkEngine = makeGuid("5B1E7D20-44C1-4F0A-9E2B-7C3D1A6F8E01");
// Answers E_ACCESSDENIED and writes nothing.
constexpr CLSID CLSID_FailingLinkEngine = makeGuid("5B1E7D20-44C1-4F0A-9E2B-7C3D1A6F8E02");

// The link that the test engine lists.
inline constexpr const char* kTestLinkName = "Transfer to Storage";
constexpr std::uint32_t kTestLinkType = 0xF009;

} // namespace kf::settings::testing
