// The viewer manager on installations made by korvinit: registration and
// login, the user list written to kvmlvusr.ini, the viewer started with the
// password on its standard input, a second manager refused, and the folder
// script run for real (its ACLs read back with getfacl).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest/QTest>

#include <cstdio>
#include <filesystem>

#include "forms_test_support.h"
#include "korv/mailconfviewm/ManagerMain.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/usersettings.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;
namespace mcv = korv::mailconfvw;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// The form a password has in kvmlvusr.ini and on the standard input. The tests compare whole files
// with it, so equal text has to encipher to equal bytes.
std::string Enc(const std::string& s) { return TKorvCrypt().Encode(s); }
std::string Text(const QString& s) { return s.toStdString(); }

// Every test gets its own installation from korvinit. The user file does not exist until Register
// or one of the windows writes it.
class Manager : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    userFile_ = Install() / "data/kvmlvusr.ini";
  }
  // Writes the manager through TKorvVwMngInfo without the window, so a test can start at the login
  // or in the administration window. A failed ASSERT here leaves only this helper; the calling
  // test runs on.
  void Register(const std::string& name, const std::string& pw) {
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    env.ManagerName = name;
    env.ManagerPassword = pw;
    ASSERT_TRUE(env.WriteManager());
  }
  // Presses OK with the given texts; the boxes seen. The administration
  // window, when it opens, is closed by closeWith.
  std::vector<formstest::SeenBox> Press(TfmMain& fm, const char* name, const char* pw, std::deque<QString> answers = {},
                                        const char* closeWith = "btnCancel", bool* opened = nullptr) {
    fm.edtName->setText(QString::fromUtf8(name));
    fm.edtPassword->setText(QString::fromUtf8(pw));
    // Both helpers have to stand ready before the click, since the boxes and the administration
    // window come up while btnOK is being handled. Answers are used in the order given.
    BoxAnswerer boxes(std::move(answers));
    DialogDriver drive;
    bool seen = false;
    drive.Expect("TfmSetting", [&](QWidget* w) {
      seen = true;
      // closeWith is the object name of a button in the administration window. A name not found
      // there gives a null pointer.
      w->findChild<QPushButton*>(closeWith)->click();
    });
    fm.btnOK->click();
    // Lets queued events run before seen is read, so a window that opens late still counts.
    QTest::qWait(50);
    if (opened) *opened = seen;
    return boxes.seen;
  }
  fs::path userFile_;
};

// One form goes through all refusals, then a No, then a Yes. This also shows that a refused entry
// leaves the form usable and still in registration.
TEST_F(Manager, FirstStartRegistersTheManager) {
  ASSERT_FALSE(fs::exists(userFile_));  // korvinit makes none
  TfmMain fm;
  ASSERT_TRUE(fm.FormShow({}));
  EXPECT_TRUE(fm.Registration);
  EXPECT_EQ(Text(fm.windowTitle()), "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理者登録");
  EXPECT_EQ(Text(fm.btnOK->text()), "登録");
  EXPECT_EQ(Text(fm.lbMsg->text()), "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱの管理者を登録してください");
  struct Case {
    const char *name, *pw, *box;
  } refused[] = {
      {"  ", "pw", "利用者を入力してください"},
      {"kanri", " ", "パスワードを入力してください"},
      {"_$CommonInformation", "pw", "入力された利用者名は使用できません。再度、利用者を入力してください。"},
      {"_$DebugInfo", "pw", "入力された利用者名は使用できません。再度、利用者を入力してください。"},
  };
  // A user's section in kvmlvusr.ini carries his name, so a user called _$CommonInformation would
  // share the section that holds the manager's own entry. Names of only blanks count as empty.
  for (const auto& c : refused) {
    auto boxes = Press(fm, c.name, c.pw);
    ASSERT_EQ(boxes.size(), 1u) << c.box;
    EXPECT_EQ(Text(boxes[0].text), c.box);
    EXPECT_FALSE(fs::exists(userFile_));
  }
  // No to the question: nothing written.
  auto boxes = Press(fm, "kanri", "abc", {"btnNo"});
  ASSERT_EQ(boxes.size(), 1u);
  // The question shows the name in clear but the password masked: abc appears as three asterisks.
  EXPECT_EQ(Text(boxes[0].text), "管理者名：kanri\nパスワード：***\n\n管理者を新規作成しますか？");
  EXPECT_EQ(Text(boxes[0].defaultButton), "btnYes");
  EXPECT_FALSE(fs::exists(userFile_));
  bool opened = false;
  // The blanks around the name are cut before it is stored, hence ManagerName=kanri and the
  // section [kanri] below.
  Press(fm, " kanri ", "abc", {"btnYes"}, "btnCancel", &opened);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(fm.Ended);
  // The manager is stored twice, in the common section and as a user of his own, with the same
  // enciphered password. UseWay and WinLastUser are absent here; they appear when the
  // administration window saves with OK.
  EXPECT_EQ(ReadFileBytes(userFile_), "[_$CommonInformation]\r\nManagerName=kanri\r\nManagerPassword=" + Enc("abc") +
                                          "\r\n[kanri]\r\nWinPassword=" + Enc("abc") + "\r\n");
}

// Covers both ways in: typed texts, and the arguments another program passes. Each case gets a new
// form, so nothing typed earlier can carry over.
TEST_F(Manager, LoginTableAndPasswordHandOverOnInput) {
  Register("kanri", "Secret1");
  struct Case {
    const char *name, *pw, *box;
  } cases[] = {
      {"", "Secret1", "利用者を入力してください"},
      {"kanri", "", "パスワードを入力してください"},
      {"Kanri", "Secret1", "入力情報が誤っています。\n再度入力してください。"},
      {"kanri", "secret1", "入力情報が誤っています。\n再度入力してください。"},
      {"kanri", "Secret1", nullptr},
      {" kanri ", " Secret1 ", nullptr},  // trimmed
  };
  // A null box means the login must succeed. Kanri and secret1 show that name and password are
  // both compared with case, and the one shared message does not tell which of them was wrong.
  for (const auto& c : cases) {
    TfmMain fm;
    ASSERT_TRUE(fm.FormShow({}));
    EXPECT_FALSE(fm.Registration);
    EXPECT_EQ(Text(fm.windowTitle()), "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理者ﾛｸﾞｲﾝ");
    bool opened = false;
    auto boxes = Press(fm, c.name, c.pw, {}, "btnCancel", &opened);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u) << c.box;
      EXPECT_EQ(Text(boxes[0].text), c.box);
      EXPECT_FALSE(opened);
      EXPECT_FALSE(fm.Ended);
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_TRUE(opened) << c.name;
    }
  }
  // "-p -": the enciphered password on the input fills both fields; the
  // same text in the argument vector logs nobody in.
  struct Hand {
    // The arguments, the bytes waiting on the input, and whether the login fields must come out
    // filled.
    QStringList args;
    std::string input;
    bool filled;
  } hands[] = {
      {{"-u", "kanri", "-p", "-"}, Enc("Secret1") + "\n", true},
      {{"-u", "kanri", "-p", QString::fromStdString(Enc("Secret1"))}, "", false},
      {{"-u", "kanri", "-p", "-"}, Enc("wrong") + "\n", false},
      {{"-u", "other", "-p", "-"}, Enc("Secret1") + "\n", false},
  };
  for (const auto& h : hands) {
    int fds[2];
    // The pipe stands in for standard input. The short text fits its buffer, so write does not
    // block, and closing the write end gives the reader an end of file, at once in the case with
    // no input.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], h.input.data(), h.input.size()), static_cast<ssize_t>(h.input.size()));
    ::close(fds[1]);
    TfmMain fm;
    // The second argument names the descriptor to read the password from.
    ASSERT_TRUE(fm.FormShow(h.args, fds[0]));
    ::close(fds[0]);
    EXPECT_EQ(!fm.edtPassword->text().isEmpty(), h.filled) << Text(h.args.join(' '));
    // A hand-over that fails puts neither a password nor the name kanri into the fields.
    EXPECT_EQ(fm.edtName->text() == "kanri", h.filled);
    // A password filled in by the program must stay masked, as a typed one is.
    if (h.filled) EXPECT_EQ(fm.edtPassword->echoMode(), QLineEdit::Password);
  }
}

// Runs one window through every kind of edit and compares the file after OK. Each step builds on
// the list the earlier ones left, so moving a step changes the expected boxes, rows and bytes.
TEST_F(Manager, UsersAddChangeDeleteImportGiveTheFileByteForByte) {
  Register("kanri", "Secret1");
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  TfmSetting s(nullptr, env);
  ASSERT_EQ(s.lvUser->topLevelItemCount(), 1);
  EXPECT_EQ(Text(s.lvUser->topLevelItem(0)->text(2)), "管理者");
  // Eight asterisks stand for Secret1, which has seven characters, so the column does not give
  // away the length.
  EXPECT_EQ(Text(s.lvUser->topLevelItem(0)->text(1)), "********");
  // OK to the five refusals, Yes to the manager's password question.
  BoxAnswerer boxes({"btnOK", "btnOK", "btnOK", "btnOK", "btnOK", "btnYes"});
  // Sets both fields each time, so a call does not depend on what the last add left in them.
  auto add = [&](const char* n, const char* p) {
    s.edtUserName->setText(QString::fromUtf8(n));
    s.edtUserPass->setText(QString::fromUtf8(p));
    s.btnAdd->click();
  };
  add("taro", "t1");
  add("jiro", "j1");
  add("taro", "x");                 // already there
  add("_$DebugInfo", "x");          // reserved
  add("", "x");
  add("hanako", " ");
  // An ordinary user's password changes without a question: no box for this step is in the
  // expected list.
  s.edtUserName->setText("jiro");
  s.edtUserPass->setText("j2");
  s.btnChange->click();
  // Only registered names can be changed. This is the fifth refusal and uses up the last btnOK.
  s.edtUserName->setText("nobody");
  s.btnChange->click();
  // The manager's password has to change in both of his places, which the expected file shows with
  // Secret2 in the common section and in [kanri].
  s.edtUserName->setText("kanri");
  s.edtUserPass->setText("Secret2");
  s.btnChange->click();  // Yes to the question
  // Delete taro, then add him again: the save erases the old section first.
  s.lvUser->topLevelItem(1)->setSelected(true);
  // Row 1 is taro, as the rows so far are kanri, taro, jiro. Added again he goes to the end, which
  // gives kanri, jiro, taro.
  s.btnDel->click();
  add("taro", "t9");
  s.lvUser->clearSelection();
  s.lvUser->topLevelItem(0)->setSelected(true);
  s.btnDel->click();  // the manager stays
  const fs::path list = Install() / "temp/users.txt";
  // The first comma divides name and password, so saburo gets "s,1,2" with the CR dropped. Lines
  // without a name or a comma, the reserved name, and the known kanri and jiro are passed over
  // without a box. Blanks around shiro and s4 are cut, and last counts although no line end
  // follows it.
  WriteFileBytes(list, "saburo,s,1,2\r\n,nothing\nnocomma\nkanri,dup\n  shiro , s4 \n_$CommonInformation,x\njiro,again\nlast,L");
  s.LoadUsers(list.string());
  QTest::qWait(100);
  std::vector<std::string> texts;
  for (auto& b : boxes.seen) texts.push_back(Text(b.text));
  // The boxes in the order they came up. Since the import adds none, the refusal to delete the
  // manager is the last.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "入力された利用者は既に登録済みです。\n再度、利用者を入力してください。",
                       "入力された利用者名は使用できません。再度、利用者を入力してください。",
                       "利用者を入力してください", "パスワードを入力してください",
                       "入力された利用者は登録されていません。\n再度、利用者を入力してください。",
                       "管理者のパスワードを変更しますか？", "管理者の登録情報は削除できません。"}));
  // Imported users follow the existing rows in file order, and jiro keeps his place.
  std::vector<std::string> rows;
  for (int i = 0; i < s.lvUser->topLevelItemCount(); ++i) rows.push_back(Text(s.lvUser->topLevelItem(i)->text(0)));
  EXPECT_EQ(rows, (std::vector<std::string>{"kanri", "jiro", "taro", "saburo", "shiro", "last"}));
  s.btnOK->click();
  // The sections follow the order of the rows. jiro holds j2, not the password from the import,
  // and taro only t9, so nothing of his deleted entry is left.
  EXPECT_EQ(ReadFileBytes(userFile_),
            "[_$CommonInformation]\r\nManagerName=kanri\r\nManagerPassword=" + Enc("Secret2") + "\r\nUseWay=1\r\n"
            "[kanri]\r\nWinPassword=" + Enc("Secret2") + "\r\nWinLastUser=0\r\n"
            "[jiro]\r\nWinPassword=" + Enc("j2") + "\r\nWinLastUser=0\r\n"
            "[taro]\r\nWinPassword=" + Enc("t9") + "\r\nWinLastUser=0\r\n"
            "[saburo]\r\nWinPassword=" + Enc("s,1,2") + "\r\nWinLastUser=0\r\n"
            "[shiro]\r\nWinPassword=" + Enc("s4") + "\r\nWinLastUser=0\r\n"
            "[last]\r\nWinPassword=" + Enc("L") + "\r\nWinLastUser=0\r\n");
  // The viewer's own reader finds the imported user with the password.
  mcv::TKorvVwMngInfo after;
  // Reading back through the viewer's classes checks that both programs agree on the format, which
  // the byte comparison alone would not show.
  ASSERT_TRUE(after.ReadEnvironment());
  EXPECT_EQ(after.ManagerPassword, "Secret2");
  mcv::TKorvMailVwUser u;
  u.TakeEnvironment(after);
  ASSERT_TRUE(u.ReadSettings("saburo"));
  EXPECT_EQ(u.CurrentPassword, "s,1,2");
}

// A shell script takes the place of the viewer and records what it was started with, so arguments
// and input can be checked apart.
TEST_F(Manager, ViewerStartsWithTheNewPasswordOnItsInput) {
  Register("kanri", "Secret1");
  const fs::path viewer = Install() / "program/mailconfview";
  const fs::path seen = Install() / "viewer.seen";
  // The script writes each argument with a bar after it, a line end, then its whole input. It
  // writes to a .tmp file and renames it at the end, so the wait below cannot find a half-written
  // record.
  WriteFileBytes(viewer, "#!/bin/sh\n{ for a; do printf '%s|' \"$a\"; done; echo; cat; } > '" + seen.string() + ".tmp'; mv '" +
                             seen.string() + ".tmp' '" + seen.string() + "'\n");
  ::chmod(viewer.c_str(), 0755);
  for (bool auth : {true, false}) {
    // The record of the first round has to go, or the second round would find it and not wait for
    // its own start.
    fs::remove(seen);
    mcv::TKorvVwMngInfo env;
    ASSERT_TRUE(env.ReadEnvironment());
    TfmSetting s(nullptr, env);
    BoxAnswerer boxes({"btnYes"});
    s.edtUserName->setText("kanri");
    s.edtUserPass->setText("Neu3");
    s.btnChange->click();
    // Clicks only when the box differs from the wanted state, so the test does not depend on how
    // the window opened.
    if (s.chkDoUserChk->isChecked() != auth) s.chkDoUserChk->click();
    s.btnViewer->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(seen); }, 10000));
    // With authentication the password goes over the input and the arguments hold just a dash for
    // it. Without authentication there are no arguments and no input, which leaves only the line
    // end from echo.
    if (auth)
      EXPECT_EQ(ReadFileBytes(seen), "-u|kanri|-p|-|\n" + Enc("Neu3") + "\n");
    else
      EXPECT_EQ(ReadFileBytes(seen), "\n");
    EXPECT_EQ(boxes.seen.size(), 1u);  // the question only
  }
  // No viewer program: the failure box, and the window closes all the same.
  fs::remove(viewer);
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  TfmSetting s(nullptr, env);
  // The window is shown first, as a window that was never visible would pass the last check
  // without having closed.
  s.show();
  BoxAnswerer boxes;
  s.btnViewer->click();
  QTest::qWait(50);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(Text(boxes.seen[0].text), "メール開封状況一覧ビューアの起動に失敗しました。");
  EXPECT_FALSE(s.isVisible());
}

// The first manager is the real program in its own process, so the lock is tested between
// processes.
TEST_F(Manager, ASecondManagerIsRefusedAfterFiveSeconds) {
  Register("kanri", "Secret1");
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::Null();
  auto first = korv::Process::Spawn({(Install() / "program/mailconfviewm").string()}, opt);
  ASSERT_TRUE(first);
  // Wait until the first one holds the lock.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // The probe tries the same lock: failing to get it means the program has it. When the probe
    // does get it, it gives it back at once so the starting program can take it.
    mcv::TKorvVwCreateMutex probe(0, 0, kManagerMutex, 0);
    if (!probe.Lock()) return true;
    probe.Unlock();
    return false;
  }, 20000));
  TfmMain fm;
  BoxAnswerer boxes;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(fm.FormShow({}));
  // The limit lies half a second below the five seconds, which leaves room for timer inaccuracy.
  EXPECT_GE(t.elapsed(), 4500);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(Text(boxes.seen[0].text), "メール開封状況一覧ビューア - 管理画面は起動中です");
  EXPECT_TRUE(fm.Ended);
  first->Terminate(5000, SIGTERM);
}

// The folder names hold blanks, semicolons, a command substitution and backticks. If a shell took
// one of them as code, a PWNED file would appear or a command would run.
TEST_F(Manager, FolderScriptGrantsGroupUsersOnHostileFolderNames) {
  const fs::path weird = Install().parent_path() / "inst dir;$(touch PWNED)";
  const fs::path msgbox = Install().parent_path() / "box `touch PWNED2`";
  const fs::path logs = Install().parent_path() / "log; rm -rf x";
  // Lays out the folders and files whose rights are checked below, under the odd names.
  for (const auto& d : {weird / "program", weird / "MCONF/MEMO", weird / "data", weird / "temp", msgbox / "SendErr", logs})
    fs::create_directories(d);
  WriteFileBytes(weird / "MCONF/Mlcffile.dat", "");
  WriteFileBytes(weird / "data/kvmlvusr.ini", "");
  WriteFileBytes(weird / "data/logflist.txt", "");
  fs::copy_file(Install() / "program/CACLS.bat", weird / "program/CACLS.bat");  // korvinit's copy
  // The installed script must be a real file owned by root that others cannot write to. The
  // refusal near the end of this test depends on these rights.
  struct stat st {};
  ASSERT_EQ(::stat((Install() / "program/CACLS.bat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::is_symlink(Install() / "program/CACLS.bat"));

  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  // The folders are changed in memory only, so the window works on the odd names while the
  // installation's own settings stay as they were.
  env.InstallFolder = weird.string();
  env.MsgBoxFolder = msgbox.string();
  env.LogFolder = logs.string();
  TfmSetting s(nullptr, env);
  ASSERT_TRUE(s.btnCacls->isEnabled());
  {
    // No is the default button, and after it no second box follows, so the script was not run.
    BoxAnswerer boxes({"btnNo"});
    s.btnCacls->click();
    QTest::qWait(50);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(Text(boxes.seen[0].defaultButton), "btnNo");
  }
  EXPECT_EQ(ReadFileBytes(weird / "MCONF/Mlcffile.dat"), "");
  {
    BoxAnswerer boxes({"btnYes"});
    s.btnCacls->click();
    QTest::qWait(50);
    // The first box is the question, the second the result.
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(Text(boxes.seen[1].text), "一般ユーザ(Users）で利用する設定を行いました。");
    EXPECT_TRUE(s.btnCacls->isEnabled());
  }

  // Returns the access list of a path as getfacl prints it. The output goes to acl.out two levels
  // above the path, for MCONF/MEMO into the odd installation folder itself. Later calls may
  // overwrite the file, so the text is read and returned at once.
  auto acl = [](const fs::path& p) {
    std::string out;
    auto proc = korv::Process::Spawn({"getfacl", "-p", "-c", p.string()},
                                     {.stdoutSpec = korv::StdioSpec::ToFile(p.parent_path().parent_path() / "acl.out")});
    EXPECT_TRUE(proc && proc->Wait(10000));
    return ReadFileBytes(p.parent_path().parent_path() / "acl.out");
  };
  const std::string memo = acl(weird / "MCONF/MEMO");
  // The default entry is what files made later in the folder inherit. Without it, a memo written
  // by one user could stay closed to the others.
  EXPECT_NE(memo.find("group:users:rwx"), std::string::npos) << memo;
  EXPECT_NE(memo.find("default:group:users:rwx"), std::string::npos) << memo;
  EXPECT_NE(acl(weird / "MCONF/Mlcffile.dat").find("group:users:rw-"), std::string::npos);
  // The data folder is passed through, its user file read; nothing else of it opens.
  const std::string data = acl(weird / "data");
  // Execute alone on a folder lets users reach a file whose name they know but not list the
  // folder. With no default entry, new files in it do not open to the group either.
  EXPECT_NE(data.find("group:users:--x"), std::string::npos) << data;
  EXPECT_EQ(data.find("default:group:users"), std::string::npos) << data;
  EXPECT_NE(acl(weird / "data/kvmlvusr.ini").find("group:users:r--"), std::string::npos);
  EXPECT_EQ(acl(weird / "data/logflist.txt").find("group:users"), std::string::npos);
  const std::string prog = acl(weird / "program");
  // Users may start the programs but not replace or add any.
  EXPECT_NE(prog.find("group:users:r-x"), std::string::npos) << prog;
  EXPECT_EQ(prog.find("group:users:rwx"), std::string::npos) << prog;
  EXPECT_NE(acl(msgbox / "SendErr").find("group:users:r-x"), std::string::npos);
  EXPECT_NE(acl(logs).find("group:users:rwx"), std::string::npos);
  // Nothing in the names ran.
  for (const auto& dir : {Install().parent_path(), weird, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
    EXPECT_FALSE(fs::exists(dir / "PWNED2"));
  }

  // A script others can change is not run.
  ::chmod((weird / "program/CACLS.bat").c_str(), 0775);
  BoxAnswerer refused({"btnYes"});
  s.btnCacls->click();
  QTest::qWait(50);
  ASSERT_EQ(refused.seen.size(), 2u);
  EXPECT_EQ(Text(refused.seen[1].text), "一般ユーザ(Users）で利用する設定ができませんでした。");
  EXPECT_EQ(refused.seen[1].icon, QMessageBox::Critical);

  // Without the script the button is off.
  env.InstallFolder = (Install().parent_path() / "none").string();
  // The new folder needs a new window to show its effect: s was built from the earlier values.
  TfmSetting none(nullptr, env);
  EXPECT_FALSE(none.btnCacls->isEnabled());
}

// Follows the switch from the default through the file into a second window. A newly registered
// manager starts with authentication on.
TEST_F(Manager, AuthenticationSwitchEnablesTheUserControls) {
  Register("kanri", "Secret1");
  mcv::TKorvVwMngInfo env;
  ASSERT_TRUE(env.ReadEnvironment());
  TfmSetting s(nullptr, env);
  EXPECT_TRUE(s.chkDoUserChk->isChecked());
  s.chkDoUserChk->click();
  // Without authentication the user list has no use, so its controls go off together. OK has to
  // stay on, or the switch itself could not be saved.
  for (QWidget* w : std::initializer_list<QWidget*>{s.lvUser, s.edtUserName, s.edtUserPass, s.btnLoadFile, s.btnAdd,
                                                     s.btnChange, s.btnDel})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(s.btnOK->isEnabled());
  s.btnOK->click();
  mcv::TKorvVwMngInfo after;
  ASSERT_TRUE(after.ReadEnvironment());
  EXPECT_FALSE(after.UseWay);
  // Built from the file just read, so the state can only have come from what OK wrote.
  TfmSetting again(nullptr, after);
  EXPECT_FALSE(again.chkDoUserChk->isChecked());
  EXPECT_FALSE(again.btnAdd->isEnabled());
}

}  // namespace
