// The presence viewer on an installation korvinit made: users written by
// the class library's user file writer, SIP servers in the IP-telephone
// settings, and sipp presence servers on loopback answering open, closed
// after a challenge, or nothing. Also the routing table, the row limit, the
// sorting, the display-limit dialog and its value read back at the next start.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <chrono>
#include <filesystem>

#include "forms_test_support.h"
#include "korv/presenceview/PrsView.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/sipp.h"
#include "presence_peers.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;

std::string Ua() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }
std::string ViewerKey() { return std::string(korv::reg::kProductRoot) + kPrsViewerKeyTail; }

struct Phone {
  int n;  // 1 to 4
  std::string number;
};

class PresenceViewTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    Dword(Ua(), "NetworkRecvWaitTime", 2);
    work_ = SysRoot().parent_path() / "sipp";
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static void Dword(const std::string& key, const char* name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    k->SetDword(name, v);
  }
  static void String(const std::string& key, const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  static void Server(int n, uint16_t port, const std::string& prefix, const std::string& password = "pw51") {
    const std::string key = Ua() + "\\ServerInfo" + std::to_string(n);
    std::string stored;
    ASSERT_EQ(korv::strcipher::Encode(password, stored), 0);
    String(key, "ServerAddr", "127.0.0.1");
    Dword(key, "ServerPort", port);
    String(key, "DisplayName", "srv" + std::to_string(n));
    String(key, "UserName", "watcher");
    String(key, "Password", stored);
    String(key, "PrefixNumber", prefix);
  }
  // Users appended to the first group's user file by the class library.
  void Users(const std::vector<std::pair<std::string, std::vector<Phone>>>& users) {
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvUserGroupList groups;
    groups.Load(0);
    ASSERT_GT(groups.Count(), 0);
    TKorvNetUserList* list = groups.GetItem(0);
    list->Load();
    for (const auto& [name, phones] : users) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = name;
      for (const Phone& p : phones) {
        u->Telephone[p.n - 1] = p.number;
        u->IsIPphone[p.n - 1] = true;
      }
      list->Add(std::move(u));
    }
    list->Save();
  }
  // The rows as "user|telephone|state|server".
  static std::vector<std::string> Rows(TfmMain& fm) {
    std::vector<std::string> out;
    for (int i = 0; i < fm.lvMain->topLevelItemCount(); ++i) {
      QTreeWidgetItem* it = fm.lvMain->topLevelItem(i);
      out.push_back((it->text(0) + "|" + it->text(1) + "|" + it->text(2) + "|" + it->text(3)).toStdString());
    }
    return out;
  }
  static uint16_t Port() {
    const uint16_t p = korv::test::FreeUdpPorts(4);
    EXPECT_NE(p, 0);
    return p;
  }
  // Shown, started, and loaded after the second timer tick.
  static bool Start(TfmMain& fm) {
    fm.show();
    if (!fm.FormShow()) return false;
    return QTest::qWaitFor([&] { return !fm.Timer.isActive() && fm.StatusBar->currentMessage().isEmpty(); }, 30000);
  }
  fs::path work_;
};

TEST(PresenceRoute, TelephonesToServers) {
  const std::vector<TKorvPrsSvrInfo> ab = {{.Port = 5070, .Address = "a.example", .PrefixNumber = "01"},
                                           {.Port = 5080, .Address = "b.example", .PrefixNumber = ""}};
  const std::vector<TKorvPrsSvrInfo> prefixed = {{.Port = 5070, .Address = "a.example", .PrefixNumber = "01"},
                                                 {.Port = 5090, .Address = "c.example", .PrefixNumber = "9"}};
  const std::vector<TKorvPrsSvrInfo> none;
  struct Case {
    const char* telephone;
    const std::vector<TKorvPrsSvrInfo>* servers;
    bool call;
    const char *uri, *server, *key, *rowServer;
  } cases[] = {
      {"301@pbx.example", &none, true, "301@pbx.example:5060", "pbx.example:5060", "301@pbx.example", ""},
      {"301@pbx.example:5062", &ab, true, "301@pbx.example:5062", "pbx.example:5062", "301@pbx.example:5062", ""},
      {"0123", &ab, false, "", "", "", "a.example"},
      {"0456", &ab, true, "0456@b.example:5080", "b.example:5080", "0456@b.example", "b.example"},
      {"01", &ab, true, "01@b.example:5080", "b.example:5080", "01@b.example", "b.example"},  // as long: no match
      {"9123", &prefixed, false, "", "", "", "c.example"},
      {"555", &prefixed, false, "", "", "", "c.example"},  // none matches, all prefixed: the last
      {"0123", &none, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.telephone);
    const TKorvPrsRoute r = RoutePresence(c.telephone, *c.servers);
    EXPECT_EQ(r.Call, c.call);
    EXPECT_EQ(r.Uri, c.uri);
    EXPECT_EQ(r.Server, c.server);
    EXPECT_EQ(r.Key, c.key);
    EXPECT_EQ(r.RowServer, c.rowServer);
  }
  // The prefix is compared without regard to case.
  EXPECT_FALSE(RoutePresence("AB12", {{.Address = "x", .PrefixNumber = "ab"}, {.Address = "y"}}).Call);
}

TEST(PresenceRoute, StateTexts) {
  const std::pair<int, const char*> cases[] = {{0, "在席中"}, {1, "不在中"}, {2, "情報取得失敗"}, {3, "情報取得中"}, {4, ""}, {-1, ""}};
  for (auto [code, text] : cases) EXPECT_EQ(PresenceStateText(code).toStdString(), text) << code;
}

// Open, closed after a challenge and silence, by server routing and by SIP
// address; a gateway's number is never asked for.
TEST_F(PresenceViewTest, StatesFromSippServers) {
  const uint16_t pA = Port(), pB = Port(), pC = Port();
  Server(1, pA, "");
  Server(2, 5999, "9");
  const std::string b = "202@127.0.0.1:" + std::to_string(pB), c = "203@127.0.0.1:" + std::to_string(pC);
  Users({{"u1", {{1, "201"}, {2, "9300"}}}, {"u2", {{1, b}, {3, c}}}, {"u3", {}}});
  korv::test::SippPeer sippA(work_, "a", presencepeer::Challenged("closed", "watcher", "pw51"), pA);
  korv::test::SippPeer sippB(work_, "b", presencepeer::Answered("open"), pB);
  korv::test::SippPeer sippC(work_, "c", presencepeer::Silent(), pC);
  {
    TfmMain fm;
    ASSERT_TRUE(Start(fm));
    EXPECT_EQ(fm.cbxUsrGrp->count(), 1);
    EXPECT_EQ(Rows(fm), (std::vector<std::string>{"u1|201|不在中|127.0.0.1", "u1|9300|情報取得失敗|127.0.0.1",
                                                  "u2|" + b + "|在席中|", "u2|" + c + "|情報取得失敗|"}));
    EXPECT_EQ(fm.ProgressBar->value(), 0);
  }
  EXPECT_EQ(sippA.Wait(std::chrono::seconds(15)), 0) << sippA.Errors() << sippA.Trace();
  EXPECT_EQ(sippB.Wait(std::chrono::seconds(15)), 0) << sippB.Errors() << sippB.Trace();
  EXPECT_EQ(sippC.Wait(std::chrono::seconds(15)), 0) << sippC.Errors();
  // The subscription of server routing names the telephone at the server's address.
  EXPECT_NE(sippA.Trace().find("sip:201@127.0.0.1:" + std::to_string(pA)), std::string::npos) << sippA.Trace();
}

// The edge case of the limit: show type 1, show line 3; the saved limit is
// read at the next start; with no server every row fails without a call.
TEST_F(PresenceViewTest, RowLimitAndItsSettingReadBack) {
  Users({{"first", {{1, "11"}, {2, "12"}, {4, "14"}}}, {"second", {{1, "21"}}}});
  Dword(ViewerKey(), "ShowType", 1);
  Dword(ViewerKey(), "ShowLine", 3);
  {
    TfmMain fm;
    ASSERT_TRUE(Start(fm));
    EXPECT_EQ(Rows(fm), (std::vector<std::string>{"first|11|情報取得失敗|", "first|12|情報取得失敗|",
                                                  "first|14|情報取得失敗|"}));
    // Everything shown, through the dialog.
    formstest::DialogDriver driver;
    driver.Expect("fmOption", [](QWidget* w) {
      auto* d = static_cast<TfmOption*>(w);
      EXPECT_TRUE(d->rbShowLine->isChecked());
      EXPECT_EQ(d->edtShowLine->text(), "3");
      EXPECT_TRUE(d->edtShowLine->isEnabled());
      QTest::mouseClick(d->rbShowAll, Qt::LeftButton);
      EXPECT_FALSE(d->edtShowLine->isEnabled());
      d->edtShowLine->setText("7");
      d->btnOK->click();
    });
    fm.mnuOptionClick();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(fm.lvMain->topLevelItemCount(), 4);
  }
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(ViewerKey(), k), korv::reg::Status::Ok);
  uint32_t type = 9, line = 9;
  EXPECT_EQ(k->GetDword("ShowType", type), korv::reg::Status::Ok);
  EXPECT_EQ(k->GetDword("ShowLine", line), korv::reg::Status::Ok);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(line, 7u);
  TfmMain again;
  ASSERT_TRUE(Start(again));
  EXPECT_EQ(again.Data()->ShowType, 0);
  EXPECT_EQ(again.Data()->ShowLine, 7);
  EXPECT_EQ(again.lvMain->topLevelItemCount(), 4);
}

TEST_F(PresenceViewTest, DisplayLimitDialog) {
  Users({{"a", {{1, "1"}, {2, "2"}}}});
  TfmMain fm;
  ASSERT_TRUE(Start(fm));
  EXPECT_EQ(fm.Data()->ShowType, 1);  // the defaults
  EXPECT_EQ(fm.Data()->ShowLine, 20);
  // A mark on the first row: a rebuild makes new rows without it.
  auto mark = [&] { fm.lvMain->topLevelItem(0)->setData(1, Qt::UserRole + 1, true); };
  auto marked = [&] { return fm.lvMain->topLevelItem(0)->data(1, Qt::UserRole + 1).toBool(); };
  mark();
  struct Case {
    const char* what;
    bool showLine;
    const char* text;
    bool ok;
    bool refused;
    bool rebuilt;
    int type, line;
  } cases[] = {
      {"confirmed unchanged", true, "20", true, false, false, 1, 20},
      {"cancelled", true, "5", false, false, true, 1, 20},
      {"out of range", true, "1201", true, true, true, 1, 20},
      {"not a number", true, "x", true, true, true, 1, 20},
      {"a new line", true, "1", true, false, true, 1, 1},
      {"all, number ignored when wrong", false, "0", true, false, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formstest::DialogDriver driver;
    formstest::BoxAnswerer boxes;
    driver.Expect("fmOption", [&c](QWidget* w) {
      auto* d = static_cast<TfmOption*>(w);
      (c.showLine ? d->rbShowLine : d->rbShowAll)->click();
      d->edtShowLine->setText(c.text);
      if (!c.ok) {
        d->btnCancel->click();
        return;
      }
      d->btnOK->click();
      if (c.refused) {
        // The dialog stays open until cancelled.
        QTest::qWait(50);
        EXPECT_TRUE(d->isVisible());
        d->btnCancel->click();
      }
    });
    fm.mnuOptionClick();
    EXPECT_TRUE(driver.Done());
    if (c.refused) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), "表示するIP電話数は、1～1200の範囲で指定してください");
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(fm.Data()->ShowType, c.type);
    EXPECT_EQ(fm.Data()->ShowLine, c.line);
    ASSERT_GT(fm.lvMain->topLevelItemCount(), 0);
    EXPECT_EQ(!marked(), c.rebuilt);
    mark();
  }
}

TEST_F(PresenceViewTest, SortingByColumnClicks) {
  Users({{"b", {{1, "2"}}}, {"a", {{1, "3"}}}, {"c", {{1, "1"}}}});
  TfmMain fm;
  ASSERT_TRUE(Start(fm));
  auto column = [&](int col) {
    std::string s;
    for (int i = 0; i < fm.lvMain->topLevelItemCount(); ++i) s += fm.lvMain->topLevelItem(i)->text(col).toStdString();
    return s;
  };
  EXPECT_EQ(column(0), "bac");
  struct Step {
    int column;
    const char* order;  // of the clicked column
  } steps[] = {{1, "321"}, {1, "123"}, {0, "abc"}, {0, "cba"}, {1, "123"}};
  for (const Step& s : steps) {
    fm.SortByColumn(s.column);
    EXPECT_EQ(column(s.column), s.order) << s.column;
  }
}

TEST_F(PresenceViewTest, MissingGroupFileIsWrittenAsTheDefault) {
  Users({{"only", {{2, "42"}}}});
  const fs::path groupFile = Install() / "lib" / "group" / "usergrp.dat";
  const fs::path copy = Install() / "service" / "lib" / "group" / "usergrp.dat";
  korv::test::RemoveDefaultFile(Install(), "lib/group/usergrp.dat");
  korv::test::RemoveDefaultFile(Install(), "service/lib/group/usergrp.dat");
  TfmMain fm;
  ASSERT_TRUE(Start(fm));
  ASSERT_EQ(fm.cbxUsrGrp->count(), 1);
  EXPECT_EQ(fm.cbxUsrGrp->itemText(0).toStdString(), "標準のユーザグループ");
  EXPECT_EQ(Rows(fm), (std::vector<std::string>{"only|42|情報取得失敗|"}));
  const auto ini = formstest::ReadIni(groupFile);
  EXPECT_EQ(korv::codec::TextFromCp932(ini.at("$GroupProperty").at("AdminGrp")), "標準のユーザグループ");
  EXPECT_EQ(ini.at(korv::codec::TextToCp932("標準のユーザグループ")).at("FileName"), "userlib.dat");
  EXPECT_EQ(korv::test::ReadFileBytes(copy), korv::test::ReadFileBytes(groupFile));
}

// A group without IP telephones: an empty list, the progress bar at 0.
TEST_F(PresenceViewTest, GroupWithoutIpTelephones) {
  Users({{"plain", {}}});
  TfmMain fm;
  ASSERT_TRUE(Start(fm));
  EXPECT_EQ(fm.lvMain->topLevelItemCount(), 0);
  EXPECT_EQ(fm.ProgressBar->value(), 0);
}

// The real program on the installation: it subscribes at the configured
// server on its own, about two seconds after it appeared.
TEST_F(PresenceViewTest, RealProgramSubscribes) {
  const uint16_t port = Port();
  Server(1, port, "");
  Users({{"p", {{1, "777"}}}});
  korv::test::SippPeer sipp(work_, "prog", presencepeer::Answered("open"), port);
  korv::SpawnOptions opt;
  opt.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  auto proc = korv::Process::Spawn({korv::test::BuiltProgram("presenceview").string()}, opt);
  ASSERT_TRUE(proc);
  EXPECT_EQ(sipp.Wait(std::chrono::seconds(20)), 0) << sipp.Errors() << sipp.Trace();
  EXPECT_NE(sipp.Trace().find("sip:777@127.0.0.1:" + std::to_string(port)), std::string::npos);
  proc->Terminate(2000, SIGTERM);
}

}  // namespace
