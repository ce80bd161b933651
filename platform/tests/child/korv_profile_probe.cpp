// Writes to an INI file through the profile functions, so that a test can
// watch the system calls of a real write from outside (strace):
//   korv_profile_probe FILE SECTION KEY VALUE           one WriteString
//   korv_profile_probe FILE SECTION KEY VALUE ...        more triples: one WriteStrings
// Exit 0 when the write reports success, 1 otherwise, 2 on bad arguments.
#include <string>
#include <vector>

#include "korv/profile.h"

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) return 2;
  const std::string file = argv[1];
  if (argc == 5) return korv::profile::WriteString(file, argv[2], argv[3], argv[4]) ? 0 : 1;
  std::vector<korv::profile::Edit> edits;
  for (int i = 2; i + 2 < argc; i += 3) edits.push_back({argv[i], std::string(argv[i + 1]), std::string(argv[i + 2])});
  return korv::profile::WriteStrings(file, edits) ? 0 : 1;
}
