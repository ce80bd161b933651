// What OK does beyond the page checks: the POP3 account limit, an address
// already watched on the same server, and a new account that takes the
// place of an existing one of the same name.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "MailMonRules.h"
#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "mailmongui_test_support.h"

using namespace mailmongtest;
using formstest::BoxAnswerer;

namespace {

// The tests put accounts on disk with Existing, as if saved by another run, then fill a window,
// click OK and look at three things: the message boxes that BoxAnswerer collected, whether the
// window is still visible, and which files exist. A window that stays visible after OK means the
// save was refused.
class Ok : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    // Warnings from the rule code go through this global hook. Routing them to a message box lets
    // BoxAnswerer record them like the window's own boxes.
    KorvMailMonWarning = [](const std::string& t) { ShowWarningMessage(QString::fromStdString(t)); };
  }
  // A stored account as another run of the program saved it.
  std::string Existing(const std::string& name, int type, const std::string& address, const std::string& server,
                       bool withCalendar = false) {
    TKorvMailMonItem a;
    a.Account = name;
    a.MonitorType = type;
    a.MailAddress = address;
    a.POP3address = server;
    // The calendar and the forward schedule make the save write a .cal file and a schedule file
    // beside the .dat file. The replacement test needs both, to see them disappear.
    if (withCalendar) {
      a.Calender = std::make_shared<TKorvCalender>();
      a.MMonCal = true;
      auto f = std::make_unique<TKorvMlMonFilter>();
      f->FwSchedule = std::make_unique<TKorvMonSchedule>();
      a.Add(std::move(f));
    }
    a.SaveToFile("");
    return a.FileKey;
  }
  // Fills what a POP3 account needs to pass the checks of the general page. The port is left at
  // the window's default. The radio button is clicked, not set, so that its click handler runs.
  void FillPop3(TfmMailMonMain& w, const char* name, const char* address, const char* server) {
    w.edtMlMonID->setText(name);
    w.edtPop3MailAddr->setText(address);
    w.optRecvMail->click();
    w.edtServName->setText(server);
    w.edtAccount->setText("u");
    w.edtPassword->setText("p");
  }
};

TEST_F(Ok, Pop3AccountLimit) {
  {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", k), korv::reg::Status::Ok);
    // With a limit of 1, the single account stored below already fills it. The key is closed at
    // the end of this scope, before the window opens.
    k->SetDword("POP3MonGroupMax", 1);
  }
  Existing("first", 1, "a@example.test", "localhost");
  TfmMailMonMain w;
  ASSERT_TRUE(w.FormCreate({}));
  w.show();
  EXPECT_FALSE(w.optRecvMail->isEnabled());
  EXPECT_TRUE(w.optSendMail->isChecked());
  // A second program saved one meanwhile: OK counts again.
  w.optRecvMail->setEnabled(true);
  // FillPop3 clicks optRecvMail, and click() does nothing on a disabled button, which is why the
  // button was enabled first.
  FillPop3(w, "second", "b@example.test", "localhost");
  BoxAnswerer boxes;
  w.btnOK->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "これ以上POP3監視グループを作成することはできません");
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(CountPop3Accounts(MailChk().string()), 1);
}

TEST_F(Ok, AnAddressIsWatchedOnceOnAServer) {
  // The stored address differs in case from the one typed in the cases, so the first case also
  // shows that the comparison ignores case.
  Existing("first", 1, "Ops@Example.test", "localhost");
  Existing("rt", 0, "rt@example.test", "localhost");
  struct Case {
    const char* address;
    const char* server;
    bool refused;
  } cases[] = {
      {"ops@example.test", "127.0.0.1", true},   // same address by another name of the server
      {"ops@example.test", "127.0.0.2", false},  // another server
      {"rt@example.test", "localhost", false},   // watched only in real time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.server);
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({}));
    w.show();
    FillPop3(w, ("n" + std::string(c.server)).c_str(), c.address, c.server);
    BoxAnswerer boxes;
    w.btnOK->click();
    if (c.refused) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), "指定したﾒｰﾙｱﾄﾞﾚｽはすでに監視されています");
      EXPECT_EQ(w.focusWidget(), w.edtPop3MailAddr);
    } else {
      // The streamed text is evaluated only when the expectation fails, so seen[0] is not read
      // from an empty list.
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
      EXPECT_FALSE(w.isVisible());
    }
  }
}

TEST_F(Ok, ANewAccountOfAnExistingNameReplacesItAfterTheQuestion) {
  const std::string key = Existing("dup", 0, "d@example.test", "", true);
  // The schedule's file name is not known to the caller of Existing, so the account is read back
  // from disk to learn which file has to vanish later.
  TKorvMailMonItem old;
  old.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  const std::string oldSchedule = old.Get(0)->MailFwSchFile;
  ASSERT_TRUE(fs::exists(MailChk() / ("MAL" + key + ".cal")));
  ASSERT_TRUE(fs::exists(MailChk() / oldSchedule));
  // Returns whether the window is still open after OK: true when the overwrite was declined, false
  // when the account was saved. It uses EXPECT because the ASSERT macros need a function that
  // returns void. The typed DUP matches the stored dup, and the question quotes the stored
  // spelling.
  auto attempt = [&](const char* answer) {
    TfmMailMonMain w;
    EXPECT_TRUE(w.FormCreate({}));
    w.show();
    w.edtMlMonID->setText("DUP");
    w.edtPop3MailAddr->setText("new@example.test");
    BoxAnswerer boxes({QString(answer)});
    w.btnOK->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
    if (!boxes.seen.empty()) {
      EXPECT_EQ(boxes.seen[0].text.toStdString(), "dupはすでに存在します。\n上書きしますか?");
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    }
    return w.isVisible();
  };
  EXPECT_TRUE(attempt("btnNo"));
  EXPECT_TRUE(fs::exists(MailChk() / oldSchedule));
  // The account is being edited elsewhere: no overwrite.
  {
    // Holding the edit lock of the key plays the other editor. The lock ends with this scope;
    // otherwise the last attempt below would be refused as well.
    TKorvLocker other(MakeEditLockName(key));
    ASSERT_TRUE(other.Lock());
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({}));
    w.show();
    w.edtMlMonID->setText("DUP");
    w.edtPop3MailAddr->setText("new@example.test");
    BoxAnswerer boxes({"btnYes"});
    w.btnOK->click();
    // The first box is the overwrite question, answered with yes; the second is the refusal
    // because of the lock.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text.toStdString(), "ﾈｯﾄﾜｰｸｱﾄﾞﾚｽdup接続のユニット情報は編集中のため，上書きできません");
  }
  EXPECT_FALSE(attempt("btnYes"));
  TKorvMailMonItem now;
  now.LoadFromFile((MailChk() / ("MAL" + key + ".dat")).string());
  // The replacement takes over the key of the old account, so the .dat file is rewritten in place.
  // The new account has neither calendar nor schedule, and the old ones must not stay behind.
  EXPECT_EQ(now.FileKey, key);
  EXPECT_EQ(now.Account, "DUP");
  EXPECT_EQ(now.MailAddress, "new@example.test");
  EXPECT_FALSE(fs::exists(MailChk() / ("MAL" + key + ".cal")));
  EXPECT_FALSE(fs::exists(MailChk() / oldSchedule));
}

TEST_F(Ok, AKeyWithoutItsFileSavesUnderADrawnKey) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"0099"}, std::vector<std::string>{"12"}, std::vector<std::string>{"../../x"}}) {
    SCOPED_TRACE(args[0]);
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate(args));
    w.show();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("メール監視 - 新規"));
    EXPECT_FALSE(w.edtMlMonID->isReadOnly());
    // The lengths of the arguments give the names k4, k2 and k7. They have to differ, since the
    // accounts of earlier rounds remain and no box is answered here.
    w.edtMlMonID->setText(QString::fromStdString("k" + std::to_string(args[0].size())));
    w.edtPop3MailAddr->setText("k@example.test");
    w.btnOK->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(IsAccountKey(w.Account()->FileKey)) << w.Account()->FileKey;
    EXPECT_TRUE(fs::exists(MailChk() / ("MAL" + w.Account()->FileKey + ".dat")));
  }
  EXPECT_FALSE(fs::exists(MailChk() / "MAL.dat"));
  EXPECT_FALSE(fs::exists(MailChk() / "MAL12.dat"));
}

// The service takes a saved account at its start: while it runs (or
// starts) the save says so; while it is stopped nothing is said.
TEST_F(Ok, ASaveWhileTheServiceRunsSaysItWaitsForTheStart) {
  struct Case {
    uint32_t state;
    bool told;
  } cases[] = {{KORV_SERVICE_RUNNING, true}, {KORV_SERVICE_START_PENDING, true}, {KORV_SERVICE_STOPPED, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({}));
    // Replaces the service query so that the case decides the state. The reference to c stays
    // valid because the window lives only within this round of the loop.
    w.QueryService = [&c](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = c.state;
      return 1;
    };
    w.show();
    FillPop3(w, ("wait" + std::to_string(n++)).c_str(), ("w" + std::to_string(n) + "@example.test").c_str(),
             "pop.example.test");
    BoxAnswerer boxes;
    w.btnOK->click();
    // The window closes in all three cases: the box informs about a save that has been done and
    // does not refuse it.
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(boxes.seen.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(boxes.seen[0].text.toStdString(),
                "メール受信監視情報を保存しました。\n実行中のサービスには、サービスを再起動すると反映されます。");
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    }
  }
}

}  // namespace
