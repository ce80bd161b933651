// Address sanitizer defaults for the programs of a sanitized tree. The shared
// libraries carry their own hidden copies of the static libraries they are
// built from (the platform library among them), so the same globals exist
// twice by design; the one-definition check would stop every such program.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }
