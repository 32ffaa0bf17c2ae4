// Sanitizer builds only: the tests lower the address-space limit of a child process to see the filters
// answer E_OUTOFMEMORY when a page's image cannot be allocated. AddressSanitizer's allocator ends the
// process on a failed allocation unless it may return null, as the C and C++ allocators do without it.
// ASAN_OPTIONS in the environment still overrides this default flag by flag.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
