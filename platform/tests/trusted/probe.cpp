// A library for the trusted loader's tests to load.
extern "C" int korv_trusted_probe() { return 42; }
