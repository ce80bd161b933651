// Real mailmongui processes on one account key, the reload message to the
// main window after OK, and the login test window against a private dovecot
// on loopback, with the receiving service's mutex held by another process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <regex>
#include <thread>

#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/process.h"
#include "korv/test/mailpeers.h"
#include "korvpop3/session.h"
#include "mailmongui_test_support.h"
#include "korv/test/fixture.h"

using namespace mailmongtest;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

namespace {

// Gives an empty string for a file that does not exist yet, so polling can begin before the other
// process has created it. The bytes are decoded from CP932, the encoding in which the program
// writes its log.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return {};
  return korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
}

// Runs programs as separate processes and follows them from outside, through the debug log they
// share and a marker file. Nothing inside the processes is reachable from here, so the tests wait
// for lines to appear.
class Processes : public Installed {
 protected:
  std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& out) {
    korv::SpawnOptions opt;
    // The offscreen platform lets Qt programs open their windows without a display.
    opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(inst_->Base() / out, true);
    opt.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / out, true);
    std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnError err;
    auto p = korv::Process::Spawn(argv, opt, &err);
    EXPECT_TRUE(p) << err.Message();
    return p;
  }
  std::string Log() const { return ReadAll(Install() / "log" / "mailmonguidbg.log"); }
};

TEST_F(Processes, SecondEditorOfAKeyBringsTheFirstForward) {
  for (const char* f : {"MAL0042.dat", "MAL0042.cal", "MAL0042.sch", "MAL0042_R0001.sch", "MAL0042_F0002.sch"})
    fs::copy_file(kClasslibData / f, MailChk() / f);
  auto first = Start("mailmongui", {"0042"}, "first.out");
  // The second process may start only when the first has its window up, or it would be open which
  // of the two comes first to the key.
  ASSERT_TRUE(WaitFor([&] { return Log().find("window shown") != std::string::npos; }, std::chrono::seconds(30)))
      << Log();
  auto second = Start("mailmongui", {"0042"}, "second.out");
  EXPECT_TRUE(WaitFor([&] { return Log().find("account 0042 is being edited elsewhere") != std::string::npos; },
                      std::chrono::seconds(30)))
      << Log();
  EXPECT_TRUE(WaitFor([&] { return Log().find("message 1124 wParam=0 lParam=0") != std::string::npos; })) << Log();
  EXPECT_TRUE(first->IsRunning());
  // The program is started with the key only: its password is nowhere in
  // its command line.
  {
    TKorvMailMonItem a;
    a.LoadFromFile((MailChk() / "MAL0042.dat").string());
    const std::string password = TKorvCrypt().Decode(a.Password);
    // An empty password would be found at position 0 of any text, which would make the search
    // below meaningless.
    ASSERT_FALSE(password.empty());
    // On Linux this file holds the arguments separated by NUL bytes, so it is read as raw bytes.
    // It has to be read while the process is running.
    const std::string cmdline = korv::test::ReadFileBytes("/proc/" + std::to_string(first->Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("0042"), std::string::npos);
    EXPECT_EQ(cmdline.find(password), std::string::npos);
  }
  second->Kill();
  first->Kill();
  second->Wait(10000);
  first->Wait(10000);
  // A key that is no key never names a file: the window opens a new account.
  auto odd = Start("mailmongui", {"../x"}, "odd.out");
  EXPECT_TRUE(WaitFor([&] {
    const std::string l = Log();
    size_t n = 0;
    for (size_t at = l.find("window shown"); at != std::string::npos; at = l.find("window shown", at + 1)) ++n;
    // Both earlier processes wrote to the same log. One line comes from the first window, none
    // from the second process, which gave way, and the other from the window opened here; a count
    // of 2 therefore covers both facts.
    return n == 2;
  }, std::chrono::seconds(30)));
  odd->Kill();
  odd->Wait(10000);
}

TEST_F(Processes, OkTellsTheMainWindowToReload) {
  const fs::path marker = inst_->Base() / "mainwin.marker";
  auto probe = Start("forms_instance_probe", {"--name", korv::gui::kMainWindowReceiver, "--marker", marker.string()},
                     "probe.out");
  // The probe must be registered under the main window's name before OK is clicked, since the
  // message goes to whichever receiver is found at that time.
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver(korv::gui::kMainWindowReceiver); }));
  {
    TfmMailMonMain w;
    ASSERT_TRUE(w.FormCreate({}));
    w.show();
    w.edtMlMonID->setText("reload");
    w.edtPop3MailAddr->setText("r@example.test");
    EXPECT_EQ(ReadAll(marker).find("reload"), std::string::npos);
    w.btnOK->click();
  }
  EXPECT_TRUE(WaitFor([&] { return ReadAll(marker).find("msg 1 0") != std::string::npos; })) << ReadAll(marker);
  probe->Kill();
  probe->Wait(10000);
}

// Gives the login tests a private mail server and switches debug logging on, so that the logs can
// be searched for the password. The certificate authority is created before the server that takes
// it, and the server is stopped before its directory is removed.
class LoginWindow : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    ::setenv("KORVANE_DEBUG", "1", 1);
    std::string tmpl = korv::test::TempTemplate("korvmmg.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    korv::test::DovecotPeer::Options o;
    o.users = {{"alice", kPassword}};
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  void TearDown() override {
    dovecot_.reset();
    std::error_code ec;
    fs::remove_all(peer_, ec);
    ::unsetenv("KORVANE_DEBUG");
    Installed::TearDown();
  }
  // The host and the account typed here are also the parts of the mutex name in the waiting test.
  // If one side changes alone, the holder blocks a different mutex and the window does not wait.
  void Fill(TfmMailMonMain& w, const std::string& password) {
    w.edtMlMonID->setText("login");
    w.edtPop3MailAddr->setText("alice@example.test");
    w.optRecvMail->click();
    w.edtServName->setText("127.0.0.1");
    w.edtPort->setText(QString::number(dovecot_->Pop3Port()));
    w.edtAccount->setText("alice");
    w.edtPassword->setText(QString::fromStdString(password));
  }
  // Joins the raw bytes of every regular file below the log directory, so the search for the
  // password is not tied to one log. The password is plain ASCII, which has the same bytes in
  // CP932.
  std::string AllLogs() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(Install() / "log"))
      if (e.is_regular_file()) all += korv::test::ReadFileBytes(e.path());
    return all;
  }
  const std::string kPassword = "Gui-s3cret#7";
  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
};

// Text in angle brackets, such as the timestamp in a POP3 greeting, changes from run to run. It is
// replaced, so that <1.2@host> becomes <stamp>, and a final newline is added, before the
// comparison with the fixture.
std::string Lines(const QPlainTextEdit* m) {
  return std::regex_replace(m->toPlainText().toStdString(), std::regex("<[^>]*>"), "<stamp>") + "\n";
}

TEST_F(LoginWindow, ShowsTheDialogueAndNoSecret) {
  TfmMailMonMain w;
  ASSERT_TRUE(w.FormCreate({}));
  w.show();
  Fill(w, kPassword);
  std::string shown;
  bool enabledAtEnd = false;
  // This hook takes the place of the modal run. The login test then proceeds only while events are
  // processed, so the wait condition itself pumps the event loop until the window may be closed.
  w.RunLoginTestWindow = [&](TfmLoginTest& d) {
    d.show();
    WaitFor([&] {
      QApplication::processEvents();
      return d.MayClose();
    }, std::chrono::seconds(30));
    enabledAtEnd = d.btnClose->isEnabled();
    shown = Lines(d.Message);
    d.btnClose->click();
  };
  w.btnLoginTest->click();
  EXPECT_TRUE(enabledAtEnd);
  EXPECT_EQ(shown, Fixture("window_login.txt", shown));
  EXPECT_EQ(shown.find(kPassword), std::string::npos);
  EXPECT_EQ(AllLogs().find(kPassword), std::string::npos);
  // Shows that there was a log to search; without it the check for the password would pass on
  // empty logs.
  EXPECT_NE(AllLogs().find("TKorvPop3Prtcl"), std::string::npos) << "the debug log was written";
  const std::string debug = korv::codec::TextFromCp932(AllLogs());
  EXPECT_TRUE(std::regex_search(debug, std::regex("\\[[0-9]+\\]\\[TfmMailMonMain::GetUserInfo\\] End UserLoading\\(expendedtime=[0-9]+\\(ms\\)\\)")))
      << debug.substr(0, 2000);
  EXPECT_NE(debug.find("[TfmMailMonMain::GetNetInfo] End NetLoading(expendedtime="), std::string::npos);
}

TEST_F(LoginWindow, WaitsForTheServiceAndCannotCloseMeanwhile) {
  const std::string marker = (peer_ / "holder").string();
  korv::SpawnOptions opt;
  // The mutex is held by another process, under the name built from the server and the account.
  // The .locked file reports that it is held, and the .release file written later asks for it to
  // be given up.
  auto holder = korv::Process::Spawn({korv::test::BuiltProgram("logintest_holder").string(),
                                      korv::pop3::ServerAccessMutexName("127.0.0.1", "alice"), marker},
                                     opt);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker + ".locked"); }));
  TfmMailMonMain w;
  ASSERT_TRUE(w.FormCreate({}));
  w.show();
  Fill(w, kPassword);
  std::vector<formstest::SeenBox> boxes;
  std::string whileHeld, after;
  w.RunLoginTestWindow = [&](TfmLoginTest& d) {
    d.show();
    {
      BoxAnswerer answer;
      // Forty rounds of 10 ms give the window about 400 ms to show something too early. The text
      // is then expected to be still empty.
      for (int i = 0; i < 40; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      d.close();
      EXPECT_TRUE(d.isVisible());
      // The boxes are copied out because the BoxAnswerer ends with this scope, while they are
      // checked after the window has closed.
      boxes = answer.seen;
    }
    whileHeld = d.Message->toPlainText().toStdString();
    korv::test::WriteFileBytes(marker + ".release", "1");
    WaitFor([&] {
      QApplication::processEvents();
      return d.MayClose();
    }, std::chrono::seconds(30));
    // After the release the dialogue must be the same as in an undisturbed test, so it is compared
    // with the same fixture.
    after = Lines(d.Message);
    d.close();
    EXPECT_FALSE(d.isVisible());
  };
  w.btnLoginTest->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.toStdString(), "ﾃｽﾄ中は閉じることができません");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(whileHeld, "");
  EXPECT_EQ(after, Fixture("window_login.txt", after));
  holder->Wait(10000);
}

}  // namespace
