// A loadable library that the locator tests place under the SDK libraries' names.
extern "C" __attribute__((visibility("default"))) int kfSdkProbe() { return 1; }
