#pragma once
// The commands that every device object of ours answers alike because it has nothing of its own for
// them: the content areas stay as the job set them (the whole page), edge cleanup is not offered, the
// window needs no snapping, the hardware feature is a value kept for the job, feed restarts and the
// prefix text succeed.
#include "interfaces/ScanInfo.h"
#include "platform/core/Types.h"

#include <optional>

namespace kf::devicekit {

// The record a command needs; HResultError(E_POINTER) when the caller passed none.
_KFSCANINFO& requireRecord(_KFSCANINFO* info);

// The status for code, or nothing when code is not one of these commands. hardwareFeature is the
// object's kept feature value. Throws HResultError(E_POINTER) for a missing record or address.
std::optional<LONG> answerCommonCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG& hardwareFeature);

} // namespace kf::devicekit
