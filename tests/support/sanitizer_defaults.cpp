// Defaults the sanitizer runtimes read at start-up, compiled into every test
// of a sanitizer build, so the tests are clean however they are started
// (ctest, by hand, from a debugger).
extern "C" {

// The system's font library keeps some allocations for the life of the
// process; they are not ours to free.
const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"
