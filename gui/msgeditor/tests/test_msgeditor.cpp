// The message editor through its widgets on a korvinit installation, run at
// a fixed start time (faketime): headers, schedules and their checks, the
// receiver requests, Save and Open against fixtures, msgeditor.ini, and
// sending through the installation's real msgboxcmd.
#include <QCheckBox>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <functional>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/msgeditor/msgeditor.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "msgtools/msghist.h"
#include "msgtools/msgsend.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::msgeditor::MsgEditorWindow;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

namespace {

const fs::path kData = fs::path(KORV_MSGTOOLS_DATA);

template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// Key by key, as a person types (also characters with no key of their own).
void Keys(QWidget* target, const QString& text) {
  for (QChar c : text) {
    if (c == '\n')
      QTest::keyClick(target, Qt::Key_Return);
    else
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

void Type(QWidget* w, const char* name, const QString& text) {
  auto* e = Child<QLineEdit>(w, name);
  e->selectAll();
  Keys(e, text);
}

class MsgEditor : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(Install() / "temp");
    // The person's settings folder, in the test's scratch.
    ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "config").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    KorvTest::TearDown();
  }
  std::string Ini() { return (inst_->Base() / "config/korvane/msgeditor.ini").string(); }

  // Opens the schedule dialog and answers it as typed; the messages shown.
  std::vector<QString> SetSchedule(MsgEditorWindow& w, int kind, int weekday, std::vector<QString> fields,
                                   bool cancelAfter = false) {
    DialogDriver d;
    BoxAnswerer boxes;
    d.Expect("dlgSchedule", [=](QWidget* dlg) {
      QTest::mouseClick(Child<QRadioButton>(dlg, QString("rbKind%1").arg(kind).toUtf8()), Qt::LeftButton);
      if (weekday) Child<QRadioButton>(dlg, QString("rbDay%1").arg(weekday).toUtf8())->setChecked(true);
      const char* names[] = {"edtYear", "edtMonth", "edtDay", "edtHour", "edtMinute"};
      for (int i = 0; i < 5; ++i) Child<QLineEdit>(dlg, names[i])->setText(fields[i]);
      static_cast<QDialog*>(dlg)->accept();
      if (cancelAfter) QTimer::singleShot(200, dlg, [dlg] { static_cast<QDialog*>(dlg)->reject(); });
    });
    w.OnSchedule();
    std::vector<QString> out;
    for (const auto& s : boxes.seen) out.push_back(s.text);
    return out;
  }
  void SetSender(MsgEditorWindow& w, const QString& sender, bool confirm) {
    DialogDriver d;
    d.Expect("dlgBasic", [=](QWidget* dlg) {
      auto* c = Child<QComboBox>(dlg, "cmbSender");
      c->setEditText(sender);
      Child<QCheckBox>(dlg, "chkConfirm")->setChecked(confirm);
      static_cast<QDialog*>(dlg)->accept();
    });
    w.OnBasicSettings();
  }
  void SetRequests(MsgEditorWindow& w, std::vector<std::pair<bool, QString>> r) {
    DialogDriver d;
    d.Expect("dlgRequest", [=](QWidget* dlg) {
      const char* ids[] = {"Forward", "Command", "Lamp", "Fax"};
      for (int i = 0; i < 4; ++i) {
        auto* c = Child<QCheckBox>(dlg, (QString("chk") + ids[i]).toUtf8());
        if (c->isChecked() != r[i].first) QTest::mouseClick(c, Qt::LeftButton);
        auto* e = Child<QLineEdit>(dlg, (QString("edt") + ids[i]).toUtf8());
        EXPECT_EQ(e->isEnabled(), r[i].first);
        e->setText(r[i].second);
      }
      static_cast<QDialog*>(dlg)->accept();
    });
    w.OnRequests();
  }
};

// The basic settings show a sender address of full length whole.
TEST_F(MsgEditor, TheBasicSettingsShowAWholeSenderAddress) {
  const QString address = "notification-center-primary@monitoring.example.org";
  MsgEditorWindow w;
  w.show();
  SetSender(w, address, false);
  DialogDriver d;
  d.Expect("dlgBasic", [=](QWidget* dlg) {
    auto* c = Child<QComboBox>(dlg, "cmbSender");
    EXPECT_EQ(c->currentText(), address);
    ASSERT_NE(c->lineEdit(), nullptr);
    EXPECT_GE(c->lineEdit()->width(), c->lineEdit()->fontMetrics().horizontalAdvance(address)) << c->lineEdit()->width();
    static_cast<QDialog*>(dlg)->reject();
  });
  w.OnBasicSettings();
}

TEST_F(MsgEditor, ComposeAndSaveGivesTheFixture) {
  MsgEditorWindow w;
  w.show();
  EXPECT_EQ(w.Doc().sender, "");
  BoxAnswerer refused;
  EXPECT_FALSE(w.SaveFile());  // no sender yet
  // The file to save over: an opened message gives the document its path.
  const fs::path out = Install() / "m.kvm";
  fs::copy_file(kData / "hand.kvm", out);
  ASSERT_TRUE(w.OpenFile(QString::fromStdString(out.string())));
  Child<QComboBox>(&w, "cmbTo")->setEditText("");
  Child<QPlainTextEdit>(&w, "edtBody")->clear();
  ASSERT_EQ(refused.seen.size(), 1u);
  EXPECT_EQ(refused.seen[0].text, "送信者アドレスの設定がありません\n設定メニューの基本設定で送信者アドレスの設定をしてください");
  SetSender(w, " Me@Example.JP ", true);
  EXPECT_EQ(w.Doc().sender, "me@example.jp");
  auto* to = Child<QComboBox>(&w, "cmbTo");
  Keys(to->lineEdit(), " OPS@example.jp ");
  Type(&w, "edtSubject", " 障害通知 ");
  Keys(Child<QPlainTextEdit>(&w, "edtBody"), "サーバが停止しました\n確認してください");
  EXPECT_TRUE(w.Modified());
  EXPECT_TRUE(SetSchedule(w, 1, 0, {"2025", "3", "7", "8", "0"}).empty());
  SetRequests(w, {{true, "fwd@example.jp"}, {true, "notify -x ]x"}, {true, "赤 点灯"}, {true, "0312345678"}});
  EXPECT_TRUE(w.SaveFile());
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(kData / "full.kvm"));
  EXPECT_FALSE(w.Modified());
  EXPECT_EQ(w.windowTitle(), QString::fromStdString(out.string()) + " - ﾒｯｾｰｼﾞの作成");
  // The saved recipient and the chosen sender are in the histories.
  EXPECT_EQ(ReadFileBytes(Ini()),
            "[SenderHistory]\r\nSender1=me@example.jp\r\n[SendToHistory]\r\nSendTo1=ops@example.jp\r\n");
}

// Save As through the window's file chooser: the chosen file gets the
// message, the old one is left; a cancelled choice or a failed write keeps
// the document, its path and its modified mark, and stops New at its prompt.
TEST_F(MsgEditor, SaveAsWritesTheChosenFileAndKeepsTheDocumentOnCancelOrFailure) {
  MsgEditorWindow w;
  w.show();
  std::vector<bool> asked;
  QString answer;
  w.ChooseFile = [&](bool save) {
    asked.push_back(save);
    return answer;
  };
  auto* saveAs = w.findChild<QAction*>("actSaveAs");
  ASSERT_NE(saveAs, nullptr);
  const fs::path a = Install() / "a.kvm", b = Install() / "b.kvm";
  fs::copy_file(kData / "full.kvm", a);
  ASSERT_TRUE(w.OpenFile(QString::fromStdString(a.string())));
  answer = QString::fromStdString(b.string());
  saveAs->trigger();
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_EQ(ReadFileBytes(b), ReadFileBytes(kData / "full.kvm"));
  EXPECT_EQ(w.Path(), b.string());
  EXPECT_EQ(w.windowTitle(), QString::fromStdString(b.string()) + " - ﾒｯｾｰｼﾞの作成");
  // Cancelled: nothing written, the path stays.
  answer.clear();
  Type(&w, "edtSubject", "changed");
  saveAs->trigger();
  EXPECT_EQ(w.Path(), b.string());
  EXPECT_TRUE(w.Modified());
  EXPECT_EQ(ReadFileBytes(b), ReadFileBytes(kData / "full.kvm"));
  // A file that cannot be written: the document keeps its old path.
  answer = QString::fromStdString((Install() / "no/such/dir/c.kvm").string());
  EXPECT_FALSE(w.SaveFileAs());
  EXPECT_EQ(w.Path(), b.string());
  EXPECT_TRUE(w.Modified());
  EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(kData / "full.kvm"));

  // A new message has no path: Save asks for one; a cancel at New's prompt stops New.
  answer = QString::fromStdString(b.string());
  ASSERT_TRUE(w.SaveFile());
  {
    BoxAnswerer no({"btnNo"});
    w.OnNew();
  }
  Keys(Child<QComboBox>(&w, "cmbTo")->lineEdit(), "new@example.jp");
  Type(&w, "edtSubject", "new");
  asked.clear();
  answer.clear();
  {
    BoxAnswerer yes({"btnYes"});
    w.OnNew();
    ASSERT_EQ(yes.seen.size(), 1u);
  }
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_TRUE(w.Modified());
  EXPECT_EQ(Child<QLineEdit>(&w, "edtSubject")->text(), "new");  // New stopped
  EXPECT_EQ(w.Path(), "");
  {
    BoxAnswerer yes({"btnYes"});
    w.OnExit();  // Exit stops the same way
    ASSERT_EQ(yes.seen.size(), 1u);
  }
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(asked.size(), 2u);
  const fs::path c = Install() / "c.kvm";
  answer = QString::fromStdString(c.string());
  ASSERT_TRUE(w.SaveFile());
  EXPECT_EQ(w.Path(), c.string());
  EXPECT_FALSE(w.Modified());
  korv::msgtools::MessageDoc back;
  ASSERT_EQ(korv::msgtools::ReadMessageFile(c.string(), back), 0);
  EXPECT_EQ(back.recipient, "new@example.jp");
  EXPECT_EQ(back.subject, "new");
  EXPECT_NE(ReadFileBytes(Ini()).find("SendTo2=new@example.jp\r\n"), std::string::npos) << ReadFileBytes(Ini());
}

TEST_F(MsgEditor, HandWrittenFileLoadsAndFailedOpenKeepsTheMessage) {
  MsgEditorWindow w;
  w.show();
  ASSERT_TRUE(w.OpenFile(QString::fromStdString((kData / "hand.kvm").string())));
  EXPECT_EQ(Child<QComboBox>(&w, "cmbTo")->currentText(), "boss@example.jp");
  EXPECT_EQ(Child<QLineEdit>(&w, "edtSubject")->text(), "月次報告");
  EXPECT_EQ(Child<QPlainTextEdit>(&w, "edtBody")->toPlainText(), "一行目\n_$InternetFAX_end\n最後\n");
  EXPECT_EQ(w.Doc().sender, "sender@example.jp");
  EXPECT_FALSE(w.Modified());
  // The schedule and the command request show in their dialogs.
  DialogDriver d;
  d.Expect("dlgSchedule", [](QWidget* dlg) {
    EXPECT_TRUE(Child<QRadioButton>(dlg, "rbKind2")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(dlg, "rbDay2")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(dlg, "edtYear")->isEnabled());
    EXPECT_EQ(Child<QLineEdit>(dlg, "edtHour")->text(), "9");
    static_cast<QDialog*>(dlg)->reject();
  });
  d.Expect("dlgRequest", [](QWidget* dlg) {
    EXPECT_TRUE(Child<QCheckBox>(dlg, "chkCommand")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dlg, "chkFax")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(dlg, "edtFax")->isEnabled());
    static_cast<QDialog*>(dlg)->reject();
  });
  w.OnSchedule();
  w.OnRequests();
  EXPECT_FALSE(w.Modified());
  const std::string path = w.Path();
  EXPECT_FALSE(w.OpenFile(QString::fromStdString((Install() / "missing.kvm").string())));
  EXPECT_EQ(w.Path(), path);
  EXPECT_EQ(w.Doc().recipient, "boss@example.jp");
}

TEST_F(MsgEditor, ScheduleChecksAtTheStartTime) {
  // The run starts at 2025-03-01 10:15 local time (see CMakeLists).
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  ASSERT_EQ(now.tm_year + 1900, 2025) << "run under faketime";
  MsgEditorWindow w;
  w.show();
  const QString h = QString::number(now.tm_hour), m = QString::number(now.tm_min),
                before = QString::number(now.tm_min - 1);
  struct Case {
    int kind, weekday;
    std::vector<QString> fields;
    QString message;
  } cases[] = {
      {1, 0, {"2025", "3", "1", h, m}, ""},  // the current minute
      {1, 0, {"2025", "3", "1", h, before}, "過去の時刻を指定することはできません"},
      {1, 0, {"2024", "2", "29", "10", "0"}, "過去の時刻を指定することはできません"},
      {1, 0, {"2028", "2", "29", "0", "0"}, ""},
      {1, 0, {"2100", "2", "29", "0", "0"}, "2100年2月の日付は1から28までの整数で指定してください"},
      {1, 0, {"0", "2", "1", "0", "0"}, "年には１以上の整数を指定してください"},
      {1, 0, {"2026", "1", "1", "24", "0"}, "時間には0から23までの整数を指定してください"},
      {1, 0, {"2026", "1", "1", "1", "x"}, "分に数字以外の文字を指定することはできません"},
      {2, 6, {"", "", "", "9", "5"}, ""},
      {3, 0, {"", "", "", "23", "59"}, ""},
      {4, 0, {"", "", "31", "0", "0"}, ""},
      {4, 0, {"", "", "32", "0", "0"}, "日付には1から31までの整数を指定してください"},
      {5, 0, {"x", "", "", "1", "30"}, ""},
  };
  for (const auto& c : cases) {
    const korv::msgtools::SendSchedule before = w.Doc().schedule;
    auto shown = SetSchedule(w, c.kind, c.weekday, c.fields, !c.message.isEmpty());
    if (c.message.isEmpty()) {
      EXPECT_TRUE(shown.empty()) << c.kind << " " << c.fields[0].toStdString() << " " << shown.front().toStdString();
      EXPECT_EQ(w.Doc().schedule.kind, c.kind);
    } else {
      ASSERT_EQ(shown.size(), 1u) << c.message.toStdString();
      EXPECT_EQ(shown[0], c.message);
      EXPECT_EQ(w.Doc().schedule, before);  // the dialog stayed open and was cancelled
    }
  }
  EXPECT_EQ(w.Doc().schedule.Format(), "_$WaitingForSchedule_Interval[01/30]");
  // A refused schedule writes nothing anywhere.
  EXPECT_FALSE(fs::exists(Ini()));
}

// The five number edits carry up-down arrows: a step sets a number within
// the field's range, from whatever the edit holds; typed text is left as
// typed, so Enter brings the dialog's own check of it.
TEST_F(MsgEditor, UpDownArrowsStayInTheirRangesAndTypedTextReachesTheChecks) {
  MsgEditorWindow w;
  w.show();
  DialogDriver d;
  BoxAnswerer boxes;
  d.Expect("dlgSchedule", [&](QWidget* dlg) {
    auto text = [&](const char* field) { return Child<QLineEdit>(dlg, (QString("edt") + field).toUtf8())->text(); };
    auto spin = [&](const char* field) { return Child<QAbstractSpinBox>(dlg, (QString("spn") + field).toUtf8()); };
    // Opened on no schedule: the start time, 2025-03-01 10:15.
    EXPECT_EQ(text("Year") + "/" + text("Month") + "/" + text("Day") + " " + text("Hour") + ":" + text("Minute"),
              "2025/3/1 10:15");
    struct Case {
      const char* field;
      QString typed;
      Qt::Key key;
      int times;
      QString shown;
    } cases[] = {
        {"Minute", "58", Qt::Key_Up, 3, "59"},     {"Minute", " 7 ", Qt::Key_Down, 1, "6"},
        {"Hour", "0", Qt::Key_Down, 2, "0"},       {"Hour", "1a", Qt::Key_Up, 1, "2"},
        {"Day", "30", Qt::Key_Up, 2, "31"},        {"Day", "", Qt::Key_Up, 1, "1"},
        {"Month", "12", Qt::Key_Up, 1, "12"},      {"Month", "0", Qt::Key_Down, 1, "1"},
        {"Year", "32766", Qt::Key_Up, 2, "32767"}, {"Year", "-5", Qt::Key_Up, 1, "0"},
        {"Year", "2025", Qt::Key_PageUp, 1, "2035"},
    };
    for (const auto& c : cases) {
      Child<QLineEdit>(dlg, (QString("edt") + c.field).toUtf8())->setText(c.typed);
      for (int i = 0; i < c.times; ++i) QTest::keyClick(spin(c.field), c.key);
      EXPECT_EQ(text(c.field), c.shown) << c.field << " " << c.typed.toStdString();
    }
    // Fields a kind does not use are off, arrows and all.
    QTest::mouseClick(Child<QRadioButton>(dlg, "rbKind3"), Qt::LeftButton);
    EXPECT_FALSE(spin("Year")->isEnabled());
    EXPECT_TRUE(spin("Hour")->isEnabled());
    QTest::mouseClick(Child<QRadioButton>(dlg, "rbKind1"), Qt::LeftButton);
    // Typed text survives leaving the edit and is judged at OK.
    auto* hour = Child<QLineEdit>(dlg, "edtHour");
    hour->selectAll();
    Keys(hour, "1a");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(spin("Hour"), &out);
    EXPECT_EQ(text("Hour"), "1a");
    QTest::keyClick(spin("Hour"), Qt::Key_Return);
    EXPECT_EQ(text("Hour"), "1a");
    QTimer::singleShot(200, dlg, [dlg] { static_cast<QDialog*>(dlg)->reject(); });
  });
  w.OnSchedule();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, "時間に数字以外の文字を指定することはできません");
  EXPECT_EQ(w.Doc().schedule.kind, 0);
}

TEST_F(MsgEditor, SendNowAndLaterThroughTheRealMailBoxCommand) {
  for (bool scheduled : {false, true}) {
    auto w = std::make_unique<MsgEditorWindow>();
    w->show();
    SetSender(*w, "me@example.jp", scheduled);  // ask before the second send only
    Keys(Child<QComboBox>(w.get(), "cmbTo")->lineEdit(), "Ops@Example.jp");
    Type(w.get(), "edtSubject", "件名");
    Keys(Child<QPlainTextEdit>(w.get(), "edtBody"), "本文");
    SetRequests(*w, {{true, "fwd@x"}, {true, "cmd"}, {false, ""}, {false, ""}});
    if (scheduled) {
      BoxAnswerer boxes;
      w->OnSend(true);
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, "期日指定設定をしてください");
      ASSERT_TRUE(SetSchedule(*w, 3, 0, {"", "", "", "8", "30"}).empty());
    }
    BoxAnswerer yes({"btnYes"});
    w->OnSend(scheduled);
    if (scheduled) {
      ASSERT_EQ(yes.seen.size(), 1u);
      EXPECT_EQ(yes.seen[0].text, "宛先：ops@example.jp\n件名：件名\n送信者アドレス：me@example.jp\n\nで送信してもいいですか?");
    } else {
      EXPECT_TRUE(yes.seen.empty());
    }
    const auto& v = w->LastCommand();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], (Install() / "program/msgboxcmd").string());
    EXPECT_EQ(v[4], scheduled ? "OutWaiting" : "OutBox");
    EXPECT_EQ(fs::path(v[2]).parent_path(), Install() / "temp");
    EXPECT_FALSE(w->isVisible());  // the editor ends after the hand-over
    const fs::path box = Install() / "mail" / v[4];
    std::vector<fs::path> files;
    ASSERT_TRUE(WaitFor([&] {
      files.clear();
      for (const auto& e : fs::directory_iterator(box))
        if (e.path().extension() == ".txt") files.push_back(e.path());
      return files.size() == 1;
    }));
    const std::string expect = std::string(scheduled ? "_$WaitingForSchedule_Day[08/30]\r\n" : "") +
                               "To: ops@example.jp\r\nFrom: me@example.jp\r\nSubject: 件名\r\n\r\n本文\r\n";
    EXPECT_EQ(ReadFileBytes(files[0]), korv::codec::TextToCp932(expect));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(v[2]); }));  // -d
    fs::remove(files[0]);
  }
  auto ini = formstest::ReadIni(Ini());
  EXPECT_EQ(ini["SendToHistory"]["SendTo1"], "ops@example.jp");
  EXPECT_EQ(ini["SendToHistory"].count("SendTo2"), 0u);
  EXPECT_EQ(ini["ConfirmDlg"]["DisplayDlg"], "1");
}

// Every way a send can fail: the message is reported, the window keeps what
// was typed, and no copy of the message stays in the temporary folder.
TEST_F(MsgEditor, FailedSendIsReportedAndKeepsTheWindow) {
  // Each case has an installation of its own.
  fs::path program, seen, pidFile;
  auto standIn = [&](const std::string& body) {
    // Replaces korvinit's link into the build, never the built program.
    korv::test::WriteFileBytes(program, "#!/bin/sh\n" + body);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"stand-in that fails", [&] { standIn("cat \"$2\" > '" + seen.string() + "'\nexit 3\n"); }},
      {"stand-in that hangs", [&] { standIn("echo $$ > '" + pidFile.string() + "'\nexec sleep 600\n"); }},
      {"stand-in killed by a signal", [&] { standIn("kill -9 $$\n"); }},
      {"program missing", [&] { fs::remove(program); }},
      {"real msgboxcmd refusing an unconfigured box",
       [&] {
         ASSERT_TRUE(korv::test::RemoveDefaultKey("Mail\\Path\\MsgBoxFile\\OutBox"));
       }},
      {"temporary folder missing", [&] { fs::remove_all(Install() / "temp"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    program = Install() / "program/msgboxcmd";
    seen = inst_->Base() / "seen";
    pidFile = inst_->Base() / "standin.pid";
    c.arrange();
    MsgEditorWindow w;
    w.SendBound = std::chrono::milliseconds(1500);
    w.show();
    SetSender(w, "me@example.jp", false);
    Keys(Child<QComboBox>(&w, "cmbTo")->lineEdit(), "ops@example.jp");
    Type(&w, "edtSubject", "件名");
    Keys(Child<QPlainTextEdit>(&w, "edtBody"), "本文\n二行目");
    BoxAnswerer boxes;
    w.OnSend(false);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "メッセージの送信に失敗しました");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(Child<QComboBox>(&w, "cmbTo")->currentText(), "ops@example.jp");
    EXPECT_EQ(Child<QLineEdit>(&w, "edtSubject")->text(), "件名");
    EXPECT_EQ(Child<QPlainTextEdit>(&w, "edtBody")->toPlainText(), "本文\n二行目");
    if (fs::exists(Install() / "temp"))
      for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << "left behind: " << e.path();
    for (const auto& e : fs::directory_iterator(Install() / "mail/OutBox")) ADD_FAILURE() << "filed: " << e.path();
    // The history is kept for sends that went out.
    EXPECT_EQ(ReadFileBytes(Ini()).find("SendTo1="), std::string::npos);
    if (fs::exists(seen)) {
      // The stand-in was handed the whole message.
      EXPECT_EQ(ReadFileBytes(seen), korv::codec::TextToCp932("To: ops@example.jp\r\nFrom: me@example.jp\r\nSubject: "
                                                              "件名\r\n\r\n本文\r\n二行目"));
      fs::remove(seen);
    }
    if (fs::exists(pidFile)) {
      const std::string pid = ReadFileBytes(pidFile);
      fs::remove(pidFile);
      EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "the hanging command was left running";
    }
    // Once the cause is gone the same window sends the message.
    if (std::string(c.name) == "stand-in that fails") {
      fs::remove(program);
      fs::create_symlink(korv::test::BuiltProgram("msgboxcmd"), program);
      w.OnSend(false);
      EXPECT_EQ(boxes.seen.size(), 1u);
      EXPECT_FALSE(w.isVisible());
      size_t filed = 0;
      for (const auto& e : fs::directory_iterator(Install() / "mail/OutBox")) filed += e.path().extension() == ".txt";
      EXPECT_EQ(filed, 1u);
    }
  }
}

}  // namespace
