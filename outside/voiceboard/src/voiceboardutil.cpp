// voiceboardutil: the board count of the installation's CT cards.
#include "bdmgr.h"

extern "C" __attribute__((visibility("default"))) int QueryCtCardInfo(void* /*info*/) {
  const auto state = korv::voiceboard::ReadState(korv::voiceboard::StatePath());
  return state ? static_cast<int>(state->cards.size()) : 0;
}
