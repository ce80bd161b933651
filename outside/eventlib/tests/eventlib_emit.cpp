// Writes one event: eventlib_emit <type> <hex id> [texts...]; exit 0 when taken.
#include <cstdlib>
#include <vector>

#include "eventlib.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<const char*> texts(argv + 3, argv + argc);
  EventLog_SetSource("KorvaneTest");
  return EventLog_Report(std::atoi(argv[1]), static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16)),
                         static_cast<int>(texts.size()), texts.data()) ? 0 : 1;
}
