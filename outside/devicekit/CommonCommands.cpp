/*
 * Gives ready answers to commands for which an engine has nothing of its own. A code outside the
 * switch comes back as nullopt, which leaves it to the caller.
 */
#include "outside/devicekit/CommonCommands.h"

#include "interfaces/IKFTDevice.h"
#include "platform/core/HResult.h"

using kf::core::HResultError;

namespace kf::devicekit {

_KFSCANINFO& requireRecord(_KFSCANINFO* info)
{
    if (!info) throw HResultError(E_POINTER, "the command needs a record");
    return *info;
}

std::optional<LONG> answerCommonCommand(DWORD code, _KFSCANINFO* info, KFSCANADDRESSES* addresses, LONG& hardwareFeature)
{
    using namespace kf::device;
    // The record is checked only in the cases that use it, so the other commands succeed with a
    // null info.
    auto record = [&]() -> _KFSCANINFO& { return requireRecord(info); };
    switch (code) {
    case AfterCancelledFeed:
    case RestartDuplexFeed:
    case RestartSimplexFeed:
    case SetPrefixText:
    case AfterContentAreas:
        return 0;
    case ContentAreas:
        if (!addresses || !addresses->Value) throw HResultError(E_POINTER, "the content-area command needs the areas");
        return 0;
    case ContentAreaValue:
    case EdgeCleanupSupported:
    case WindowGranularity:
        record().Value = 0;
        return 0;
    case ReadHardwareFeature: record().Value = hardwareFeature; return 0;
    // The value stays in the caller's variable, where a later ReadHardwareFeature finds it.
    case WriteHardwareFeature: hardwareFeature = record().Value; return 0;
    default: return std::nullopt;
    }
}

} // namespace kf::devicekit
