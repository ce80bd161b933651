// The guidance pages with their message dialog, and the voice mail page:
// the guidance files as the data classes read them (CP932, comments, the
// "$" title), the byte limit of a message, what a save rewrites, and a
// reader process that never sees half a file while the window saves.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextEdit>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "envwin_test_support.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/envwin/guideedit.h"
#include "korv/process.h"
#include "korv/registry.h"

namespace {

using envwintest::EnvDlgTest;
using envwintest::WhenShown;
namespace fs = std::filesystem;

QString U(const char* s) { return QString::fromUtf8(s); }

// The answerer has to exist before the click: click() runs the connected slots before it returns,
// so a box raised by them is already in the seen list when the loop copies it. The texts come back
// in the order the boxes appeared, and an empty result means the click raised none.
std::vector<QString> Press(QPushButton* button, std::deque<QString> answers = {}) {
  formstest::BoxAnswerer boxes(std::move(answers));
  button->click();
  std::vector<QString> out;
  for (const auto& b : boxes.seen) out.push_back(b.text);
  return out;
}

// Clears first so that exactly one row ends up selected, then makes that row current as well. The
// row must exist, as topLevelItem() gives null past the end and the result is used unchecked.
void Select(QTreeWidget* list, int row) {
  list->clearSelection();
  list->topLevelItem(row)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(row));
}

// Switches through the tab bar, as a user would, and takes the numeric value of the page as the
// tab index; the order of EnvPage and the order of the tabs must therefore agree.
void GoTo(TfmEnvDlg& w, EnvPage page) { w.Pages()->tabBar()->setCurrentIndex(static_cast<int>(page)); }

std::string Cp(const std::string& utf8) { return korv::codec::TextToCp932(utf8); }

class GuidanceTest : public EnvDlgTest {
 protected:
  // The base set-up runs first because the paths are built from Install(). The files are all in
  // place before a test creates its window, so the window loads them at FormCreate.
  void SetUp() override {
    EnvDlgTest::SetUp();
    tel_ = Install() / "data" / "SCRIPT" / "SCRIPT2" / "guidance";
    ip_ = Install() / "data" / "SCRIPT" / "IpTelScript" / "guidance";
    fs::create_directories(tel_);
    fs::create_directories(ip_);
    // Two comment lines, the title and a message with an empty line in its middle. The pages show
    // three message lines for it: the CR LF that ends the last line does not add a fourth.
    korv::test::WriteFileBytes(tel_ / "a_start.txt",
                               Cp("#開始の案内\r\n#二行目\r\n$開始\r\nこちらは監視システムです。\r\n\r\n確認してください。\r\n"));
    korv::test::WriteFileBytes(tel_ / "b_end.txt", Cp("$終了\r\nさようなら\r\n"));
    korv::test::WriteFileBytes(ip_ / "ip_open.txt", Cp("#IP\r\n$IP開始\r\nIP電話です\r\n"));
    // A language variant beside ip_open.txt, there to prove that the IP list holds one row and not
    // two.
    korv::test::WriteFileBytes(ip_ / "ip_open.en.txt", Cp("$IP open\r\nThis is IP\r\n"));
  }
  fs::path tel_, ip_;
};

// Top-level order is kept, so comparisons with this list also check how the files are sorted.
QStringList Rows(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

TEST_F(GuidanceTest, PagesListTheFilesAndShowTheSelectedText) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Guidance);
  EXPECT_EQ(Rows(w->lvGuideList), (QStringList{U("開始"), U("終了")}));
  // No row is selected at first, so there is no text to show and nothing to edit.
  EXPECT_EQ(w->redtView->toPlainText(), "");
  EXPECT_FALSE(w->btnEditGuide->isEnabled());
  Select(w->lvGuideList, 0);
  EXPECT_EQ(w->redtView->toPlainText(), U("こちらは監視システムです。\n\n確認してください。"));
  EXPECT_TRUE(w->btnEditGuide->isEnabled());
  // Clearing the selection leaves the text shown.
  w->lvGuideList->clearSelection();
  EXPECT_EQ(w->redtView->toPlainText(), U("こちらは監視システムです。\n\n確認してください。"));
  GoTo(*w, EnvPage::GuidanceIP);
  EXPECT_EQ(Rows(w->lvIPGuideList), (QStringList{U("IP開始")}));  // language variants left out
  Select(w->lvIPGuideList, 0);
  EXPECT_EQ(w->redtIPView->toPlainText(), U("IP電話です"));
}

TEST_F(GuidanceTest, AnEmptyGuidanceFolderGivesAnEmptyPage) {
  // Removed and made again, so the folder exists but holds no file, which is not the same as a
  // missing folder.
  fs::remove_all(tel_);
  fs::create_directories(tel_);
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Guidance);
  EXPECT_EQ(w->lvGuideList->topLevelItemCount(), 0);
  EXPECT_FALSE(w->btnEditGuide->isEnabled());
  EXPECT_EQ(w->redtView->toPlainText(), "");
}

TEST_F(GuidanceTest, MessageDialogCountsCp932BytesWithoutLineBreaks) {
  TKorvGuidance g((tel_ / "b_end.txt").string());
  g.Load();
  TfmGuideEdit d(nullptr, &g);
  d.show();
  EXPECT_EQ(d.edtTitle->text(), U("終了"));
  EXPECT_TRUE(d.edtTitle->isReadOnly());
  EXPECT_EQ(d.redtEditMsg->toPlainText(), U("さようなら"));
  const QString kana128 = QString(128, QChar(0x3042));  // 256 bytes in CP932
  struct Case {
    QString text;
    const char* message;  // null: accepted
  };
  // 128 kana take 256 bytes, so one more "a" makes 257 and is refused. Three line breaks alone
  // count as 0 bytes and are refused as empty. Four lines of 64 letters are 256 bytes and pass,
  // although the three breaks would push them over the limit if counted. The accepted case must
  // stay last: it replaces the message in g, which the refused ones expect unchanged.
  const Case cases[] = {
      {kana128 + "a", "ガイダンスメッセージは256バイト以内で指定してください"},
      {"\n\n\n", "ガイダンスメッセージを指定してください"},
      {"", "ガイダンスメッセージを指定してください"},
      {QString(64, 'x') + "\n" + QString(64, 'y') + "\n" + QString(64, 'z') + "\n" + QString(64, 'w'), nullptr},
  };
  for (const Case& c : cases) {
    d.redtEditMsg->setPlainText(c.text);
    const auto seen = Press(d.btnOk);
    if (c.message) {
      EXPECT_EQ(seen, (std::vector<QString>{U(c.message)})) << c.text.size();
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(g.Message.Strings, (std::vector<std::string>{"さようなら"}));
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  EXPECT_EQ(g.Message.Strings.size(), 4u);
  // Exactly 256 bytes with an empty line between passes; the empty line stays.
  TfmGuideEdit d2(nullptr, &g);
  // 64 kana are 128 bytes, so the two lines together reach the limit exactly.
  d2.redtEditMsg->setPlainText(kana128.left(64) + "\n\n" + kana128.left(64));
  EXPECT_TRUE(Press(d2.btnOk).empty());
  EXPECT_EQ(g.Message.Strings.size(), 3u);
  EXPECT_EQ(g.Message.Strings[1], "");
}

TEST_F(GuidanceTest, AnEditedMessageIsWrittenWholeAndOnlyThatFile) {
  const std::string endBefore = korv::test::ReadFileBytes(tel_ / "b_end.txt");
  // The time is kept along with the bytes, since rewriting the file with the same content would
  // pass a comparison of bytes alone.
  const auto endTime = fs::last_write_time(tel_ / "b_end.txt");
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  GoTo(*w, EnvPage::Guidance);
  // A cancelled edit marks nothing.
  Select(w->lvGuideList, 1);
  // Registered before the button is clicked, because the dialog opens and is answered during that
  // click. The line after the click already reads the outcome.
  WhenShown<TfmGuideEdit>([](TfmGuideEdit* d) {
    d->redtEditMsg->setPlainText("changed");
    d->btnCancel->click();
  });
  w->btnEditGuide->click();
  EXPECT_FALSE(w->Option().TelGuidance->Get(1)->Changed);
  Select(w->lvGuideList, 0);
  WhenShown<TfmGuideEdit>([](TfmGuideEdit* d) {
    d->redtEditMsg->setPlainText(U("新しい案内です。\n\n番号を押してください。"));
    d->btnOk->click();
  });
  w->btnEditGuide->click();
  EXPECT_EQ(w->redtView->toPlainText(), U("新しい案内です。\n\n番号を押してください。"));
  // OK in the dialog marks the entry as changed; the save through btnA writes the file and clears
  // the mark again.
  EXPECT_TRUE(w->Option().TelGuidance->Get(0)->Changed);
  EXPECT_TRUE(Press(w->btnA).empty());
  // Both comment lines and the title survive the edit. The line feeds of the editor become CR LF,
  // and the last line is ended too.
  EXPECT_EQ(korv::test::ReadFileBytes(tel_ / "a_start.txt"),
            Cp("#開始の案内\r\n#二行目\r\n$開始\r\n新しい案内です。\r\n\r\n番号を押してください。\r\n"));
  EXPECT_EQ(korv::test::ReadFileBytes(tel_ / "b_end.txt"), endBefore);
  EXPECT_EQ(fs::last_write_time(tel_ / "b_end.txt"), endTime);
  EXPECT_FALSE(w->Option().TelGuidance->Get(0)->Changed);
}

// The window replaces the file under its named mutex while another process
// reads it in a loop, taking the mutex as the services do: every read is
// one whole text.
TEST_F(GuidanceTest, AReaderProcessNeverSeesHalfAFile) {
  const fs::path file = ip_ / "ip_open.txt";
  const std::string first = korv::test::ReadFileBytes(file);
  // A long message so that a torn write would show.
  std::string longLine;
  // 120 letters a line, so the two lines make 240 bytes and stay within the 256 the dialog
  // accepts.
  for (int i = 0; i < 60; ++i) longLine += "ab";
  // Must equal, byte for byte, what a save makes of the kept comment and title plus the two lines
  // typed in the loop.
  const std::string second = Cp("#IP\r\n$IP開始\r\n" + longLine + "\r\n" + longLine + "\r\n");
  const fs::path a = Install() / "whole-a", b = Install() / "whole-b", stop = Install() / "stop";
  korv::test::WriteFileBytes(a, first);
  korv::test::WriteFileBytes(b, second);
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  TKorvGuidance* entry = w->Option().IpTelGuidance->Get(0);
  // Started while the file still holds the first text, and after both whole texts are on disk, as
  // it is given their paths. The mutex name comes from the entry the window itself saves.
  auto reader = korv::Process::Spawn({korv::test::BuiltProgram("envwin_guide_reader").string(), file.string(),
                                      entry->MutexName, stop.string(), a.string(), b.string()});
  ASSERT_NE(reader, nullptr);
  GoTo(*w, EnvPage::GuidanceIP);
  Select(w->lvIPGuideList, 0);
  for (int round = 0; round < 40; ++round) {
    // Even rounds write the long text and odd rounds the short one. Round 39 is the last, so the
    // file ends as it began, which the final comparison relies on; an odd number of rounds would
    // break it.
    const bool toSecond = round % 2 == 0;
    WhenShown<TfmGuideEdit>([&](TfmGuideEdit* d) {
      d->redtEditMsg->setPlainText(toSecond ? QString::fromStdString(longLine + "\n" + longLine) : U("IP電話です"));
      d->btnOk->click();
    });
    w->btnEditGuideIP->click();
    ASSERT_TRUE(Press(w->btnA).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Written only after the last save, so that the reader runs through all the rounds.
  korv::test::WriteFileBytes(stop, "");
  const auto status = reader->Wait(60000);
  // An empty status means the reader did not end within 60 seconds, and it has to be ruled out
  // before the exit code is read.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ShellCode(), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(file), first);
}

// ---------------------------------------------------------------- voice mail

TEST_F(EnvDlgTest, VoiceMailPageOpensOnlyByItsArgumentAndChecksInOrder) {
  auto w = Window();
  ASSERT_TRUE(w->FormCreate());
  w->show();
  EXPECT_FALSE(w->IsTabVisible(EnvPage::VMail));
  w->ShowPage(StartPageOf("/V"));
  ASSERT_EQ(w->ActivePage(), EnvPage::VMail);
  EXPECT_EQ(w->edtVMailPass->text(), "");
  EXPECT_EQ(w->edtVMailMaxBox->text(), "20");
  EXPECT_EQ(w->edtVMailMaxRecT->text(), "60");
  EXPECT_EQ(w->edtVMailBellMes->text(), U("ボイスメールあり"));
  EXPECT_TRUE(w->optBellFree->isChecked());
  EXPECT_FALSE(w->btnBrwBellMsg->isEnabled());
  struct Case {
    std::function<void()> set;
    QWidget* focus;
    const char* message;
  };
  // The cases build on each other: each one after the first two repairs the field refused before
  // it and spoils the next, so they cannot be reordered or run alone. The repairs also try
  // accepted limits, such as 0 boxes, 120 for the recording time and 30 for the call interval.
  const std::vector<Case> cases = {
      {[&] { w->edtVMailPass->setText("123"); }, w->edtVMailPass, "音声メールパスワードには4桁の数字を指定して下さい"},
      {[&] { w->edtVMailPass->setText("12a4"); }, w->edtVMailPass, "音声メールパスワードには4桁の数字を指定して下さい"},
      {[&] { w->edtVMailPass->setText("1234"); w->edtVMailMaxBox->setText("-1"); }, w->edtVMailMaxBox,
       "最大ボックス数には 0 - 99の値を指定して下さい"},
      {[&] { w->edtVMailMaxBox->setText("0"); w->edtVMailMaxRecT->setText("9"); }, w->edtVMailMaxRecT,
       "最大録音時間には 10 -120の値を指定して下さい"},
      {[&] { w->edtVMailMaxRecT->setText("120"); w->edtVMailTelInt->setText("31"); }, w->edtVMailTelInt,
       "電話呼び出し間隔には 1 - 30の値を指定して下さい"},
      {[&] { w->edtVMailTelInt->setText("30"); w->edtVMailTelNum->setText(""); }, w->edtVMailTelNum,
       "電話繰り返し回数には 1 - 99の値を指定して下さい"},
      {[&] { w->edtVMailTelNum->setText("99"); w->edtVMailBellNum->setText("0"); }, w->edtVMailBellNum,
       "SMS繰り返し回数には 1 - 99の値を指定して下さい"},
      {[&] { w->edtVMailBellNum->setText("1"); w->edtVMailBellInt->setText("31"); }, w->edtVMailBellInt,
       "SMS呼び出し間隔には 1 - 30の値を指定して下さい"},
      {[&] {
         // Four names joined by "+" are one more than allowed. The type is switched before the
         // text is set, as the same field is judged differently for files and for codes.
         w->edtVMailBellInt->setText("30");
         w->optBellFile->click();
         w->edtVMailBellMes->setText("a.txt+b.txt+c.txt+d.txt");
       },
       w->edtVMailBellMes, "指定できるファイルは 3つまでです"},
      {[&] {
         w->optBellCode->click();
         w->edtVMailBellMes->setText("12-34");
       },
       w->edtVMailBellMes, "SMSメッセージが不正です"},
      {[&] {
         w->edtVMailBellMes->setText("*12#");
         w->edtVMMailFile->setText("a+b+c+d");
       },
       w->edtVMMailFile, "指定できるファイルは 3つまでです"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    cases[i].set();
    EXPECT_EQ(Press(w->btnA), (std::vector<QString>{U(cases[i].message)}));
    EXPECT_EQ(w->focusWidget(), cases[i].focus);
    EXPECT_EQ(w->ActivePage(), EnvPage::VMail);
  }
  // Stands in for the file choice and returns three names, the most the field takes. They replace
  // the four left by the last case, so the next save can succeed.
  w->ChooseMailFiles = [] { return std::vector<std::string>{"m1.txt", "m2.txt", "m3.txt"}; };
  w->btnBrwMailMsg->click();
  EXPECT_EQ(w->edtVMMailFile->text(), "m1.txt+m2.txt+m3.txt");
  EXPECT_TRUE(Press(w->btnA).empty());
  // A fresh object loads the settings, so the checks see what was stored and not what the window
  // holds.
  TKorvOption back;
  back.Load();
  // The password is stored encoded: it must differ from the typed text and decode back to it.
  EXPECT_NE(back.VMailPassword, "1234");
  EXPECT_EQ(TKorvCrypt().Decode(back.VMailPassword), "1234");
  EXPECT_EQ(back.VMMaxBox, 0);
  EXPECT_EQ(back.VMRecordTime, 120);
  EXPECT_EQ(back.VMTelTime, 30);
  EXPECT_EQ(back.VMTelRetry, 99);
  EXPECT_EQ(back.VMBellRetry, 1);
  EXPECT_EQ(back.VMBellTime, 30);
  EXPECT_EQ(back.VMBellMsg, "*12#");
  EXPECT_EQ(back.VMBellMsgType, 1);
  EXPECT_EQ(back.VMMailFile, "m1.txt+m2.txt+m3.txt");
}

}  // namespace
