// The voice board driver as the detector takes it: by ordinal.
#pragma once
#include <cstdint>
#include <string>

namespace korv::pbdetect {

struct Board {
  int (*open)(const char*, int) = nullptr;
  int (*close)(int) = nullptr;
  int (*select)(int, const int*, int) = nullptr;
  int (*geteventinfo)(void*) = nullptr;
  int (*getstatus)(int, void*) = nullptr;
  int (*answer)(int, const void*) = nullptr;
  int (*hook)(int, const void*) = nullptr;
  int (*signaldetectctrl)(int, const void*) = nullptr;
  int (*sendsignal)(int, const void*) = nullptr;
  int (*playwav)(int, const void*, void*) = nullptr;
  int (*recwav)(int, const void*, const void*) = nullptr;
  uint32_t (*getlasterror)(int) = nullptr;
  int (*getchinfo)(void*) = nullptr;
  int (*getparameter)(int, void*) = nullptr;
  int (*setparameter)(int, const void*) = nullptr;
  int (*busconnect)(int, void*) = nullptr;
  bool loaded = false;
};

// Loads the library of that file name (a plain name) from the system
// folder; false with the reason.
bool LoadBoard(const std::string& fileName, Board& b, std::string* why);

}  // namespace korv::pbdetect
