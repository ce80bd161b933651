// Loading a site that the product's own programs made, saving it into
// another installation, and failures part-way through a save.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <thread>

#include "exim_test_support.h"
#include "groupinfolib.h"
#include "kobjlib.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvuser.h"
#include "netdat.h"
#include "site_builder.h"
#include "site_views.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

// A secret as a word of its own: a process id, a time or a telephone number
// that merely holds its digits is no leak.
bool HoldsWord(const std::string& text, const std::string& word) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if ((at == 0 || !alnum(text[at - 1])) && (at + word.size() == text.size() || !alnum(text[at + word.size()])))
      return true;
  return false;
}

class SiteTest : public EximTest {
 protected:
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    BuildSite(Install());
  }
  // A context holding the whole installation of PATH00.
  std::unique_ptr<Ctx> LoadAll() {
    auto c = std::make_unique<Ctx>();
    EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(*c), 0) << DebugLog();
    EXPECT_EQ(Korv_Exim_LoadNetFromSystem(*c), 0) << DebugLog();
    return c;
  }
  static void SetInstall(const fs::path& p) { EXPECT_TRUE(korv::test::InstallationFolderAt(p)); }
  std::string RegExport() const {
    const std::string file = (Install().parent_path() / "reg.reg").string();
    korv::reg::ExportReg(RootKey(), file);
    return korv::test::ReadFileBytes(file);
  }
};

const Network& Net(EximContext* c, int g, int n) { return *c->networkGroups.at(g)->nets.at(n); }

template <class T>
const T& Item(EximContext* c, int g, int n, size_t i) {
  const T* p = dynamic_cast<const T*>(Net(c, g, n).notif.at(i).get());
  EXPECT_NE(p, nullptr) << "item " << i;
  return *p;
}

}  // namespace

TEST_F(SiteTest, LoadsWhatTheProgramsWrote) {
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  auto c = LoadAll();
  EximContext* x = *c;
  // Users of both user files, through $UserFile.
  ASSERT_EQ(x->users.size(), 4u);
  EXPECT_EQ(x->userGroupNames.size(), 2u);
  EXPECT_EQ(x->userGroupNames.at(static_cast<size_t>(x->users.at("suzuki").iGroupIndex)), "営業");
  EXPECT_EQ(x->userGroupNames.at(static_cast<size_t>(x->users.at("taro").iGroupIndex)), "標準のユーザグループ");
  const UserInfo& taro = x->users.at("taro");
  EXPECT_EQ(taro.szPassword, "1234");
  EXPECT_EQ(taro.szAgentPassword, "agentpw");
  EXPECT_EQ(taro.telInfo[0].szNumber, "0312345678");
  EXPECT_EQ(taro.telInfo[0].bIsRusuden, 1);
  EXPECT_EQ(taro.telInfo[1].bIsIP, 1);
  EXPECT_EQ(taro.szComment, "夜間当番");
  EXPECT_EQ(x->passwordUseCounts[1234], 1);
  EXPECT_EQ(x->users.at("hanako").szCalRef, "taro");
  ASSERT_TRUE(x->adminUser);
  EXPECT_EQ(x->adminUser->szName, "demo");
  const Calendar& cal = x->userCalendars.at("taro");
  EXPECT_EQ(cal.dayOfWeek, (std::array<int32_t, 7>{1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(cal.days.at(20240101), 1);
  EXPECT_EQ(x->userSchedules.at("taro").weekday[9][0], 1);
  EXPECT_EQ(x->userSchedules.at("taro").holiday[23][12], 1);
  // The group and its nets, every item kind.
  ASSERT_EQ(x->networkGroups.size(), 1u);
  const NetworkGroup& g = *x->networkGroups.at(1);
  EXPECT_EQ(g.isDefault, 1);
  EXPECT_EQ(g.comment, "demo");
  ASSERT_TRUE(g.calendar);
  EXPECT_TRUE(x->netCalendars.count("001"));
  const Network& n = Net(x, 1, 2);
  EXPECT_EQ(n.comment, "全媒体");
  EXPECT_EQ(n.reNotify, 3);
  EXPECT_EQ(n.calType, 2);
  EXPECT_EQ(n.calRefNID, 1);
  EXPECT_EQ(n.cmdInit, "start");
  ASSERT_EQ(n.notif.size(), 10u) << DebugLog();
  EXPECT_EQ(Item<UserMediaNotif>(x, 1, 2, 0).UserName, "taro");
  EXPECT_EQ(Item<UserMediaNotif>(x, 1, 2, 1).mediaId, 2);
  const auto& cmd = Item<CommandNotif>(x, 1, 2, 2);
  EXPECT_EQ(cmd.comment, "夜間 処理");
  EXPECT_EQ(cmd.commandLine, "backup");
  EXPECT_GE(cmd.fileSeq, 0);
  const auto& lamp = Item<PLampNotif>(x, 1, 2, 3);
  EXPECT_EQ(lamp.action, 2);
  EXPECT_EQ(lamp.switchAll, 0);
  EXPECT_EQ(lamp.switches[1] + lamp.switches[4], 2);
  EXPECT_EQ(lamp.password, "9999");
  EXPECT_EQ(lamp.soundNo, 3);
  EXPECT_EQ(lamp.user, "admin");
  ASSERT_TRUE(lamp.schedule);
  EXPECT_EQ(lamp.schedule->weekday[3][9], 1);
  EXPECT_EQ(Item<WebNotif>(x, 1, 2, 4).msgFilePath, "msg.txt");
  const auto& board = Item<DispBoardNotif>(x, 1, 2, 5);
  EXPECT_EQ(board.options[0].msg, "こんにちは");
  EXPECT_EQ(board.options[1].enabled, 0);
  EXPECT_GE(Item<DesktopNotif>(x, 1, 2, 6).fileSeq, 0);
  EXPECT_EQ(Item<MailConfirmNotif>(x, 1, 2, 7).othersNetIDs, std::vector<std::string>{"0001"});
  EXPECT_EQ(Item<MailGroupNotif>(x, 1, 2, 8).getMediaId(), 262);
  EXPECT_EQ(Item<SipImNotif>(x, 1, 2, 9).getMediaId(), 264);
  // No password in any log line.
  for (const char* secret : {"1234", "agentpw", "9999"}) {
    EXPECT_FALSE(HoldsWord(DebugLog(), secret)) << secret;
    EXPECT_FALSE(HoldsWord(PublicLog(), secret)) << secret;
  }
}

TEST_F(SiteTest, SavedIntoAnotherInstallationTheProgramsReadTheSame) {
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  auto c = LoadAll();
  for (auto& [name, u] : (*c)->users) u.isLoaded = 1;
  Korv_Exim_Term();

  const fs::path a = Install(), b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  SetInstall(b);
  const std::string networkBefore = korv::test::ReadFileBytes(b / "lib/Network/network.dat");
  const std::string regBefore = RegExport();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  EXPECT_EQ(Korv_Exim_SaveAllUsersToSystem(*c), 0) << DebugLog();
  EXPECT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(*c), 0) << DebugLog();
  EXPECT_EQ(Korv_Exim_SaveSystemCalendar(*c), 0);
  EXPECT_EQ(Korv_Exim_SaveSystemSchedule(*c), 0);

  // What the save does not own stays as B had it; the registry values it
  // writes are the ones A has (one registry serves both here).
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/Network/network.dat"), networkBefore);
  // The administrator's name is written without its closing zero byte.
  auto normal = [](std::string r) {
    const std::string zeroless = "\"Admin User Name\"=hex(1):64,65,6d,6f", plain = "\"Admin User Name\"=\"demo\"";
    if (auto p = r.find(zeroless); p != std::string::npos) r.replace(p, zeroless.size(), plain);
    return r;
  };
  EXPECT_EQ(normal(RegExport()), normal(regBefore));
  // Calendars and schedules are byte for byte the class library's (a
  // calendar without days keeps its "[Days]" header line here).
  for (const char* f : {"lib/calender/taro.tca", "lib/schedule/taro.tsh", "lib/schedule/0002_P000000011.001"})
    EXPECT_EQ(korv::test::ReadFileBytes(b / f), korv::test::ReadFileBytes(a / f)) << f;
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/calender/calgrp.001"),
            korv::test::ReadFileBytes(a / "lib/calender/calgrp.001") + "[Days]\r\n");

  // The class library reads B as it reads A.
  auto users = [](const fs::path& inst) {
    TKorvRegDat::Reset();
    TKorvUserGroupList groups;
    groups.Load(0);
    std::map<std::string, std::string> out;
    for (int i = 0; i < groups.Count(); ++i)
      for (int j = 0; j < groups.GetItem(i)->Count(); ++j) {
        TKorvNetUser* u = groups.GetItem(i)->GetUser(j);
        out[u->Name] = groups.GetItem(i)->GroupName + "|" + u->Comment + "|" + u->Password + "|" + u->Telephone[0] + "|" +
                       u->MailAddress[0] + "|" + std::to_string(u->CalenderType) + u->CalenderRef + "|" +
                       u->MsgHarborPass + "|" + std::to_string(u->IsIPphone[1]) + std::to_string(u->TelAnswer[0]);
      }
    (void)inst;
    return out;
  };
  // And the services' reader: net properties and every entry.
  const auto nets = NetsAsLibrarySees;
  const auto service = NetsAsServicesSee;
  const auto usersB = users(b), netsB = nets(b);
  const auto serviceB = service();
  EXPECT_EQ(serviceB.size(), 13u);  // two nets, 1 and 10 entries
  SetInstall(a);
  EXPECT_EQ(users(a), usersB);
  EXPECT_EQ(nets(a), netsB);
  EXPECT_EQ(service(), serviceB);
  SetInstall(b);
  TKorvRegDat::Reset();
}

TEST_F(SiteTest, AFailedSaveLeavesEverythingAsBefore) {
  // Each data folder read-only (a bind mount in a private mount namespace),
  // then the schedule folder on a full small tmpfs: the save fails and the
  // folders and the registry are as they were.
  // "moved": the group folder bind-mounted on itself, so files are written
  // there but cannot be moved aside; the save fails while replacing files,
  // after the calendars were already replaced, and puts them back.
  for (const char* folder : {"lib/group", "lib/calender", "lib/schedule", "tmpfs", "moved"}) {
    SCOPED_TRACE(folder);
    auto child = korv::test::ForkChild([&]() -> int {
      if (::unshare(CLONE_NEWNS) != 0) return 80;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 81;
      const std::string kind(folder);
      const fs::path target = kind == "tmpfs" ? SchDir() : kind == "moved" ? GroupDir() : Install() / folder;
      if (kind == "moved") {
        if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return 83;
      } else if (kind == "tmpfs") {
        auto files = Tree(target);
        if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=64k") != 0) return 82;
        for (auto& [name, bytes] : files) korv::test::WriteFileBytes(target / name, bytes);
        // Fill what is left, so the first new file finds no room.
        std::string filler(4096, 'x');
        for (int i = 0; i < 64; ++i) {
          FILE* f = std::fopen((target / ("fill" + std::to_string(i))).c_str(), "wb");
          if (!f) break;
          size_t n = std::fwrite(filler.data(), 1, filler.size(), f);
          std::fclose(f);
          if (n != filler.size()) break;
        }
      } else {
        if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return 83;
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return 84;
      }
      if (Korv_Exim_Init(0) != 0) return 85;
      auto c = LoadAll();
      for (auto& [name, u] : (*c)->users) u.isLoaded = 1, u.szComment = "changed";
      for (auto& [g, grp] : (*c)->networkGroups) {
        grp->comment = "changed";
        grp->isDefault = 0;
      }
      (*c)->networkGroups.begin()->second->isDefault = 1;
      const auto before = Tree(Install() / "lib");
      const std::string reg = RegExport();
      int32_t users = Korv_Exim_SaveAllUsersToSystem(*c);
      int32_t nets = Korv_Exim_SaveAllNetworkGroupToSystem(*c);
      if (users == 0 && nets == 0) return 86;
      if (kind == "moved" && DebugLog().find("failed to move file aside") == std::string::npos) return 89;
      if (Tree(Install() / "lib") != before) return 87;
      if (RegExport() != reg) return 88;
      for (const char* secret : {"1234", "agentpw", "9999"})
        if (HoldsWord(DebugLog(), secret) || HoldsWord(PublicLog(), secret)) return 90;
      Korv_Exim_Term();
      return 0;
    });
    EXPECT_EQ(korv::test::WaitChild(child), 0);
  }
}

TEST_F(SiteTest, AKilledSaveIsEitherWholeOrNotThere) {
  std::mt19937 rng(7);
  int whole = 0, none = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string mark = "run" + std::to_string(round);
    auto child = korv::test::ForkChild([&]() -> int {
      if (Korv_Exim_Init(0) != 0) return 1;
      auto c = LoadAll();
      for (auto& [name, u] : (*c)->users) u.isLoaded = 1, u.szComment = mark;
      for (auto& [g, grp] : (*c)->networkGroups)
        for (auto& [n, net] : grp->nets) net->comment = mark;
      for (;;) {  // until killed
        Korv_Exim_SaveAllUsersToSystem(*c);
        Korv_Exim_SaveAllNetworkGroupToSystem(*c);
      }
    });
    ::usleep(static_cast<useconds_t>(rng() % 40000));
    ::kill(child.pid, SIGKILL);
    korv::test::WaitChild(child);
    ASSERT_EQ(Korv_Exim_Init(0), 0) << DebugLog();  // rolls an interrupted save back
    auto c = LoadAll();
    // Users and nets are separate saves: each is whole on its own.
    std::set<std::string> userSet, netSet;
    for (auto& [name, u] : (*c)->users) userSet.insert(u.szComment);
    for (auto& [g, grp] : (*c)->networkGroups)
      for (auto& [n, net] : grp->nets) netSet.insert(net->comment);
    if (netSet.count(mark)) {
      EXPECT_EQ(netSet.size(), 1u) << round;
    }
    if (round == 0 && !netSet.count(mark)) {
      EXPECT_EQ(netSet, (std::set<std::string>{"demo net", "全媒体"}));
    }
    if (userSet.count(mark)) {
      EXPECT_EQ(userSet.size(), 1u) << round;
      ++whole;
    } else {
      ++none;
    }
    for (const auto& [name, bytes] : Tree(Install() / "lib"))
      EXPECT_EQ(name.find(".dimx."), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(Install() / "lib/.dataimex/journal"));
    Korv_Exim_Term();
  }
  std::printf("killed saves: %d whole, %d not there\n", whole, none);
}

TEST_F(SiteTest, ASaveCutShortWhileReplacingFilesIsPutBack) {
  // The class library's lock of the group file is held here, so the save
  // replaces the calendars first and then waits; it is killed there, with
  // its journal written and part of its files replaced.
  const fs::path groupFile = GroupDir() / "group.001";
  void* lock = KorvXPCreateMutex(nullptr, 0, TKorvMemIniFile::MutexName(groupFile.string()).c_str());
  ASSERT_EQ(KorvWaitForSingleObject(lock, 0), KORV_WAIT_OBJECT_0);
  const auto before = Tree(Install() / "lib");
  auto child = korv::test::ForkChild([&]() -> int {
    if (Korv_Exim_Init(0) != 0) return 1;
    auto c = LoadAll();
    auto& g = *(*c)->networkGroups.at(1);
    g.calendar->dayOfWeek = {0, 0, 0, 0, 0, 0, 1};
    (*c)->netCalendars["001"] = *g.calendar;
    for (auto& [n, net] : g.nets) net->comment = "after";
    return Korv_Exim_SaveAllNetworkGroupToSystem(*c) == 0 ? 0 : 2;
  });
  const fs::path journal = Install() / "lib/.dataimex/journal";
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(journal); }));
  ASSERT_TRUE(korv::test::WaitFor([&] { return Tree(CalDir()) != [&] {
    std::map<std::string, std::string> old;
    for (auto& [k, v] : before)
      if (k.rfind("calender/", 0) == 0) old[k.substr(9)] = v;
    return old;
  }(); }));
  ::kill(child.pid, SIGKILL);
  korv::test::WaitChild(child);
  KorvReleaseMutex(lock);
  KorvCloseHandle(lock);
  EXPECT_NE(Tree(Install() / "lib"), before);  // cut short half way
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  EXPECT_NE(DebugLog().find("rolling back an interrupted save."), std::string::npos);
  EXPECT_EQ(Tree(Install() / "lib"), before);
  EXPECT_FALSE(fs::exists(journal));
}

// The tests above compare trees while a save is replacing files; a name
// listed and gone before it was read must not end the walk.
TEST_F(EximTest, ATreeIsTakenWhileItsFilesComeAndGo) {
  const fs::path dir = Install().parent_path() / "churn";
  fs::create_directories(dir / "calender");
  // Asked to stop and joined however the body is left (a failed assertion too).
  std::jthread churn([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      korv::test::WriteFileBytes(dir / "calender" / std::to_string(i % 50), "x");
      std::error_code ec;
      if (i >= 25) fs::remove(dir / "calender" / std::to_string((i - 25) % 50), ec);
    }
  });
  for (int walk = 0; walk < 2000; ++walk) {
    std::map<std::string, std::string> t;
    ASSERT_NO_THROW(t = Tree(dir)) << walk;
    for (const auto& [name, bytes] : t) ASSERT_EQ(name.rfind("calender/", 0), 0u) << name;
  }
}
