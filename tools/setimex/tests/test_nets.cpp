// Networks of one group through the settings text file, between
// installations made by korvinit, read back by the class library.
#include <gtest/gtest.h>

#include "korv/codec.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvstore.h"
#include "netdat.h"
#include "setimex_call.h"
#include "strcipher.h"

namespace fs = std::filesystem;

namespace {

using setimex_test::Call;
using setimex_test::Key;

// The tests share one path: the class library writes a net into installation A, the driver exports
// it, the text goes into A again or into a fresh B, and the class library reads the result.
// Because writing and reading bypass export and import, a mistake that both of these made alike
// would still show.
class NetsTest : public setimex_test::SetimexTest {
 protected:
  void SetUp() override {
    SetimexTest::SetUp();
    // Net 0003 of group 001: every netdef column, its own calendar, a
    // schedule borrowed from net 0001.
    const std::string groupDir = (Install() / "lib/group").string();
    TKorvNet net("001");
    net.FileName = groupDir + "/group.001";
    net.NetId = "0003";
    // A comma and quotes in one value, so the exported column has to be quoted and its inner
    // quotes doubled.
    net.Comment = "夜間, \"障害\"";
    net.ReNotify = 5;
    net.AllNotify = true;
    net.NoNotifyID = false;
    net.NoConfirm = false;
    net.Voice = "電話の文";
    net.BellMessage = "SMSの文";
    net.BellMessageType = 1;
    net.MailFile = "mail.txt";
    net.MailAtach = "agent.txt";
    net.CalenderType = 1;
    net.ScheduleType = 2;
    net.ScheduleRef = "0001";
    net.CmdInit = "init";
    net.CmdUser = "user";
    net.CmdEnd = "end";
    net.CmdNotify = "notify";
    net.Save();
    TKorvCalender cal;
    cal.WeekDayOff = {true, false, false, false, false, false, true};
    // A net's calendar file has the net id first and the group as its extension; a group's own
    // file, by contrast, is calgrp. with the group number.
    cal.SaveToFile((Install() / "lib/calender/0003.001").string());
    TKorvRegDat::Reset();
  }
  Call Export(const std::string& group, const std::string& list, const fs::path& file, int overwrite = 0) {
    return Run({"export-nets", group, list, file.string(), "0", std::to_string(overwrite)});
  }
  Call Import(const fs::path& file, int overwrite, const std::string& group, const std::string& list) {
    return Run({"import-nets", file.string(), std::to_string(overwrite), group, list});
  }
  // Numbers that belong together stand without a separator. For net 0003 of SetUp, 5100 is
  // ReNotify 5, AllNotify 1 and two zeros, 20001 is schedule type 2 with reference 0001, and
  // inituserendnotify is the four commands in a row. The last number counts the destinations. The
  // calendar shows by type and reference alone, so its days need a check of their own.
  static std::string Describe(const fs::path& install, const std::string& group, const std::string& id) {
    TKorvNet n(group);
    n.Load((install / "lib/group" / ("group." + group)).string(), id);
    return n.Comment + "|" + std::to_string(n.ReNotify) + std::to_string(n.AllNotify) + std::to_string(n.NoNotifyID) +
           std::to_string(n.NoConfirm) + "|" + n.Voice + "|" + n.BellMessage + "|" + std::to_string(n.BellMessageType) +
           "|" + n.MailFile + "|" + n.MailAtach + "|" + std::to_string(n.CalenderType) + n.CalenderRef + "|" +
           std::to_string(n.ScheduleType) + n.ScheduleRef + "|" + n.CmdInit + n.CmdUser + n.CmdEnd + n.CmdNotify + "|" +
           std::to_string(n.Count());
  }
  // A net of group 001 with these entries, written by the class library.
  void SaveNet(const std::string& id, const std::vector<std::string>& entries) {
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = id;
    for (const auto& e : entries) exim_test::AddItem(net, e);
    net.Save();
    TKorvRegDat::Reset();
  }
  // The destinations of a net of group 001 as the class library reads them.
  static std::string Entries(const fs::path& install, const std::string& id) {
    TKorvNet n("001");
    n.Load((install / "lib/group/group.001").string(), id);
    std::string o;
    for (int i = 0; i < n.Count(); ++i)
      o += std::to_string(n.Get(i)->GetKind()) + "|" + n.Get(i)->GetName() + "|" + n.Get(i)->GetSummary() + "\n";
    return o;
  }
  // Makes B beside A and points the folder at it, so later driver calls work on B until BackToA.
  // Export from A before calling this. The folder name is fixed, which allows one B in a test.
  fs::path MakeB() {
    const fs::path b = Install().parent_path() / "KorvaneB";
    EXPECT_TRUE(korv::test::KorvinitCreate(b));
    EXPECT_TRUE(korv::test::InstallationFolderAt(b));
    return b;
  }
  // The registry is reset after the switch, because item files are found through its folder and
  // have to be A's again.
  void BackToA() {
    EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
    TKorvRegDat::Reset();
  }
};

}  // namespace

// B is judged in two ways: by what the class library reads there, and by its own export, which
// must equal A's text.
TEST_F(NetsTest, NetworksMoveIntoAnotherInstallation) {
  const fs::path out = File("nets.txt");
  Call c = Export("001", "0003", out);
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_EQ(c.message, "(unchanged)");
  const std::string text = Utf8(out);
  EXPECT_NE(text.find(",f_net,"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n[連絡網情報]\r\n;,グループID,連絡網ID,説明,"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnetdef,'001,'0003,"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n[CALENDAR001-0003]\r\n"), std::string::npos) << text;
  // 有 stands for the net's own calendar, written in the [CALENDAR001-0003] section, and @0001 for
  // the schedule borrowed from net 0001.
  EXPECT_NE(text.find(",有,@0001,"), std::string::npos) << text;
  EXPECT_NE(ImExLog().find("1008-I: 連絡網グループID001、連絡網ID0003のエクスポートに成功しました。"), std::string::npos);
  const std::string netA = Describe(Install(), "001", "0003");
  // Reads the calendar file itself, since Describe does not show its days.
  auto weekdays = [](const fs::path& f) {
    TKorvCalender cal;
    cal.LoadFromFile(f.string());
    std::string o;
    for (bool off : cal.WeekDayOff) o += off ? '1' : '0';
    return o;
  };
  ASSERT_EQ(weekdays(Install() / "lib/calender/0003.001"), "1000001");

  const fs::path b = MakeB();
  // Into the group korvinit made, and into a group that has no file yet.
  c = Import(out, 0, "001", "*");
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_EQ(Describe(b, "001", "0003"), netA);
  EXPECT_EQ(weekdays(b / "lib/calender/0003.001"), "1000001");
  EXPECT_NE(ImExLog().find("1003-I: 連絡網グループID001、連絡網ID0003のインポートに成功しました。"), std::string::npos);
  // B exports what A exported.
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("001", "0003", again).result, 1) << ImExLog();
  EXPECT_EQ(Utf8(again), text);

  // Written again without the overwrite flag: refused, B unchanged.
  const auto before = exim_test::Tree(b / "lib");
  c = Import(out, 0, "001", "3");
  EXPECT_EQ(c.result, 0);
  EXPECT_NE(ImExLog().find("連絡網ID0003 は既に存在しますが上書き指定がされていません。"), std::string::npos);
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  // With it: the same files.
  ASSERT_EQ(Import(out, 1, "001", "0003").result, 1) << ImExLog();
  // The tree in before was taken after the first import, so equal trees mean that the overwriting
  // one wrote the same again and left nothing extra behind.
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  BackToA();
}

// The net line carries no desktop notice, no reply or web confirmation and
// no voice kind: an import over a stored net keeps what the net held of
// them, and takes the columns it carries.
TEST_F(NetsTest, AnImportOverAStoredNetKeepsWhatItsLineDoesNotCarry) {
  const std::string file = (Install() / "lib/group/group.001").string();
  {
    TKorvStoreTurn turn(kNetRecord);  // one writer: its load and save in one turn
    TKorvNet net("001");
    net.Load(file, "0003");
    // None of the values set here has a column in the net line, so an import can take them from
    // the stored net and from nowhere else.
    net.VoiceType = 1;
    net.NewDesktopMsgText = "机上の通知文";
    net.NewDesktopMsgSeverity = 2;
    net.UseMailConfirm = true;
    net.ConfirmReply = true;
    net.ReplyAddr = "reply@example.test";
    net.ReplyRequestMsgType = 1;
    net.ReplyRequestMsg = "返信して下さい";
    net.WebRequestMsg = "\"確認\"して下さい";
    net.Save();
    TKorvRegDat::Reset();
  }
  const fs::path out = File("kept.txt");
  ASSERT_EQ(Export("001", "0003", out).result, 1) << ImExLog();
  std::string text = Utf8(out);
  const std::string line = "netdef,'001,'0003,";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // The comment column ("夜間, ""障害""" quoted) replaced by a plain one.
  const size_t next = text.find(",5,", at + line.size());
  ASSERT_NE(next, std::string::npos) << text;
  text.replace(at + line.size(), next - (at + line.size()), "取込の説明");
  korv::test::WriteFileBytes(out, korv::codec::TextToCp932(text));
  ASSERT_EQ(Import(out, 1, "001", "0003").result, 1) << ImExLog();
  // Reads the net from disk after a reset. ReNotify is a column the line does carry; the fields
  // checked after it are the kept ones.
  auto expectKept = [&](const char* comment) {
    TKorvRegDat::Reset();
    TKorvNet back("001");
    back.Load(file, "0003");
    EXPECT_EQ(back.Comment, comment);
    EXPECT_EQ(back.ReNotify, 5);
    EXPECT_EQ(back.VoiceType, 1);
    EXPECT_EQ(back.NewDesktopMsgText, "机上の通知文");
    EXPECT_EQ(back.NewDesktopMsgSeverity, 2);
    EXPECT_TRUE(back.UseMailConfirm);
    EXPECT_TRUE(back.ConfirmReply);
    EXPECT_EQ(back.ReplyAddr, "reply@example.test");
    EXPECT_EQ(back.ReplyRequestMsgType, 1);
    EXPECT_EQ(back.ReplyRequestMsg, "返信して下さい");
    EXPECT_EQ(back.WebRequestMsg, "\"確認\"して下さい");
  };
  {
    SCOPED_TRACE("the net imported");
    expectKept("取込の説明");
  }
  // The whole group imported back: its file is written anew, and the net
  // keeps the same. The text file carries no desktop or read-confirmation
  // destination: the installation's net 0002 loses its own first.
  {
    TKorvStoreTurn turn(kNetRecord);  // one writer: its load and save in one turn
    TKorvNet other("001");
    other.Load(file, "0002");
    // Counts down, because deleting an item moves those behind it. The export refuses the kinds
    // 260 to 264, and one of them in the group would make the export of the whole group fail.
    for (int i = other.Count() - 1; i >= 0; --i)
      if (other.Get(i)->KindCode >= 260) other.DeleteItem(other.Get(i));
    other.Save();
  }
  const fs::path group = File("group.txt");
  ASSERT_EQ(Run({"export-groups", "001", group.string(), "0", "1"}).result, 1) << ImExLog();
  ASSERT_EQ(Run({"import-groups", group.string(), "1", "001"}).result, 1) << ImExLog();
  {
    SCOPED_TRACE("the group imported");
    expectKept("取込の説明");
  }
}

TEST_F(NetsTest, AGroupWithoutAFileGainsItsSettings) {
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0003", out).result, 1) << ImExLog();
  std::string text = Utf8(out);
  // Ids without apostrophe or leading zeros: 10 and 5 must be taken as group 010 and net 0005,
  // which the import below asks for. 18 is the length in bytes of the text replaced, here and in
  // the next line.
  text.replace(text.find("netdef,'001,'0003,"), 18, "netdef,10,5,");
  text.replace(text.find("[CALENDAR001-0003]"), 18, "[CALENDAR010-0005]");
  Put(out, text);
  const fs::path b = MakeB();
  ASSERT_FALSE(fs::exists(b / "lib/group/group.010"));
  Call c = Import(out, 0, "010", "0005");
  ASSERT_EQ(c.result, 1) << ImExLog();
  const std::string group = korv::test::ReadFileBytes(b / "lib/group/group.010");
  // rfind from position 0 can match at the start alone, so Settings has to be the first section.
  EXPECT_EQ(group.rfind("[Settings]\r\n", 0), 0u) << group;
  // Cut off before the first net, so that a key of the same name in the net's section cannot
  // satisfy the search.
  const std::string settings = group.substr(0, group.find("[0005]"));
  // The \r behind each value pins it whole: a Title with any text in it would not match.
  for (const char* k : {"\nTitle=\r", "\nCalenderType=0\r", "\nCalenderRef=\r", "\nScheduleType=0\r", "\nScheduleRef=\r"})
    EXPECT_NE(settings.find(k), std::string::npos) << k << "\n" << group;
  // The reference to schedule 0001 comes over as it stands, although group 010 has no net of that
  // id.
  EXPECT_EQ(Describe(b, "010", "0005"), Describe(Install(), "001", "0003"));
  BackToA();
}

// The group file keeps its order: Settings first (the readers take the
// first section as the group's own), a replaced net where it stood, a new
// one after the others; a file an older import left with Settings after a
// net gets Settings back in front.
TEST_F(NetsTest, ImportsKeepTheGroupFilesOrder) {
  const fs::path out = File("nets.txt");
  // Of these, 0001 replaces a net B has and 0003 is new to it; B's own 0002 is not among them and
  // has to stay.
  ASSERT_EQ(Export("001", "0001,0003", out).result, 1) << ImExLog();
  const fs::path b = MakeB();
  const fs::path group = b / "lib/group/group.001";
  // B's own nets: korvinit's 0001 and a 0002 of the class library.
  {
    TKorvNet net("001");
    net.FileName = group.string();
    net.NetId = "0002";
    net.Comment = "B の網";
    exim_test::AddItem(net, "demo,2");
    net.Save();
  }
  // Gives the section heads in file order. After the first bracket only one at the start of a line
  // counts, so a bracket inside a value is not taken for a head. The position at is on the bracket
  // the first time and on the line break before it later, which from evens out.
  auto order = [&] {
    std::string o;
    const std::string text = Utf8(group);
    for (size_t at = text.find('['); at != std::string::npos; at = text.find("\n[", at + 1)) {
      const size_t from = text[at] == '[' ? at : at + 1;
      o += text.substr(from, text.find(']', from) - from + 1);
    }
    return o;
  };
  // The same order as the class library sees it. A Settings section standing behind a net would
  // not be read as the group's own, and the title demo would be missing.
  auto listed = [&] {
    TKorvRegDat::Reset();
    TKorvGroup g("001");
    g.Load((b / "lib/group").string());
    std::string o = g.Title + ":";
    for (int i = 0; i < g.Count(); ++i) o += " " + g[i]->NetId;
    return o;
  };
  ASSERT_EQ(order(), "[Settings][0001][0002]");
  ASSERT_EQ(Import(out, 1, "001", "*").result, 1) << ImExLog();
  EXPECT_EQ(order(), "[Settings][0001][0002][0003]");
  EXPECT_EQ(listed(), "demo: 0001 0002 0003");
  EXPECT_EQ(Describe(b, "001", "0003"), Describe(Install(), "001", "0003"));
  EXPECT_NE(Utf8(group).find("Comment=B の網"), std::string::npos);

  // An older file: Settings after net 0001.
  std::string text = Utf8(group);
  // Everything before [0001] is the Settings section with its head; it is cut out and put in again
  // before [0002].
  const std::string settings = text.substr(0, text.find("[0001]"));
  text.erase(0, settings.size());
  text.insert(text.find("[0002]"), settings);
  ASSERT_TRUE(korv::test::OwnGroupFile(group, text));
  ASSERT_EQ(order(), "[0001][Settings][0002][0003]");
  // Asks for 0003 alone, so the move of Settings does not depend on the net next to it being
  // imported.
  ASSERT_EQ(Import(out, 1, "001", "0003").result, 1) << ImExLog();
  EXPECT_EQ(order(), "[Settings][0001][0002][0003]");
  EXPECT_EQ(listed(), "demo: 0001 0002 0003");
  BackToA();
}

TEST_F(NetsTest, DestinationsTravelWithTheirNetwork) {
  // Net 0004: users by telephone, mail and agent, and a command, written by
  // the class library.
  SaveNet("0004", {"taro,0", "hanako,2", ",256,\"夜間 処理\",\"backup --all\",0", "taro,5"});
  auto entries = [](const fs::path& install) { return Entries(install, "0004"); };
  const std::string itemsA = entries(Install());
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0004", out).result, 1) << ImExLog();
  const std::string text = Utf8(out);
  EXPECT_NE(text.find("\r\n[通知先情報001-0004]\r\n;,\"通知先機器種別,  （ 0：電話  1：SMS"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,0,taro\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,2,hanako\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,5,\"夜間 処理\",\"backup --all\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,4,taro\r\n"), std::string::npos) << text;
  // A second search past the first hit finds nothing: the four destinations share one section and
  // one heading.
  EXPECT_EQ(text.find("[通知先情報", text.find("[通知先情報") + 1), std::string::npos);

  // B has no taro: refused by position, nothing saved.
  const fs::path b = MakeB();
  const auto before = exim_test::Tree(b / "lib");
  EXPECT_EQ(Import(out, 0, "001", "0004").result, 0);
  EXPECT_NE(ImExLog().find("連絡網ID0004の1番目の通知先の通知先として指定されたユーザは存在しません。"), std::string::npos);
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  BackToA();

  // Into A again, over the net, with a desktop file it had left: the same
  // entries as the class library wrote them, the old file gone.
  korv::test::WriteFileBytes(Install() / "lib/calender/0004_D000000001.001", "x");
  ASSERT_EQ(Import(out, 1, "001", "0004").result, 1) << ImExLog();
  EXPECT_EQ(entries(Install()), itemsA);
  EXPECT_FALSE(fs::exists(Install() / "lib/calender/0004_D000000001.001"));
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("001", "0004", again).result, 1) << ImExLog();
  EXPECT_EQ(Utf8(again), text);

  // Bad notify lines.
  struct Case {
    std::string line, expect;
  } cases[] = {
      {"notify,9,taro", "1番目の通知先の通知先機器種別番号が不正です。"},
      {"notify,x,taro", "1番目の通知先の通知先機器種別番号に数字以外の文字が含まれています。"},
      {"notify,0,taro,x", "1番目の通知先定義情報のカンマテキスト項目数が上限を超えています。"},
      {"notify,0,ta*ro", "1番目の通知先のユーザ名の中に使えない文字が含まれています。"},
      {"notify,5,a,b,c,d", "1番目の通知先のコマンド定義情報のカンマテキスト項目数が上限を超えています。"},
  };
  for (const auto& k : cases) {
    std::string t = text;
    t.replace(t.find("notify,0,taro"), 13, k.line);
    Put(out, t);
    // The tree is taken anew in each round, so a refused import is compared with the state right
    // before it.
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0004").result, 0) << k.line;
    EXPECT_NE(ImExLog().find(k.expect), std::string::npos) << k.line;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.line;
  }
  // Net 0002 holds a desktop destination, which does not travel: no file is made.
  const fs::path lamp = File("lamp.txt");
  EXPECT_EQ(Export("001", "0002", lamp).result, 0);
  EXPECT_FALSE(fs::exists(lamp));
  EXPECT_NE(ImExLog().find("1007-I: 連絡網グループID001、連絡網ID0002のロードに失敗しました。"), std::string::npos);
  // The refusal names the net, the destination and its kind, and the road that carries it.
  EXPECT_NE(ImExLog().find("連絡網グループID001、連絡網ID0002の"), std::string::npos) << ImExLog();
  EXPECT_NE(ImExLog().find("（デスクトップ、種類260）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"),
            std::string::npos)
      << ImExLog();
}

TEST_F(NetsTest, RefusalsLeaveTheInstallationAlone) {
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0003", out).result, 1) << ImExLog();
  const std::string good = Utf8(out);
  // The whole netdef line without its line break, so that a case can replace it as a unit.
  const std::string line = good.substr(good.find("netdef,"), good.find("\r\n", good.find("netdef,")) - good.find("netdef,"));
  // Nineteen columns, all filled, with the mark netdef as the first. The apostrophe before an id
  // is not part of it.
  const std::vector<std::string> base = {"netdef", "'001", "'0003", "説明", "5",  "1",   "0",   "0",   "有", "@0001",
                                         "電話",   "SMS",  "1",     "m",    "a",  "ci", "cu", "ce", "cn"};
  // cols(5, "0") changes ReNotify, since column 1 is the mark itself; cols(1, "netdef") therefore
  // gives the line unchanged.
  auto cols = [&](int k, const std::string& v) {  // the line with column k (1-based) replaced
    std::string o;
    for (size_t i = 0; i < base.size(); ++i) o += (i ? "," : "") + (static_cast<int>(i) == k - 1 ? v : base[i]);
    return o;
  };
  // The ids in group and list follow the line, so the check of the id is reached. 0 and 31 lie
  // just outside 1 to 30, and 01 is refused in a column for 0 or 1, so its value as a number does
  // not decide. A line that ends after its ids counts as no entry at all. The literals with a
  // control character are split, because b would otherwise be read as one more hex digit.
  struct Case {
    std::string netdef, group, list, expect;
  } cases[] = {
      {cols(5, "0"), "001", "0003", "1から30の範囲を超えています"},
      {cols(5, "31"), "001", "0003", "1から30の範囲を超えています"},
      {cols(5, "abc"), "001", "0003", "数字になっていません"},
      {cols(5, ""), "001", "0003", "数字になっていません"},
      {cols(6, "01"), "001", "0003", "全ての発信先に発信するかの指定で、0,1以外"},
      {cols(8, "2"), "001", "0003", "問い合わせ確認は行なわないかの指定で、0,1以外"},
      {cols(3, "9999"), "001", "9999", "連絡網IDに9999は使用できません"},
      {cols(3, "0000"), "001", "0000", "連絡網IDに0000は使用できません"},
      {cols(3, "12345"), "001", "12345", "連絡網IDが４桁の半角数字になっていません"},
      {cols(2, "../x"), "../x", "0003", "連絡網グループIDが３桁の半角数字になっていません"},
      {cols(2, "000"), "000", "0003", "グループIDに000は使用できません"},
      {cols(4, "a\x01" "b"), "001", "0003", "制御文字"},
      {cols(4, "a\x7F" "b"), "001", "0003", "制御文字"},
      {"netdef,'001,'0003", "001", "0003", "の情報は指定ファイル内に存在しません"},
      {cols(1, "netdef") + ",x", "001", "0003", "カンマテキスト項目数が上限を超えています"},
  };
  {  // the base line itself passes
    std::string text = good;
    text.replace(text.find(line), line.size(), cols(1, "netdef"));
    Put(out, text);
    // If the base line were refused, the cases below would be refused too, whatever column they
    // change.
    ASSERT_EQ(Import(out, 1, "001", "0003").result, 1) << ImExLog();
  }
  for (const auto& k : cases) {
    std::string text = good;
    text.replace(text.find(line), line.size(), k.netdef);
    Put(out, text);
    const auto tree = exim_test::Tree(Install() / "lib");
    Call c = Import(out, 1, k.group, k.list);
    EXPECT_EQ(c.result, 0) << k.netdef << " " << c.message;
    EXPECT_NE(ImExLog().find(k.expect), std::string::npos) << k.netdef << " " << c.message << "\n" << ImExLog();
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.netdef;
  }
  // Ids become parts of file names, and ../x points out of its folder, where the comparison of the
  // lib tree would not look.
  EXPECT_FALSE(fs::exists(Install().parent_path() / "x"));
  // A user file is no network file.
  ASSERT_EQ(Run({"export-users", "taro", File("u.txt").string(), "0", "0"}).result, 1);
  EXPECT_EQ(Import(File("u.txt"), 1, "001", "*").result, 0);
  EXPECT_NE(ImExLog().find("1011-E: ファイルの種類が連絡網または連絡網グループ情報ではありません。"), std::string::npos);
}

TEST_F(NetsTest, PatrolLampTravelsWithItsCalendarAndSchedule) {
  // Net 0005: a remote lamp with a password, its own calendar and schedule,
  // written by the class library; then a local one without files.
  const fs::path lib = Install() / "lib";
  {
    TKorvCalender cal;
    cal.WeekDayOff = {true, false, true, false, false, false, true};
    cal.SaveToFile((lib / "calender/0005_P000000007.001").string());
    TKorvSchedule sch;
    // Set with true closes the hour: hour 3 of a working day comes out as 平日3時,× below.
    sch.Set(3, 9, korv::DayType::WorkingDay, true);
    sch.Set(22, 9, korv::DayType::DayOff, true);
    sch.SaveToFile((lib / "schedule/0005_P000000007.001").string());
    std::string pass;
    // An entry holds the password encoded, so it is encoded before it is put into the text.
    korv::strcipher::Encode("ab12", pass);
    TKorvNet net("001");
    net.FileName = (lib / "group/group.001").string();
    net.NetId = "0005";
    // In order: title, action 2, relays 2, 5 and 16, port 3, remote with its location, remote type
    // 0, password, calendar and schedule each as a flag and a file, auto off after 30, an empty
    // field, then channel 4, lamp type 2 and no waiting. Each file name is the one saved above.
    exim_test::AddItem(net, ",257,\"回転灯 1\",2,\"2,5,16\",3,1,127.0.0.1,0," + pass +
                                ",1,0005_P000000007.001,1,0005_P000000007.001,1,30,,4,2,1");
    exim_test::AddItem(net, ",257,ブザー,1,0,0,0,,0,,0,,0,,0,60,,0,0,0");
    net.Save();
    TKorvRegDat::Reset();
  }
  struct Lamp {
    std::string text, cal, sch;
  };
  // Describes each destination by its settings and the content of its files. An import gives the
  // files new names, so the names are left out of the string, and the calendar's is checked for
  // its start only.
  auto lamps = [](const fs::path& install) {
    TKorvRegDat::Reset();  // the item files are found through the registry's folder
    TKorvNet n("001");
    n.Load((install / "lib/group/group.001").string(), "0005");
    std::vector<Lamp> out;
    for (int i = 0; i < n.Count(); ++i) {
      auto* p = dynamic_cast<TKorvNetItemPLanp*>(n.Get(i));
      if (!p) {
        // Another kind leaves a line of its own, so a changed type shows up as a difference and
        // not as a null pointer.
        out.push_back({"kind " + std::to_string(n.Get(i)->GetKind()), "", ""});
        continue;
      }
      std::string pin;
      if (!p->Password.empty()) korv::strcipher::Decode(p->Password, pin);
      Lamp l;
      l.text = p->Title + "|" + std::to_string(p->Action) + "|" + p->RelayNo + "|" + std::to_string(p->SerialPort) + "|" +
               std::to_string(p->IsRemote) + p->Location + "|" + std::to_string(p->RemoteType) + "|" + pin + "|" +
               std::to_string(p->UseCalender) + std::to_string(p->UseSchedule) + "|" + std::to_string(p->EnableAutoOff) +
               std::to_string(p->AutoOffTime) + "|" + std::to_string(p->ChannelNo) + std::to_string(p->PLampType) +
               std::to_string(p->NoWaitOfAction) + "|" + p->GetSummary();
      // The calendar as the class library reads it (its writer leaves out an
      // empty dated-day section that ours keeps).
      if (p->UseCalender && p->Calender)
        for (bool off : p->Calender->WeekDayOff) l.cal += off ? "1" : "0";
      if (p->UseSchedule) l.sch = korv::test::ReadFileBytes(install / "lib/schedule" / p->ScheduleFile);
      if (p->UseCalender) {
        EXPECT_EQ(p->CalenderFile.rfind("0005_P", 0), 0u) << p->CalenderFile;
      }
      out.push_back(l);
    }
    std::string o;
    for (const auto& l : out) o += l.text + "\n" + l.cal + "\n" + l.sch + "\n";
    return o;
  };
  const auto lampsA = lamps(Install());
  // The joined digits read: port 3, remote 1 with the location right behind it, remote type 0, the
  // decoded password, calendar and schedule both in use (11), auto off 1 after 30 (130), and
  // channel 4, type 2, no waiting 1 (421).
  ASSERT_NE(lampsA.find("回転灯 1|2|2,5,16|3|1127.0.0.1|0|ab12|11|130|421|リレー2,5,16点灯と消灯\n1010001\n[ScheduleWeekDay]"), std::string::npos) << lampsA;
  const fs::path out = File("lamp.txt");
  ASSERT_EQ(Export("001", "0005", out).result, 1) << ImExLog();
  const std::string text = Utf8(out);
  EXPECT_NE(text.find("\r\n;,\"通知先機器種別,  （ 0：電話,  1：SMS,  2：メール  3：FAX  4：エージェント 5：コマンド  6：パトランプ  "
                      "7：Web通知メディア）\",説明,\"動作(0:消灯 1:点灯 2:点灯と消灯)\",スイッチ,"),
            std::string::npos)
      << text;
  // The password travels encoded behind a marker, and the next check makes sure that the plain
  // text is nowhere in the file.
  EXPECT_NE(text.find("\r\nnotify,6,\"回転灯 1\",2,\"2,5,16\",3,1,127.0.0.1,0,~$~%~@~&"), std::string::npos) << text;
  EXPECT_EQ(text.find("ab12"), std::string::npos);
  // 有,有 announces the calendar and the schedule. The calendar section comes straight after the
  // notify line, whereas the net's own calendar has a head with ids in it.
  EXPECT_NE(text.find(",有,有,1,30,4,2,1\r\n[CALENDAR],\"連絡網(グループID001 連絡網ID0005)の1番目の通知先のパトランプのカレンダー\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n[SCHEDULE],\"連絡網(グループID001 連絡網ID0005)の1番目の通知先のパトランプのスケジュール\"\r\n"
                      ";スケジュール(○…使用可 ×…使用不可)\r\n;,パトランプ\r\n平日0時,○\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n平日3時,×\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n休日22時,×\r\n"), std::string::npos);
  // An empty channel stays empty; no password, no marker.
  EXPECT_NE(text.find("\r\nnotify,6,ブザー,1,0,0,0,,0,,,,0,60,,0,0\r\n"), std::string::npos) << text;

  // Into B: the class library reads what A holds, files by new names.
  const fs::path b = MakeB();
  ASSERT_EQ(Import(out, 0, "001", "0005").result, 1) << ImExLog();
  EXPECT_EQ(lamps(b), lampsA);
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("001", "0005", again).result, 1) << ImExLog();
  EXPECT_EQ(Utf8(again), text);
  // Imported again over itself: the old files go, one calendar and one schedule stay.
  ASSERT_EQ(Import(out, 1, "001", "0005").result, 1) << ImExLog();
  EXPECT_EQ(lamps(b), lampsA);
  for (const char* dir : {"calender", "schedule"}) {
    int n = 0;
    // rfind(..., 0) == 0 is a test for the prefix, and each hit adds 1. Two files here would mean
    // that the import left the ones it replaced.
    for (const auto& e : fs::directory_iterator(b / "lib" / dir)) n += e.path().filename().string().rfind("0005_P", 0) == 0;
    EXPECT_EQ(n, 1) << dir;
  }
  BackToA();

  // Bad lamp lines: refused with the reason, nothing saved.
  const std::string good = text.substr(text.find("notify,6,ブザー"), text.find("\r\n", text.find("notify,6,ブザー")) - text.find("notify,6,ブザー"));
  // 17 lies just past the ports and switches 0 to 16, and 01 is refused as well, so a leading zero
  // does not pass. 0 with another switch is refused in either order. The long list has 17 entries
  // and repeats 1 at its end; what the log must name is the count. A location of one blank counts
  // as missing. The auto-off times 500 and abc that fail here with auto off on are taken further
  // down with it off.
  struct Case {
    std::string line, expect;
  } cases[] = {
      {"notify,6,x,3,,0,0,,0,,,,0,60,,0,0", "パトランプ動作指定に、0,1,2以外の指定がされています。"},
      {"notify,6,x,1,\"0,1\",0,0,,0,,,,0,60,,0,0", "パトランプのスイッチ番号で、０と他の番号の同時指定は出来ません。"},
      {"notify,6,x,1,\"1,0\",0,0,,0,,,,0,60,,0,0", "パトランプのスイッチ番号で、０と他の番号の同時指定は出来ません。"},
      {"notify,6,x,1,01,0,0,,0,,,,0,60,,0,0", "パトランプのスイッチ番号が、０から１６の範囲を超えています。"},
      {"notify,6,x,1,17,0,0,,0,,,,0,60,,0,0", "パトランプのスイッチ番号が、０から１６の範囲を超えています。"},
      {"notify,6,x,1,\"3,3\",0,0,,0,,,,0,60,,0,0", "パトランプの同一スイッチ番号が２つ以上存在します。"},
      {"notify,6,x,1,\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1\",0,0,,0,,,,0,60,,0,0", "パトランプのスイッチの指定が１６項目を超えています。"},
      {"notify,6,x,1,a,0,0,,0,,,,0,60,,0,0", "パトランプのスイッチ番号に数字以外の文字が指定されています。"},
      {"notify,6,x,1,,17,0,,0,,,,0,60,,0,0", "パトランプのCOM番号が、０から１６の範囲を超えています。"},
      {"notify,6,x,1,,,0,,0,,,,0,60,,0,0", "パトランプのCOM番号に数字以外の文字が指定されています。"},
      {"notify,6,x,1,,0,1, ,0,,,,0,60,,0,0", "パトランプの場所はリモート指定になっていますが、場所の指定がありません。"},
      {"notify,6,x,1,,0,1,h,3,,,,0,60,,0,0", "パトランプの経由項目に、0,1,2以外の指定がされています。"},
      {"notify,6,x,1,,0,1,h,0,パス,,,0,60,,0,0", "パトランプのパスワードに２バイト文字が存在します。"},
      {"notify,6,x,1,,0,1,h,0,~$~%~@~&zz,,,0,60,,0,0", "パトランプのパスワードを復号できません。"},
      {"notify,6,x,1,,0,0,,0,,無,,0,60,,0,0", "パトランプのカレンダー指定方法が不正です。"},
      {"notify,6,x,1,,0,0,,0,,,無,0,60,,0,0", "パトランプのスケジュール指定方法が不正です。"},
      {"notify,6,x,1,,0,0,,0,,,,,60,,0,0", "パトランプの自動消灯指定項目に0,1以外の指定がされています。"},
      {"notify,6,x,1,,0,0,,0,,,,1,500,,0,0", "パトランプの自動消灯時間が1から300の範囲を超えています。"},
      {"notify,6,x,1,,0,0,,0,,,,1,abc,,0,0", "パトランプの自動消灯時間に数字以外の指定がされています。"},
      {"notify,6,x,1,,0,0,,0,,,,0,60,0,0,0", "パトランプのチャンネル番号の指定内容に誤りがあります。"},
      {"notify,6,x,1,,0,0,,0,,,,0,60,9,0,0", "パトランプのチャンネル番号の指定内容に誤りがあります。"},
      {"notify,6,x,1,,0,0,,0,,,,0,60,,3,0", "パトランプのリレー種別の指定内容に誤りがあります。"},
      {"notify,6,x,1,,0,0,,0,,,,0,60,,0,2", "パトランプの動作完了待ちについての指定に誤りがあります。"},
      {"notify,6,x,1,,0,0,,0,,,,0,60,,0,0,x", "パトランプ定義情報のカンマテキスト項目数が上限を超えています。"},
  };
  for (const auto& k : cases) {
    std::string t = text;
    t.replace(t.find(good), good.size(), k.line);
    Put(out, t);
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0005").result, 0) << k.line;
    EXPECT_NE(ImExLog().find("0005の2番目の通知先の、" + k.expect), std::string::npos) << k.line << "\n" << ImExLog();
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.line;
  }
  // Loose values that pass: an auto-off time outside the range without auto
  // off is bounded; a converter keeps no password; a plain password is taken.
  struct Kept {
    std::string line;
    int autoOff;
    std::string pin;
    int remoteType;
  } kept[] = {
      {"notify,6,x,1,,0,0,,0,,,,0,500,,0,0", 300, "", 0},
      {"notify,6,x,1,,0,0,,0,,,,0,abc,,0,0", 60, "", 0},
      {"notify,6,x,1,,0,0,,0,,,,0,0,,0,0", 1, "", 0},
      {"notify,6,x,1,,0,1,h,2,パス,,,0,60,,0,0", 60, "", 2},
      {"notify,6,x,1,,0,1,h,1,plain,,,0,60,,0,0", 60, "plain", 1},
  };
  for (const auto& k : kept) {
    std::string t = text;
    t.replace(t.find(good), good.size(), k.line);
    Put(out, t);
    ASSERT_EQ(Import(out, 1, "001", "0005").result, 1) << k.line << ImExLog();
    TKorvNet n("001");
    n.Load((lib / "group/group.001").string(), "0005");
    auto* p = dynamic_cast<TKorvNetItemPLanp*>(n.Get(1));
    ASSERT_NE(p, nullptr);
    std::string pin;
    if (!p->Password.empty()) korv::strcipher::Decode(p->Password, pin);
    EXPECT_EQ(p->AutoOffTime, k.autoOff) << k.line;
    EXPECT_EQ(pin, k.pin) << k.line;
    EXPECT_EQ(p->RemoteType, k.remoteType) << k.line;
  }
}

TEST_F(NetsTest, WebMediaTravelWithTheirCalendarAndSchedule) {
  // Net 0006: a web medium with its own calendar and schedule, and one
  // without, written by the class library.
  const fs::path lib = Install() / "lib";
  {
    TKorvCalender cal;
    cal.WeekDayOff = {false, true, false, false, false, false, true};
    cal.SaveToFile((lib / "calender/0006_W000000003.001").string());
    TKorvSchedule sch;
    sch.Set(7, 10, korv::DayType::WorkingDay, true);
    sch.SaveToFile((lib / "schedule/0006_W000000003.001").string());
    TKorvNet net("001");
    net.FileName = (lib / "group/group.001").string();
    net.NetId = "0006";
    // The title has a blank and the image a comma, which the export treats differently: it quotes
    // the image and not the title.
    exim_test::AddItem(net, ",258,\"夜間 掲示\",msg.txt,\"img, 1.png\",0,1,1,0006_W000000003.001,1,0006_W000000003.001,1,EOD");
    exim_test::AddItem(net, ",258,昼,day.txt,文字,1,0,0,,0,,0,EOD");
    net.Save();
    TKorvRegDat::Reset();
  }
  // Like lamps above: files are compared by content, since an import names them anew. Calendar
  // days are added only when the medium uses a calendar that was loaded.
  auto webs = [](const fs::path& install) {
    TKorvRegDat::Reset();
    TKorvNet n("001");
    n.Load((install / "lib/group/group.001").string(), "0006");
    std::string o;
    for (int i = 0; i < n.Count(); ++i) {
      auto* w = dynamic_cast<TKorvNetItemWeb*>(n.Get(i));
      if (!w) {
        o += "kind " + std::to_string(n.Get(i)->GetKind()) + "\n";
        continue;
      }
      o += w->Title + "|" + w->WebMessage + "|" + w->WebImage + "|" + std::to_string(w->WebImageType) +
           std::to_string(w->ImageLocationType) + std::to_string(w->UseCalender) + std::to_string(w->UseSchedule) +
           std::to_string(w->AutoRead) + "\n";
      if (w->UseCalender && w->Calender)
        for (bool off : w->Calender->WeekDayOff) o += off ? "1" : "0";
      if (w->UseSchedule) {
        EXPECT_EQ(w->ScheduleFile.rfind("0006_W", 0), 0u) << w->ScheduleFile;
        o += "\n" + korv::test::ReadFileBytes(install / "lib/schedule" / w->ScheduleFile);
      }
      o += "\n";
    }
    return o;
  };
  const std::string websA = webs(Install());
  // 01111 is image type 0, location type 1, then calendar, schedule and automatic reading all on;
  // the next line has the calendar's days.
  ASSERT_NE(websA.find("夜間 掲示|msg.txt|img, 1.png|01111\n0100001\n"), std::string::npos) << websA;
  const fs::path out = File("web.txt");
  ASSERT_EQ(Export("001", "0006", out).result, 1) << ImExLog();
  const std::string text = Utf8(out);
  // Blanks are not quoted on the web lines; commas are.
  EXPECT_NE(text.find("\r\n;,\"通知先機器種別,  （ 0：電話,  1：SMS,  2：メール  3：FAX  4：エージェント 5：コマンド  6：パトランプ  "
                      "7: Web通知メディア8: 表示ボード）\",説明,通知メッセージファイル,マルチメディア情報,"
                      "マルチメディア情報の種類(1:文字 0:ファイル),"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\nnotify,7,夜間 掲示,msg.txt,\"img, 1.png\",0,1,有,有,1\r\n"
                      "[CALENDAR],連絡網(グループID001 連絡網ID0006)の1番目の通知先のWeb通知メディアのカレンダ－\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n;,Web通知メディア\r\n平日0時,○\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n平日7時,×\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,7,昼,day.txt,文字,1,0,,,0\r\n"), std::string::npos) << text;

  const fs::path b = MakeB();
  ASSERT_EQ(Import(out, 0, "001", "0006").result, 1) << ImExLog();
  EXPECT_EQ(webs(b), websA);
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("001", "0006", again).result, 1) << ImExLog();
  EXPECT_EQ(Utf8(again), text);
  BackToA();

  const std::string good = "notify,7,昼,day.txt,文字,1,0,,,0";
  // The second medium is replaced, so the log names position 2. An empty image type is refused
  // like 01, so the column has no default.
  struct Case {
    std::string line, expect;
  } cases[] = {
      {"notify,7,x,m,,,,,,", "Web通知メディアの画像ファイルの種類の指定が不正です"},
      {"notify,7,x,m,,01,0,,,0", "Web通知メディアの画像ファイルの種類の指定が不正です"},
      {"notify,7,x,m,,0,2,,,0", "Web通知メディアの画像ファイルの場所の指定が不正です"},
      {"notify,7,x,m,,0,0,無,,0", "Web通知メディアのカレンダー指定方法が不正です。"},
      {"notify,7,x,m,,0,0,,無,0", "Web通知メディアのスケジュール指定方法が不正です。"},
      {"notify,7,x,m,,0,0,,,2", "Web通知メディアの自動読み上げ指定が不正です。"},
      {"notify,7,x,m,,0,0,,,0,x", "Web通知メディア定義情報のカンマテキスト項目数が上限を超えています。"},
  };
  for (const auto& k : cases) {
    std::string t = text;
    t.replace(t.find(good), good.size(), k.line);
    Put(out, t);
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0006").result, 0) << k.line;
    EXPECT_NE(ImExLog().find("0006の2番目の通知先の、" + k.expect), std::string::npos) << k.line;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.line;
  }
  // A "有" with a blank before it keeps the calendar it names.
  {
    std::string t = text;
    // The search includes the line break to hit the end of the line, but the length replaced
    // leaves it out, so it stays in the file.
    t.replace(t.find(",0,1,有,有,1\r\n"), std::string(",0,1,有,有,1").size(), ",0,1, 有,有,1");
    Put(out, t);
    ASSERT_EQ(Import(out, 1, "001", "0006").result, 1) << ImExLog();
    EXPECT_EQ(webs(Install()), websA);
  }
  // A bad mark in the medium's own schedule.
  {
    std::string t = text;
    // △ is neither of the two marks ○ and × that the heading of a schedule section explains.
    t.replace(t.find("平日7時,×"), std::string("平日7時,×").size(), "平日7時,△");
    Put(out, t);
    EXPECT_EQ(Import(out, 1, "001", "0006").result, 0);
    EXPECT_NE(ImExLog().find("0006の1番目の通知先の、Web通知メディアのスケジュール指定内容に誤りがあります。"), std::string::npos);
  }
}

TEST_F(NetsTest, DisplayBoardsTravelWithTheirFirstRow) {
  // Net 0007: a remote board with passwords, its own calendar and schedule
  // and both rows set, written by the class library.
  const fs::path lib = Install() / "lib";
  {
    TKorvCalender cal;
    cal.WeekDayOff = {true, true, false, false, false, false, false};
    cal.SaveToFile((lib / "calender/0007_b000000005.001").string());
    TKorvSchedule sch;
    sch.Set(12, 11, korv::DayType::DayOff, true);
    sch.SaveToFile((lib / "schedule/0007_b000000005.001").string());
    std::string agent, command;
    // Two different passwords, so that an exchange of the two fields would show.
    korv::strcipher::Encode("ag1", agent);
    korv::strcipher::Encode("cm2", command);
    TKorvNet net("001");
    net.FileName = (lib / "group/group.001").string();
    net.NetId = "0007";
    // Each row is one quoted field that is itself a comma text. The message of row 1 has a comma,
    // so it is quoted inside the row, and these quotes are doubled because the row is quoted as
    // well.
    exim_test::AddItem(net, ",259,\"表示 1\",1,0,2,127.0.0.1,35000," + agent + "," + command +
                                ",3,1,0007_b000000005.001,1,0007_b000000005.001,1,\"1,0,\"\"障害, 発生\"\",2,45,0,3,0,1,0,1\","
                                "\"1,0,二段目,1,45,0,0,1,0,0,2\"");
    net.Save();
    TKorvRegDat::Reset();
  }
  // Shows the rows through ToCommaText, with - for a row that is not there, so a difference in a
  // row's text appears in the comparison.
  auto boards = [](const fs::path& install) {
    TKorvRegDat::Reset();
    TKorvNet n("001");
    n.Load((install / "lib/group/group.001").string(), "0007");
    std::string o;
    for (int i = 0; i < n.Count(); ++i) {
      auto* b = dynamic_cast<TKorvNetItemBoard*>(n.Get(i));
      if (!b) {
        o += "kind " + std::to_string(n.Get(i)->GetKind()) + "\n";
        continue;
      }
      std::string agent, command;
      if (!b->AgentPassword.empty()) korv::strcipher::Decode(b->AgentPassword, agent);
      if (!b->CmdPassword.empty()) korv::strcipher::Decode(b->CmdPassword, command);
      o += b->Title + "|" + std::to_string(b->IsRemote) + std::to_string(b->RemoteType) + std::to_string(b->SerialPort) + "|" +
           b->Location + "|" + b->TcpPort + "|" + agent + "|" + command + "|" + std::to_string(b->ChannelNo) +
           std::to_string(b->UseCalender) + std::to_string(b->UseSchedule) + std::to_string(b->NoWaitOfAction) + "\n";
      for (const auto& r : b->Options) o += r ? r->ToCommaText() + "\n" : "-\n";
      if (b->UseCalender && b->Calender)
        for (bool off : b->Calender->WeekDayOff) o += off ? "1" : "0";
      if (b->UseSchedule) o += "\n" + korv::test::ReadFileBytes(install / "lib/schedule" / b->ScheduleFile);
      o += "\n";
    }
    return o;
  };
  const std::string boardsA = boards(Install());
  // 102 is remote 1, remote type 0 and port 2; 3111 is channel 3, calendar, schedule and no
  // waiting.
  ASSERT_NE(boardsA.find("表示 1|102|127.0.0.1|35000|ag1|cm2|3111\n"), std::string::npos) << boardsA;
  const fs::path out = File("board.txt");
  ASSERT_EQ(Export("001", "0007", out).result, 1) << ImExLog();
  const std::string text = Utf8(out);
  EXPECT_NE(text.find("\r\nnotify,8,表示 1,1,0,2,127.0.0.1,35000,~$~%~@~&"), std::string::npos) << text;
  EXPECT_EQ(text.find("ag1"), std::string::npos);
  // The 45 is the display time. It is stored with the row but exported as the last column of the
  // notify line, and so it is missing from the boardact line.
  EXPECT_NE(text.find(",3,有,有,1,45\r\n;表示ボード動作,\"位置(1: １段目)\",\"メッセージ種別(0:文字列, 1:ファイル)\","), std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\nboardact,1,0,\"障害, 発生\",2,0,3,0,1,1\r\n[CALENDAR],連絡網(グループID001 連絡網ID0007)の1番目の通知先の表示ボードのカレンダ－\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\r\n;,表示ボード\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n休日12時,×\r\n"), std::string::npos) << text;
  // Row 2 has no line in the text file, so its message does not leave A.
  EXPECT_EQ(text.find("二段目"), std::string::npos);

  // Into B: row 1 and the board as in A, row 2 as a new board of B's
  // (two-row) model has it.
  const fs::path b = MakeB();
  ASSERT_EQ(Import(out, 0, "001", "0007").result, 1) << ImExLog();
  std::string expectB = boardsA;
  // Row 2 was given, apart from its message, the values a new row gets, so the expected text
  // differs from A's by the message alone.
  expectB.replace(expectB.find("1,0,二段目,1,45,0,0,1,0,0,2"), std::string("1,0,二段目,1,45,0,0,1,0,0,2").size(), "1,0,,1,45,0,0,1,0,0,2");
  EXPECT_EQ(boards(b), expectB);
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("001", "0007", again).result, 1) << ImExLog();
  EXPECT_EQ(Utf8(again), text);
  BackToA();

  const std::string goodAct = "boardact,1,0,\"障害, 発生\",2,0,3,0,1,1";
  // Each act replaces the boardact line. An empty one leaves the board without a message type,
  // which is what gets reported. 401 characters are one more than a text message may have.
  // Blinking 1 and scrolling 1 are both in range; the row is refused for having them together.
  struct Case {
    std::string act, expect;
  } cases[] = {
      {"", "表示ボードのメッセージ種別の指定が不正です。"},
      {"boardact,1,2,m,1,0,0,0,0,2", "表示ボードのメッセージ種別の指定が不正です。"},
      {"boardact,1,0," + std::string(401, 'a') + ",1,0,0,0,0,2", "表示ボードのメッセージが長すぎます。"},
      {"boardact,1,0,m,3,0,0,0,0,2", "表示ボードの動作指定が不正です。"},
      {"boardact,1,0,m,1,2,0,0,0,2", "表示ボードの表示方法の指定が不正です。"},
      {"boardact,1,0,m,1,0,4,0,0,2", "表示ボードの背景色の指定が不正です。"},
      {"boardact,1,0,m,1,0,0,2,0,2", "表示ボードのスクロール指定が不正です。"},
      {"boardact,1,0,m,1,0,0,0,3,2", "表示ボードの文字修飾方法の指定が不正です。"},
      {"boardact,1,0,m,1,0,0,0,0,4", "表示ボードの文字色指定が不正です。"},
      {"boardact,1,0,m,1,1,0,1,0,2", "表示ボードにおいて、点滅・スクロールが同時指定されています。"},
      {"boardact,1,0,m,1,0,0,0,0,2,x", "表示ボード動作定義情報のカンマテキスト項目数が上限を超えています。"},
  };
  for (const auto& k : cases) {
    std::string t = text;
    t.replace(t.find(goodAct), goodAct.size(), k.act);
    Put(out, t);
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0007").result, 0) << k.act;
    EXPECT_NE(ImExLog().find("0007の1番目の通知先の、" + k.expect), std::string::npos) << k.act;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.act;
  }
  // Cut from the exported text up to the line break, so the encoded passwords need not be spelled
  // out here.
  const std::string line = text.substr(text.find("notify,8,"), text.find("\r\n", text.find("notify,8,")) - text.find("notify,8,"));
  const std::string head = line.substr(0, line.find(",~$~"));  // notify,8,表示 1,1,0,2,127.0.0.1,35000
  // Here the notify line is bad and the boardact line behind it stays good. An empty channel is
  // refused, unlike a lamp's, where empty is the right form. 17 is past the last port, 301 past
  // the longest display time, and an empty time is refused too.
  struct Bad {
    std::string line, expect;
  } bad[] = {
      {"notify,8,x,2,0,0,,,,,0,,,0,10", "表示ボード接続形式の指定が不正です。"},
      {"notify,8,x,0,4,0,,,,,0,,,0,10", "表示ボードのリモート種別の指定が不正です。"},
      {"notify,8,x,0,0,17,,,,,0,,,0,10", "表示ボードのCOM番号の指定が不正です。"},
      {"notify,8,x,0,0,0,,,,", "表示ボードのチャンネル番号の指定が不正です。"},
      {"notify,8,x,0,0,0,,,,,9,,,0,10", "表示ボードのチャンネル番号の指定が不正です。"},
      {"notify,8,x,0,0,0,,,,,0,無,,0,10", "表示ボードのカレンダー指定方法が不正です。"},
      {"notify,8,x,0,0,0,,,,,0,,無,0,10", "表示ボードのスケジュール指定方法が不正です。"},
      {"notify,8,x,0,0,0,,,,,0,,,2,10", "表示ボードの動作完了待ちに関する指定が不正です。"},
      {"notify,8,x,0,0,0,,,,,0,,,0,", "表示ボードの自動消去時間の指定が不正です。"},
      {"notify,8,x,0,0,0,,,,,0,,,0,301", "表示ボードの自動消去時間の指定が不正です。"},
      {"notify,8,x,0,0,0,,,~$~%~@~&zz,,0,,,0,10", "表示ボードのエージェントパスワードを復号できません。"},
      {"notify,8,x,0,0,0,,,,,0,,,0,10,x", "表示ボード動作定義情報のカンマテキスト項目数が上限を超えています。"},
  };
  for (const auto& k : bad) {
    std::string t = text;
    t.replace(t.find(line), line.size(), k.line);
    Put(out, t);
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0007").result, 0) << k.line;
    EXPECT_NE(ImExLog().find("0007の1番目の通知先の、" + k.expect), std::string::npos) << k.line;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.line;
  }
  // Loose values that pass: channel 0 and display time 0 with a plain
  // display (bounded to 1); a file message longer than 400 bytes.
  {
    std::string t = text;
    // Channel 0 is taken for a board, though a lamp's line must not have it.
    t.replace(t.find(line), line.size(), "notify,8,x,0,0,0,,,,,0,,,0,0");
    // Message type 1 makes the message a file, to which the limit of 400 does not apply; with type
    // 0 the same 401 characters were refused.
    t.replace(t.find(goodAct), goodAct.size(), "boardact,1,1," + std::string(401, 'a') + ",1,0,0,1,0,2");
    Put(out, t);
    ASSERT_EQ(Import(out, 1, "001", "0007").result, 1) << ImExLog();
    TKorvRegDat::Reset();
    TKorvNet n("001");
    n.Load((lib / "group/group.001").string(), "0007");
    auto* p = dynamic_cast<TKorvNetItemBoard*>(n.Get(0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ChannelNo, 0);
    EXPECT_EQ(p->Options[0]->AutoOffTime, 1);
    EXPECT_EQ(p->Options[0]->Message, std::string(401, 'a'));
  }
  (void)head;
}

// Every kind a net's destination can have, each in a net of its own written
// by the class library: the nine kinds of the settings text file travel into
// a fresh installation and read back the same there; every other kind is
// refused by name at the export, which then writes no file. The users the
// nets name travel first, by the user transfer.
TEST_F(NetsTest, EveryItemKindTravelsOrIsRefusedByNameAtTheExport) {
  std::string lampPassword;
  ASSERT_EQ(korv::strcipher::Encode("9999", lampPassword), 0);
  struct Case {
    std::string entry;
    const char* refusal;  // nullptr: the kind travels
  } cases[] = {
      {"taro,0", nullptr},
      {"taro,1", nullptr},
      {"hanako,2", nullptr},
      {"taro,3", nullptr},
      {"taro,5", nullptr},
      {",256,\"夜間 処理\",\"backup --all\",0", nullptr},
      {",257,回転灯,2,\"2,5\",1,1,127.0.0.1,0," + lampPassword + ",0,,0,,1,30,,1,2,0", nullptr},
      {",258,ウェブ,msg.txt,,1,0,0,,0,,1,EOD", nullptr},
      {",259,掲示板,1,0,0,127.0.0.1,35000,,,1,0,,0,,0,\"1,0,こんにちは,1,10,0,0,1,0,0,2\",\"0,0,,1,10,0,0,1,0,0,2\"",
       nullptr},
      {"taro,4", "（ユーザのコマンド、種類4）は設定テキストファイルに移せない種類です。"},
      {"taro,6", "（新デスクトップ、種類6）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"},
      {",260,デスクトップ,,0,,0,,0",
       "（デスクトップ、種類260）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"},
      {",261,確認,5,2,,0,1,0,1,0001,本文,,0",
       "（メール開封確認、種類261）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"},
      {",262,メール班,,0,,0,,0",
       "（メールグループ、種類262）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"},
      {",263,電話班,,0,,0,,0", "（IP電話グループ、種類263）は設定テキストファイルに移せない種類です。"},
      {",264,SIP,,0,,0,,0",
       "（SIP-IMグループ、種類264）は設定テキストファイルに移せない種類です（連絡網グループのJSONファイルなら移せます）。"},
  };
  std::vector<std::pair<std::string, std::string>> travelling;  // net id, its entries in A
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Adding 10000 and dropping the first digit pads the id: 101 gives 10101 and then 0101.
    // Starting above 100 keeps clear of the nets 0001 to 0003.
    const std::string net = std::to_string(++id + 10000).substr(1);
    SaveNet(net, {c.entry});
    const fs::path out = File(("net" + net + ".txt").c_str());
    const Call e = Export("001", net, out);
    if (c.refusal) {
      EXPECT_EQ(e.result, 0);
      EXPECT_FALSE(fs::exists(out));
      EXPECT_NE(ImExLog().find("連絡網グループID001、連絡網ID" + net + "の1番目の通知先" + c.refusal), std::string::npos)
          << ImExLog();
      EXPECT_NE(ImExLog().find("1007-I: 連絡網グループID001、連絡網ID" + net + "のロードに失敗しました。"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(e.result, 1) << ImExLog();
    // The import skips a notify,-1 line as unreadable, so a destination exported that way would
    // vanish without failing the export.
    EXPECT_EQ(Utf8(out).find("notify,-1"), std::string::npos) << Utf8(out);
    travelling.emplace_back(net, Entries(Install(), net));
  }
  const fs::path users = File("users.txt");
  ASSERT_EQ(Run({"export-users", "taro,hanako", users.string(), "0", "0"}).result, 1) << ImExLog();

  const fs::path b = MakeB();
  // Before the nets, because an import refuses a net that names a user the installation does not
  // have.
  ASSERT_EQ(Run({"import-users", users.string(), "0", "*"}).result, 1) << ImExLog();
  for (const auto& [net, inA] : travelling) {
    SCOPED_TRACE(net);
    ASSERT_EQ(Import(File(("net" + net + ".txt").c_str()), 0, "001", net).result, 1) << ImExLog();
    EXPECT_EQ(Entries(b, net), inA);
  }
  BackToA();
}

// An import names every line of a notify section that it does not read
// (too few columns, or a line that no destination owns) and goes on.
TEST_F(NetsTest, AnImportNamesTheLinesItCannotRead) {
  SaveNet("0006", {"taro,0", "hanako,2"});
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0006", out).result, 1) << ImExLog();
  std::string text = Utf8(out);
  const size_t at = text.find("notify,2,hanako\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  // The two lines go between good ones, so the entry behind them shows that reading goes on.
  text.insert(at, "notify,-1,\r\nstray line\r\n");
  Put(out, text);
  ASSERT_EQ(Import(out, 1, "001", "0006").result, 1) << ImExLog();
  for (const char* line : {"notify,-1,", "stray line"})
    EXPECT_NE(ImExLog().find(std::string("1027-W: 連絡網グループID001、連絡網ID0006の通知先情報の行「") + line +
                             "」は通知先として読み取れないため、読み飛ばします。"),
              std::string::npos)
        << line << "\n" << ImExLog();
  TKorvNet n("001");
  n.Load((Install() / "lib/group/group.001").string(), "0006");
  EXPECT_EQ(n.Count(), 2);
}
