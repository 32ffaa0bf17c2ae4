#pragma once
// Status codes: HRESULT and the Win32 error codes that component code is written against, their
// message texts, and HResultError, the exception that carries an HRESULT inside a component.
#include "platform/core/Types.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

using HRESULT = std::int32_t;

constexpr HRESULT makeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = makeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = makeHResult(0x80004002);
constexpr HRESULT E_POINTER = makeHResult(0x80004003);
constexpr HRESULT E_ABORT = makeHResult(0x80004004);
constexpr HRESULT E_FAIL = makeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = makeHResult(0x8000FFFF);
constexpr HRESULT E_PENDING = makeHResult(0x8000000A);
constexpr HRESULT E_ACCESSDENIED = makeHResult(0x80070005);
constexpr HRESULT E_HANDLE = makeHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = makeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = makeHResult(0x80070057);
constexpr HRESULT MK_E_CANTOPENFILE = makeHResult(0x800401EA);
constexpr HRESULT MK_E_SYNTAX = makeHResult(0x800401E4);
constexpr HRESULT REGDB_E_CLASSNOTREG = makeHResult(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = makeHResult(0x80040150);
constexpr HRESULT CLASS_E_NOAGGREGATION = makeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = makeHResult(0x80040111);
constexpr HRESULT CO_E_DLLNOTFOUND = makeHResult(0x800401F8);
constexpr HRESULT CO_E_CLASSSTRING = makeHResult(0x800401F3);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = makeHResult(0x80080005);
constexpr HRESULT CO_E_NOTINITIALIZED = makeHResult(0x800401F0);
constexpr HRESULT CO_E_ERRORINDLL = makeHResult(0x800401F9);
constexpr HRESULT RPC_E_CHANGED_MODE = makeHResult(0x80010106);
constexpr HRESULT RPC_E_DISCONNECTED = makeHResult(0x80010108);
constexpr HRESULT RPC_E_CALL_REJECTED = makeHResult(0x80010001);
constexpr HRESULT RPC_E_WRONG_THREAD = makeHResult(0x8001010E);
constexpr HRESULT RPC_E_TIMEOUT = makeHResult(0x8001011F);
constexpr HRESULT RPC_E_INVALID_DATA = makeHResult(0x8001000F);
constexpr HRESULT STG_E_INVALIDFUNCTION = makeHResult(0x80030001);
constexpr HRESULT STG_E_FILENOTFOUND = makeHResult(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = makeHResult(0x80030003);
constexpr HRESULT STG_E_INVALIDPOINTER = makeHResult(0x80030009);
constexpr HRESULT STG_E_INVALIDFLAG = makeHResult(0x800300FF);
constexpr HRESULT STG_E_ACCESSDENIED = makeHResult(0x80030005);
constexpr HRESULT STG_E_INVALIDNAME = makeHResult(0x800300FC);
constexpr HRESULT STG_E_FILEALREADYEXISTS = makeHResult(0x80030050);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION = 1459;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A Win32 error code in the HRESULT form (facility 7); 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : makeHResult((error & 0x0000FFFFu) | 0x80070000u);
}
// The Win32 code inside an HRESULT of facility 7, or 0 when it is not one.
constexpr DWORD win32FromHResult(HRESULT hr)
{
    return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u ? (static_cast<std::uint32_t>(hr) & 0xFFFFu) : 0;
}

namespace kf::core {

// The system's message text for an HRESULT or a Win32 code ("Access is denied."); an unknown code gets
// a generic text naming it in hex.
std::string messageForHResult(HRESULT hr);
std::string messageForWin32(DWORD error);
// The symbolic name ("E_ACCESSDENIED"), or the hex text for an unknown code.
std::string nameForHResult(HRESULT hr);

// The Win32 error code that an errno value means.
DWORD win32FromErrno(int errorNumber);
inline HRESULT hresultFromErrno(int errorNumber) { return HRESULT_FROM_WIN32(win32FromErrno(errorNumber)); }

// A failure inside a component: carries the HRESULT the interface method will return.
class HResultError : public std::runtime_error {
public:
    explicit HResultError(HRESULT hr, std::string detail = {});
    HRESULT hresult() const noexcept { return m_hr; }
private:
    HRESULT m_hr;
};

// Throws HResultError when hr is a failure code; answers hr otherwise.
HRESULT throwIfFailed(HRESULT hr, std::string_view what = {});
[[noreturn]] void throwWin32(DWORD error, std::string_view what = {});
[[noreturn]] void throwErrno(int errorNumber, std::string_view what = {});

// Turns the exception being handled into an HRESULT at an interface boundary and logs it once with
// the operation's name. Call only inside a catch block.
HRESULT hresultFromCurrentException(std::string_view operation) noexcept;

// Runs the work of one interface call: S_OK when it returns (or the HRESULT it returns, when it returns
// one), else the thrown failure's HRESULT, logged once with the operation's name.
template <typename Work> HRESULT boundary(std::string_view operation, Work&& work) noexcept
{
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<Work>, HRESULT>) {
            return work();
        } else {
            work();
            return S_OK;
        }
    } catch (...) {
        return hresultFromCurrentException(operation);
    }
}

} // namespace kf::core
