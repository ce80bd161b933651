// The mail confirmation viewer on installations made by korvinit create:
// first start, login (dialogs and the pipe hand-over of a started
// process), records written by the real records library listed and
// filtered, and the record commands with their notices coming back
// through the real updater.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLayout>
#include <QtTest/QTest>

#include <cstring>
#include <filesystem>
#include <thread>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/mailconfview/MainForm.h"
#include "korv/mailconfvw/filter.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/modes.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "korvdat.h"
#include "mailconflib.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using namespace korv::mailconfview;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::codec::TextToCp932;

namespace {

class Viewer : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000);
    std::this_thread::sleep_for(300ms);
    // Updaters the viewers started: those of this test's system root.
    const std::string mine = "KORVANE_SYSROOT=" + SysRoot().string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(e.path() / "exe", ec).filename() != "mailconfupd") continue;
      const std::string env = korv::test::ReadFileBytes(e.path() / "environ");
      if (env.find(mine + std::string(1, '\0')) != std::string::npos) ::kill(std::stoi(name), SIGTERM);
    }
    unsetenv("XDG_CONFIG_HOME");
    KorvTest::TearDown();
  }
  fs::path UserFile() const { return Install() / "data" / "kvmlvusr.ini"; }
  // Users written by the viewer classes' own writer.
  void Users(const std::vector<std::pair<std::string, std::string>>& users, bool useWay = true) {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    env.UseWay = useWay;
    mcv::TKorvVwUserList list;
    for (const auto& [n, p] : users) {
      auto u = std::make_unique<mcv::TKorvVwUserInfo>();
      u->LoginName = n;
      u->LoginPassword = p;
      u->EditState = 1;
      list.Add(std::move(u));
    }
    if (list.Count() > 0) {
      ASSERT_TRUE(env.WriteUsers(list));
    } else {
      // Hand-written, as an administrator would: CP932, CR LF.
      fs::create_directories(UserFile().parent_path());
      korv::test::WriteFileBytes(UserFile(), TextToCp932("; 利用者なし\r\n[_$CommonInformation]\r\nUseWay=" +
                                                         std::string(useWay ? "1" : "0") + "\r\n"));
    }
  }
  uint32_t Add(const std::string& user, const std::string& to, const std::string& subject, uint8_t send, uint8_t open,
               uint32_t sendTime, int16_t net = 0, int32_t accept = 500) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.AcceptID = accept;
    r.SendTime = sendTime;
    r.GroupID = net ? 1 : 0;
    r.NetID = net;
    r.NotifyID = -1;
    std::snprintf(r.UserName, sizeof r.UserName, "%s", TextToCp932(user).c_str());
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to.c_str());
    std::snprintf(r.Subject, sizeof r.Subject, "%s", TextToCp932(subject).c_str());
    EXPECT_EQ(SetMailStatus(&r), 1);
    if (send != MLCF_SEND_SENDING || open != 0) {
      EXPECT_EQ(UpdMailStatus(r.ID, accept, send, open ? open : MLCF_KEEP, open ? MLCF_OPEN_BY_REPLY : MLCF_KEEP, nullptr), 1);
    }
    return r.ID;
  }
  MailStatusRec Rec(uint32_t id) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.ID = id;
    EXPECT_EQ(GetMailStatus(&r), 1);
    return r;
  }
  // A record's list data as the viewer builds it.
  static mcv::TKorvVwListData Row(const MailStatusRec& r) {
    mcv::TKorvVwListData d(0, 0);
    d.SetRecord(r, "");
    return d;
  }
  // A viewer in this process without authentication, its list loaded.
  std::unique_ptr<TfmMain> Open() {
    auto w = std::make_unique<TfmMain>();
    w->show();
    BoxAnswerer boxes;
    EXPECT_TRUE(w->FormCreate({}));
    for (const auto& b : boxes.seen) ADD_FAILURE() << b.text.toStdString();
    EXPECT_TRUE(korv::test::WaitFor([&] {
      QApplication::processEvents();
      return w->StartTicks >= 2;
    }, 10s));
    return w;
  }
  static bool Wait(const std::function<bool()>& f, std::chrono::milliseconds t = 15s) {
    return korv::test::WaitFor([&] {
      QApplication::processEvents();
      return f();
    }, t);
  }
  static QStringList Column(TfmMain& w, const QString& title) {
    int c = -1;
    for (int i = 0; i < w.lvMain->columnCount(); ++i)
      if (w.lvMain->headerItem()->text(i) == title) c = i;
    QStringList out;
    for (int i = 0; c >= 0 && i < w.RowCount(); ++i) out << w.Row(i)->text(c);
    return out;
  }
  fs::path home_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(Viewer, FirstStartOnACreatedInstallationEndsWithTheRegistrationMessages) {
  ASSERT_FALSE(fs::exists(UserFile()));
  // The installation holds the manager: it is started for the registration.
  const fs::path manager = Install() / "program" / "mailconfviewm";
  ASSERT_TRUE(fs::exists(manager));
  const fs::path started = Install() / "manager.args";
  korv::test::WriteFileBytes(manager, "#!/bin/sh\necho \"[$*]\" > \"" + started.string() + ".part\" && mv \"" +
                                          started.string() + ".part\" \"" + started.string() + "\"\n");
  fs::permissions(manager, fs::perms::owner_all);
  {
    BoxAnswerer boxes;
    TfmMain w;
    EXPECT_FALSE(w.FormCreate({}));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("メール開封状況一覧ビューアを終了します"));
    EXPECT_TRUE(korv::test::WaitFor([&] { return fs::exists(started); }));
    EXPECT_EQ(korv::test::ReadFileBytes(started), "[]\n");
  }
  // Without it, the user is told where to register.
  fs::remove(manager);
  BoxAnswerer boxes;
  TfmMain w;
  EXPECT_FALSE(w.FormCreate({}));
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("利用者が登録されていません。\nメール開封状況一覧管理画面より利用者の登録を行ってください。"));
  EXPECT_EQ(boxes.seen[1].text, QStringLiteral("メール開封状況一覧ビューアを終了します"));
  EXPECT_EQ(boxes.seen[1].title, QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"));
}

TEST_F(Viewer, LoginDialogCases) {
  Users({{"taro", "mcv-s3cret"}, {"Hana", " sp "}});
  struct Case {
    const char* user;
    const char* typed;
    const char* message;  // nullptr: logged in
  } cases[] = {
      {"taro", "mcv-s3cret", nullptr},
      {"taro", "Mcv-s3cret", "パスワードが誤っています。\n再度、パスワードを入力してください。"},
      {"taro", "   ", "パスワードを入力してください"},
      {"Hana", " sp ", nullptr},
      {"Hana", "sp", "パスワードが誤っています。\n再度、パスワードを入力してください。"},
      {"", "x", "利用者を選択してください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.typed);
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    TfmUserSelect dlg(nullptr, env);
    dlg.show();
    QApplication::processEvents();
    ASSERT_EQ(dlg.cbxUserName->count(), 2);
    if (*c.user) {
      dlg.cbxUserName->setCurrentText(QString::fromUtf8(c.user));
    } else {
      dlg.cbxUserName->setCurrentIndex(-1);
    }
    dlg.edtPassword->setText(QString::fromUtf8(c.typed));
    BoxAnswerer boxes;
    QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
    ASSERT_TRUE(Wait([&] { return !boxes.seen.empty() || !dlg.isVisible(); }, 3s));
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
      EXPECT_TRUE(dlg.SelectedUser.empty());
    } else {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(dlg.SelectedUser, c.user);
      // The last user is remembered for the next start.
      EXPECT_EQ(formstest::ReadIni(UserFile())[c.user]["WinLastUser"], "1");
    }
  }
}

TEST_F(Viewer, RememberedPasswordIsOfferedOnlyToItsUser) {
  Users({{"taro", "mcv-s3cret"}, {"jiro", "other"}});
  {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    TfmUserSelect dlg(nullptr, env);
    dlg.show();
    dlg.cbxUserName->setCurrentText("taro");
    dlg.edtPassword->setText("mcv-s3cret");
    dlg.chkPassword->setChecked(true);
    QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
    EXPECT_EQ(dlg.SelectedUser, "taro");
  }
  // Never in the shared file.
  EXPECT_EQ(korv::test::ReadFileBytes(UserFile()).find(TKorvCrypt().Encode("mcv-s3cret") + "\r\n[jiro"), std::string::npos);
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  TfmUserSelect dlg(nullptr, env);
  dlg.show();
  QApplication::processEvents();
  EXPECT_EQ(dlg.cbxUserName->currentText(), "taro");  // the last user
  EXPECT_EQ(dlg.edtPassword->text(), "mcv-s3cret");
  dlg.cbxUserName->setCurrentText("jiro");
  EXPECT_TRUE(dlg.edtPassword->text().isEmpty());
}

TEST_F(Viewer, PasswordChangeIsWrittenEncipheredAndUsedNextTime) {
  Users({{"taro", "mcv-s3cret"}});
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  TfmUserSelect dlg(nullptr, env);
  dlg.show();
  dlg.edtPassword->setText("mcv-s3cret");
  DialogDriver driver;
  BoxAnswerer boxes;
  driver.Expect("fmChangePass", [](QWidget* w) {
    auto* c = static_cast<TfmChangePass*>(w);
    c->edtNewPass->setText("mcv-s3cret");  // the same: refused, stays open
    QTest::mouseClick(c->btnOK, Qt::LeftButton);
    c->edtNewPass->setText(" new pw ");
    QTest::mouseClick(c->btnOK, Qt::LeftButton);
  });
  QTest::mouseClick(dlg.btnChangePass, Qt::LeftButton);
  ASSERT_TRUE(Wait([&] { return driver.Done() && !dlg.isVisible(); }, 5s));
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("現在のパスワードと新しいパスワードが同じです"));
  EXPECT_EQ(boxes.seen[1].text, QStringLiteral("パスワードを変更しました"));
  EXPECT_EQ(dlg.SelectedUser, "taro");
  const std::string stored = formstest::ReadIni(UserFile())["taro"]["WinPassword"];
  EXPECT_EQ(stored, TKorvCrypt().Encode(" new pw "));
  EXPECT_EQ(korv::test::ReadFileBytes(UserFile()).find("new pw"), std::string::npos);
  mcv::TKorvVwUserList users;
  env.ReadUsers(users);
  EXPECT_EQ(users.Get(0)->LoginPassword, " new pw ");
}

TEST_F(Viewer, CheckUserDialogComparesExactly) {
  mcv::TKorvMailVwUser user;
  user.CurrentUser = "taro";
  user.CurrentPassword = "mcv-s3cret";
  struct Case {
    const char *name, *pass, *message;
  } cases[] = {{"taro", "mcv-s3cret", nullptr},
               {"taro ", "mcv-s3cret", "利用者の認証に失敗しました。"},
               {"Taro", "mcv-s3cret", "利用者の認証に失敗しました。"},
               {" ", "mcv-s3cret", "利用者を入力してください"},
               {"taro", "", "パスワードを入力してください"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    TfmChkUser chk(nullptr, ok, user);
    chk.show();
    chk.edtName->setText(c.name);
    chk.edtPassword->setText(c.pass);
    BoxAnswerer boxes;
    QTest::mouseClick(chk.btnOK, Qt::LeftButton);
    Wait([&] { return !boxes.seen.empty() || !chk.isVisible(); }, 2s);
    EXPECT_EQ(ok, c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message));
    }
  }
}

// The real program started as the manager starts it: the enciphered
// password on standard input; any other -p value shows the dialog.
TEST_F(Viewer, PipeHandOverLogsInAStartedViewer) {
  Users({{"taro", "mcv-s3cret"}});
  const fs::path log = Install() / "log" / "mailconfview.log";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool loggedIn;
  } cases[] = {
      {{"-u", "taro", "-p", "-"}, TKorvCrypt().Encode("mcv-s3cret"), true},
      {{"-u", "taro", "-p", "-"}, TKorvCrypt().Encode("Mcv-s3cret"), false},
      {{"-u", "taro", "-p", TKorvCrypt().Encode("mcv-s3cret")}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.input);
    std::error_code ec;
    fs::remove(log, ec);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(p[0]);
    o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    std::vector<std::string> argv{korv::test::BuiltProgram("mailconfview").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto proc = korv::Process::Spawn(argv, o);
    ::close(p[0]);
    ASSERT_TRUE(proc);
    const std::string line = c.input + "\n";
    ASSERT_EQ(::write(p[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(p[1]);
    if (c.loggedIn) {
      EXPECT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(log).find("DoUpdAllRecord:End.") != std::string::npos; }, 20s));
    } else {
      std::this_thread::sleep_for(2s);
      EXPECT_TRUE(proc->IsRunning());  // the login dialog waits
      EXPECT_EQ(korv::test::ReadFileBytes(log).find("mailconfview start."), std::string::npos);
    }
    EXPECT_EQ(korv::test::ReadFileBytes(log).find("mcv-s3cret"), std::string::npos);
    procs_.push_back(std::move(proc));
  }
}

// Search conditions on records the records library wrote.
TEST_F(Viewer, SearchConditionsByMode) {
  const uint32_t a = Add("taro", "taro@example.jp", "Disk full", MLCF_SEND_SENT, 1, 1700000000, 3);
  const uint32_t b = Add("jiro", "", "disk ok", MLCF_SEND_ERROR, 0, 1700000100);
  const uint32_t c = Add("hana", "hana@example.jp", "Ｄｉｓｋ", MLCF_SEND_SENDING, 0, 1700000200, 4);
  const MailStatusRec recs[] = {Rec(a), Rec(b), Rec(c)};
  struct Cond {
    bool checked;
    int field, way, index;
    const char* text;
    bool capital = true, font = true;
  };
  struct Case {
    const char* what;
    int mode;
    std::vector<Cond> conds;
    std::vector<bool> shown;
  } cases[] = {
      {"unopened", 0, {{true, 0, 0, 0, ""}}, {false, true, true}},
      {"not unopened", 0, {{true, 0, 1, 0, ""}}, {true, false, false}},
      {"send error", 0, {{true, 2, 0, 2, ""}}, {false, true, false}},
      {"net mail", 0, {{true, 3, 0, 0, ""}}, {true, false, true}},
      {"direct mail", 0, {{true, 3, 0, 1, ""}}, {false, true, false}},
      {"subject contains disk, any case and width", 0, {{true, 5, 1, -1, "disk", false, false}}, {true, true, true}},
      {"subject contains disk, case told apart", 0, {{true, 5, 1, -1, "disk", true, true}}, {false, true, false}},
      {"address does not contain: empty matches", 0, {{true, 6, 2, -1, "taro"}}, {false, true, true}},
      {"address contains: empty never", 0, {{true, 6, 1, -1, "example"}}, {true, false, true}},
      {"none ticked, mode 0", 0, {{false, 0, 0, 0, ""}}, {true, true, true}},
      {"none ticked, mode 1", 1, {{false, 0, 0, 0, ""}}, {false, false, false}},
      {"any of two", 1, {{true, 4, 0, -1, "taro"}, {true, 4, 0, -1, "hana"}}, {true, false, true}},
      {"all ticked and any unticked", 2, {{true, 0, 0, 0, ""}, {false, 4, 0, -1, "jiro"}}, {false, true, false}},
      {"any ticked and all unticked", 3, {{true, 4, 0, -1, "taro"}, {false, 2, 1, 2, ""}}, {true, false, false}},
      {"mail id at least", 0, {{true, 8, 7, -1, std::to_string(b).c_str()}}, {false, true, true}},
      {"open time: never an unopened record", 0, {{true, 13, 3, 0, ""}}, {true, false, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    mcv::TKorvFilterSetting f;
    f.FilterMode = k.mode;
    // Rows left unticked: the time rows never match (modes 0 to 2) or
    // always match (mode 3), so only the case's rows decide.
    for (auto& c : f.Conditions) {
      c->Checked = false;
      c->DateTime = 0;
      if (c->Field >= 13) {
        c->Field = 14;
        c->Way = k.mode == 3 ? 2 : 0;
      }
    }
    for (size_t i = 0; i < k.conds.size(); ++i) {
      auto* c = f.Conditions.Get(static_cast<int>(i));
      c->Checked = k.conds[i].checked;
      c->Field = k.conds[i].field;
      c->Way = k.conds[i].way;
      c->StringIndex = k.conds[i].index;
      c->String = k.conds[i].text;
      c->Capital = k.conds[i].capital;
      c->Font = k.conds[i].font;
      c->DateTime = 0;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mcv::EvaluateConditions(f, recs[i], Row(recs[i])), k.shown[i]) << "record " << i;
  }
}

TEST_F(Viewer, QuickFilterIndexesAndRecolourMode) {
  const MailStatusRec recs[] = {Rec(Add("a", "a@x", "s", MLCF_SEND_SENDING, 0, 100)),
                                Rec(Add("b", "b@x", "s", MLCF_SEND_SENT, 1, 200)),
                                Rec(Add("c", "c@x", "s", MLCF_SEND_ERROR, 0, 300)),
                                Rec(Add("d", "d@x", "s", MLCF_SEND_RESENDING, 0, 400)),
                                Rec(Add("e", "e@x", "s", MLCF_SEND_DELIVERY_ERROR, 0, 500))};
  const std::vector<std::vector<bool>> want = {
      {true, true, true, true, true},    {true, false, true, true, true}, {false, true, false, false, false},
      {true, false, false, false, false}, {false, false, false, true, false}, {false, false, true, false, false},
      {false, false, false, false, true}, {false, true, false, false, false}};
  mcv::TKorvMailVwUser user;
  user.WinDoLightFilter = true;
  for (int idx = 0; idx < 8; ++idx)
    for (int r = 0; r < 5; ++r) {
      bool hit = false;
      EXPECT_EQ(mcv::CheckShowRecord(user, recs[r], Row(recs[r]), hit, idx), want[idx][r]) << idx << " " << r;
    }
  // The search filter wins; recolour mode shows all and marks the hits.
  user.FilterSetting->DoFilter = true;
  user.FilterSetting->ShowFilter = true;
  bool hit = false;
  EXPECT_TRUE(mcv::CheckShowRecord(user, recs[1], Row(recs[1]), hit, 1));
  EXPECT_FALSE(hit);
  EXPECT_TRUE(mcv::CheckShowRecord(user, recs[0], Row(recs[0]), hit, 1));
  EXPECT_TRUE(hit);
}

// A hand-written CP932 user file: authentication off, the Dammy user's own
// settings in the operating-system user's file, the list from the records.
TEST_F(Viewer, ListFromRecordsWithColumnTextsLimitAndSort) {
  Users({}, false);
  const fs::path own = home_ / "korvane" / "kvmlvusr.ini";
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t a = Add("山田", "yamada@example.jp", "警告 1", MLCF_SEND_SENT, 1, now - 300);
  const uint32_t b = Add("suzuki", "s@example.jp", "b", MLCF_SEND_ERROR, 0, now - 200);
  const uint32_t c = Add("abe", "a@example.jp", "c", MLCF_SEND_SENDING, 0, now - 100);
  auto w = Open();
  EXPECT_EQ(w->m_UserName, "Dammy");
  EXPECT_EQ(w->m_User.SettingsFile, (korv::UserSettingsDir() / "kvmlvusr.ini").string());
  ASSERT_EQ(w->RowCount(), 3);
  EXPECT_EQ(Column(*w, QStringLiteral("ﾒｰﾙ識別番号")),
            QStringList({QString::number(c), QString::number(b), QString::number(a)}));
  EXPECT_EQ(Column(*w, QStringLiteral("宛先ﾕｰｻﾞ名")), QStringList({"abe", "suzuki", QStringLiteral("山田")}));
  EXPECT_EQ(Column(*w, QStringLiteral("開封状況")), QStringList({"未開封", "未開封", "開封済"}));
  EXPECT_EQ(Column(*w, QStringLiteral("送信状況")), QStringList({"送信中", "送信エラー", "送信済"}));
  EXPECT_EQ(Column(*w, QStringLiteral("件名")), QStringList({"c", "b", QStringLiteral("警告 1")}));

  // Sorting by user name: ascending, descending, ascending again.
  w->lvMainColumnClick(0);
  EXPECT_EQ(Column(*w, QStringLiteral("宛先ﾕｰｻﾞ名")).first(), "abe");
  w->lvMainColumnClick(0);
  EXPECT_EQ(Column(*w, QStringLiteral("宛先ﾕｰｻﾞ名")).first(), QStringLiteral("山田"));
  w->lvMainColumnClick(0);
  EXPECT_EQ(Column(*w, QStringLiteral("宛先ﾕｰｻﾞ名")).first(), "abe");

  // Two rows at most: the oldest goes.
  w->m_User.VwOption->ShowLimit = 2;
  w->DoUpdAllRecord(false);
  EXPECT_EQ(Column(*w, QStringLiteral("ﾒｰﾙ識別番号")), QStringList({QString::number(c), QString::number(b)}));
  w->close();
  // Settings of the Dammy user went to the operating-system user's file.
  EXPECT_TRUE(fs::exists(korv::UserSettingsDir() / "kvmlvusr.ini"));
  EXPECT_EQ(formstest::ReadIni(korv::UserSettingsDir() / "kvmlvusr.ini")["Dammy"]["Opt_ShowLine"], "2");
  (void)own;
}

// Mails of one hour differ in their minutes and seconds alone: each date
// and time shows whole, beside an address and a subject at their full size,
// all within the list's width; a cut cell shows its text on hover.
TEST_F(Viewer, TheListShowsEachDateAndTimeWholeBesideFullSizeTexts) {
  Users({}, false);
  const uint32_t hour = static_cast<uint32_t>(std::time(nullptr)) / 3600 * 3600;
  const std::string to = "notification-center-primary.operations-team@monitoring-division.example.org";
  const std::string subject = "ディスク容量警告: アプリケーションサーバー一次系 /srv/korvane の空きが 5% を下回りました";
  Add("監視担当者（東京第二データセンター）", to, subject, MLCF_SEND_SENT, 1, hour + 5);
  Add("監視担当者（東京第二データセンター）", to, subject, MLCF_SEND_SENT, 0, hour + 59 * 60 + 59);
  auto w = Open();
  ASSERT_EQ(w->RowCount(), 2);
  QAbstractItemView* list = w->lvMain;
  ASSERT_TRUE(Wait([&] { return w->lvMain->header()->length() <= w->lvMain->viewport()->width(); }))
      << w->lvMain->header()->length() << " > " << w->lvMain->viewport()->width();
  int dates = 0;
  for (int c = 0; c < w->lvMain->columnCount(); ++c) {
    if (w->lvMain->isColumnHidden(c) || !w->lvMain->headerItem()->text(c).contains(QStringLiteral("日時"))) continue;
    ++dates;
    EXPECT_GE(w->lvMain->columnWidth(c), list->sizeHintForColumn(c)) << w->lvMain->headerItem()->text(c).toStdString();
  }
  EXPECT_GT(dates, 0);
  w->close();
}

TEST_F(Viewer, CommandsChangeRecordsAndTheNoticesComeBack) {
  Users({}, false);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t a = Add("a", "a@example.jp", "one", MLCF_SEND_SENT, 0, now - 300);
  const uint32_t b = Add("b", "b@example.jp", "two", MLCF_SEND_SENT, 1, now - 200);
  const uint32_t c = Add("c", "c@example.jp", "three", MLCF_SEND_SENT, 0, now - 100);
  auto w = Open();
  ASSERT_EQ(w->RowCount(), 3);
  auto rowOf = [&](uint32_t id) -> TRowItem* {
    for (int i = 0; i < w->RowCount(); ++i)
      if (w->Row(i)->Data->MailId == id) return w->Row(i);
    return nullptr;
  };
  // Mark opened: the unopened one changes; the opened one keeps its time.
  const uint32_t bTime = Rec(b).ConfirmTime;
  rowOf(a)->setSelected(true);
  rowOf(b)->setSelected(true);
  w->mnuSUpdConfClick();
  EXPECT_EQ(Rec(a).OpenStatus, 1);
  EXPECT_EQ(Rec(a).OpenMeans, MLCF_OPEN_BY_HAND);
  EXPECT_EQ(Rec(b).ConfirmTime, bTime);
  ASSERT_TRUE(Wait([&] { return rowOf(a) && rowOf(a)->Data->OpenStatus == 1; })) << "the notice came back";

  // Memo edit: CP932, CR LF, the memo flag; shown joined by colons.
  w->lvMain->clearSelection();
  rowOf(c)->setSelected(true);
  DialogDriver driver;
  driver.Expect("fmMemo", [](QWidget* d) {
    auto* m = static_cast<TfmMemo*>(d);
    m->Memo->setPlainText(QStringLiteral("電話済\n0"));
    QTest::mouseClick(m->btnOK, Qt::LeftButton);
  });
  {
    // The memo is the group's to read and edit, whatever the umask.
    korv::test::ScopedUmask mask(077);
    w->btnMemoClick();
  }
  const fs::path memo = Install() / "MCONF" / "MEMO" / ("MVM_" + std::to_string(c) + ".txt");
  EXPECT_EQ(korv::test::ReadFileBytes(memo), TextToCp932("電話済") + "\r\n0\r\n");
  EXPECT_EQ(korv::test::RuleModeMismatch(memo, 0660), "");
  EXPECT_EQ(korv::test::RuleModeMismatch(memo.parent_path(), 02770), "");
  EXPECT_NE(Rec(c).ID & MLCF_MEMO_FLAG, 0u);
  ASSERT_TRUE(Wait([&] { return Column(*w, QStringLiteral("備考")).contains(QStringLiteral("電話済:0")); }));

  // Delete selected with an unopened row asks first; No changes nothing.
  {
    BoxAnswerer no({"btnNo"});
    w->mnuSDelSelClick();
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(Rec(c).ID & ~MLCF_MEMO_FLAG, c);
  {
    BoxAnswerer yes({"btnYes"});
    w->mnuSDelSelClick();
  }
  MailStatusRec gone;
  std::memset(&gone, 0, sizeof gone);
  gone.ID = c;
  EXPECT_TRUE(GetMailStatus(&gone) == 0 || gone.ID == 0);
  ASSERT_TRUE(Wait([&] { return rowOf(c) == nullptr; }));

  // Delete before by send date: everything up to the selected one.
  w->lvMain->clearSelection();
  rowOf(a)->setSelected(true);
  {
    BoxAnswerer yes({"btnYes"});
    w->mnuSDelSendClick(true);
  }
  ASSERT_TRUE(Wait([&] { return w->RowCount() == 1; }));
  EXPECT_EQ(w->Row(0)->Data->MailId, b);

  // Delete all.
  {
    BoxAnswerer yes({"btnYes"});
    w->mnuSDelAllClick();
  }
  ASSERT_TRUE(Wait([&] { return w->RowCount() == 0; }));
}

TEST_F(Viewer, MemoFileLinesAndDisplaySizes) {
  Users({}, false);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t a = Add("a", "a@example.jp", "one", MLCF_SEND_SENT, 0, now);
  fs::create_directories(Install() / "MCONF" / "MEMO");
  korv::test::WriteFileBytes(Install() / "MCONF" / "MEMO" / ("MVM_" + std::to_string(a) + ".txt"), "a\r\n\r\nb\nlast");
  ASSERT_EQ(SetMemoStatus(a), 1);
  auto w = Open();
  EXPECT_EQ(Column(*w, QStringLiteral("備考")), QStringList({"a::b:last"}));
  struct Size {
    int points, height;
  } sizes[] = {{9, 13}, {10, 14}, {12, 20}, {15, 26}, {20, 38}};
  for (const Size& s : sizes) {
    w->m_User.DispSetting->SizeChar = s.points;
    w->ApplyDispSetting();
    EXPECT_EQ(w->RowHeight, s.height) << s.points;
  }
  // Hiding both panels moves the list up; one panel brings it back.
  w->m_User.DispSetting->MnuFilter = false;
  w->m_User.DispSetting->IconAll = false;
  w->ApplyDispSetting();
  w->centralWidget()->layout()->activate();
  EXPECT_LE(w->lvMain->y(), 4);
  w->m_User.DispSetting->IconAll = true;
  w->m_User.DispSetting->IconDoFilter = w->m_User.DispSetting->IconDisp = w->m_User.DispSetting->IconFilter = false;
  w->m_User.DispSetting->IconOpenAp = w->m_User.DispSetting->IconSave = false;
  w->ApplyDispSetting();
  w->centralWidget()->layout()->activate();
  w->pnlButton->layout()->activate();
  EXPECT_GT(w->lvMain->y(), w->pnlButton->geometry().bottom());
  // The buttons left shown close up at the panel's left, the panel at the
  // window's left while the filter panel is hidden.
  EXPECT_EQ(w->btnDelete->x(), 0);
  EXPECT_LE(w->btnMemo->x() - w->btnDelete->geometry().right(), 2);
  EXPECT_LT(w->btnMemo->x(), 60);
  EXPECT_LT(w->pnlButton->x(), 10);
}

TEST_F(Viewer, ProgramsStartAsArgumentVectors) {
  Users({}, false);
  // A stand-in export program that writes its arguments one a line.
  const fs::path out = Install() / "args.txt";
  const fs::path prog = Install() / "record-args";
  korv::test::WriteFileBytes(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                                       ".part' && mv '" + out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(prog, fs::perms::owner_all);
  Add("a", "a@example.jp", "one", MLCF_SEND_SENT, 0, static_cast<uint32_t>(std::time(nullptr)));
  auto w = Open();
  w->m_MngInfo.ExportProgram = "\"" + prog.string() + "\"";
  const fs::path target = Install() / "my list; $(touch pwned).csv";
  w->AskSaveName = [&](int& filter) {
    filter = 1;
    return QString::fromStdString(target.string());
  };
  w->SaveAsCommand(1);
  ASSERT_TRUE(korv::test::WaitFor([&] { return !korv::test::ReadFileBytes(out).empty(); }, 30s));
  const std::string args = korv::test::ReadFileBytes(out);
  EXPECT_NE(args.find("-w\n2\n-s\n1\n-u\nDammy\n-fr\n"), std::string::npos) << args;
  EXPECT_NE(args.find("-fo\n" + target.string() + "\n"), std::string::npos) << args;
  EXPECT_FALSE(fs::exists(Install() / "pwned"));
  EXPECT_EQ(w->m_SaveFileName, target.string());
  // A missing export program gives the save message.
  w->m_MngInfo.ExportProgram.clear();
  BoxAnswerer boxes;
  w->mnuSReSaveClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("ファイルを保存できませんでした"));
}

// A script that writes its arguments and its standard input to a file.
fs::path Recorder(const fs::path& dir, const fs::path& out) {
  const fs::path prog = dir / "record-start";
  korv::test::WriteFileBytes(prog, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--'; cat; } > '" +
                                       out.string() + ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
  fs::permissions(prog, fs::perms::owner_all);
  return prog;
}

// Resending a send error runs the real mail sender to a real SMTP server;
// a delivery report whose returned mail does not carry the record's key is
// refused by the disposition library, and a missing error mail too: those
// records keep their status and are listed once.
TEST_F(Viewer, ResendRunsTheMailSenderAndRefusedMailsAreListed) {
  Users({}, false);
  ASSERT_TRUE(korv::test::MailSendsUnlocked());
  korv::mail::SetRegDword("Mail\\Config", "ConnectTimeOut", 3000);
  auto sink = korv::test::SmtpSink::Start(Install().parent_path() / "sink");
  ASSERT_TRUE(sink);
  const std::string net = (Install() / "service/lib/Network/network.dat").string();
  fs::create_directories(fs::path(net).parent_path());
  korv::profile::WriteString(net, "MailServer", "Use", "1");
  korv::profile::WriteString(net, "MailServer", "MServCount", "1");
  korv::profile::WriteString(net, "MServEntry_0", "SMTPServer", "127.0.0.1");
  korv::profile::WriteString(net, "MServEntry_0", "SMTPPort", std::to_string(sink->Port()));
  korv::profile::WriteString(net, "MServEntry_0", "From", "Korvane");
  korv::profile::WriteString(net, "MServEntry_0", "Address", "korvane@example.test");
  korv::profile::WriteString(net, "MServEntry_0", "SMTPProtocol", "1");
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t err = Add("taro", "taro@example.test", "s", MLCF_SEND_ERROR, 0, now - 30, 0, 300);
  const uint32_t dsn = Add("jiro", "jiro@example.test", "s", MLCF_SEND_DELIVERY_ERROR, 0, now - 20, 0, 301);
  const uint32_t lost = Add("hana", "hana@example.test", "s", MLCF_SEND_ERROR, 0, now - 10, 0, 302);
  auto w = Open();
  ASSERT_EQ(w->RowCount(), 3);
  const fs::path box = fs::path(w->m_MngInfo.MsgBoxFolder) / w->m_MngInfo.ErrMailFolderName;
  fs::create_directories(box);
  korv::test::WriteFileBytes(box / ("MSER_300_" + std::to_string(err) + ".txt"),
                             "From: notify@korvane.test\r\nSubject: again\r\n\r\nbody\r\n");
  const std::string report = "From: MAILER-DAEMON@example.test\r\nSubject: Undelivered\r\n\r\nno returned mail\r\n";
  korv::test::WriteFileBytes(box / ("DSNM_301_" + std::to_string(dsn) + ".txt"), report);
  w->lvMain->selectAll();
  w->UpdateMenus();
  EXPECT_TRUE(w->Act("mnuSReMail")->isEnabled());
  EXPECT_TRUE(w->Act("mnuSShowErrMail")->isEnabled());
  BoxAnswerer boxes;
  w->mnuSReMailClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  const QString want = QStringLiteral("以下のメッセージは再送できませんでした\n\n<メール識別番号>\n") + QString::number(lost) +
                       "\n" + QString::number(dsn) + "\n";
  EXPECT_EQ(boxes.seen[0].text, want);
  auto mails = sink->Messages(1);
  ASSERT_EQ(mails.size(), 1u);
  const auto mail = korv::test::PyReadMail(mails[0]);
  EXPECT_NE(std::find(mail.begin(), mail.end(), "H Subject: again"), mail.end()) << testing::PrintToString(mail);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Rec(err).SendStatus == MLCF_SEND_SENT; }, 20s));
  EXPECT_EQ(Rec(dsn).SendStatus, MLCF_SEND_DELIVERY_ERROR);
  EXPECT_EQ(Rec(lost).SendStatus, MLCF_SEND_ERROR);
  EXPECT_EQ(korv::test::ReadFileBytes(box / ("DSNM_301_" + std::to_string(dsn) + ".txt")), report);

  // The delivery report is shown by the error mail viewer, the file one
  // argument of its own.
  const fs::path out = Install() / "errmail.txt";
  w->m_MngInfo.ErrMailViewerProgram = "\"" + Recorder(Install(), out).string() + "\"";
  w->DoUpdAllRecord(false);
  w->lvMain->selectAll();
  w->mnuSShowErrMailClick();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out); }, 30s));
  EXPECT_EQ(korv::test::ReadFileBytes(out),
            "-f\n" + (box / ("DSNM_301_" + std::to_string(dsn) + ".txt")).string() + "\n-id\n" + std::to_string(dsn) + "\n--\n");
}

// The viewer's own change reaches a second viewer process through the real
// updater.
TEST_F(Viewer, ASecondViewerProcessHearsTheChange) {
  Users({}, false);
  const uint32_t a = Add("a", "a@example.jp", "one", MLCF_SEND_SENT, 0, static_cast<uint32_t>(std::time(nullptr)));
  auto w = Open();
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const fs::path out = Install() / "second.txt";
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::FromFd(p[0]);
  procs_.push_back(korv::Process::Spawn(
      {korv::test::BuiltProgram("mailconfvw_recorder").string(), "viewer", out.string()}, o));
  ::close(p[0]);
  ASSERT_TRUE(procs_.back());
  const fs::path updLog = Install() / "log" / "mailconfupd.log";
  auto registered = [&] {
    const std::string t = korv::test::ReadFileBytes(updLog);
    int n = 0;
    for (size_t at = 0; (at = t.find("registered.[PID=", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(Wait([&] { return registered() >= 2; }, 20s)) << korv::test::ReadFileBytes(updLog);
  w->Row(0)->setSelected(true);
  w->mnuSUpdConfClick();
  ASSERT_TRUE(Wait([&] { return korv::test::ReadFileBytes(out).find("1 " + std::to_string(a)) != std::string::npos; }, 20s))
      << korv::test::ReadFileBytes(out);
  ASSERT_TRUE(Wait([&] { return w->Row(0)->Data->OpenStatus == 1; }));
  ::close(p[1]);
}

// Display, filter and option settings made in the dialogs of one viewer on
// a korvinit installation are what the next viewer reads and acts on.
TEST_F(Viewer, SettingsSavedInTheDialogsAreUsedByTheNextViewer) {
  Users({{"taro", "pw"}});
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  Add("a", "a@example.jp", "one", MLCF_SEND_SENT, 0, now - 20);
  const uint32_t bad = Add("b", "b@example.jp", "two", MLCF_SEND_ERROR, 0, now - 10);
  auto login = [] {
    auto d = std::make_unique<DialogDriver>();
    d->Expect("fmUserSelect", [](QWidget* w) {
      auto* u = static_cast<TfmUserSelect*>(w);
      u->edtPassword->setText("pw");
      QTest::mouseClick(u->btnOK, Qt::LeftButton);
    });
    return d;
  };
  {
    auto driver = login();
    auto w = Open();
    ASSERT_EQ(w->m_UserName, "taro");
    ASSERT_EQ(w->RowCount(), 2);
    // Display: no subject column, 12 points.
    w->Act("mnuSDispSetting")->trigger();
    TfmDispSetting& d = *w->fmDispSetting;
    ASSERT_TRUE(d.isVisible());
    for (int i = 0; i < d.lvColum->topLevelItemCount(); ++i)
      if (d.lvColum->topLevelItem(i)->text(0) == QStringLiteral("件名")) d.lvColum->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    d.cbxCharSize->setCurrentIndex(12 - 8);
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    ASSERT_TRUE(Wait([&] { return w->RowHeight == 20; }, 3s)) << "the window applied the change";
    EXPECT_TRUE(Column(*w, QStringLiteral("件名")).isEmpty());
    // Filter: send errors only.
    w->Act("mnuSFilterSetting")->trigger();
    TfmFilterSetting& f = *w->fmFilterSetting;
    f.chkField[0]->setChecked(true);
    f.cbxField[0]->setCurrentIndex(2);
    QMetaObject::invokeMethod(f.cbxField[0], "activated", Q_ARG(int, 2));
    f.cbxString[0]->setCurrentIndex(2);  // 送信エラー
    QTest::mouseClick(f.btnOK, Qt::LeftButton);
    ASSERT_TRUE(Wait([&] { return w->RowCount() == 1; }, 5s));
    EXPECT_EQ(w->Row(0)->Data->MailId, bad);
    EXPECT_TRUE(w->lbStatus->text().startsWith(QStringLiteral("【検索表示】")));
    // Option: keep the filter at the next start.
    w->Act("mnuSOption")->trigger();
    w->fmOption->chkFilter->setChecked(true);
    QTest::mouseClick(w->fmOption->btnOK, Qt::LeftButton);
    w->close();
  }
  const auto ini = formstest::ReadIni(UserFile());
  EXPECT_EQ(ini.at("taro").at("Disp_SizeChar"), "12");
  EXPECT_EQ(ini.at("taro").at("Opt_DoFilter"), "1");
  auto driver = login();
  auto w = Open();
  EXPECT_EQ(w->RowHeight, 20);
  EXPECT_TRUE(Column(*w, QStringLiteral("件名")).isEmpty());
  ASSERT_EQ(w->RowCount(), 1);
  EXPECT_EQ(w->Row(0)->Data->MailId, bad);
  EXPECT_TRUE(w->Act("mnuSDoFilterE")->isChecked());
}

TEST_F(Viewer, DisplayDialogRefusesBadWidthsAndKeepsTheNormalColour) {
  Users({{"taro", "pw"}});
  mcv::TKorvMailVwUser user;
  user.SettingsFile = user.UserFile = UserFile().string();
  user.CurrentUser = "taro";
  user.UseWay = true;
  TfmDispSetting d(nullptr, true, user);
  int posted = 0;
  QObject::connect(&d, &TfmDispSetting::DispSettingChanged, [&] { ++posted; });
  d.show();
  struct Case {
    const char* width;
    const char* message;  // nullptr: accepted
  } cases[] = {{"050", nullptr}, {"5a", "表示幅が不正です。"}, {"0", "表示幅が不正です。"}, {"10001", "表示幅が不正です。"}};
  BoxAnswerer boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    d.lvColum->topLevelItem(0)->setText(1, c.width);
    const size_t seen = boxes.seen.size();
    QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), seen + 1);
      EXPECT_TRUE(boxes.seen.back().text.startsWith(QStringLiteral("[宛先ﾕｰｻﾞ名]の") + QString::fromUtf8(c.message)))
          << boxes.seen.back().text.toStdString();
      EXPECT_EQ(d.pages->currentWidget(), d.tbColum);
    } else {
      EXPECT_EQ(boxes.seen.size(), seen);
      EXPECT_EQ(user.DispSetting->ColumnByOrder(0)->Width, 50);
    }
  }
  EXPECT_EQ(posted, 1);
  {
    // The width field takes digits only.
    d.lvColum->setCurrentItem(d.lvColum->topLevelItem(1));
    d.edtCharCnt->setText("x");
    const size_t seen = boxes.seen.size();
    emit d.edtCharCnt->editingFinished();
    ASSERT_EQ(boxes.seen.size(), seen + 1);
    EXPECT_EQ(boxes.seen.back().text, QStringLiteral("表示幅には、数値を入力してください"));
  }
  {
    const size_t seen = boxes.seen.size();
    d.lvColor->topLevelItem(7)->setCheckState(0, Qt::Unchecked);
    ASSERT_EQ(boxes.seen.size(), seen + 1);
    EXPECT_EQ(boxes.seen.back().text, QStringLiteral("通常メッセージ表示色設定は無効にできません"));
    EXPECT_EQ(d.lvColor->topLevelItem(7)->checkState(0), Qt::Checked);
  }
  // A colour change alone is written on Apply; Cancel afterwards gives the
  // colour shown at the start back.
  const uint32_t before = user.DispSetting->ColorByOrder(0)->Back;
  d.ChooseColor = [](QColor& c) {
    c = QColor(1, 2, 3);
    return true;
  };
  d.lvColum->topLevelItem(0)->setText(1, "50");
  d.pages->setCurrentWidget(d.tbColor);
  d.lvColor->setCurrentItem(d.lvColor->topLevelItem(0));
  QTest::mouseClick(d.btnClBack, Qt::LeftButton);
  QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(formstest::ReadIni(UserFile())["taro"]["Disp_Clr0_Back"], "$00030201");
  QTest::mouseClick(d.btnCancel, Qt::LeftButton);
  EXPECT_EQ(user.DispSetting->ColorByOrder(0)->Back, before);
  // A mail address column asks who is there; cancelling removes the mark.
  d.show();
  DialogDriver driver;
  driver.Expect("fmChkUser", [](QWidget* w) { QTest::mouseClick(static_cast<TfmChkUser*>(w)->btnCancel, Qt::LeftButton); });
  for (int i = 0; i < d.lvColum->topLevelItemCount(); ++i)
    if (d.lvColum->topLevelItem(i)->text(0) == QStringLiteral("宛先ﾒｰﾙｱﾄﾞﾚｽ")) {
      d.lvColum->topLevelItem(i)->setCheckState(0, Qt::Checked);
      EXPECT_EQ(d.lvColum->topLevelItem(i)->checkState(0), Qt::Unchecked);
    }
  EXPECT_TRUE(driver.Done());
}

TEST_F(Viewer, FilterDialogChecksAndHistory) {
  mcv::TKorvFilterSetting f;
  TfmFilterSetting d(nullptr, f);
  int posted = 0;
  QObject::connect(&d, &TfmFilterSetting::FilterSettingChanged, [&] { ++posted; });
  d.show();
  auto setField = [&](int r, int field) {
    d.cbxField[r]->setCurrentIndex(field);
    QMetaObject::invokeMethod(d.cbxField[r], "activated", Q_ARG(int, field));
  };
  for (int r = 0; r < 13; ++r) d.chkField[r]->setChecked(false);
  struct Case {
    int mode, field, way;
    bool checked;
    const char* text;
    const char* message;
  } cases[] = {
      {0, 4, 0, false, "", "検索条件が未設定です。検索条件をチェックしてください。"},
      {1, 4, 0, true, "", "検索文字列が未設定です。検索文字列を設定してください。"},
      {0, 9, 7, false, "12a", "数値を入力してください"},  // unticked rows are checked too
      {0, 9, 8, true, "99999999999", "検索文字列が不正です"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    d.cbxFilterMode->setCurrentIndex(c.mode);
    setField(0, c.field);
    d.cbxWay[0]->setCurrentIndex(c.way);
    d.chkField[0]->setChecked(c.checked);
    d.cbxString[0]->setEditText(c.text);
    BoxAnswerer boxes;
    QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message));
  }
  EXPECT_EQ(posted, 0);
  // Addresses stay out of the history unless address columns are shown.
  d.cbxFilterMode->setCurrentIndex(0);
  setField(0, 6);
  d.chkField[0]->setChecked(true);
  d.cbxString[0]->setEditText("secret@example.jp");
  QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(f.Conditions.Get(0)->String, "secret@example.jp");
  EXPECT_TRUE(std::find(f.SaveStrings.begin(), f.SaveStrings.end(), "secret@example.jp") == f.SaveStrings.end());
  setField(0, 5);
  for (int i = 1; i <= 11; ++i) {
    d.cbxString[0]->setEditText(QStringLiteral("s%1").arg(i));
    QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
  }
  d.cbxString[0]->setEditText("s5");  // known: does not move
  QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
  std::vector<std::string> hist;
  for (const auto& t : f.SaveStrings)
    if (!t.empty()) hist.push_back(t);
  EXPECT_EQ(hist, (std::vector<std::string>{"s11", "s10", "s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"}));
  // OK without a change while the filter is off still runs it.
  const int before = posted;
  QTest::mouseClick(d.btnOK, Qt::LeftButton);
  EXPECT_EQ(posted, before + 1);
}

TEST_F(Viewer, OptionAndDeletionTermDialogs) {
  Users({{"taro", "pw"}});
  mcv::TKorvMailVwUser user;
  user.SettingsFile = user.UserFile = UserFile().string();
  user.CurrentUser = "taro";
  TfmOption o(nullptr, user);
  int reloads = 0, rows = 10;
  o.RowCount = [&] { return rows; };
  QObject::connect(&o, &TfmOption::OptionNeedsReload, [&] { ++reloads; });
  struct Case {
    const char *show, *limit;
    bool byLimit;
    const char* message;
    int reloads;
  } cases[] = {
      {"abc", "1", false, "最大表示ﾒｯｾｰｼﾞ数には、数値を入力してください", 0},
      {"0", "1", false, "最大表示ﾒｯｾｰｼﾞ数には、1～999999を入力してください", 0},
      {"600", "x", false, nullptr, 1},  // raised: reload; the limit is not looked at
      {"20", "1", false, nullptr, 1},   // lowered, still above the rows shown
      {"5", "1", false, nullptr, 2},    // lowered below the rows shown
      {"5", "x", true, "更新ﾒｯｾｰｼﾞ数には、数値を入力してください", 2},
      {"5", "1000000", true, "更新ﾒｯｾｰｼﾞ数には、1～999999を入力してください", 2},
      {"5", "30", true, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.show) + "/" + c.limit);
    o.show();
    o.edtShowLine->setText(c.show);
    (c.byLimit ? o.rbUdtAll : o.rbUdtFile)->setChecked(true);
    o.edtLimitLine->setText(c.limit);
    BoxAnswerer boxes;
    QTest::mouseClick(o.btnUpdate, Qt::LeftButton);
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.message));
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(reloads, c.reloads);
  }
  EXPECT_EQ(user.VwOption->LimitLine, 30);
  EXPECT_FALSE(user.VwOption->DoFileUdt);
  EXPECT_EQ(formstest::ReadIni(UserFile())["taro"]["Opt_LimitLine"], "30");

  // Deletion term: nothing given is refused; with the time only, Yes keeps
  // the picked date too and asks for the deletion.
  TfmDelTerm t(nullptr, *user.DelTermSetting);
  int deletes = 0;
  QObject::connect(&t, &TfmDelTerm::DeleteByTerm, [&] { ++deletes; });
  t.show();
  t.chkDate->setChecked(false);
  t.chkTime->setChecked(false);
  {
    BoxAnswerer boxes;
    QTest::mouseClick(t.btnDelete, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("削除期日が設定されていません"));
  }
  t.chkTime->setChecked(true);
  t.rbSend->setChecked(true);
  t.dtDate->setDate(QDate(2024, 5, 6));
  t.dtTime->setTime(QTime(12, 0, 0));
  {
    BoxAnswerer boxes({"btnYes"});
    QTest::mouseClick(t.btnDelete, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_EQ(deletes, 1);
  EXPECT_TRUE(user.DelTermSetting->ChkTime);
  EXPECT_FALSE(user.DelTermSetting->ChkDate);
  EXPECT_EQ(user.DelTermSetting->SetTime, QDateTime(QDate(2024, 5, 6), QTime(12, 0, 0)).toSecsSinceEpoch());
}

TEST_F(Viewer, DetailHidesAddressesUntilAllowed) {
  mcv::TKorvVwListData d(0xFFFFFF, 0);
  d.MailId = 12;
  d.MailAddress = "taro@example.jp";
  d.MemoLines = {"a", "b"};
  for (bool allowed : {false, true}) {
    TfmDetail dlg(nullptr, &d, allowed, true);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("詳細情報 - ﾒｰﾙ識別番号:12"));
    ASSERT_EQ(dlg.lvDetail->topLevelItemCount(), 19);
    EXPECT_EQ(dlg.lvDetail->topLevelItem(9)->text(1),
              allowed ? QStringLiteral("taro@example.jp") : QStringLiteral("(未認証のため表示できません)"));
    EXPECT_EQ(dlg.lvDetail->topLevelItem(12)->text(1), "a:b:");
  }
}

TEST_F(Viewer, ManagerGetsTheEncipheredPasswordOnItsInputOnly) {
  Users({}, false);
  auto w = Open();
  const fs::path out = Install() / "manager.txt";
  w->m_MngInfo.ManagerProgram = "\"" + Recorder(Install(), out).string() + "\"";
  w->m_User.IsManager = true;
  w->m_User.CurrentUser = "admin";
  w->m_User.CurrentPassword = "pw 1";
  w->mnuSManageClick();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out); }, 30s));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "-u\nadmin\n-p\n-\n--\n" + TKorvCrypt().Encode("pw 1") + "\n");
  // Anyone else starts it without a login.
  fs::remove(out);
  w->m_User.IsManager = false;
  w->mnuSManageClick();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out); }, 30s));
  EXPECT_EQ(korv::test::ReadFileBytes(out), "--\n");
  const std::string log = korv::test::ReadFileBytes(Install() / "log" / "mailconfview.log");
  EXPECT_EQ(log.find(TKorvCrypt().Encode("pw 1")), std::string::npos);
  EXPECT_EQ(log.find("pw 1"), std::string::npos);
}

TEST_F(Viewer, DeletionByTermAndTheAutomaticDeletion) {
  Users({}, false);
  const time_t now = std::time(nullptr);
  struct tm lt {};
  localtime_r(&now, &lt);
  auto at = [&](int daysAgo, int hour, int minute) {
    struct tm t = lt;
    t.tm_mday -= daysAgo;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<uint32_t>(mktime(&t));
  };
  const uint32_t old = Add("a", "a@x", "s", MLCF_SEND_SENT, 0, at(10, 13, 0));
  const uint32_t noon = Add("b", "b@x", "s", MLCF_SEND_SENT, 0, at(3, 12, 0));
  const uint32_t late = Add("c", "c@x", "s", MLCF_SEND_SENT, 0, at(3, 12, 1));
  auto exists = [&](uint32_t id) {
    MailStatusRec r;
    std::memset(&r, 0, sizeof r);
    r.ID = id;
    return GetMailStatus(&r) == 1 && r.ID != 0;
  };
  auto w = Open();
  // The time of day only: everything sent at or before 12:00:00 of any day.
  auto& term = *w->m_User.DelTermSetting;
  term.TimeType = true;
  term.ChkDate = false;
  term.ChkTime = true;
  term.SetTime = static_cast<int32_t>(at(0, 12, 0));
  w->DeleteByDate(true, nullptr);
  EXPECT_TRUE(exists(old));
  EXPECT_FALSE(exists(noon));
  EXPECT_TRUE(exists(late));
  // Every DelTerm hours, the records sent on or before the day DelDate - 1
  // days ago; the stored term becomes that reference.
  w->m_MngInfo.DelDate = 7;
  w->TimerDbgDelTimer();
  EXPECT_FALSE(exists(old));
  EXPECT_TRUE(exists(late));
  EXPECT_EQ(term.SetTime, static_cast<int32_t>(at(6, 23, 59)) + 59);
  EXPECT_TRUE(term.ChkDate);
  EXPECT_FALSE(term.ChkTime);
  // The day timer's first interval ends ten seconds after midnight.
  EXPECT_EQ(w->DayTimerInterval(at(0, 23, 59) + 55), 15000);
}

TEST_F(Viewer, NoticesUpdateRowsOneByOneUnderTheLimit) {
  Users({}, false);
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t a = Add("a", "a@x", "s", MLCF_SEND_SENT, 0, now - 30);
  const uint32_t b = Add("b", "b@x", "s", MLCF_SEND_SENT, 0, now - 20);
  auto w = Open();
  w->m_User.VwOption->ShowLimit = 2;
  // A new record's notice puts it on top and drops the bottom row.
  const uint32_t c = Add("c", "c@x", "s", MLCF_SEND_SENT, 0, now - 40);
  w->m_RecvQue.Add({mcv::kNoticeAdded, static_cast<int32_t>(c)});
  // A change the quick filter hides removes its row.
  ASSERT_EQ(UpdMailStatus(b, 500, MLCF_KEEP, 1, MLCF_OPEN_BY_HAND, nullptr), 1);
  w->cbxFilter->setCurrentIndex(1);
  w->m_User.WinDoLightFilter = true;
  w->m_RecvQue.Add({mcv::kNoticeChanged, static_cast<int32_t>(b)});
  w->DoUpdEchRecord();
  EXPECT_EQ(Column(*w, QStringLiteral("ﾒｰﾙ識別番号")), QStringList({QString::number(c)}));
  EXPECT_EQ(w->m_RecvQue.Count(), 0);
  // A delete-all notice always reloads.
  w->m_RecvQue.Add({mcv::kNoticeAllDeleted, -1});
  w->DoUpdEchRecord();
  // Newest first after a reload; the opened one stays hidden.
  EXPECT_EQ(Column(*w, QStringLiteral("ﾒｰﾙ識別番号")), QStringList({QString::number(a), QString::number(c)}));
}

TEST_F(Viewer, RawDumpWritesIdsWithoutTheMemoFlag) {
  Users({}, false);
  const uint32_t a = Add("taro", "t@example.jp", "s,1", MLCF_SEND_SENT, 1, 1700000000, 2, 77);
  ASSERT_EQ(SetMemoStatus(a), 1);
  auto w = Open();
  const fs::path out = Install() / "dump.csv";
  w->AskSaveName = [&](int&) { return QString::fromStdString(out.string()); };
  w->mnuSADebugClick();
  const std::string dump = korv::codec::TextFromCp932(korv::test::ReadFileBytes(out));
  const std::string want = std::to_string(a) + ",77,1,1,,0,1700000000," + std::to_string(Rec(a).ConfirmTime) +
                           ",taro,1,2,-1,,t@example.jp,,s,1,\r\n";
  EXPECT_NE(dump.find("\r\n" + want), std::string::npos) << dump;
  EXPECT_EQ(dump.rfind("ﾚｺｰﾄﾞ番号,受付番号,", 0), 0u);
}

// A user file written by hand in CP932: a Japanese user name, its
// enciphered password and its own display and option keys.
TEST_F(Viewer, HandWrittenCp932UserFileLogsInAndApplies) {
  fs::create_directories(UserFile().parent_path());
  korv::test::WriteFileBytes(UserFile(), TextToCp932("[_$CommonInformation]\r\nUseWay=1\r\nManagerName=山田\r\n[山田]\r\nWinPassword=" +
                                                     TKorvCrypt().Encode("ぱす") +
                                                     "\r\nWinLastUser=1\r\nDisp_SizeChar=14\r\nOpt_ShowLine=1\r\n"));
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  Add("a", "a@x", "s", MLCF_SEND_SENT, 0, now - 20);
  const uint32_t b = Add("b", "b@x", "s", MLCF_SEND_SENT, 0, now - 10);
  DialogDriver driver;
  driver.Expect("fmUserSelect", [](QWidget* w) {
    auto* u = static_cast<TfmUserSelect*>(w);
    EXPECT_EQ(u->cbxUserName->currentText(), QStringLiteral("山田"));
    u->edtPassword->setText(QStringLiteral("ぱす"));
    QTest::mouseClick(u->btnOK, Qt::LeftButton);
  });
  auto w = Open();
  EXPECT_EQ(w->m_UserName, "山田");
  EXPECT_TRUE(w->m_User.IsManager);
  EXPECT_EQ(w->RowHeight, 26);
  ASSERT_EQ(w->RowCount(), 1);
  EXPECT_EQ(w->Row(0)->Data->MailId, b);
}

TEST_F(Viewer, NetEditorStartsOncePerDefinedNet) {
  Users({}, false);
  const fs::path group = Install() / "service/lib/group/group.001";
  fs::create_directories(group.parent_path());
  korv::test::WriteFileBytes(group, "[Settings]\r\nTitle=g\r\n[0001]\r\nComment=night\r\n");
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  for (int i = 0; i < 3; ++i) Add("a", "a@x", "s", MLCF_SEND_SENT, 0, now - i, 1);
  for (int i = 0; i < 2; ++i) Add("b", "b@x", "s", MLCF_SEND_SENT, 0, now - 10 - i, 5);
  auto w = Open();
  ASSERT_EQ(w->RowCount(), 5);
  const fs::path out = Install() / "nets.txt";
  const fs::path prog = Install() / "record-net";
  korv::test::WriteFileBytes(prog, "#!/bin/sh\necho \"$#:$1:$2\" >> '" + out.string() + "'\n");
  fs::permissions(prog, fs::perms::owner_all);
  w->m_MngInfo.ChainEditorProgram = "\"" + prog.string() + "\"";
  w->lvMain->selectAll();
  w->UpdateMenus();
  EXPECT_TRUE(w->Act("mnuSNetProp")->isEnabled());
  BoxAnswerer boxes;
  w->mnuSNetPropClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("以下の連絡網は定義されていません。\n\n<連絡網グループID, 連絡網ID>\n001, 0005\n"));
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::test::ReadFileBytes(out).ends_with('\n'); }, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(korv::test::ReadFileBytes(out), "2:001:0001\n");
}

TEST_F(Viewer, DisplayDialogMovesRowsWithinTheirBounds) {
  mcv::TKorvMailVwUser user;
  TfmDispSetting d(nullptr, false, user);
  d.show();
  auto colours = [&] {
    QStringList out;
    for (int i = 0; i < d.lvColor->topLevelItemCount(); ++i) out << d.lvColor->topLevelItem(i)->text(1);
    return out;
  };
  const QStringList start = colours();
  // The normal-message entry stays last: it cannot move, nor be passed.
  d.lvColor->setCurrentItem(d.lvColor->topLevelItem(7));
  QTest::mouseClick(d.btnClrUp, Qt::LeftButton);
  d.lvColor->setCurrentItem(d.lvColor->topLevelItem(6));
  QTest::mouseClick(d.btnClrDown, Qt::LeftButton);
  EXPECT_EQ(colours(), start);
  QTest::mouseClick(d.btnClrUp, Qt::LeftButton);
  EXPECT_EQ(colours()[5], start[6]);
  // A column moved up from the top goes to the end; down from the end stays.
  d.pages->setCurrentWidget(d.tbColum);
  const QString first = d.lvColum->topLevelItem(0)->text(0);
  const int n = d.lvColum->topLevelItemCount();
  d.lvColum->setCurrentItem(d.lvColum->topLevelItem(0));
  QTest::mouseClick(d.btnClmUp, Qt::LeftButton);
  EXPECT_EQ(d.lvColum->topLevelItem(n - 1)->text(0), first);
  QTest::mouseClick(d.btnClmDown, Qt::LeftButton);
  EXPECT_EQ(d.lvColum->topLevelItem(n - 1)->text(0), first);
  // Without authentication an address column needs no question.
  for (int i = 0; i < n; ++i)
    if (d.lvColum->topLevelItem(i)->text(0) == QStringLiteral("宛先ﾒｰﾙｱﾄﾞﾚｽ")) {
      d.lvColum->topLevelItem(i)->setCheckState(0, Qt::Checked);
      EXPECT_EQ(d.lvColum->topLevelItem(i)->checkState(0), Qt::Checked);
    }
  // Orders are stored on OK only.
  QTest::mouseClick(d.btnOK, Qt::LeftButton);
  EXPECT_EQ(QString::fromStdString(user.DispSetting->ColumnByOrder(n - 1)->Title), first);
  EXPECT_EQ(user.DispSetting->ColorByOrder(5)->StatusWord, start[6].toStdString());
}

}  // namespace
