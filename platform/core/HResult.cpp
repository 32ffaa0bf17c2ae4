/*
 * Translates between errno values, Win32 codes, HRESULTs and C++ exceptions, and gives HRESULTs a
 * name and a message. The HRESULT is the common form: Win32 codes are wrapped into it, and one
 * constant table is searched for its texts. Inside the program a failure travels as an
 * HResultError, which the throw helpers fill with the code and a full text. At a boundary
 * hresultFromCurrentException turns whatever was thrown back into a code and logs it. A code that
 * the table lacks still works and is shown in hex.
 */
#include "platform/core/HResult.h"

#include "platform/core/Log.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

namespace kf::core {
namespace {

// One row of kCodes. The pointers refer to string literals, so a row owns nothing and the table
// can be built at compile time.
struct CodeText {
    // The key that findCode compares. A Win32 code has to be entered through HRESULT_FROM_WIN32,
    // or a lookup with its HRESULT form misses the row.
    HRESULT hr;
    const char* name;
    const char* text;
};

// HRESULTs of the system with their names and the system's message texts. Win32 codes appear in
// their HRESULT form (facility 7) so that both kinds share one table.
constexpr CodeText kCodes[] = {
    {S_OK, "S_OK", "The operation completed successfully."},
    {S_FALSE, "S_FALSE", "The operation completed with a negative answer."},
    {E_NOTIMPL, "E_NOTIMPL", "Not implemented."},
    {E_NOINTERFACE, "E_NOINTERFACE", "No such interface supported."},
    {E_POINTER, "E_POINTER", "Invalid pointer."},
    {E_ABORT, "E_ABORT", "Operation aborted."},
    {E_FAIL, "E_FAIL", "Unspecified error."},
    {E_UNEXPECTED, "E_UNEXPECTED", "Catastrophic failure."},
    {E_PENDING, "E_PENDING", "The data necessary to complete this operation is not yet available."},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "Access is denied."},
    {E_HANDLE, "E_HANDLE", "The handle is invalid."},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "E_INVALIDARG", "The parameter is incorrect."},
    {MK_E_CANTOPENFILE, "MK_E_CANTOPENFILE", "Moniker cannot open file."},
    {MK_E_SYNTAX, "MK_E_SYNTAX", "Invalid syntax."},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "Class not registered."},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "Could not read key from registry."},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "Class does not support aggregation."},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "ClassFactory cannot supply requested class."},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "The plug-in module of the class could not be loaded."},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "Invalid class string."},
    {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE", "Server execution failed."},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "The component layer has not been initialized."},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "The plug-in module of the class lacks its entry points."},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE", "Cannot change thread mode after it is set."},
    {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED", "The object invoked has disconnected from its clients."},
    {RPC_E_CALL_REJECTED, "RPC_E_CALL_REJECTED", "Call was rejected by callee."},
    {RPC_E_WRONG_THREAD, "RPC_E_WRONG_THREAD", "The application called an interface that was marshalled for a different thread."},
    {RPC_E_TIMEOUT, "RPC_E_TIMEOUT", "This operation returned because the timeout period expired."},
    {RPC_E_INVALID_DATA, "RPC_E_INVALID_DATA", "An invalid data packet was received."},
    {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION", "Unable to perform requested operation."},
    {STG_E_PATHNOTFOUND, "STG_E_PATHNOTFOUND", "The path could not be found."},
    {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER", "Invalid pointer error."},
    {STG_E_INVALIDFLAG, "STG_E_INVALIDFLAG", "Invalid flag error."},
    {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", "The file could not be found."},
    {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", "Access denied."},
    {STG_E_INVALIDNAME, "STG_E_INVALIDNAME", "The name is not valid."},
    {STG_E_FILEALREADYEXISTS, "STG_E_FILEALREADYEXISTS", "The file already exists."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), "ERROR_INVALID_FUNCTION", "Incorrect function."},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "ERROR_BAD_EXE_FORMAT", "The file is not a valid program."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND", "The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), "ERROR_NOT_ENOUGH_MEMORY", "Not enough memory resources are available to process this command."},
    {HRESULT_FROM_WIN32(ERROR_NOT_READY), "ERROR_NOT_READY", "The device is not ready."},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), "ERROR_WRITE_FAULT", "The system cannot write to the specified device."},
    {HRESULT_FROM_WIN32(ERROR_READ_FAULT), "ERROR_READ_FAULT", "The system cannot read from the specified device."},
    {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION", "The process cannot access the file because it is being used by another process."},
    {HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), "ERROR_HANDLE_EOF", "Reached the end of the file."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "ERROR_NOT_SUPPORTED", "The request is not supported."},
    {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "ERROR_FILE_EXISTS", "The file exists."},
    {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "ERROR_DISK_FULL", "There is not enough space on the disk."},
    {HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "ERROR_FILE_TOO_LARGE", "The file size exceeds the limit allowed and cannot be saved."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), "ERROR_INSUFFICIENT_BUFFER", "The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), "ERROR_INVALID_NAME", "The filename, directory name, or volume label syntax is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), "ERROR_FILENAME_EXCED_RANGE", "The filename or extension is too long."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND", "The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "ERROR_BAD_PATHNAME", "The specified path is invalid."},
    {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "ERROR_ALREADY_EXISTS", "Cannot create a file when that file already exists."},
    {HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "ERROR_BAD_FORMAT", "An attempt was made to load a program with an incorrect format."},
    {HRESULT_FROM_WIN32(ERROR_MORE_DATA), "ERROR_MORE_DATA", "More data is available."},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), "ERROR_NO_MORE_ITEMS", "No more data is available."},
    {HRESULT_FROM_WIN32(ERROR_DIRECTORY), "ERROR_DIRECTORY", "The directory name is invalid."},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_POSTS), "ERROR_TOO_MANY_POSTS", "Too many posts were made to a semaphore."},
    {HRESULT_FROM_WIN32(ERROR_NOT_OWNER), "ERROR_NOT_OWNER", "Attempt to release mutex not owned by caller."},
    {HRESULT_FROM_WIN32(ERROR_ABANDONED_WAIT_0), "ERROR_ABANDONED_WAIT_0", "The wait was satisfied by an abandoned mutex."},
    {HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED), "ERROR_OPERATION_ABORTED", "The I/O operation has been aborted."},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "ERROR_BADDB", "The configuration registry database is corrupt."},
    {HRESULT_FROM_WIN32(ERROR_BADKEY), "ERROR_BADKEY", "The configuration registry key is invalid."},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "ERROR_CANTOPEN", "The configuration registry key could not be opened."},
    {HRESULT_FROM_WIN32(ERROR_CANTREAD), "ERROR_CANTREAD", "The configuration registry key could not be read."},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "ERROR_CANTWRITE", "The configuration registry key could not be written."},
    {HRESULT_FROM_WIN32(ERROR_KEY_DELETED), "ERROR_KEY_DELETED", "Illegal operation attempted on a registry key that has been marked for deletion."},
    {HRESULT_FROM_WIN32(ERROR_SERVICE_ALREADY_RUNNING), "ERROR_SERVICE_ALREADY_RUNNING", "An instance of the service is already running."},
    {HRESULT_FROM_WIN32(ERROR_CANCELLED), "ERROR_CANCELLED", "The operation was canceled by the user."},
    {HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES), "ERROR_NO_SYSTEM_RESOURCES", "Insufficient system resources exist to complete the requested service."},
    {HRESULT_FROM_WIN32(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION), "ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION", "This operation requires an interactive window station."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "ERROR_TIMEOUT", "This operation returned because the timeout period expired."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "ERROR_INVALID_DATA", "The data is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NO_DATA), "ERROR_NO_DATA", "The pipe is being closed."},
    {HRESULT_FROM_WIN32(ERROR_BUSY), "ERROR_BUSY", "The requested resource is in use."},
    {HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), "ERROR_SEM_TIMEOUT", "The semaphore timeout period has expired."},
    {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "ERROR_NOT_FOUND", "Element not found."},
    {HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED), "ERROR_CONNECTION_REFUSED", "The remote computer refused the network connection."},
};

// Searches from the top and takes the first match, so a second row with the same value would never
// be found. Some Win32 codes are served by an E_ row: ERROR_ACCESS_DENIED is 5, its HRESULT form
// 0x80070005 equals E_ACCESSDENIED, and that row supplies name and text. The result points into
// the constant table and stays valid; null means the code is not listed.
const CodeText* findCode(HRESULT hr)
{
    for (const auto& c : kCodes)
        if (c.hr == hr) return &c;
    return nullptr;
}

std::string hexText(HRESULT hr)
{
    // The text needs 11 characters: "0x", eight digits and the closing zero. The cast below gives
    // %X the unsigned value it expects, as a failing HRESULT is negative.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

} // namespace

std::string messageForHResult(HRESULT hr)
{
    if (const auto* c = findCode(hr)) return c->text;
    // An unlisted code such as 0x80041234 reads "Unknown error 0x80041234.", so the number is not
    // lost.
    return "Unknown error " + hexText(hr) + ".";
}

// Code 2, ERROR_FILE_NOT_FOUND, becomes 0x80070002 and finds its row; 0 stays 0 and gives the text
// of S_OK.
std::string messageForWin32(DWORD error) { return messageForHResult(HRESULT_FROM_WIN32(error)); }

std::string nameForHResult(HRESULT hr)
{
    if (const auto* c = findCode(hr)) return c->name;
    return hexText(hr);
}

// Several errno values share one Win32 code, so there is no way back: after EACCES, EPERM or EROFS
// the result is the same. The errno text that throwErrno adds keeps them apart. On Linux
// EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP, so neither can be added as a case of
// its own.
DWORD win32FromErrno(int errorNumber)
{
    switch (errorNumber) {
    case 0: return ERROR_SUCCESS;
    // ENOENT also comes when a folder on the way is missing, so this code does not prove that the
    // folder exists.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN: return ERROR_NO_SYSTEM_RESOURCES;  // a resource, such as a process slot, is used up for now
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;  // the arguments of a program start are too long
    case EBADF: return ERROR_INVALID_HANDLE;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EISDIR: return ERROR_DIRECTORY;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case EIO: return ERROR_WRITE_FAULT;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_CANCELLED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    // An errno not listed above, EPIPE for example, ends here and reads "Incorrect function."; it
    // needs its own case if callers must tell it apart.
    default: return ERROR_INVALID_FUNCTION;
    }
}

// The full text is put together once, for the base class, and what() returns it. Detail "open x"
// with E_ACCESSDENIED reads "open x: Access is denied."; with an empty detail the message stands
// alone, without a colon.
HResultError::HResultError(HRESULT hr, std::string detail)
    : std::runtime_error(detail.empty() ? messageForHResult(hr) : detail + ": " + messageForHResult(hr)), m_hr(hr)
{
}

// Gives hr back when it is no failure, so a caller can still tell S_OK from S_FALSE, which FAILED
// counts as success.
HRESULT throwIfFailed(HRESULT hr, std::string_view what)
{
    if (FAILED(hr)) throw HResultError(hr, std::string(what));
    return hr;
}

// Throws whatever error holds, so it is to be called only once a failure is known.
void throwWin32(DWORD error, std::string_view what) { throw HResultError(HRESULT_FROM_WIN32(error), std::string(what)); }

// Callers pass errno as it was right after the failing call, before another call can change it.
// ENOENT with "open x" gives the detail "open x (No such file or directory)", and HResultError
// adds a colon and the message of the HRESULT.
void throwErrno(int errorNumber, std::string_view what)
{
    std::string detail(what);
    // The blank is added only after a text, so an empty what leaves the bracketed errno text
    // without a leading space.
    detail += detail.empty() ? "" : " ";
    detail += "(" + std::generic_category().message(errorNumber) + ")";
    throw HResultError(hresultFromErrno(errorNumber), detail);
}

// Must be called while an exception is being handled, as in a catch block: the bare throw below
// ends the program through std::terminate when there is none.
HRESULT hresultFromCurrentException(std::string_view operation) noexcept
{
    // Stays in place for exceptions that carry no code, which the last two handlers take.
    HRESULT hr = E_FAIL;
    std::string text;
    try {
        // Throws the current exception again so that the handlers can sort it by type. Their order
        // matters: HResultError and std::bad_alloc are std::exceptions too, and a handler for that
        // type placed first would take them and lose their codes.
        throw;
    } catch (const HResultError& e) {
        hr = e.hresult();
        text = e.what();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        text = "out of memory";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown exception";
    }
    // Building the line and logging it can throw as well. An exception leaving a noexcept function
    // would end the program, so it is dropped here and the caller still gets hr. A logged text
    // reads, for example, "Load failed with E_OUTOFMEMORY: out of memory".
    try {
        logError(std::string(operation) + " failed with " + nameForHResult(hr) + ": " + text);
    } catch (...) {
    }
    return hr;
}

} // namespace kf::core
