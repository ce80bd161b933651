// Programs of the service for the road tests of the pages.
#pragma once

#include <filesystem>

#include "korv/test/fixture.h"

// The service and its core run from the installation's program folder, so
// alertcore starts the line daemon double beside it (a link into the build
// would resolve to the build's real line daemon).
inline void UseOwnServicePrograms(const std::filesystem::path& program) {
  for (const char* name : {"korvanesvc", "alertcore"}) {
    std::filesystem::remove(program / name);
    std::filesystem::copy_file(korv::test::BuiltProgram(name), program / name);
  }
  std::filesystem::remove(program / "linedaemon");
  std::filesystem::copy_file(korv::test::BuiltProgram("alertcore_linedouble"), program / "linedaemon");
}
