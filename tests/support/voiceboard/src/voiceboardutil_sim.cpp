// The voice board user utility stand-in: the number of boards.
#include "sim_config.h"

extern "C" __attribute__((visibility("default"))) int QueryCtCardInfo(void*) {
  return voiceboard_sim::Read().cards;
}
