// The replay and its support refer weakly to two hooks of the sanitizers'
// run-time. ELF linkers leave such a reference null when no run-time is
// linked; Apple's linkers want the name defined. Built only there, without
// the sanitizers: these stand in for the absent run-time and do nothing, as
// the null reference would.
extern "C" {
__attribute__((weak)) void __sanitizer_set_death_callback(void (*)()) {}
__attribute__((weak)) void __sanitizer_report_error_summary(const char*) {}
}
