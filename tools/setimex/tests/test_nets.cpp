// Networks of one group through the settings text file, between
// installations made by korvinit, read back by the class library.
#include <gtest/gtest.h>

#include "korvdat.h"
#include "netdat.h"
#include "setimex_call.h"

namespace fs = std::filesystem;

namespace {

using setimex_test::Call;
using setimex_test::Key;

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
    cal.SaveToFile((Install() / "lib/calender/0003.001").string());
    TKorvRegDat::Reset();
  }
  Call Export(const std::string& group, const std::string& list, const fs::path& file, int overwrite = 0) {
    return Run({"export-nets", group, list, file.string(), "0", std::to_string(overwrite)});
  }
  Call Import(const fs::path& file, int overwrite, const std::string& group, const std::string& list) {
    return Run({"import-nets", file.string(), std::to_string(overwrite), group, list});
  }
  static std::string Describe(const fs::path& install, const std::string& group, const std::string& id) {
    TKorvNet n(group);
    n.Load((install / "lib/group" / ("group." + group)).string(), id);
    return n.Comment + "|" + std::to_string(n.ReNotify) + std::to_string(n.AllNotify) + std::to_string(n.NoNotifyID) +
           std::to_string(n.NoConfirm) + "|" + n.Voice + "|" + n.BellMessage + "|" + std::to_string(n.BellMessageType) +
           "|" + n.MailFile + "|" + n.MailAtach + "|" + std::to_string(n.CalenderType) + n.CalenderRef + "|" +
           std::to_string(n.ScheduleType) + n.ScheduleRef + "|" + n.CmdInit + n.CmdUser + n.CmdEnd + n.CmdNotify + "|" +
           std::to_string(n.Count());
  }
  fs::path MakeB() {
    const fs::path b = Install().parent_path() / "KorvaneB";
    EXPECT_TRUE(korv::test::KorvinitCreate(b));
    Key("0100\\PathName")->SetString("PATH00", b.string());
    return b;
  }
  void BackToA() {
    Key("0100\\PathName")->SetString("PATH00", Install().string());
    TKorvRegDat::Reset();
  }
};

}  // namespace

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
  EXPECT_NE(text.find(",有,@0001,"), std::string::npos) << text;
  EXPECT_NE(ImExLog().find("1008-I: 連絡網グループID001、連絡網ID0003のエクスポートに成功しました。"), std::string::npos);
  const std::string netA = Describe(Install(), "001", "0003");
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
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  BackToA();
}

TEST_F(NetsTest, AGroupWithoutAFileGainsItsSettings) {
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0003", out).result, 1) << ImExLog();
  std::string text = Utf8(out);
  text.replace(text.find("netdef,'001,'0003,"), 18, "netdef,10,5,");
  text.replace(text.find("[CALENDAR001-0003]"), 18, "[CALENDAR010-0005]");
  Put(out, text);
  const fs::path b = MakeB();
  ASSERT_FALSE(fs::exists(b / "lib/group/group.010"));
  Call c = Import(out, 0, "010", "0005");
  ASSERT_EQ(c.result, 1) << ImExLog();
  const std::string group = korv::test::ReadFileBytes(b / "lib/group/group.010");
  EXPECT_EQ(group.rfind("[Settings]\r\n", 0), 0u) << group;
  const std::string settings = group.substr(0, group.find("[0005]"));
  for (const char* k : {"\nTitle=\r", "\nCalenderType=0\r", "\nCalenderRef=\r", "\nScheduleType=0\r", "\nScheduleRef=\r"})
    EXPECT_NE(settings.find(k), std::string::npos) << k << "\n" << group;
  EXPECT_EQ(Describe(b, "010", "0005"), Describe(Install(), "001", "0003"));
  BackToA();
}

TEST_F(NetsTest, DestinationsTravelWithTheirNetwork) {
  // Net 0004: users by telephone, mail and agent, and a command, written by
  // the class library.
  {
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0004";
    exim_test::AddItem(net, "taro,0");
    exim_test::AddItem(net, "hanako,2");
    exim_test::AddItem(net, ",256,\"夜間 処理\",\"backup --all\",0");
    exim_test::AddItem(net, "taro,5");
    net.Save();
    TKorvRegDat::Reset();
  }
  auto entries = [](const fs::path& install) {
    TKorvNet n("001");
    n.Load((install / "lib/group/group.001").string(), "0004");
    std::string o;
    for (int i = 0; i < n.Count(); ++i) o += std::to_string(n.Get(i)->GetKind()) + "|" + n.Get(i)->GetName() + "|" + n.Get(i)->GetSummary() + "\n";
    return o;
  };
  const std::string itemsA = entries(Install());
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0004", out).result, 1) << ImExLog();
  const std::string text = Utf8(out);
  EXPECT_NE(text.find("\r\n[通知先情報001-0004]\r\n;,\"通知先機器種別,  （ 0：電話  1：SMS"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,0,taro\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,2,hanako\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,5,\"夜間 処理\",\"backup --all\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nnotify,4,taro\r\n"), std::string::npos) << text;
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
      {"notify,6,lamp", "1番目の通知先は移せない種類です。"},
  };
  for (const auto& k : cases) {
    std::string t = text;
    t.replace(t.find("notify,0,taro"), 13, k.line);
    Put(out, t);
    const auto tree = exim_test::Tree(Install() / "lib");
    EXPECT_EQ(Import(out, 1, "001", "0004").result, 0) << k.line;
    EXPECT_NE(ImExLog().find(k.expect), std::string::npos) << k.line;
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), tree) << k.line;
  }
  // Net 0002 holds a patrol lamp, which does not travel: no file is made.
  const fs::path lamp = File("lamp.txt");
  EXPECT_EQ(Export("001", "0002", lamp).result, 0);
  EXPECT_FALSE(fs::exists(lamp));
  EXPECT_NE(ImExLog().find("1007-I: 連絡網グループID001、連絡網ID0002のロードに失敗しました。"), std::string::npos);
}

TEST_F(NetsTest, RefusalsLeaveTheInstallationAlone) {
  const fs::path out = File("nets.txt");
  ASSERT_EQ(Export("001", "0003", out).result, 1) << ImExLog();
  const std::string good = Utf8(out);
  const std::string line = good.substr(good.find("netdef,"), good.find("\r\n", good.find("netdef,")) - good.find("netdef,"));
  const std::vector<std::string> base = {"netdef", "'001", "'0003", "説明", "5",  "1",   "0",   "0",   "有", "@0001",
                                         "電話",   "SMS",  "1",     "m",    "a",  "ci", "cu", "ce", "cn"};
  auto cols = [&](int k, const std::string& v) {  // the line with column k (1-based) replaced
    std::string o;
    for (size_t i = 0; i < base.size(); ++i) o += (i ? "," : "") + (static_cast<int>(i) == k - 1 ? v : base[i]);
    return o;
  };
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
  EXPECT_FALSE(fs::exists(Install().parent_path() / "x"));
  // A user file is no network file.
  ASSERT_EQ(Run({"export-users", "taro", File("u.txt").string(), "0", "0"}).result, 1);
  EXPECT_EQ(Import(File("u.txt"), 1, "001", "*").result, 0);
  EXPECT_NE(ImExLog().find("1011-E: ファイルの種類が連絡網または連絡網グループ情報ではありません。"), std::string::npos);
}
