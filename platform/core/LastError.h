#pragma once
// The calling thread's last error code: functions in the Win32 style leave their failure reason here
// for GetLastError(). Each thread has its own; a new thread starts with ERROR_SUCCESS.
#include "platform/core/Types.h"

DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;
