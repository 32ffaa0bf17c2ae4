#pragma once
// Shared libraries loaded at run time, with the names component code is written against. Only absolute
// paths of regular files are loaded: a bare or relative name would be looked up along a search order that
// outside files (the current directory, LD_LIBRARY_PATH) can change. A library finds its own dependencies
// through its RUNPATH.
#include "platform/core/Types.h"

struct LibraryHandle;
// A loaded library: an opaque handle, never dereferenced; null is none.
using HMODULE = LibraryHandle*;
// An entry point as the lookup gives it; callers cast it to the entry's own type.
using FARPROC = void (*)();

// Loads the library at an absolute path (UTF-8) and answers its handle; each call adds one reference, so
// two calls for one file give the same handle. Null on failure with the reason in GetLastError():
// ERROR_BAD_PATHNAME for a path that is not absolute, ERROR_FILE_NOT_FOUND for one that is not a regular
// file, ERROR_MOD_NOT_FOUND when the loader refuses it (the loader's text is logged).
HMODULE LoadLibrary(const char* path);
// The entry point of that name, or null with ERROR_PROC_NOT_FOUND (ERROR_INVALID_HANDLE for no library).
FARPROC GetProcAddress(HMODULE library, const char* name);
// Drops one reference; the library is unmapped with its last one. FALSE with ERROR_INVALID_HANDLE for no
// library.
BOOL FreeLibrary(HMODULE library);
