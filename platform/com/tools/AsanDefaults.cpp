// Sanitizer builds only: kfregsvr loads plug-ins that bring their own thread-local blocks (SANE backends
// among them). The AddressSanitizer runtime's __tls_get_addr interception misreads glibc 2.36's dynamic
// thread-local blocks, and the leak check at exit then dies ("Tracer caught signal 11") instead of
// reporting. kfregsvr runs one thread, so its dynamic blocks never need scanning as leak roots.
// ASAN_OPTIONS in the environment still overrides this default flag by flag.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
