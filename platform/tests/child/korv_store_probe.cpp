// Stores files through the platform layer, so that a test can watch the
// system calls of a real store from outside (strace):
//   korv_store_probe profile FILE SECTION KEY VALUE        one WriteString
//   korv_store_probe profile FILE SECTION KEY VALUE ...    more triples: one WriteBatch
//   korv_store_probe regexport KEY FILE                    ExportReg (KORVANE_SYSROOT's registry)
// Exit 0 when the store reports success, 1 otherwise, 2 on bad arguments.
#include <string>
#include <vector>

#include "korv/profile.h"
#include "korv/registry.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  if (cmd == "regexport" && argc == 4)
    return korv::reg::ExportReg(argv[2], argv[3]) == korv::reg::Status::Ok ? 0 : 1;
  if (cmd != "profile" || argc < 6 || (argc - 3) % 3 != 0) return 2;
  const std::string file = argv[2];
  if (argc == 6) return korv::profile::WriteString(file, argv[3], argv[4], argv[5]) ? 0 : 1;
  std::vector<korv::profile::Change> edits;
  for (int i = 3; i + 2 < argc; i += 3) edits.push_back({argv[i], std::string(argv[i + 1]), std::string(argv[i + 2])});
  return korv::profile::WriteBatch(file, edits) ? 0 : 1;
}
