// The trap event editor driven as a person would: start options, the list
// and text panes, export of the chosen events with the stub editor started
// on the export file, import back into trapd.conf, the full-path choice and
// the settings kept on close.
#include <gtest/gtest.h>

#include <QLabel>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

#include "korv/codec.h"
#include "forms_test_support.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/trapevented/trapevented.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Turns each "|" into a CRLF line end: "a|b|" gives "a\r\nb\r\n". Test texts must therefore not
// use "|" for anything else.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Keeps the event loop running while waiting, since dialogs and timers stand still otherwise. It
// returns silently when the time is up, so a caller has to check the condition itself afterwards.
void PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Gives each test its own trapd.conf, a program folder and a stub editor. The folder and the stub
// have a blank in their names, so a path split at blanks makes the tests fail.
class TrapEvented : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = Install() / "nnm conf";
    fs::create_directories(dir_);
    conf_ = dir_ / "trapd.conf";
    // linkUp comes first in the file, so sorting is visible in the list. Only linkUp has an EXEC
    // line and only linkDown has NODES, a comment and an empty line, which lets the tests see what
    // export and import do with each.
    WriteFileBytes(conf_, Crlf("# head|EVENT linkUp .1.3.6.1.6.3.1.1.5.4 \"Status\" Normal|FORMAT up|EXEC /bin/true up|"
                               "SDESC|up text|EDESC|EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status\" Major|FORMAT down|"
                               "# note||NODES n1|SDESC|down text|EDESC|"));
    fs::create_directories(Install() / "program");
    WriteFileBytes(Install() / "program" / "dialcmd", "");
    // The stub editor records its arguments, one a line.
    stub_ = Install() / "stub editor.sh";
    record_ = Install() / "editor.args";
    // The arguments go to a ".tmp" file that is then renamed. A test waiting for the record to
    // exist thus never reads a half-written one.
    WriteFileBytes(stub_, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record_.string() +
                              ".tmp' && mv '" + record_.string() + ".tmp' '" + record_.string() + "'\n");
    // Without the execute permission the stub could not be started as a program.
    fs::permissions(stub_, fs::perms::owner_all);
  }
  // Puts the program name first, as StartDocument begins with the argument after it.
  QStringList Args(std::initializer_list<QString> more) {
    QStringList a{"trapevented"};
    for (const QString& m : more) a << m;
    return a;
  }
  fs::path dir_, conf_, stub_, record_;
};

TEST_F(TrapEvented, CapitalIOptionLoadsTheFileSortedWithTheFirstShown) {
  BoxAnswerer boxes;
  CMainFrame frame;
  ASSERT_TRUE(frame.StartDocument(Args({"-I", QString::fromStdString(conf_.string())})));
  frame.show();
  ASSERT_EQ(frame.List()->count(), 2);
  EXPECT_EQ(frame.List()->item(0)->text(), "linkDown");
  EXPECT_TRUE(frame.List()->item(0)->isSelected());
  // The comment line "# note" is not part of the shown text, while the empty line after it is.
  EXPECT_EQ(frame.Text()->toPlainText().toStdString(),
            "EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status\" Major\nFORMAT down\n\nNODES n1\nSDESC\ndown text\nEDESC\n");
  EXPECT_EQ(frame.windowTitle().toStdString(), "linkDown - " + conf_.string());
  // Selecting the other shows it; two selected keep the current one.
  frame.List()->item(0)->setSelected(false);
  // The step before left nothing selected, which changes nothing. Now exactly one item is
  // selected, so linkUp becomes the current event.
  frame.List()->item(1)->setSelected(true);
  EXPECT_EQ(frame.Doc().CurrentEvent(), "linkUp");
  // Two are selected after this, and the current event must stay linkUp.
  frame.List()->item(0)->setSelected(true);
  EXPECT_EQ(frame.Doc().CurrentEvent(), "linkUp");
  // The installation names the patrol-lamp commands' folder: nothing to say at the start.
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
}

// Event names and texts as trapd.conf holds them, in UTF-8 as an editor on
// Linux writes them or in CP932: shown whole, and each found again by its
// own bytes when chosen.
TEST_F(TrapEvented, NamesOfEitherFormAreShownWholeAndFound) {
  struct Case {
    std::string name, text;
    bool cp932;
  };
  // The emoji has no CP932 form, so the first case exists in UTF-8 only. The second is written to
  // the file in CP932.
  const Case cases[] = {{"réseau😀①", "coupé 20€", false}, {"回線断①", "髙橋 障害", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = Crlf("EVENT " + c.name + " .1.3.6.1.4.1.9.1 \"Status\" Major|FORMAT " + c.text +
                                  "|SDESC|x|EDESC|EVENT zz .1.3.6.1.4.1.9.2 \"Status\" Normal|FORMAT z|SDESC|z|EDESC|");
    WriteFileBytes(conf_, c.cp932 ? korv::codec::TextToCp932(conf) : conf);
    BoxAnswerer boxes;
    CMainFrame frame;
    ASSERT_TRUE(frame.StartDocument(Args({"-I", QString::fromStdString(conf_.string())})));
    ASSERT_EQ(frame.List()->count(), 2);
    // The place depends on the name: "réseau" sorts before "zz" and is at 0, "回線断①" sorts after it
    // and is at 1.
    const int at = frame.List()->item(0)->text().toStdString() == c.name ? 0 : 1;
    EXPECT_EQ(frame.List()->item(at)->text().toStdString(), c.name);
    // Both are cleared first, so that selecting the wanted item is a real change even if the start
    // had already selected it.
    frame.List()->item(0)->setSelected(false);
    frame.List()->item(1)->setSelected(false);
    frame.List()->item(at)->setSelected(true);
    // Finding the text proves that the event was looked up by its own bytes; a lookup by the shown
    // name would miss the CP932 one.
    EXPECT_NE(frame.Text()->toPlainText().toStdString().find("FORMAT " + c.text), std::string::npos)
        << frame.Text()->toPlainText().toStdString();
    EXPECT_EQ(frame.windowTitle().toStdString(), c.name + " - " + conf_.string());
  }
}

// Without the lamp keeper's folder (removed here) the start says once how
// to name the lamp command.
TEST_F(TrapEvented, WithoutTheLampKeeperFolderTheStartSaysSo) {
  // Has to happen before StartDocument, which reads the folder from the registry.
  ASSERT_TRUE(korv::test::RemoveLampKeeperFolder());
  BoxAnswerer boxes;
  CMainFrame frame;
  ASSERT_TRUE(frame.StartDocument(Args({"-I", QString::fromStdString(conf_.string())})));
  // Exactly one message: the installation path is still there, so only the lamp part speaks. The
  // start itself succeeds.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen.back().text.startsWith(QString::fromUtf8("ﾗﾝﾌﾟｷｰﾊﾟｰのｲﾝｽﾄｰﾙﾊﾟｽの読込み失敗")));
}

TEST_F(TrapEvented, WrongCommandLinesEndTheStartWithTheirMessage) {
  const std::pair<QStringList, const char*> cases[] = {
      {{"trapevented", "plain"}, "ｵﾌﾟｼｮﾝが抜けています"},
      {{"trapevented", "-x", "v"}, "そのようなｵﾌﾟｼｮﾝはありません"},
  };
  for (const auto& [args, text] : cases) {
    BoxAnswerer boxes;
    CMainFrame frame;
    // Both lines fail while the options are read, before the installation paths are looked up, so
    // the option's message is the first box.
    EXPECT_FALSE(frame.StartDocument(args));
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen.front().text.toStdString(), text);
  }
  // A missing trapd.conf: its message, then the path dialog; cancel ends.
  BoxAnswerer boxes;
  DialogDriver driver;
  // Registered before StartDocument, because the dialog runs inside that call and would wait for
  // an answer.
  driver.Expect("CTrapdPathDlg", [](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "trapd.confのパス設定");
    // The edit is named by its label and has room for a path.
    auto* edit = w->findChild<QLineEdit*>("edtPath");
    ASSERT_NE(edit, nullptr);
    // The label is found through its buddy, which checks the link between caption and edit as well
    // as the text.
    QLabel* named = nullptr;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->buddy() == edit) named = l;
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text().toStdString(), "trapd.confのパス(&P):");
    EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance("/etc/snmp/trapd.conf") * 2);
    EXPECT_GE(w->width(), 400);
    // Cancelling the dialog is what makes StartDocument return false below.
    static_cast<QDialog*>(w)->reject();
  });
  CMainFrame frame;
  EXPECT_FALSE(frame.StartDocument({"trapevented", "-i", QString::fromStdString((dir_ / "none.conf").string())}));
  EXPECT_TRUE(driver.Done());
  bool said = false;
  // Looks through all the boxes, so other messages of the start do not disturb the check.
  for (const auto& b : boxes.seen) said = said || b.text.toStdString() == (dir_ / "none.conf").string() + "は存在しません";
  EXPECT_TRUE(said);
}

TEST_F(TrapEvented, ExportStartsTheEditorOnTheFileAndImportRewritesTrapdConf) {
  // "ｴｷｽﾎﾟｰﾄ完了", the import question, "ｲﾝﾎﾟｰﾄ完了".
  BoxAnswerer boxes({"btnOK", "btnYes", "btnOK"});
  CMainFrame frame;
  ASSERT_TRUE(frame.StartDocument(Args({"-i", QString::fromStdString(conf_.string())})));
  // Set after StartDocument, which would overwrite it with the registry's editor or notepad.exe.
  frame.editorProgram = stub_.string();
  frame.show();
  QApplication::setActiveWindow(&frame);
  // The list must count as the active pane, or select-all and export would be disabled.
  frame.List()->setFocus();
  const fs::path exportFile = dir_ / "edited events.txt";

  // Ctrl+A, the filter with NODES too, Ctrl+E.
  DialogDriver driver;
  driver.Expect("CExportFilterDlg", [](QWidget* w) {
    w->findChild<QCheckBox*>("chkNODES")->setChecked(true);
    static_cast<QDialog*>(w)->accept();
  });
  frame.ActionById(32779)->trigger();
  PumpUntil([&] { return driver.Done(); });
  // The first word was on from the start and NODES, the last box, was added; the two between stay
  // off.
  EXPECT_EQ(frame.Doc().exportFilter, (std::array<bool, 4>{true, false, false, true}));
  frame.ActionById(32773)->trigger();
  EXPECT_EQ(frame.List()->selectedItems().size(), 2);
  driver.Expect("CExportFileDlg", [&](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "ｴｷｽﾎﾟｰﾄﾌｧｲﾙの指定");
    w->findChild<QLineEdit*>("edtPath")->setText(QString::fromStdString(exportFile.string()));
    static_cast<QDialog*>(w)->accept();
  });
  frame.ActionById(32772)->trigger();
  // The editor is a process of its own, so its record may appear only after the export has
  // returned.
  PumpUntil([&] { return fs::exists(record_); });
  // The events stand in the order of the list, not of trapd.conf. An action that an event lacks is
  // written with an empty value: "EXEC=" for linkDown, "NODES=" for linkUp.
  EXPECT_EQ(ReadFileBytes(exportFile), Crlf("[linkDown]|EXEC=|NODES=n1|[linkUp]|EXEC=/bin/true up|NODES=|"));
  // Started as [editor, file]: the blanks of both stay inside their arguments.
  EXPECT_EQ(ReadFileBytes(record_), stub_.string() + "\n" + exportFile.string() + "\n");

  // The operator's edit, then Ctrl+I: the file, the question, the import.
  WriteFileBytes(exportFile, Crlf("[linkDown]|EXEC=dialcmd -ni 001/0001|NODES=|[linkUp]|EXEC=|"));
  // No path is typed this time: the dialog must offer the file of the export before it.
  driver.Expect("CExportFileDlg", [&](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(), "ｲﾝﾎﾟｰﾄﾌｧｲﾙの指定");
    static_cast<QDialog*>(w)->accept();
  });
  // Boxes from the export are already in the list, so the import's two are counted from here.
  const size_t before = boxes.seen.size();
  frame.ActionById(32771)->trigger();
  PumpUntil([&] { return driver.Done() && boxes.seen.size() >= before + 2; });
  ASSERT_GE(boxes.seen.size(), before + 2);
  EXPECT_EQ(boxes.seen[before].text.toStdString(), conf_.string() + "を変更しますか");
  EXPECT_EQ(boxes.seen[before + 1].text.toStdString(), "ｲﾝﾎﾟｰﾄ完了");
  const std::string program = (Install() / "program").string() + "/";
  // The empty values removed the EXEC of linkUp and the NODES of linkDown. The new EXEC has the
  // program folder put before dialcmd, and the comment and the empty line have kept their places.
  EXPECT_EQ(ReadFileBytes(conf_),
            Crlf("# head|EVENT linkUp .1.3.6.1.6.3.1.1.5.4 \"Status\" Normal|FORMAT up|SDESC|up text|EDESC|"
                 "EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status\" Major|FORMAT down|# note||EXEC " +
                 program + "dialcmd -ni 001/0001|SDESC|down text|EDESC|"));
  // linkDown is still the current event, since select-all left two selected, so the pane must show
  // its new text without another click.
  EXPECT_NE(frame.Text()->toPlainText().toStdString().find("EXEC " + program + "dialcmd"), std::string::npos);

  // On close the paths and the editor are kept.
  frame.close();
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting"));
  EXPECT_EQ(reg.ReadString("TrapdFile"), conf_.string());
  EXPECT_EQ(reg.ReadString("ExportFile"), exportFile.string());
  EXPECT_EQ(reg.ReadString("EventEditor"), stub_.string());
}

TEST_F(TrapEvented, FullPathChoiceFollowsTheRegistryAndStripsThePathOnImport) {
  BoxAnswerer boxes({"btnYes", "btnOK"});
  CMainFrame frame;
  ASSERT_TRUE(frame.StartDocument(Args({"-i", QString::fromStdString(conf_.string())})));
  frame.show();
  // The path is added at first, so the trigger below turns that off and stores 0.
  EXPECT_FALSE(frame.fullPath.Read());
  frame.ActionById(32782)->trigger();
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting"));
  EXPECT_EQ(reg.ReadInteger("EventConfviewFullPath"), 0);
  EXPECT_TRUE(frame.ActionById(32782)->isChecked());
  const fs::path exportFile = dir_ / "strip.txt";
  const std::string program = (Install() / "program").string();
  // Here the command already carries the full path in quotes, the opposite of the export test,
  // where it was a bare name.
  WriteFileBytes(exportFile, Crlf("[linkUp]|EXEC=\"" + program + "/dialcmd\" -n 1|"));
  DialogDriver driver;
  driver.Expect("CExportFileDlg", [&](QWidget* w) {
    w->findChild<QLineEdit*>("edtPath")->setText(QString::fromStdString(exportFile.string()));
    static_cast<QDialog*>(w)->accept();
  });
  frame.ActionById(32771)->trigger();
  PumpUntil([&] { return driver.Done() && boxes.seen.size() >= 2; });
  // Both the folder and the quotes are gone, leaving the bare command with its options.
  EXPECT_NE(ReadFileBytes(conf_).find("EXEC dialcmd -n 1\r\n"), std::string::npos) << ReadFileBytes(conf_);
  // A second trigger leads back: 1 in the registry, and the path is added again.
  frame.ActionById(32782)->trigger();
  EXPECT_EQ(reg.ReadInteger("EventConfviewFullPath"), 1);
  EXPECT_FALSE(frame.fullPath.Read());
}

}  // namespace
