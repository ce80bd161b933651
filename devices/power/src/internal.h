// The state and debug lines shared by the parts of powerlib.
#pragma once
#include <cstdarg>
#include <string>

#include "kobjlib.h"
#include "logcore.h"

namespace powerlib {

struct State {
  KorvLogHandle log = nullptr;
  int lockWaitMs = -1;
  int ioTimeoutMs = 0;
  KorvHandle debugMutex = nullptr;
  bool initialised = false;
};
State& S();

// "powerlib> " and the message (at most 4085 bytes).
void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The system's text for an error number, as a debug line.
void DbgErr(int err);

// 0 when host gives an address (or is one), 1201 when the name does not
// resolve (said in a debug line): every operation on a named machine asks
// this first, so such a name is never taken for a machine that is off.
int NameCheck(const std::string& host);

}  // namespace powerlib
