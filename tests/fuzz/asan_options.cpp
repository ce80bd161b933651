// Address sanitizer defaults for the programs of a sanitized tree. The shared
// libraries carry their own hidden copies of the static libraries they are
// built from (the platform library among them), so the same globals exist
// twice by design; the one-definition check would stop every such program.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

// The font library keeps the configuration its first look-up loads for the
// life of the process (the fax page renderer's fonts), and the crypto library
// what its first digest fetch loads (the password cipher's HMAC): no leaks of
// ours. The service's settings stream of a thread is never freed by design
// (the thread's reader state may be gone before it): a thread that ended
// leaves it. Its allocation is named by the class, not by Mine alone: a
// build without debug information sees Mine folded into the constructor.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcrypto.so\nleak:korv::notify::StreamSettingsScope::\n";
}
