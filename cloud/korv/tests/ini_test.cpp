/*
 * Pins down the Ini format from both sides: what Load accepts or ignores, how lookups and their
 * errors behave, and what Save writes. LoadText and SaveText run the stream calls on plain strings
 * and fail the test on an error. The file tests add system errors, the line limit and the rule
 * that a save replaces the file whole or leaves it alone.
 */
#include "korvcloud/ini.h"

#include <gtest/gtest.h>

#include <sstream>

#include "korv/test/fixture.h"

using korv::cloud::Ini;

namespace {
Ini LoadText(const std::string& text) {
  Ini ini;
  std::istringstream in(text);
  EXPECT_FALSE(ini.Load(in));
  return ini;
}
std::string SaveText(const Ini& ini) {
  std::ostringstream out;
  EXPECT_FALSE(ini.Save(out));
  return out.str();
}
}  // namespace

TEST(Ini, StrictReadingRules) {
  // The byte-order mark keeps "[Bom]" from being read as a section, so "lost" and "before" belong
  // to none and are dropped. Names and values keep their spaces, and a line splits at its first
  // '='. Comments count only at the very start of a line, so " ;e" is a key. A section name runs
  // to the last ']', giving "a]b". "[Empty]" and "[]" are not listed, a repeated section goes on
  // filling the first one, and its later k2 wins without the CR.
  const Ini ini = LoadText(
      "\xEF\xBB\xBF[Bom]\nlost=1\n"
      "before=1\n[ General ]\nKey = v\nA=b=c\nE=\n=x\nabc\n;c=1\n#d=1\n ;e=1\n"
      "[a]b]\nk=1\n[\n]\n[Empty]\n[General]\nk2=2\n[]\nz=1\n[General]\nk2=3\r\n");
  // Sorted by bytes, not in file order: "a]b" comes before "General" in the text but after it
  // here.
  EXPECT_EQ(ini.EnumSection(), (std::vector<std::string>{" General ", "General", "a]b"}));
  const auto& g = ini.Sections().at(" General ");
  EXPECT_EQ(g.at("Key "), " v");
  EXPECT_EQ(g.at("A"), "b=c");
  EXPECT_EQ(g.at("E"), "");
  EXPECT_EQ(g.at(""), "x");
  EXPECT_EQ(g.at(" ;e"), "1");
  EXPECT_EQ(g.size(), 5u);
  EXPECT_EQ(ini.Sections().at("General").at("k2"), "3");
  EXPECT_EQ(ini.EnumKey("nope"), std::vector<std::string>{});
}

TEST(Ini, LookupsAndErrors) {
  Ini ini = LoadText("[General]\nLogPath = C:\\x\nn=12\ns= 12\nt=12s\ne=\np=+7\n");
  // The order of these calls matters. The one-name lookups need a section chosen by an earlier
  // GetStringEx: a missing section chooses none, so the error stays "invalid operation", while
  // "General" is chosen even though its key is not found. That key is stored as "LogPath " with
  // the space before '='.
  EXPECT_EQ(ini.GetString("n").second->text, "invalid operation");
  EXPECT_EQ(ini.GetStringEx("Nope", "n").second->text, "not found section");
  EXPECT_EQ(ini.GetString("n").second->text, "invalid operation");
  EXPECT_EQ(ini.GetStringEx("General", "LogPath").second->text, "not found key");
  EXPECT_EQ(ini.GetString("logpath").second->text, "not found key");
  EXPECT_EQ(ini.GetInt("n").first, 12);
  EXPECT_EQ(ini.GetInt("p").first, 7);
  // A leading space, trailing letters and an empty value each give an error and 0, not a partly
  // read number.
  for (const char* k : {"s", "t", "e"}) {
    auto [v, err] = ini.GetInt(k);
    EXPECT_TRUE(err) << k;
    EXPECT_EQ(v, 0);
  }
}

TEST(Ini, SaveSortsDropsCommentsAndUsesCrLf) {
  Ini ini = LoadText("# head\n[b]\nz=1\na=2\n[a]\nx=y\n");
  EXPECT_EQ(SaveText(ini), "[a]\r\nx=y\r\n[b]\r\na=2\r\nz=1\r\n");
}

TEST(Ini, FileErrorsAndLongLine) {
  korv::test::TempInstallation t(false);
  Ini ini;
  auto err = ini.LoadFromFile((t.Base() / "missing.conf").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text.rfind("file opening: ", 0), 0u);
  ASSERT_TRUE(err->Find(korv::cloud::ErrKind::File));
  EXPECT_EQ(err->Find(korv::cloud::ErrKind::File)->sysErr, ENOENT);
  EXPECT_EQ(ini.LoadFromFile(t.Base().string())->text, "directory specified");

  const auto f = t.Base() / "long.conf";
  // The overlong line ends the scan with an error, but what was read before it stays: k is there,
  // after is not.
  korv::test::WriteFileBytes(f, "[s]\nk=1\n" + std::string(65537, 'x') + "\nafter=1\n");
  err = ini.LoadFromFile(f.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text.rfind("config scan: ", 0), 0u);
  EXPECT_EQ(ini.GetStringEx("s", "k").first, "1");
  EXPECT_TRUE(ini.GetStringEx("s", "after").second);

  // A line of exactly the limit is fine.
  korv::test::WriteFileBytes(f, "[s]\nk=" + std::string(65534, 'y') + "\n");
  Ini ok;
  EXPECT_FALSE(ok.LoadFromFile(f.string()));
}

TEST(Ini, SaveToFileReplacesWholeAndKeepsMode) {
  korv::test::TempInstallation t(false);
  const auto f = t.Base() / "room.conf";
  korv::test::WriteFileBytes(f, "; c\n[Room]\nold=1\n[Other]\nk=v\n");
  // Differs from the 0660 a newly made file gets, so the check below shows that the old file's
  // mode was carried over.
  std::filesystem::permissions(f, std::filesystem::perms(0640));
  Ini ini;
  ASSERT_FALSE(ini.LoadFromFile(f.string()));
  ini.SetStringEx("Room", "new", "R2");
  ASSERT_FALSE(ini.SaveToFile(f.string()));
  EXPECT_EQ(korv::test::ReadFileBytes(f), "[Other]\r\nk=v\r\n[Room]\r\nnew=R2\r\nold=1\r\n");
  EXPECT_EQ(static_cast<int>(std::filesystem::status(f).permissions()), 0640);
  auto err = ini.SaveToFile((t.Base() / "no" / "x.conf").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text.rfind("creating newfile: ", 0), 0u);
}

// A value from outside (a room ID a service answered) that would not read
// back as it is: nothing is written, the file on disk stays whole.
TEST(Ini, SaveRefusesWhatWouldNotReadBack) {
  korv::test::TempInstallation t(false);
  const auto f = t.Base() / "room.conf";
  korv::test::WriteFileBytes(f, "[Room]\r\nold=R1\r\n");
  // Each entry breaks the round trip in its own way. For example, key "[x" with value "y]" would
  // be written as "[x=y]" and read as a section, and "k=" plus 65535 characters makes 65537, one
  // over the limit.
  struct Case {
    const char *what, *section;
    std::string key, value;
  } cases[] = {
      {"line break in a value", "Room", "new", "R2\nold=evil"},
      {"line break in a key", "Room", "a\nb", "R2"},
      {"'=' in a key", "Room", "a=b", "R2"},
      {"a key line that reads as a comment", "Room", "#x", "R2"},
      {"a key line that reads as a section", "Room", "[x", "y]"},
      {"an unnamed section", "", "k", "v"},
      {"a line break in a section name", "Ro\nom", "k", "v"},
      {"a line past the reader's limit", "Room", "k", std::string(65535, 'x')},
  };
  for (const Case& c : cases) {
    Ini ini;
    ASSERT_FALSE(ini.LoadFromFile(f.string()));
    ini.SetStringEx(c.section, c.key, c.value);
    std::ostringstream out;
    EXPECT_TRUE(ini.Save(out)) << c.what;
    EXPECT_EQ(out.str(), "") << c.what;
    EXPECT_TRUE(ini.SaveToFile(f.string())) << c.what;
    EXPECT_EQ(korv::test::ReadFileBytes(f), "[Room]\r\nold=R1\r\n") << c.what;
  }
  // What does read back is written: a CR ending a value, a key that only
  // starts like a section, a line of exactly the limit.
  Ini ini;
  // Written as "cr=R3" with two CRs before the line feed; the reader takes off just one, so the
  // value's own CR survives.
  ini.SetStringEx("Room", "cr", "R3\r");
  ini.SetStringEx("Room", "[k", "v");
  ini.SetStringEx("Room", "k", std::string(65534, 'y'));
  ASSERT_FALSE(ini.SaveToFile(f.string()));
  Ini back;
  ASSERT_FALSE(back.LoadFromFile(f.string()));
  EXPECT_EQ(back.Sections(), ini.Sections());
}
