/*
 * Wraps dlopen, dlsym and dlclose so that failure shows as null or FALSE, with the reason left in
 * the thread's last error.
 */
#include "platform/core/Library.h"

#include "platform/core/HResult.h"
#include "platform/core/LastError.h"
#include "platform/core/Log.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

HMODULE LoadLibrary(const char* path)
{
    if (!path || path[0] != '/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    struct stat st{};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols out of the lookups of libraries loaded later.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        kf::core::logWarning(std::string("cannot load ") + path + ": " + (reason ? reason : "unknown reason"));
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE library, const char* name)
{
    if (!library || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* entry = ::dlsym(library, name);
    // A symbol whose address is null is also reported as not found.
    if (!entry) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(entry);
}

BOOL FreeLibrary(HMODULE library)
{
    if (!library || ::dlclose(library) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
