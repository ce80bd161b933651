// Network groups and networks from the settings text file: a hand-written
// CP932 fixture with every record kind and its refusals, the selection
// modes, and files written by the settings library moved into another
// installation through the driver program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "alertcore/service.h"
#include "exim_test_support.h"
#include "groupinfolib.h"
#include "internal.h"
#include "kobjlib.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "netdat.h"
#include "site_builder.h"
#include "strcipher.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

std::string Marked(const std::string& plain) {
  std::string out;
  EXPECT_EQ(EncodeTransferPassword(plain, out), 0);
  return out;
}

// Letters keep it from turning up by chance in the saved files' random digits.
const char* const kLampPassword = "lampPw9";

// Every record kind, CR LF ends.
std::string Fixture() {
  return "QX,'1.0,,f_netgrp,Windows\n"
         "[連絡網グループ情報]\n"
         ";,グループID,種別,説明,カレンダー指定,スケジュール指定\n"
         "netgrp,'005,一般,夜間班,有,@001\n"
         "[連絡網情報]\n"
         ";,グループID,連絡網ID,説明\n"
         "netdef,'005,'0001,\"第一, \"\"連絡\"\"\",3,1,0,1,有,有,電話文,SMS文,1,mail.txt,att.txt,ci,cu,ce,cn\n"
         "[通知先情報005-0001]\n"
         "notify,0,taro\n"
         "notify,1,taro\n"
         "notify,2,hanako\n"
         "notify,3,taro\n"
         "notify,4,taro\n"
         "notify,5,\"夜間 処理\",\"backup --all\"\n"
         "notify,6,回転灯,2,\"2,5\",1,1,127.0.0.1,0," + Marked(kLampPassword) + ",有,有,1,30,3,1,1\n"
         "[CALENDAR],ランプのカレンダー\n"
         "weekdef,休日,平日,平日,平日,平日,平日,休日\n"
         "daydef,20240101,休日\n"
         "[SCHEDULE],ランプのスケジュール\n"
         "平日9時,×\n"
         "休日23時,○\n"
         "notify,7,ウェブ,msg.txt,映像,0,1,有,,1\n"
         "[CALENDAR]\n"
         "weekdef,平日,平日,平日,平日,平日,平日,平日\n"
         "notify,8,掲示板,1,2,3,127.0.0.1,35000," + Marked("agentpw") + ",plaincmd,4,,有,1,45\n"
         "\n"
         ";表示ボード動作\n"
         "boardact,1,1,こんにちは,2,1,3,0,2,1\n"
         "[SCHEDULE]\n"
         "平日0時,×,×\n"
         "[CALENDAR005-0001]\n"
         "weekdef,平日,休日,平日,平日,平日,平日,平日\n"
         "daydef,２０２４０２２９,休日\n"
         "[SCHEDULE005-0001]\n"
         "平日3時,×\n"
         "[CALENDAR005]\n"
         "weekdef,休日,休日,平日,平日,平日,平日,平日\n";
}

std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The text with the line that begins with `from` replaced (a newline in
// `to` adds lines; an empty `to` removes the line).
std::string Edit(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.rfind(from, 0) == 0 ? 0 : text.find("\n" + from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  const size_t begin = at == 0 ? 0 : at + 1, end = text.find('\n', begin);
  text.replace(begin, end - begin + 1, to.empty() ? "" : to + "\n");
  return text;
}

std::string F(const char* f, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class OldNetsTest : public EximTest {
 protected:
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    BuildSite(Install());
    ASSERT_EQ(Korv_Exim_Init(0), 0);
  }
  fs::path File(const char* name) const { return Install().parent_path() / name; }
  // A context holding the installation, with the file merged into it.
  int32_t Load(Ctx& c, const std::string& text, int32_t allGroups = 1, std::vector<int32_t> groups = {},
               int32_t allNets = 0, std::vector<int32_t> nets = {}) {
    EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
    EXPECT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    Put(File("nets.txt"), CrLf(text));
    return Korv_Exim_LoadFromOldNetCsv(c, File("nets.txt").c_str(), allGroups, groups.empty() ? nullptr : groups.data(),
                                       static_cast<int32_t>(groups.size()), allNets,
                                       nets.empty() ? nullptr : nets.data(), static_cast<int32_t>(nets.size()));
  }
};

template <class T>
const T& Item(const Network& n, size_t i) {
  const T* p = dynamic_cast<const T*>(n.notif.at(i).get());
  EXPECT_NE(p, nullptr) << "item " << i;
  return *p;
}

}  // namespace

TEST_F(OldNetsTest, EveryRecordKindIsTakenAsWritten) {
  Ctx c;
  ASSERT_EQ(Load(c, Fixture()), 0) << c->reasonText << DebugLog();
  const NetworkGroup& g = *c->networkGroups.at(5);
  EXPECT_EQ(g.isLoaded, 1);
  EXPECT_EQ(g.isDefault, 0);
  EXPECT_EQ(g.comment, "夜間班");
  EXPECT_EQ(g.calType, 1);
  ASSERT_TRUE(g.calendar);
  EXPECT_EQ(g.calendar->dayOfWeek, (std::array<int32_t, 7>{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c->netCalendars.at("005"), *g.calendar);
  EXPECT_EQ(g.schType, 2);
  EXPECT_EQ(g.schRefNGID, 1);
  // The system's groups stay as loaded.
  EXPECT_EQ(c->networkGroups.at(1)->isLoaded, 0);
  EXPECT_EQ(c->networkGroups.at(1)->nets.size(), 2u);

  const Network& n = *g.nets.at(1);
  EXPECT_EQ(n.isLoaded, 1);
  EXPECT_EQ(n.comment, "第一, \"連絡\"");
  EXPECT_EQ(std::vector<int32_t>({n.reNotify, n.allNotify, n.noNotifyID, n.noConfirm, n.calType, n.schType, n.bellMsgType}),
            std::vector<int32_t>({3, 1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(n.voice + "|" + n.bellMsg + "|" + n.mailFile + "|" + n.mailAttach + "|" + n.cmdInit + n.cmdUser + n.cmdEnd +
                n.cmdNotify,
            "電話文|SMS文|mail.txt|att.txt|cicucecn");
  ASSERT_TRUE(n.calendar);
  EXPECT_EQ(n.calendar->dayOfWeek, (std::array<int32_t, 7>{0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(n.calendar->days, (std::map<int32_t, int32_t>{{20240229, 1}}));  // full-width digits
  ASSERT_TRUE(n.schedule);
  EXPECT_EQ(n.schedule->weekday[3][0], 1);
  EXPECT_EQ(c->netSchedules.at("005/0001"), *n.schedule);

  ASSERT_EQ(n.notif.size(), 9u);
  const int32_t users[] = {kMediaTel, kMediaSms, kMediaMail, kMediaFax, kMediaAgent};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Item<UserMediaNotif>(n, i).mediaId, users[i]);
    EXPECT_EQ(Item<UserMediaNotif>(n, i).UserName, i == 2 ? "hanako" : "taro");
  }
  const auto& cmd = Item<CommandNotif>(n, 5);
  EXPECT_EQ(cmd.comment + "|" + cmd.commandLine, "夜間 処理|backup --all");

  const auto& lamp = Item<PLampNotif>(n, 6);
  std::array<int32_t, 16> relays{};
  relays[1] = relays[4] = 1;
  EXPECT_EQ(lamp.switchAll, 0);
  EXPECT_EQ(lamp.switches, relays);
  EXPECT_EQ(std::vector<int32_t>({lamp.action, lamp.comPortNum, lamp.isRemote, lamp.addrType, lamp.calType, lamp.schType,
                                  lamp.autoOff, lamp.autoOffWaitSec, lamp.channelNum, lamp.relayType, lamp.async}),
            std::vector<int32_t>({2, 1, 1, 0, 1, 1, 1, 30, 3, 1, 1}));
  EXPECT_EQ(lamp.addr + "|" + lamp.password, std::string("127.0.0.1|") + kLampPassword);
  ASSERT_TRUE(lamp.calendar && lamp.schedule);
  EXPECT_EQ(lamp.calendar->dayOfWeek, (std::array<int32_t, 7>{1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(lamp.calendar->days, (std::map<int32_t, int32_t>{{20240101, 1}}));
  Schedule lampSch;
  lampSch.weekday[9][9] = 1;  // the lamp's column
  EXPECT_EQ(*lamp.schedule, lampSch);

  const auto& web = Item<WebNotif>(n, 7);
  EXPECT_EQ(web.comment + "|" + web.msgFilePath + "|" + web.mmInfo, "ウェブ|msg.txt|映像");
  EXPECT_EQ(std::vector<int32_t>({web.mmInfoType, web.mmInfoPlace, web.calType, web.schType, web.autoRead}),
            std::vector<int32_t>({0, 1, 1, 0, 1}));
  ASSERT_TRUE(web.calendar);
  EXPECT_EQ(web.calendar->dayOfWeek, (std::array<int32_t, 7>{}));
  EXPECT_FALSE(web.schedule);

  const auto& board = Item<DispBoardNotif>(n, 8);
  EXPECT_EQ(board.comment + "|" + board.location + "|" + board.portNum + "|" + board.agentPassword + "|" +
                board.commandPassword,
            "掲示板|127.0.0.1|35000|agentpw|plaincmd");
  EXPECT_EQ(std::vector<int32_t>({board.isRemote, board.remoteType, board.comPortNum, board.channelNum, board.calType,
                                  board.schType, board.async}),
            std::vector<int32_t>({1, 2, 3, 4, 0, 1, 1}));
  const auto& o = board.options[0];
  EXPECT_EQ(std::vector<int32_t>({o.enabled, o.msgType, o.action, o.autoOffWaitSec, o.dispMethod, o.backColorID, o.scrolls,
                                  o.decoration, o.fgColorID}),
            std::vector<int32_t>({1, 1, 2, 45, 1, 3, 0, 2, 1}));
  EXPECT_EQ(o.msg, "こんにちは");
  DispBoardNotifOption second;
  second.autoOffWaitSec = 45;  // the only value of the second row the file carries
  EXPECT_EQ(board.options[1].describe(), second.describe());
  ASSERT_TRUE(board.schedule);
  EXPECT_EQ(board.schedule->weekday[0][11], 1);
  EXPECT_EQ(board.schedule->weekday[0][12], 1);
  EXPECT_FALSE(board.calendar);

  // Checked and saved: the class library reads the group back.
  ASSERT_EQ(Korv_Exim_ValidateNets(c, 0), 0) << c->reasonText;
  ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(c), 0) << DebugLog();
  TKorvNet net("005");
  net.Load((GroupDir() / "group.005").string(), "0001");
  ASSERT_EQ(net.Count(), 9);
  std::vector<int> kinds;
  for (int i = 0; i < net.Count(); ++i) kinds.push_back(net.Get(i)->KindCode);
  EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2, 3, 5, 256, 257, 258, 259}));
  EXPECT_EQ(net.Comment, "第一, \"連絡\"");
  EXPECT_EQ(net.CalenderType, 1);
  auto* l = dynamic_cast<TKorvNetItemPLanp*>(net.Get(6));
  ASSERT_NE(l, nullptr);
  TKorvSchedule sch;
  sch.LoadFromFile((SchDir() / l->ScheduleFile).string());
  EXPECT_TRUE(sch.Get(9, 9, korv::DayType::WorkingDay));
  EXPECT_FALSE(sch.Get(9, 8, korv::DayType::WorkingDay));
  for (const char* secret : {kLampPassword, "agentpw", "plaincmd"}) {
    EXPECT_EQ(DebugLog().find(secret), std::string::npos) << secret;
    EXPECT_EQ(PublicLog().find(secret), std::string::npos) << secret;
  }
}

TEST_F(OldNetsTest, RefusalsNameTheLineAndColumn) {
  const std::string base = Fixture();
  const std::string lampHead = "notify,6,回転灯,2,\"2,5\",1,1,127.0.0.1,0,";
  const std::string lamp = lampHead + Marked(kLampPassword) + ",有,有,1,30,3,1,1";
  struct Case {
    std::string from, to;
    int32_t code;
    std::string reason;
  } cases[] = {
      {"netgrp,", "netgrp,'999,一般", 1017, "の 4 行 2 列目の値を解釈できません"},
      {"netgrp,", "netgrp,5x,一般", 1017, "の 4 行 2 列目"},
      {"netgrp,", "netgrp,'005,", 1017, "の 4 行 3 列目"},
      {"netgrp,", "netgrp,'005,特別", 1017, "の 4 行 3 列目"},
      {"netgrp,", "netgrp,'005,一般," + std::string(73, 'x') + "あいうえおかきくけこさしすせ", 1017, "の 4 行 4 列目"},
      {"netgrp,", "netgrp,'005,一般,x,@999", 1017, "の 4 行 5 列目"},
      {"netgrp,", "netgrp,'005,一般,x,無", 1017, "の 4 行 5 列目"},
      {"netgrp,", "netgrp,'005,一般,x,有,@abc", 1017, "の 4 行 6 列目"},
      {"netdef,", "netdef,'005,'0001,x", 1017, "の 7 行 5 列目"},
      {"netdef,", "netdef,'005,'9999,x,1,0,0,0", 1017, "の 7 行 3 列目"},
      {"netdef,", "netdef,'005,'0001,x,31,0,0,0", 1017, "の 7 行 5 列目"},
      {"netdef,", "netdef,'005,'0001,x,0,0,0,0", 1017, "の 7 行 5 列目"},
      {"netdef,", "netdef,'005,'0001,x,,0,0,0", 1017, "の 7 行 5 列目"},
      {"netdef,", "netdef,'005,'0001,x,1,2,0,0", 1017, "の 7 行 6 列目"},
      {"netdef,", "netdef,'005,'0001,x,1,0,0,0,@0", 1017, "の 7 行 9 列目"},
      {"netdef,", "netdef,'005,'0001,x,1,0,0,0,,,,,3", 1017, "の 7 行 13 列目"},
      {"netdef,", "netdef,'005,'0001,x,1,0,0,0,,,,,", 1017, "の 7 行 13 列目"},
      {"netdef,", "netdef,'005,'0001,x,1,0,0,0,,," + std::string(521, 'v'), 1017, "の 7 行 11 列目"},
      {"netdef,", "netdef,'005,'0001,\"open,1,0,0,0", 1004, "の 7 行 4 列目"},
      {"netdef,", "netdef,'006,'0001,x,1,0,0,0", 1017, "定義ファイルに存在しない連絡網グループID 006 が指定されています（"},
      {"[通知先情報005-0001]", "", 1017, "どの連絡網にも属さない通知情報が定義されています（"},
      {"[通知先情報005-0001]", "[通知先情報005-0009]", 1017, "定義ファイルに存在しない連絡網ID 005/0009 が指定されています"},
      {"[通知先情報005-0001]", "[通知先情報009-0001]", 1017, "定義ファイルに存在しない連絡網グループID 009"},
      {"[通知先情報005-0001]", "[通知先情報005-x]", 1017, "の 8 行 1 列目"},
      {"notify,0,", "notify,9,taro", 1017, "の 9 行 2 列目"},
      {"notify,0,", "notify,,taro", 1017, "の 9 行 2 列目"},
      {"notify,0,", "notify,0,", 1017, "の 9 行 3 列目"},
      {"notify,0,", "notify,0", 1017, "の 9 行 3 列目"},
      {"notify,0,", "notify,0,ta*ro", 1017, "の 9 行 3 列目"},
      {"notify,0,", "notify,0," + std::string(21, 't'), 1017, "の 9 行 3 列目"},
      {"notify,6,", lampHead + ",有", 1017, "の 15 行 12 列目"},
      {"notify,6,", "notify,6,回転灯,2,\"3,3\",1,1,127.0.0.1,0,,,", 1017, "パトランプのリレー番号に重複があります（"},
      {"notify,6,", "notify,6,回転灯,2,17,1,1,127.0.0.1,0,,,", 1017, "の 15 行 5 列目"},
      {"notify,6,", "notify,6,回転灯,2,\"2,,5\",1,1,127.0.0.1,0,,,", 1017, "の 15 行 5 列目"},
      {"notify,6,", "notify,6,回転灯,2,,1,1,127.0.0.1,0,,,", 1017, "の 15 行 5 列目"},
      {"notify,6,", "notify,6,回転灯,3,0,1,1,127.0.0.1,0,,,", 1017, "の 15 行 4 列目"},
      {"notify,6,", "notify,6,回転灯,2,0,17,1,127.0.0.1,0,,,", 1017, "の 15 行 6 列目"},
      {"notify,6,", "notify,6,回転灯,2,0,1,1,,0,,,", 1017, "「場所」の指定がありません"},
      {"notify,6,", "notify,6,回転灯,2,0,1,0,,0,~$~%~@~&zz!,,", 1017, "の 15 行 10 列目"},
      {"notify,6,", "notify,6,回転灯,2,0,1,0,,0,,@1,", 1017, "の 15 行 11 列目"},
      {"notify,6,", "notify,6,回転灯,2,0,1,0,,0,,,@1", 1017, "の 15 行 12 列目"},
      {"notify,6,", lamp.substr(0, lamp.size() - 1) + "2", 1017, "の 15 行 17 列目"},
      {"notify,6,", lamp.substr(0, lamp.rfind(",1,30,")) + ",1,301", 1017, "の 15 行 14 列目"},
      {"notify,7,", "notify,7,ウェブ,msg.txt,映像,0,1,有,", 1017, "の 22 行 10 列目"},
      {"notify,7,", "notify,7,ウェブ,msg.txt,映像,2,1,有,,1", 1017, "の 22 行 6 列目"},
      {"notify,8,", "notify,8,掲示板,1,2,3,127.0.0.1,35000,,,4,,有,1", 1017, "の 25 行 15 列目"},
      {"notify,8,", "notify,8,掲示板,1,4,3,127.0.0.1,35000,,,4,,有,1,45", 1017, "の 25 行 5 列目"},
      {"notify,8,", "notify,8,掲示板,1,2,3,127.0.0.1,35000,,,4,@1,有,1,45", 1017, "の 25 行 12 列目"},
      {"boardact,", "", 1017, "25行目にある表示ボード通知の動作を指定する行(先頭が'boardact')が見つかりません（"},
      {"boardact,", "notify,0,taro", 1017, "25行目にある表示ボード通知の動作を指定する行(先頭が'boardact')が見つかりません（"},
      {"boardact,", "boardact,1,2,こんにちは,2,1,3,0,2,1", 1017, "の 28 行 3 列目"},
      {"boardact,", "boardact,1,1,こんにちは,2,1,3,0,2", 1017, "の 28 行 10 列目"},
      {"boardact,", "boardact,1,1,こんにちは,2,1,4,0,2,1", 1017, "の 28 行 7 列目"},
      {"boardact,", "boardact,1,1," + std::string(521, 'm') + ",2,1,3,0,2,1", 1017, "の 28 行 4 列目"},
      {"[CALENDAR005-0001]", "[CALENDAR05-0001]", 1017, "の 31 行 1 列目"},
      {"[CALENDAR005-0001]", "[CALENDAR005-001]", 1017, "の 31 行 1 列目"},
      {"weekdef,平日,休日,", "weekdef,平日,休日,平日,平日,平日,平日", 1017, "の 32 行 8 列目"},
      {"weekdef,平日,休日,", "weekdef,平日,休日,平日,平日,平日,平日,祝日", 1017, "の 32 行 8 列目"},
      {"daydef,２０２４", "daydef,20230229,休日", 1017, "の 33 行 2 列目"},
      {"daydef,２０２４", "daydef,20240101,祝日", 1017, "の 33 行 3 列目"},
      {"平日3時", "平日24時,×", 1017, "の 35 行 1 列目"},
      {"平日3時", "平日3時,△", 1017, "の 35 行 2 列目"},
      {"平日9時", "平日9時,△", 1017, "の 20 行 11 列目"},
      {"平日0時", "平日0時,×,\"open", 1004, "の 30 行 14 列目"},
      {"QX,", "QX,'1.0,,f_user,Windows", 1017, "連絡網グループの定義ファイルでも連絡網の定義ファイルでもありません（"},
      {"QX,", "QX,'1.0,,f_net,Windows", 1017, "連絡網グループの定義ファイルではありません（"},
      {"QX,", "", 1017, "連絡網グループの定義ファイルでも連絡網の定義ファイルでもありません"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.to);
    Ctx c;
    EXPECT_EQ(Load(c, Edit(base, k.from, k.to)), k.code) << DebugLog();
    EXPECT_NE(c->reasonText.find(k.reason), std::string::npos) << c->reasonText;
    EXPECT_NE(c->reasonText.find(File("nets.txt").string()), std::string::npos) << c->reasonText;
  }
  // Values at their limits are taken.
  struct Good {
    std::string from, to;
  } goods[] = {
      {"netgrp,", "netgrp,5,標準"},  // ends after column 3; no apostrophe
      {"netgrp,", "netgrp,'005,一般," + std::string(22, 'x') + "あいうえおかきくけこさしすせ"},  // 50 bytes
      {"netdef,", "netdef,'005,'0001,x,３０,0,0,0,,"},                              // full-width digits
      {"netdef,", "netdef,'5,1,x,1,0,0,0"},                                          // ends after column 8
      {"notify,6,", lampHead + ",,"},                                                // ends after column 12
      {"notify,6,", "notify,6,回転灯,2,\"1,16\",16,0,,2,,,,0,300,8,2,0"},
      {"notify,0,", "notify,0," + std::string(20, 't')},
  };
  for (const auto& k : goods) {
    SCOPED_TRACE(k.to);
    Ctx c;
    EXPECT_EQ(Load(c, Edit(base, k.from, k.to)), 0) << c->reasonText;
  }
  // A relay list beginning with 0 keeps every relay as a new lamp has them.
  {
    Ctx c;
    ASSERT_EQ(Load(c, Edit(base, "notify,6,", "notify,6,回転灯,2,0,1,0,,0,,,")), 0) << c->reasonText;
    const auto& lamp = Item<PLampNotif>(*c->networkGroups.at(5)->nets.at(1), 6);
    EXPECT_EQ(lamp.switchAll, PLampNotif().switchAll);
    EXPECT_EQ(lamp.switches, PLampNotif().switches);
    EXPECT_EQ(lamp.autoOffWaitSec, PLampNotif().autoOffWaitSec);  // columns 13 to 17 absent
  }
  // A byte that is no CP932 text, and a NUL.
  for (const std::string& bad : {std::string("\x81\x20"), std::string(1, '\0')}) {
    Ctx c;
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(c), 0);
    korv::test::WriteFileBytes(File("raw.txt"), korv::codec::TextTo(CrLf(base), korv::codec::Codepage::Cp932) + bad);
    EXPECT_EQ(Korv_Exim_LoadFromOldNetCsv(c, File("raw.txt").c_str(), 1, nullptr, 0, 0, nullptr, 0), 1004);
  }
  Ctx missing;
  EXPECT_EQ(Korv_Exim_LoadFromOldNetCsv(missing, File("none.txt").c_str(), 1, nullptr, 0, 0, nullptr, 0), 1005);
  EXPECT_NE(missing->reasonText.find("を開けませんでした"), std::string::npos);
}

TEST_F(OldNetsTest, ArgumentsChooseTheMode) {
  const int32_t one[] = {1}, two[] = {1, 2}, net[] = {2};
  struct Case {
    EximContext* ctx;
    const char* path;
    int32_t all;
    const int32_t* g;
    int32_t gn, allNets;
    const int32_t* n;
    int32_t nn, code;
  };
  Ctx c;
  const std::string p = File("x.txt").string();
  const Case cases[] = {
      {nullptr, p.c_str(), 1, nullptr, 0, 0, nullptr, 0, 9001}, {c, nullptr, 1, nullptr, 0, 0, nullptr, 0, 9001},
      {c, p.c_str(), 0, nullptr, 0, 0, nullptr, 0, 9002},       {c, p.c_str(), 0, one, 0, 0, nullptr, 0, 9002},
      {c, p.c_str(), 0, two, 2, 1, nullptr, 0, 9002},           {c, p.c_str(), 1, nullptr, 0, 1, nullptr, 0, 9002},
      {c, p.c_str(), 1, nullptr, 0, 0, net, 1, 9002},           {c, p.c_str(), 0, two, 2, 0, net, 1, 9002},
      {c, p.c_str(), 0, one, 1, 0, net, 0, 9002},               {c, p.c_str(), 0, nullptr, 1, 1, nullptr, 0, 9002},
  };
  for (const auto& k : cases)
    EXPECT_EQ(Korv_Exim_LoadFromOldNetCsv(k.ctx, k.path, k.all, k.g, k.gn, k.allNets, k.n, k.nn), k.code);

  // Two groups of the file, each with two nets.
  const std::string file =
      "QX,'1.0,,f_netgrp,Windows\n"
      "netgrp,'005,一般,五\n"
      "netgrp,'006,一般,六\n"
      "netdef,'005,'0001,五の一,1,0,0,0\n"
      "netdef,'005,'0002,五の二,1,0,0,0\n"
      "netdef,'006,'0001,六の一,1,0,0,0\n"
      "netdef,'006,'0002,六の二,1,0,0,0\n"
      "[通知先情報006-0002]\n"
      "notify,0,taro\n";
  auto picture = [](EximContext* x) {
    std::string o;
    for (const auto& [G, g] : x->networkGroups) {
      o += F("%03d", G) + (g->isLoaded ? "*" : "") + ":";
      for (const auto& [N, n] : g->nets) o += F("%04d", N) + (n->isLoaded ? "*" : "") + std::to_string(n->notif.size()) + " ";
      o += "\n";
    }
    return o;
  };
  struct Mode {
    int32_t all;
    std::vector<int32_t> groups;
    int32_t allNets;
    std::vector<int32_t> nets;
    int32_t code;
    std::string expect;  // groups 005 and 006 only
  } modes[] = {
      {1, {}, 0, {}, 0, "005*:0001*0 0002*0 \n006*:0001*0 0002*1 \n"},
      {0, {6}, 0, {}, 0, "006*:0001*0 0002*1 \n"},
      {0, {5, 6}, 0, {}, 0, "005*:0001*0 0002*0 \n006*:0001*0 0002*1 \n"},
      // Networks of one group: the netgrp lines are not read.
      {0, {6}, 1, {}, 0, "006*:0001*0 0002*1 \n"},
      {0, {6}, 0, {2}, 0, "006*:0002*1 \n"},
      {0, {7}, 0, {}, 1003, "指定したファイルには連絡網グループ 007 の定義がありません"},
      {0, {7}, 1, {}, 1003, "指定したファイルには有効な連絡網の定義がありません"},
      {0, {6}, 0, {2, 3}, 1003, "指定したファイルには連絡網 006/0003 の定義がありません"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.expect);
    Ctx x;
    const int32_t rc = Load(x, file, m.all, m.groups, m.allNets, m.nets);
    ASSERT_EQ(rc, m.code) << x->reasonText;
    if (rc) {
      EXPECT_NE(x->reasonText.find(m.expect), std::string::npos) << x->reasonText;
      continue;
    }
    std::string got = picture(x);
    got = got.substr(got.find("005") != std::string::npos ? got.find("005") : got.find("006"));
    EXPECT_EQ(got, m.expect);
    EXPECT_EQ(x->selImportGroups, m.allNets || !m.nets.empty() ? 0 : 1);
  }
  Ctx nothing;
  EXPECT_EQ(Load(nothing, "QX,'1.0,,f_netgrp,Windows\n"), 1003);
  EXPECT_NE(nothing->reasonText.find("有効な連絡網グループの定義がありません"), std::string::npos);

  // A network file takes networks only.
  Ctx x;
  const std::string netFile = "QX,'1.0,,F_NET,Windows\nnetdef,'001,'0007,七,1,0,0,0\n";
  EXPECT_EQ(Load(x, netFile, 1), 1017);
  EXPECT_NE(x->reasonText.find("連絡網グループの定義ファイルではありません"), std::string::npos);
  Ctx y;
  ASSERT_EQ(Load(y, netFile, 0, {1}, 1), 0) << y->reasonText;
  EXPECT_EQ(y->networkGroups.at(1)->nets.size(), 3u);
  EXPECT_EQ(y->networkGroups.at(1)->nets.at(2)->notif.size(), 10u);  // the system's net as it was
}

TEST_F(OldNetsTest, MergingWithTheSystemAndSecondDefinitions) {
  const std::string head = "QX,'1.0,,f_netgrp,Windows\n";
  // Group 001 is the installation's standard group with nets 0001 and 0002.
  Ctx off;
  EXPECT_EQ(Load(off, head + "netgrp,'001,標準,x\n"), 1017);
  EXPECT_NE(off->reasonText.find("連絡網グループ 001 はすでに存在します（"), std::string::npos) << off->reasonText;
  Ctx kind;
  Korv_Exim_SetOverwriteMode(kind, 1);
  EXPECT_EQ(Load(kind, head + "netgrp,'001,一般,x\n"), 1017);
  EXPECT_NE(kind->reasonText.find("標準の連絡網グループを一般の連絡網グループに変更することはできません"), std::string::npos);
  // Replaced whole: the system's nets of the group are gone.
  Ctx over;
  Korv_Exim_SetOverwriteMode(over, 1);
  ASSERT_EQ(Load(over, head + "netgrp,'001,標準,新\nnetdef,'001,'0002,新二,1,0,0,0\n"), 0) << over->reasonText;
  const NetworkGroup& g = *over->networkGroups.at(1);
  EXPECT_EQ(g.comment, "新");
  EXPECT_EQ(g.isInSystem, 1);
  ASSERT_EQ(g.nets.size(), 1u);
  EXPECT_EQ(g.nets.at(2)->comment, "新二");
  EXPECT_EQ(g.nets.at(2)->isInSystem, 1);
  EXPECT_TRUE(g.nets.at(2)->notif.empty());
  // Networks of the group: an existing net needs the overwrite mode.
  Ctx net;
  const std::string netFile = "QX,'1.0,,f_net,Windows\nnetdef,'001,'0002,x,1,0,0,0\n";
  EXPECT_EQ(Load(net, netFile, 0, {1}, 0, {2}), 1017);
  EXPECT_NE(net->reasonText.find("連絡網 001/0002 はすでに存在します（"), std::string::npos) << net->reasonText;

  // Second definitions: warnings naming the line, the first one counts.
  const std::string text = head +
                           "netgrp,'005,一般,first\n"
                           "netgrp,'005,一般,second\n"
                           "netdef,'005,'0001,first,1,0,0,0,有,\n"
                           "netdef,'005,'0001,second,1,0,0,0\n"
                           "netdef,'005,'0002,two,1,0,0,0\n"
                           "[通知先情報005-0001]\n"
                           "notify,0,taro\n"
                           "notify,6,回転灯,1,0,0,0,,0,,有,,,,,,\n"
                           "notify,0,hanako\n"
                           "[CALENDAR]\n"
                           "[通知先情報005-0001]\n"
                           "notify,2,hanako\n"
                           "[CALENDAR005-0001]\n"
                           "weekdef,平日,平日,平日,平日,平日,平日,平日\n"
                           "[CALENDAR005-0001]\n"
                           "weekdef,休日,休日,休日,休日,休日,休日,休日\n"
                           "[CALENDAR005-0002]\n"
                           "weekdef,休日,休日,休日,休日,休日,休日,休日\n"
                           "[CALENDAR005]\n"
                           "weekdef,休日,休日,休日,休日,休日,休日,休日\n";
  Ctx c;
  ASSERT_EQ(Load(c, text), 0) << c->reasonText;
  const NetworkGroup& five = *c->networkGroups.at(5);
  EXPECT_EQ(five.comment, "first");
  EXPECT_EQ(five.nets.at(1)->comment, "first");
  ASSERT_EQ(five.nets.at(1)->notif.size(), 3u);
  // The lamp's calendar head comes after the next notify line: not its own.
  EXPECT_EQ(Item<PLampNotif>(*five.nets.at(1), 1).calType, 0);
  EXPECT_EQ(five.nets.at(1)->calendar->dayOfWeek, (std::array<int32_t, 7>{}));
  EXPECT_FALSE(five.nets.at(2)->calendar);  // its netdef asks for none
  EXPECT_FALSE(five.calendar);
  const std::string log = PublicLog();
  const std::string file = File("nets.txt").string();
  for (const std::string& w :
       {"連絡網グループ 005 が複数定義されています。２つ目以降の定義は読み出しません（" + file + "の3行目）。",
        "連絡網 005/0001 が複数定義されています。２つ目以降の定義は読み出しません（" + file + "の5行目）。",
        "連絡網 005/0001 の通知先情報が複数定義されています。２つ目以降の定義は読み出しません（" + file + "の12行目）。",
        "連絡網 005/0001 のカレンダー情報が複数定義されています。２つ目以降の定義は読み出しません（" + file + "の16行目）。",
        "カレンダーは「有」と指定されていますが、定義情報が見つかりませんでした。指定が無いものとしてインポートします（" + file +
            "の9行目）。"})
    EXPECT_EQ(Count(log, w), 1) << w << "\n" << log;
  EXPECT_NE(DebugLog().find("calendar of [005/0002]... ignored; 005/0002 does not need new calendar."), std::string::npos);
  EXPECT_NE(DebugLog().find("calendar of [005]... ignored; 005 does not need new calendar."), std::string::npos);
}

// ---- through the programs ------------------------------------------------------

namespace {

struct DrvRun {
  std::string step, reason;
  int result = -1;
};

std::string Quote(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += " '" + a + "'";
  return cmd;
}

DrvRun Import(const fs::path& file, int overwrite, int allGroups, const std::string& groups, int allNets,
           const std::string& nets, int purge = 0) {
  const std::string out = Shell(std::string("'") + DATAIMEXDRV + "' '" + DATAIMEX_SO + "' import-old-nets" +
                                Quote({file.string(), std::to_string(overwrite), std::to_string(purge),
                                       std::to_string(allGroups), groups,
                                       std::to_string(allNets), nets}));
  DrvRun r;
  auto value = [&](const char* key) {
    const size_t at = out.find(key);
    if (at == std::string::npos) return std::string();
    const size_t end = out.find('\n', at);
    return out.substr(at + std::strlen(key), end - at - std::strlen(key));
  };
  r.step = value("step=");
  r.result = std::atoi(value("result=").c_str());
  r.reason = value("reason=");
  return r;
}

int SetimexExport(const std::vector<std::string>& args) {
  const std::string out = Shell(std::string("'") + SETIMEXDRV + "' '" + SETIMEX_SO + "'" + Quote(args));
  const size_t at = out.find("result=");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
}

// What the class library reads of a group: its settings, each net's
// settings and each item's entry fields, with the item's calendar and
// schedule files read in place of their (installation-made) names.
std::string GroupPicture(const fs::path& install, const std::string& group) {
  const std::string groupFile = (install / "lib/group" / ("group." + group)).string();
  TKorvGroup g(group);
  g.LoadSettings((install / "lib/group").string());
  std::string o = "title=" + g.Title + " cal=" + std::to_string(g.CalenderType) + " sch=" + std::to_string(g.ScheduleType) + "\n";
  TKorvMemIniFile ini(groupFile);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const auto& sec : sections) {
    if (sec == "Settings") continue;
    TKorvNet n(group);
    n.Load(groupFile, sec);
    o += "[" + sec + "] " + n.Comment + "|" + std::to_string(n.ReNotify) + std::to_string(n.AllNotify) +
         std::to_string(n.NoNotifyID) + std::to_string(n.NoConfirm) + "|" + n.Voice + "|" + n.BellMessage + "|" +
         std::to_string(n.BellMessageType) + "|" + n.MailFile + "|" + n.MailAtach + "|" + std::to_string(n.CalenderType) +
         n.CalenderRef + "|" + std::to_string(n.ScheduleType) + n.ScheduleRef + "|" + n.CmdInit + n.CmdUser + n.CmdEnd +
         n.CmdNotify + "\n";
    const std::string own = sec + "." + group;
    for (const char* dir : {"lib/calender/", "lib/schedule/"})
      if (fs::exists(install / dir / own)) o += "  " + std::string(dir) + korv::test::ReadFileBytes(install / dir / own) + "\n";
    for (int i = 0; i < n.Count(); ++i) {
      TKorvNetItem* item = n.Get(i);
      std::vector<std::string> f = item->EntryFields();
      std::string* files[2] = {nullptr, nullptr};
      if (auto* p = dynamic_cast<TKorvNetItemPLanp*>(item)) files[0] = &p->CalenderFile, files[1] = &p->ScheduleFile;
      if (auto* w = dynamic_cast<TKorvNetItemWeb*>(item)) files[0] = &w->CalenderFile, files[1] = &w->ScheduleFile;
      if (auto* b = dynamic_cast<TKorvNetItemBoard*>(item)) files[0] = &b->CalenderFile, files[1] = &b->ScheduleFile;
      for (int k = 0; k < 2; ++k) {
        if (!files[k] || files[k]->empty()) continue;
        const fs::path path = install / (k == 0 ? "lib/calender" : "lib/schedule") / *files[k];
        std::string bytes = korv::test::ReadFileBytes(path);
        // No dated days: an empty section or none.
        if (bytes.size() >= 8 && bytes.compare(bytes.size() - 8, 8, "[Days]\r\n") == 0) bytes.resize(bytes.size() - 8);
        for (auto& field : f)
          if (field == *files[k]) {
            field = "<" + bytes + ">";
            break;  // a calendar and a schedule may share a name
          }
      }
      // Enciphered texts differ from one enciphering to the next; the
      // command file's name is made by the installation.
      std::vector<size_t> secrets;
      if (item->KindCode == 257) secrets = {9};
      if (item->KindCode == 259) secrets = {8, 9};
      for (size_t k : secrets) {
        std::string plain;
        if (k < f.size() && !f[k].empty() && korv::strcipher::Decode(f[k], plain) == 0) f[k] = "pin:" + plain;
      }
      for (auto& field : f)
        if (field.rfind("CMD_", 0) == 0) field = "<command file: " + item->GetSummary() + ">";
      o += "  " + std::to_string(item->KindCode) + ":";
      for (const auto& field : f) o += field + ";";
      o += "\n";
    }
  }
  return o;
}

}  // namespace

class OldNetsRoad : public OldNetsTest {
 protected:
  void SetUp() override {
    OldNetsTest::SetUp();
    Korv_Exim_Term();
    // Group 002: everything the settings text file carries, written by the
    // class library.
    const std::string groupDir = (GroupDir()).string();
    TKorvGroup g("002");
    g.Title = "第二班";
    g.SaveSettings(groupDir);
    std::string lampPw;
    korv::strcipher::Encode("9999", lampPw);
    std::string boardPw;
    korv::strcipher::Encode("agentpw", boardPw);
    {
      TKorvNet net("002");
      net.FileName = groupDir + "/group.002";
      net.NetId = "0001";
      net.Comment = "夜間, \"障害\"";
      net.ReNotify = 5;
      net.AllNotify = true;
      net.NoNotifyID = false;
      net.Voice = "電話の文";
      net.BellMessage = "SMSの文";
      net.BellMessageType = 1;
      net.MailFile = "mail.txt";
      net.MailAtach = "agent.txt";
      net.CalenderType = 1;
      net.ScheduleType = 1;
      net.CmdInit = "init";
      net.CmdNotify = "notify";
      exim_test::AddItem(net, "taro,0");
      exim_test::AddItem(net, "taro,1");
      exim_test::AddItem(net, "hanako,2");
      exim_test::AddItem(net, "taro,3");
      exim_test::AddItem(net, "taro,5");
      exim_test::AddItem(net, ",256,\"夜間 処理\",\"backup --all\",0");
      net.Save();
      TKorvCalender cal;
      cal.WeekDayOff = {true, false, false, false, false, false, true};
      auto day = std::make_unique<TKorvHoliday>(2024, 2, 29);
      day->IsHoliday = true;
      cal.Add(std::move(day));
      cal.SaveToFile((CalDir() / "0001.002").string());
      TKorvSchedule sch;
      sch.Set(7, 3, korv::DayType::WorkingDay, true);
      sch.Set(22, 12, korv::DayType::DayOff, true);
      sch.SaveToFile((SchDir() / "0001.002").string());
    }
    {
      TKorvSchedule s;
      s.Set(4, 9, korv::DayType::WorkingDay, true);
      s.SaveToFile((SchDir() / "0002_P000000021.002").string());
      TKorvCalender c;
      c.WeekDayOff = {false, false, true, false, false, false, false};
      c.SaveToFile((CalDir() / "0002_P000000021.002").string());
      TKorvSchedule ws;
      ws.Set(5, 10, korv::DayType::DayOff, true);
      ws.SaveToFile((SchDir() / "0002_W000000022.002").string());
      TKorvSchedule bs;
      bs.Set(6, 11, korv::DayType::WorkingDay, true);
      bs.SaveToFile((SchDir() / "0002_B000000023.002").string());
      TKorvNet net("002");
      net.FileName = groupDir + "/group.002";
      net.NetId = "0002";
      net.Comment = "機器";
      net.CalenderType = 2;
      net.CalenderRef = "0001";
      exim_test::AddItem(net, ",257,回転灯,2,\"2,5\",1,1,127.0.0.1,0," + lampPw +
                                  ",1,0002_P000000021.002,1,0002_P000000021.002,1,30,,3,1,1,0,20000,0,,0:1:0");
      exim_test::AddItem(net, ",258,ウェブ,msg.txt,映像,0,1,0,,1,0002_W000000022.002,1,EOD");
      exim_test::AddItem(net, ",259,掲示板,1,2,3,127.0.0.1,35000," + boardPw +
                                  ",,4,0,,1,0002_B000000023.002,1,\"1,1,こんにちは,2,45,1,3,0,2,0,1\",\"1,0,,1,45,0,0,1,0,0,0\"");
      net.Save();
    }
    TKorvRegDat::Reset();
  }
  fs::path MakeB() {
    const fs::path b = Install().parent_path() / "KorvaneB";
    EXPECT_TRUE(korv::test::KorvinitCreate(b));
    EXPECT_TRUE(korv::test::InstallationFolderAt(b));
    TKorvRegDat::Reset();
    return b;
  }
  void BackToA() {
    EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
    TKorvRegDat::Reset();
  }
};

TEST_F(OldNetsRoad, GroupsWrittenByTheSettingsLibraryMoveIntoAnotherInstallation) {
  const fs::path out = File("groups.txt");
  ASSERT_EQ(SetimexExport({"export-groups", "002", out.string(), "0", "0"}), 1);
  const std::string text = Text(out);
  ASSERT_NE(text.find("\r\n[通知先情報002-0002]\r\n"), std::string::npos) << text;
  ASSERT_NE(text.find("\r\nboardact,1,1,こんにちは,2,1,3,0,2,1\r\n"), std::string::npos) << text;
  const std::string pictureA = GroupPicture(Install(), "002");

  const fs::path b = MakeB();
  const std::string group001 = GroupPicture(b, "001");
  DrvRun r = Import(out, 0, 1, "-", 0, "-");
  ASSERT_EQ(r.step, "done") << r.reason;
  ASSERT_EQ(r.result, 0) << r.reason;
  EXPECT_EQ(GroupPicture(b, "002"), pictureA);
  // The save rewrote group 001 as well: the service reads it as before
  // (korvinit's net has neither a NoConfirm nor a NoNotifyID key), and so
  // do the settings programs, but for the net ID, which they read as not
  // announced while the key was missing: it now says what the service did.
  std::string announced = group001;
  const std::string unannounced = "[0001] demo net|1011|";
  ASSERT_NE(announced.find(unannounced), std::string::npos) << announced;
  announced.replace(announced.find(unannounced), unannounced.size(), "[0001] demo net|1001|");
  EXPECT_EQ(GroupPicture(b, "001"), announced);
  auto child = korv::test::ForkChild([] {
    korv::notify::DmState st;
    std::snprintf(st.dm_progname, sizeof st.dm_progname, "alertcore");
    korv::notify::dmain_init_sysinfo(st);
    return 0;
  });
  ASSERT_EQ(korv::test::WaitChild(child), 0);
  struct Want {
    const char *group, *net;
    int noConfirm, count, noNotifyID;
  } const wants[] = {{"001", "0001", 1, 1, 0}, {"002", "0001", 1, 6, 0}, {"002", "0002", 1, 3, 1}};
  for (const auto& w : wants) {
    KorGroupProperty p{};
    p.Size = sizeof p;
    ASSERT_EQ(KORGetGroupProperty(w.group, w.net, &p), 1) << w.group << "/" << w.net;
    EXPECT_EQ(p.NoConfirm, w.noConfirm) << w.group << "/" << w.net;
    EXPECT_EQ(p.NoNotifyID, w.noNotifyID) << w.group << "/" << w.net;
    EXPECT_EQ(p.Count, w.count) << w.group << "/" << w.net;
    for (int i = 0; i < p.Count; ++i) {
      KorGroupEntry e{};
      EXPECT_EQ(KORGetGroupEntryN(w.group, w.net, i, &e), 1) << w.group << "/" << w.net << " " << i;
      KORFreeGroupEntryN(&e);
    }
  }
  // The settings library exports from B what it exported from A.
  const fs::path again = File("again.txt");
  ASSERT_EQ(SetimexExport({"export-groups", "002", again.string(), "0", "0"}), 1);
  EXPECT_EQ(Text(again), text);

  // Again without the overwrite mode: refused, B untouched; with it the
  // same picture.
  const auto before = Tree(b / "lib");
  r = Import(out, 0, 1, "-", 0, "-");
  EXPECT_EQ(r.step, "Korv_Exim_LoadFromOldNetCsv");
  EXPECT_EQ(r.result, 1017);
  EXPECT_NE(r.reason.find("連絡網グループ 002 はすでに存在します"), std::string::npos) << r.reason;
  EXPECT_EQ(Tree(b / "lib"), before);
  r = Import(out, 1, 0, "2", 0, "-");
  ASSERT_EQ(r.result, 0) << r.reason;
  EXPECT_EQ(GroupPicture(b, "002"), pictureA);

  // A refusal late in the file (the second net's board) saves nothing.
  std::string bad = text;
  bad.replace(bad.find("\r\nboardact,1,1,"), 15, "\r\nboardact,1,7,");
  korv::test::WriteFileBytes(File("bad.txt"), korv::codec::TextTo(bad, korv::codec::Codepage::Cp932));
  korv::test::WriteFileBytes(b / "lib/group/group.002", "[Settings]\r\nTitle=\"old\"\r\n");
  const auto held = Tree(b / "lib");
  r = Import(File("bad.txt"), 1, 1, "-", 0, "-");
  EXPECT_EQ(r.result, 1017);
  EXPECT_NE(r.reason.find(" 行 3 列目の値を解釈できません"), std::string::npos) << r.reason;
  EXPECT_EQ(Tree(b / "lib"), held);

  // Without the transfer key the passwords do not decipher: refused.
  const fs::path key = korv::strcipher::TransferKeyFile(), keep = Install().parent_path() / "transfer.keep";
  fs::rename(key, keep);
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  r = Import(out, 1, 1, "-", 0, "-");
  EXPECT_EQ(r.result, 1017);
  EXPECT_NE(r.reason.find(" 列目の値を解釈できません"), std::string::npos) << r.reason;
  EXPECT_EQ(Tree(b / "lib"), held);
  fs::remove(key);
  fs::rename(keep, key);
  BackToA();
}

TEST_F(OldNetsRoad, NetworksOfOneGroupMoveIntoAGroupWithoutAFile) {
  const fs::path out = File("nets.txt");
  ASSERT_EQ(SetimexExport({"export-nets", "002", "0001,0002", out.string(), "0", "0"}), 1);
  const std::string text = Text(out);
  const std::string pictureA = GroupPicture(Install(), "002");
  const fs::path b = MakeB();
  ASSERT_FALSE(fs::exists(b / "lib/group/group.002"));
  // The group is not in the file: whole groups cannot come from it.
  DrvRun r = Import(out, 0, 1, "-", 0, "-");
  EXPECT_EQ(r.result, 1017);
  r = Import(out, 0, 0, "2", 0, "2");
  ASSERT_EQ(r.result, 0) << r.reason;
  r = Import(out, 0, 0, "2", 1, "-");
  EXPECT_EQ(r.result, 1017);  // 0002 is there now
  EXPECT_NE(r.reason.find("連絡網 002/0002 はすでに存在します"), std::string::npos) << r.reason;
  r = Import(out, 1, 0, "2", 1, "-");
  ASSERT_EQ(r.result, 0) << r.reason;
  // The group's own settings are a new group's (the net file has none).
  std::string pictureB = GroupPicture(b, "002");
  ASSERT_EQ(pictureB.rfind("title= cal=0 sch=0\n", 0), 0u) << pictureB;
  EXPECT_EQ(pictureB.substr(pictureB.find('\n')), pictureA.substr(pictureA.find('\n')));
  const fs::path again = File("again.txt");
  ASSERT_EQ(SetimexExport({"export-nets", "002", "0001,0002", again.string(), "0", "0"}), 1);
  EXPECT_EQ(Text(again), text);

  // All networks of the standard group with the purge: the group keeps
  // what the file brings, what the import does not hold goes.
  BackToA();
  const fs::path only = File("only.txt");
  ASSERT_EQ(SetimexExport({"export-nets", "002", "0002", only.string(), "0", "0"}), 1);
  std::string moved = Text(only);
  for (const std::string from : {"netdef,'002,", "[通知先情報002-"}) {
    std::string to = from;
    to.replace(to.find("002"), 3, "001");
    moved.replace(moved.find(from), from.size(), to);
  }
  korv::test::WriteFileBytes(only, korv::codec::TextTo(moved, korv::codec::Codepage::Cp932));
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  TKorvRegDat::Reset();
  r = Import(only, 1, 0, "1", 1, "-", 1);
  ASSERT_EQ(r.result, 0) << r.reason;
  pictureB = GroupPicture(b, "001");
  EXPECT_EQ(pictureB.find("[0001]"), std::string::npos) << pictureB;
  EXPECT_EQ(pictureB.substr(pictureB.find("[0002]")), pictureA.substr(pictureA.find("[0002]")));
  EXPECT_FALSE(fs::exists(b / "lib/group/group.002"));
  BackToA();
}

TEST_F(OldNetsRoad, ASaveKilledHalfWayIsPutBackByTheNextStart) {
  const fs::path out = File("groups.txt");
  ASSERT_EQ(SetimexExport({"export-groups", "002", out.string(), "0", "0"}), 1);
  const fs::path b = MakeB();
  korv::test::WriteFileBytes(b / "lib/group/group.002", "[Settings]\r\nTitle=\"old\"\r\n");
  const auto before = Tree(b / "lib");
  // The class library's lock of the group file held here: the save writes
  // the calendars and schedules, then waits to replace the group file.
  const fs::path groupFile = b / "lib/group/group.002";
  void* lock = KorvXPCreateMutex(nullptr, 0, TKorvMemIniFile::MutexName(groupFile.string()).c_str());
  ASSERT_EQ(KorvWaitForSingleObject(lock, 0), KORV_WAIT_OBJECT_0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string p = out.string();
    ::execl(DATAIMEXDRV, DATAIMEXDRV, DATAIMEX_SO, "import-old-nets", p.c_str(), "1", "0", "1", "-", "0", "-",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const fs::path journal = b / "lib/.dataimex/journal";
  EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(journal); }));
  EXPECT_TRUE(korv::test::WaitFor([&] { return Tree(b / "lib/schedule") != [&] {
    std::map<std::string, std::string> old;
    for (auto& [k, v] : before)
      if (k.rfind("schedule/", 0) == 0) old[k.substr(9)] = v;
    return old;
  }(); }));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  KorvReleaseMutex(lock);
  KorvCloseHandle(lock);
  EXPECT_NE(Tree(b / "lib"), before);
  // The next run of the program starts the library, which rolls back.
  DrvRun r = Import(File("none.txt"), 1, 1, "-", 0, "-");
  EXPECT_EQ(r.result, 1005);
  EXPECT_EQ(Tree(b / "lib"), before);
  EXPECT_FALSE(fs::exists(journal));
  BackToA();
}
