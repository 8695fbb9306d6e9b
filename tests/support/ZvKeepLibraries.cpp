// Preloaded into the desktop programs that the end-to-end tests start under
// AddressSanitizer: libraries are never unloaded, so LeakSanitizer can still
// name the library behind a leak at exit.  Mesa unloads its driver when the
// display closes; the caches it leaves then show as leaks of an unknown
// module, which no suppression by library name can match, and our own
// leaks would hide among them.  Keeping the mapping changes nothing else:
// the process is about to end.
extern "C" int dlclose(void*) { return 0; }
