#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

// A program linked whole has no loader for the name services' modules (on
// Debian the files are followed by systemd's): a name the files lack must be
// answered "none" by the services the C library holds, not end the program.
TEST(WholeLinkedNames, ANameTheFilesLackIsNoneAndTheProgramLivesOn) {
  const fs::path out = fs::temp_directory_path() / ("korv_names_child." + std::to_string(::getpid()));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("korv_names_child").string()}, o);
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st);
  const std::string said = korv::test::ReadFileBytes(out);
  fs::remove(out);
  EXPECT_EQ(st->ShellCode(), 0) << said;
  EXPECT_EQ(said, "peer refused, group none, host none\n");
}
