// A text-log group as the message monitor editor's class saves it, on an
// installation korvinit made, acted on by the real service tree in a network
// namespace of the test's own: lines appended to UTF-8 and CP932 logs are
// mailed to the installation's net by the real line daemon to an SMTP sink
// on the installation's mail server port, and read with Python's email
// package.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <map>
#include <regex>

#include "Kormsgmon.h"
#include "korv/codec.h"
#include "korv/test/readwatch.h"
#include "korvdat.h"
#include "msgmon_tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;
using msgmontest::Mail;

class EditedMsgGroupRoad : public msgmontest::InstalledTreeTest {};

// A column range of "the first 5 characters" holds エラー in both
// encodings (five bytes would cut a character in either); a line whose
// term lies past the range is not reported; a whole-line watch mails a
// UTF-8 line with a letter CP932 lacks, and a CP932 line, whole.
TEST_F(EditedMsgGroupRoad, ColumnRangesCountCharactersAndLinesArriveWhole) {
  const fs::path watch = Install() / "watch";
  fs::create_directories(watch);
  struct Watched {
    std::string name;
    bool cp932;
    int scopeType, scope;
    std::string term;
  };
  const Watched watched[] = {
      {"range-utf8.log", false, 1, 5, "エラー"},
      {"range-cp932.log", true, 1, 5, "エラー"},
      {"whole-utf8.log", false, 0, 1, "警報"},
      {"whole-cp932.log", true, 0, 1, "警報"},
  };
  for (const Watched& w : watched) korv::test::WriteFileBytes(watch / w.name, "");
  {
    const std::string lib = (Install() / "lib" / "MsgMon").string();
    TKorvMsgMonGrpList common(lib);
    common.LoadCommonSettings();
    common.SaveCommonSettings();
    TKorvMsgMonGrp g(lib);
    g.Id = "columns";
    g.MonType = 0;
    // Not the editor's default: a check every second, so the test need not
    // wait a minute.
    g.MonitorInterval = 1;
    for (const Watched& w : watched) {
      auto f = std::make_unique<TKorvMsgMonFile>();
      f->FileName = (watch / w.name).string();
      f->LineScopeType = w.scopeType;
      f->LineScope = w.scope;
      auto t = std::make_unique<TKorvMsgMonTerm>();
      t->Text = w.term;
      f->Terms.Add(std::move(t));
      g.Files.Add(std::move(f));
    }
    g.UseNet = true;
    g.NetID = "0001";
    g.Save();
  }
  korv::test::ReadWatch lastRead(watch / watched[3].name);
  ASSERT_TRUE(lastRead.Armed());
  StartService();
  // The first pass takes what is there as already seen: append after it.
  ASSERT_TRUE(lastRead.WaitRead(120s)) << "the first pass never read the logs\n" << MonitorLogs();
  Append(watch / "range-utf8.log", "host2 エラー発生\nエラー発生 host1\n");
  Append(watch / "range-cp932.log", Cp932Lines("host2 エラー発生\nエラー発生 host1\n"));
  Append(watch / "whole-utf8.log", "警報 é disk\n");
  Append(watch / "whole-cp932.log", Cp932Lines("警報 ディスク満杯 disk\n"));

  const auto mails = Mails(4);
  ASSERT_EQ(mails.size(), 4u) << MonitorLogs() << Log("smain.log");
  // The net's mails carry their text alone: the product's own agent text is
  // the desktop pop-up's, never an attachment repeating the body.
  for (const fs::path& eml : sink_->Messages(4))
    for (const std::string& line : korv::test::PyReadMail(eml))
      EXPECT_NE(line.rfind("A ", 0), 0u) << eml << ": " << line;
  std::map<std::string, Mail> byFile;
  const std::regex fileLine("ファイル: .*/([^/\n]+)\n");
  for (const Mail& m : mails) {
    std::smatch f;
    ASSERT_TRUE(std::regex_search(m.body, f, fileLine)) << m.body;
    byFile[f[1]] = m;
  }
  ASSERT_EQ(byFile.size(), 4u);
  for (const char* name : {"range-utf8.log", "range-cp932.log"}) {
    EXPECT_EQ(byFile[name].subject, "メッセージ監視 エラー") << name;
    EXPECT_NE(byFile[name].body.find("\n行: エラー発生\n"), std::string::npos) << name << "\n" << byFile[name].body;
  }
  EXPECT_EQ(byFile["whole-utf8.log"].subject, "メッセージ監視 警報");
  // The é arrives as it was written.
  EXPECT_NE(byFile["whole-utf8.log"].body.find("\n行: 警報 é disk\n"), std::string::npos) << byFile["whole-utf8.log"].body;
  EXPECT_NE(byFile["whole-cp932.log"].body.find("\n行: 警報 ディスク満杯 disk\n"), std::string::npos)
      << byFile["whole-cp932.log"].body;
  // The lines whose term lies past the range were never reported.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sink_->Messages().size(), 4u);
  const std::string op = Log("MsgMon.log");
  size_t found = 0;
  for (size_t p = op.find("422-I"); p != std::string::npos; p = op.find("422-I", p + 1)) ++found;
  EXPECT_EQ(found, 4u) << op;
}

}  // namespace
