// Built into the driver manager tests in the AddressSanitizer build only.
// LeakSanitizer's scan of the thread-local storage that the driver manager's
// dlopen of the driver (and of the libraries it needs) brings crashes on
// this glibc, depending on the process's memory layout: a fault of the
// sanitizer, reported as a failed test. Memory errors are still caught here;
// the driver's leaks are checked by xlsodbc_direct_tests, which links it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
