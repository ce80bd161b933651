// The option record of one run (texts point into the argument vector).
#pragma once
#include "isarelaylib/isarelaylib.h"

namespace isarelay {

struct Options {
  const char* host = nullptr;
  const char* remoteUser = nullptr;
  const char* localUser = nullptr;
  const char* password = nullptr;
  const char* lamp = nullptr;
  const char* buzzer = nullptr;
  const char* sound = nullptr;
  int clear = 0;
  const char* autoOff = nullptr;
  int check = 0;
  int help = 0;
  const char* id = nullptr;
  const char* unknown = nullptr;
  int lamps[5] = {0, 0, 0, 0, 0};
  int buzzerState = 0;
  IsaSpopState spop{0, 1, 0};
  int seconds = 0;
};

}  // namespace isarelay
