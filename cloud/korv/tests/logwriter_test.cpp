/*
 * Runs the log writers on real files in a temporary folder and compares the bytes on disk after
 * each step. Covered are rotation into one backup, two writers taking turns on one file, the
 * refusal of a folder and the mode of newly made files. The last test also makes a lock file and a
 * settings file, since they follow the same mode rule.
 */
#include "korvcloud/logwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "korvcloud/filemutex.h"
#include "korvcloud/ini.h"

#include "korv/test/fixture.h"

using korv::cloud::NewLogWriter;
using korv::test::ReadFileBytes;

TEST(LogWriter, RotatesIntoOneGeneration) {
  korv::test::TempInstallation t(false);
  const auto f = t.Base() / "a.log";
  EXPECT_EQ(NewLogWriter(f.string(), 0).second->text, "rotationSize must be greater than 0");
  korv::test::WriteFileBytes(f, std::string(1000, 'o'));
  auto [w, err] = NewLogWriter(f.string(), 1024);
  ASSERT_FALSE(err);
  const std::string line(23, 'n');
  ASSERT_FALSE(w->Write(line + "\n").second);  // 1000 + 24 reaches the limit
  EXPECT_EQ(ReadFileBytes(f), line + "\n");
  EXPECT_EQ(ReadFileBytes(f.string() + ".1"), std::string(1000, 'o'));

  const std::string big(2000, 'b');
  // 24 + 2000 passes 1024, so the short line moves to the backup first. The text then goes in
  // unsplit although it is larger than the limit by itself.
  ASSERT_FALSE(w->Write(big).second);  // written whole after the rotation
  EXPECT_EQ(ReadFileBytes(f), big);
  ASSERT_FALSE(w->Write("x").second);  // the next write rotates again
  EXPECT_EQ(ReadFileBytes(f), "x");
  EXPECT_EQ(ReadFileBytes(f.string() + ".1"), big);
  EXPECT_FALSE(std::filesystem::exists(f.string() + ".2"));
}

TEST(LogWriter, AppendsAfterOtherWritersAndRefusesAFolder) {
  korv::test::TempInstallation t(false);
  const auto f = t.Base() / "b.log";
  auto [w1, e1] = NewLogWriter(f.string(), 1 << 20);
  auto [w2, e2] = NewLogWriter(f.string(), 1 << 20);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  w1->Write("1\n");
  w2->Write("2\n");
  // w1's own offset is still 2, just after its first line. Without the seek to the end in Write,
  // this would overwrite "2\n".
  w1->Write("3\n");
  EXPECT_EQ(ReadFileBytes(f), "1\n2\n3\n");
  auto [bad, err] = NewLogWriter(t.Base().string(), 1024);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text.rfind("opening log file: ", 0), 0u);
  EXPECT_EQ(korv::cloud::NewNullWriter()->Write("abc").first, 3u);
}

// What each writer makes takes the installation's file mode, whatever the
// umask (a narrow and a wide one): the log, its rotated generation, the
// lock file and a settings file saved new.
TEST(LogWriter, NewFilesTakeTheInstallationsModeWhateverTheUmask) {
  // Under umask 077 a plain create asking for 0660 would end up as 0600, and under 0 nothing is
  // masked off, so a mode that is too wide would show as well.
  for (const mode_t mask : {mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    korv::test::TempInstallation t(false);
    const mode_t saved = ::umask(mask);
    const auto f = t.Base() / "a.log";
    auto [w, err] = NewLogWriter(f.string(), 8);
    ASSERT_FALSE(err);
    ASSERT_FALSE(w->Write("0123456789").second);
    ASSERT_FALSE(w->Write("x").second);  // rotates
    auto [m, merr] = korv::cloud::FileMutex::New((t.Base() / "a.lock").string());
    ASSERT_FALSE(merr);
    korv::cloud::Ini ini;
    ini.SetStringEx("Room", "k", "v");
    ASSERT_FALSE(ini.SaveToFile((t.Base() / "room.conf").string()));
    ::umask(saved);
    for (const char* name : {"a.log", "a.log.1", "a.lock", "room.conf"}) {
      struct stat st {};
      ASSERT_EQ(::stat((t.Base() / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
    }
  }
}
