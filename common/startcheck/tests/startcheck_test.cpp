// The start check's look at a file and its lines, on files as their
// writers leave them and as a crash, a hand or a disk leaves them.
#include "korv/startcheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace fs = std::filesystem;
namespace sc = korv::startcheck;

namespace {

class StartCheck : public korv::test::KorvTest {};

TEST_F(StartCheck, AnIniFileIsTakenAsItsWriterLeavesItAndNamedAsDamageLeavesIt) {
  // What the profile functions write: the reference for every case.
  const fs::path good = Install() / "temp" / "good.ini";
  ASSERT_TRUE(korv::profile::WriteString(good.string(), "ユーザー", "Comment", "通知のテスト"));
  ASSERT_TRUE(korv::profile::WriteString(good.string(), "ユーザー", "MailAddress1", "demo@localhost"));
  const std::string written = korv::test::ReadFileBytes(good);
  EXPECT_FALSE(sc::Examine(good.string(), sc::Form::Ini));
  // Text CP932 lacks: the writer stores the file as UTF-8 after a byte-order mark.
  const fs::path utf8 = Install() / "temp" / "utf8.ini";
  ASSERT_TRUE(korv::profile::WriteString(utf8.string(), "髙橋①さん", "BellMessage", "SMS 😀 café"));
  ASSERT_TRUE(korv::codec::IsUtf8Stored(korv::test::ReadFileBytes(utf8)));
  EXPECT_FALSE(sc::Examine(utf8.string(), sc::Form::Ini));

  struct Case {
    const char* name;
    std::string bytes;
    sc::Damage damage;
  };
  const std::string sjis = korv::codec::TextToCp932("[標準のユーザグループ]\r\nFileName=userlib.dat\r\n");
  const Case cases[] = {
      {"empty", "", sc::Damage::Empty},
      {"blank lines", "\r\n \r\n", sc::Damage::Empty},
      {"garbage", std::string("\x8f\x00\xff\x13garbage\x00", 12), sc::Damage::NotText},
      {"cut at half", written.substr(0, written.size() / 2), sc::Damage::Cut},
      {"cut inside a character", sjis.substr(0, 3), sc::Damage::Cut},
      {"keys before any section", "Use=1\r\n[MailServer]\r\n", sc::Damage::Form},
      {"a byte-order mark alone", std::string(korv::codec::kUtf8Bom) + "\r\n", sc::Damage::Empty},
      {"keys before any section after a byte-order mark", std::string(korv::codec::kUtf8Bom) + "Use=1\n[A]\n",
       sc::Damage::Form},
      {"CP932 text", sjis, sc::Damage::None},
      {"a comment first", "; by hand\n[Own]\nAddr=127.0.0.1\n", sc::Damage::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = Install() / "temp" / "case.ini";
    korv::test::WriteFileBytes(p, c.bytes);
    EXPECT_EQ(sc::Examine(p.string(), sc::Form::Ini).damage, c.damage);
  }

  const fs::path folder = Install() / "temp" / "folder.ini";
  fs::create_directories(folder / "x");
  const sc::Finding f = sc::Examine(folder.string(), sc::Form::Ini);
  EXPECT_EQ(f.damage, sc::Damage::NotAFile);
  EXPECT_EQ(f.What(), "がファイルではありません(フォルダです)");
  EXPECT_EQ(sc::Examine((Install() / "temp" / "none.ini").string(), sc::Form::Ini).damage, sc::Damage::Missing);
  // A store is looked at only as a file that opens.
  korv::test::WriteFileBytes(Install() / "temp" / "store.dat", std::string(64, '\0'));
  EXPECT_FALSE(sc::Examine((Install() / "temp" / "store.dat").string(), sc::Form::Store));
}

// Paths only: each case looks up the table's row for a file of the kind
// (none is written); the template is one korvinit create writes into
// data/Template, the service's files are the ones it makes itself.
TEST_F(StartCheck, EveryFileOfAnInstallationHasItsRow) {
  struct Case {
    sc::Base base;
    const char* relative;
    sc::Meaning meaning;
  };
  const Case cases[] = {
      {sc::Base::SysRoot, "registry.db", sc::Meaning::Needed},
      {sc::Base::SysRoot, "registry.db-wal", sc::Meaning::Own},
      {sc::Base::SysRoot, "objects/KorvaneServiceStopEvent", sc::Meaning::Own},
      {sc::Base::Install, "lib/group/group.001", sc::Meaning::Needed},
      {sc::Base::Install, "LIB/GROUP/USERLIB.DAT", sc::Meaning::Needed},
      {sc::Base::Install, "lib/PokeBell/freeword.fwd", sc::Meaning::OneMedium},
      {sc::Base::Install, "lib/FileMon/FileMon.dat", sc::Meaning::Copied},
      {sc::Base::Install, "data/Template/LetterMail.txt", sc::Meaning::Copied},
      {sc::Base::Install, "service/lib/group/group.001", sc::Meaning::Rebuilt},
      {sc::Base::Install, "service/lib/FileMon/FileMon_Status.dat", sc::Meaning::Own},
      {sc::Base::Install, "service/NoticeStatus/nsstore.dat", sc::Meaning::Rebuilt},
      {sc::Base::Install, "service/Korvsreg.ini", sc::Meaning::Rebuilt},
      {sc::Base::Install, "service/nrbjournal.mrk", sc::Meaning::Own},
      {sc::Base::Install, "log/Message.log", sc::Meaning::Own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const sc::Row* r = sc::RowOf(c.base, c.relative);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->meaning, c.meaning);
    EXPECT_FALSE(r->writer.empty());
    EXPECT_FALSE(r->means.empty());
  }
}

TEST_F(StartCheck, WhatStandsInTheWayIsKeptAsideAndNamedNeverOverwritten) {
  KorvLogHandle msg = LogOpen("Message", nullptr);
  ASSERT_NE(msg, nullptr);
  const std::string install = Install().string();
  const fs::path place = Install() / "service" / "nrbnumbers.dat";
  // A file is left as it is; a missing one is a free place.
  korv::test::WriteFileBytes(place, "KNB2");
  EXPECT_TRUE(sc::ClearPlace(msg, install, place.string()));
  EXPECT_TRUE(fs::is_regular_file(place));
  fs::remove(place);
  EXPECT_TRUE(sc::ClearPlace(msg, install, place.string()));
  // Two folders in a row within one second: two places aside.
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(place / ("in-the-way" + std::to_string(i)));
    EXPECT_TRUE(sc::ClearPlace(msg, install, place.string()));
    EXPECT_FALSE(fs::exists(place));
  }
  LogClose(msg);
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(Install() / "service" / "Temp"))
    if (e.path().filename().string().rfind("nrbnumbers.dat.", 0) == 0 && e.is_directory()) ++aside;
  EXPECT_EQ(aside, 2u);
  const std::string log = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
  EXPECT_NE(log.find("ファイル[" + place.string() + "]がファイルではありません(フォルダです)。作り直しました。元のものは[" +
                     (Install() / "service" / "Temp").string() + "/nrbnumbers.dat."),
            std::string::npos)
      << log;
}

}  // namespace
