/*
 * Keeps the code in a thread_local variable, so no locking is needed.
 */
#include "platform/core/LastError.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD error) noexcept { t_lastError = error; }
