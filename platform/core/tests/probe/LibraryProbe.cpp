// A library for the loader tests: one entry point whose answer shows the right file was loaded.
extern "C" __attribute__((visibility("default"))) int kfLibraryProbe() { return 4711; }
