// The net editor window on the fixture group: what the list and the tree
// show, add, delete and reorder as they reach the group file and the item
// files, the save of a new net through the save dialog, the locks and the
// message to the main window (real processes).
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <signal.h>
#include <sys/wait.h>

#include <sstream>

#include "chainedit_test_support.h"
#include "korv/chainedit/SaveNet.h"
#include "korv/chainedit/defNet.h"
#include "korv/forms/hidewnd.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "netdat.h"

using namespace chainedittest;
using formstest::BoxAnswerer;

namespace {

// Works the net editor window on a copy of known nets and compares the list, the destination tree
// and the files on disk. An edit changes the window's net and sets Modified; the group file and
// the item files change with the save, which for a new net first asks for an ID. The small helpers
// select rows and tree nodes as a user would and read the group file without the classes under
// test. The later tests start real programs, so they wait for a receiver or mutex to appear before
// taking the next step.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The Entry<n> values of a section of the group file, in order.
std::vector<std::string> Entries(const fs::path& file, const std::string& section) {
  auto ini = formstest::ReadIni(file);
  std::vector<std::string> out;
  auto& keys = ini[section];
  // Count tells how many entries belong to the section; std::stoi throws if it is not a number,
  // which fails the test.
  const int count = std::stoi(keys["Count"]);
  // The file is in CP932, so the values are converted before they are compared with the literals
  // here.
  for (int i = 0; i < count; ++i) out.push_back(korv::codec::TextFromCp932(keys["Entry" + std::to_string(i)]));
  return out;
}

void SelectRow(TfmDefNet& w, int row) {
  // Clears first so that exactly the wanted row ends up selected. The current row and the
  // selection are separate in Qt, so both are set.
  w.lvNet->clearSelection();
  w.lvNet->setCurrentItem(w.lvNet->topLevelItem(row));
  w.lvNet->topLevelItem(row)->setSelected(true);
}

void SelectNode(TfmDefNet& w, const char* user, const char* medium) {
  // Without a medium the node itself is meant, as with the command node, which has no user above
  // it.
  QTreeWidgetItem* node = w.FindDestination(U(user), medium ? U(medium) : QString());
  ASSERT_NE(node, nullptr) << user;
  w.tvDest->setCurrentItem(node);
  node->setSelected(true);
}

std::string Column(TfmDefNet& w, int row, int col) { return w.lvNet->topLevelItem(row)->text(col).toStdString(); }

TEST_F(ChainEditTest, FixtureNetShowsEveryKindAndTheTreeOffersWhatIsMissing) {
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
  EXPECT_EQ(w.windowTitle(), U("連絡網 - 0001"));
  EXPECT_EQ(KorvApplicationTitle(), U("連絡網 - 0001"));
  const std::pair<const char*, const char*> rows[] = {
      {"山田", "電話"},          {"佐藤", "新デスクトップ通知"},     {"再起動", "コマンド"},
      {"パトランプ1", "パトランプ"}, {"Web通知", "Web通知"},            {"表示板", "表示ボード"},
      {"デスクトップ", "デスクトップ"}, {"メール開封確認", "メール開封確認"}, {"メール一括送信", "メール一括送信"},
      {"IP電話グループ", ""},      {"IM通知", "IM通知"},              {"鈴木", "メール"}};
  ASSERT_EQ(w.lvNet->topLevelItemCount(), 12);
  // A second net loaded from the same file supplies the expected summaries, so they need not be
  // written out here.
  TKorvNet independent("001");
  independent.Load(GroupFile().string(), "0001");
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(Column(w, i, 0), rows[i].first) << i;
    // The second column of row 9 is left out of the comparison; its name is still checked.
    if (i != 9) {
      EXPECT_EQ(Column(w, i, 1), rows[i].second) << i;
    }
    // Ties the row to its item, since the row index is used to reach the object behind it.
    EXPECT_EQ(w.RowItem(i)->GetName(), rows[i].first);
  }
  // Summaries of the kinds that have one, as the item classes make them.
  for (int i : {2, 3, 4, 7}) {
    EXPECT_FALSE(Column(w, i, 2).empty()) << i;
    EXPECT_EQ(Column(w, i, 2), independent.Get(i)->GetSummary()) << i;
  }
  for (int i : {5, 6, 8, 10}) EXPECT_EQ(Column(w, i, 2), "") << i;

  // Users sorted, each with the media it offers in code order.
  QTreeWidgetItem* root = w.tvDest->topLevelItem(0);
  EXPECT_EQ(root->text(0), U("通知先"));
  EXPECT_TRUE(root->isExpanded());
  // An unknown user gives an empty list instead of a null access, so the comparison simply fails.
  auto media = [&](const char* user) {
    std::vector<std::string> out;
    QTreeWidgetItem* n = w.FindDestination(U(user));
    for (int i = 0; n && i < n->childCount(); ++i) out.push_back(n->child(i)->text(0).toStdString());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(media("山田"), (V{"電話", "メール"}));
  EXPECT_EQ(media("鈴木"), (V{"メール", "FAX"}));
  EXPECT_EQ(media("佐藤"), (V{"SMS", "エージェント"}));
  V tail;
  // The first three children are the users; the kinds without a user follow them.
  for (int i = 3; i < root->childCount(); ++i) tail.push_back(root->child(i)->text(0).toStdString());
  EXPECT_EQ(tail, (V{"コマンド", "パトランプ", "表示ボード", "メール一括送信"})) << "no desktop agent";
  EXPECT_EQ(w.tvDest->topLevelItemCount(), 1) << "no mail confirmation configured";

  // A destination the net already has cannot be added again; letter case
  // or another medium makes another destination.
  struct Case {
    const char* user;
    const char* medium;
    bool can;
  } cases[] = {{"鈴木", "メール", false}, {"山田", "電話", false}, {"山田", "メール", true},
               {"鈴木", "FAX", true},     {"コマンド", nullptr, true}};
  for (const Case& c : cases) {
    SelectNode(w, c.user, c.medium);
    // Called directly so that the button and the menu entry are brought up to date before they are
    // compared with the rule behind them.
    w.UpdateButtons();
    EXPECT_EQ(w.CanAddSelected(), c.can) << c.user;
    EXPECT_EQ(w.btnAdd->isEnabled(), c.can) << c.user;
    EXPECT_EQ(w.mnAdd->isEnabled(), c.can) << c.user;
  }
  w.tvDest->setCurrentItem(root);  // the root: nothing to add
  EXPECT_FALSE(w.CanAddSelected());
}

TEST_F(ChainEditTest, EditsReachTheFilesOnlyWithTheSave) {
  const std::string before = korv::test::ReadFileBytes(GroupFile());
  const fs::path cmdFile = Lib("group") / "CMD_0001_000000123.001";
  const fs::path deskFile = Lib("group") / "DESKTOP_0001_000000789.001";
  // The desktop item owns two files, one in the group folder and one in the calendar folder, and
  // its deletion has to remove both.
  const fs::path deskCal = Lib("calender") / "0001_D000000789.001";
  ASSERT_TRUE(fs::exists(cmdFile) && fs::exists(deskFile) && fs::exists(deskCal));
  // Read before any edit, because the expected order is worked out from it further down.
  const std::vector<std::string> original = Entries(GroupFile(), "0001");
  {
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
    SelectRow(w, 2);  // the command
    w.OnDeleteItem();
    EXPECT_EQ(Column(w, 2, 0), "パトランプ1");
    EXPECT_TRUE(w.lvNet->topLevelItem(2)->isSelected()) << "the next row is selected";
    // The desktop item was row 6; the deleted command above it has moved it up to 5.
    SelectRow(w, 5);  // the desktop item
    w.OnDeleteItem();
    SelectRow(w, 9);  // 鈴木, the last row
    EXPECT_FALSE(w.btnDown->isEnabled());
    // Two steps up from row 9 lead to row 7.
    w.OnUpItem();
    w.OnUpItem();
    EXPECT_EQ(Column(w, 7, 0), "鈴木");
    SelectRow(w, 0);
    EXPECT_FALSE(w.btnUp->isEnabled());
    w.OnDownItem();
    SelectNode(w, "山田", "メール");
    w.OnAddItem();
    // A drop from the tree puts the item at the row it lands on.
    SelectNode(w, "鈴木", "FAX");
    // Lands between 佐藤 and 山田, who changed places just before, and pushes the rows from 1 onwards
    // down by one.
    w.lvNetDragDrop(w.tvDest, 1);
    EXPECT_TRUE(w.Modified);
    // Nothing is written before the save.
    EXPECT_EQ(korv::test::ReadFileBytes(GroupFile()), before);
    // Deleting an item leaves its files alone until the save, otherwise closing without saving
    // could not bring it back.
    EXPECT_TRUE(fs::exists(cmdFile) && fs::exists(deskFile) && fs::exists(deskCal));
    BoxAnswerer boxes;
    w.OnSaveItem();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
    EXPECT_FALSE(w.Modified);
  }
  // The expected order, made from the fixture's own entry lines.
  std::vector<std::string> want = original;
  // The higher index goes first, so that removing it does not shift the lower one.
  want.erase(want.begin() + 6);  // desktop
  want.erase(want.begin() + 2);  // command
  std::swap(want[0], want[1]);   // 山田 down by one
  std::string suzuki = want.back();
  want.pop_back();
  want.insert(want.begin() + 7, suzuki);
  // The number after the name is the medium: 2 stands for the mail item added above and 3 for the
  // FAX.
  want.push_back("山田,2");
  // Inserted last, as the drop came after all other edits; an earlier insert would shift the
  // positions used above.
  want.insert(want.begin() + 1, "鈴木,3");
  EXPECT_EQ(Entries(GroupFile(), "0001"), want);
  EXPECT_FALSE(fs::exists(cmdFile));
  EXPECT_FALSE(fs::exists(deskFile));
  EXPECT_FALSE(fs::exists(deskCal));
  EXPECT_TRUE(fs::exists(Lib("group") / "MAILGRP_0001_000000321.001")) << "others kept";
  // The other sections of the file are untouched.
  const auto ini = formstest::ReadIni(GroupFile());
  EXPECT_EQ(ini.at("0002").at("Comment"), korv::codec::TextToCp932("予備"));
  // A key the editor does not know survives even in the section that was rewritten.
  EXPECT_EQ(ini.at("0001").at("X-Extension"), "keep me");
}

TEST_F(ChainEditTest, DeletionsAreForgottenWhenTheEditIsNotSaved) {
  const std::string before = korv::test::ReadFileBytes(GroupFile());
  {
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
    SelectRow(w, 2);
    w.OnDeleteItem();
    // The names are used in turn: the first question is answered with Cancel, the second with No.
    BoxAnswerer boxes({"btnCancel", "btnNo"});
    w.OnCloseItem();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("変更されています保存しますか？"));
    EXPECT_TRUE(w.Modified) << "Cancel keeps the window and its edits";
    w.OnCloseItem();  // No: closes without writing
    ASSERT_EQ(boxes.seen.size(), 2u);
  }
  EXPECT_EQ(korv::test::ReadFileBytes(GroupFile()), before);
  // The deletion was noted in the window and goes away with it, so the command's file is still
  // there.
  EXPECT_TRUE(fs::exists(Lib("group") / "CMD_0001_000000123.001"));
}

TEST_F(ChainEditTest, ANewNetIsSavedThroughTheSaveDialog) {
  TfmDefNet w;
  // A group without a net ID starts a new net, which has no number until it is saved.
  ASSERT_TRUE(w.OnFormCreate({"001"}));
  EXPECT_EQ(w.windowTitle(), U("連絡網 - 新規"));
  SelectNode(w, "山田", "電話");
  w.OnAddItem();
  SelectNode(w, "佐藤", "SMS");
  w.OnAddItem();
  const std::string idWarning = "連絡網IDには0001 - 9998の数値を指定して下さい";
  const std::string usedWarning = "この連絡網IDは既に使用されています。別の連絡網IDを指定して下さい";
  // Refused are both ends outside 0001 to 9998, too few digits, a letter, a blank in place of a
  // digit, and the two IDs already taken.
  struct Case {
    const char* id;
    std::string warning;
  } cases[] = {{"0000", idWarning}, {"9999", idWarning}, {"123", idWarning},  {"12a4", idWarning},
               {" 003", idWarning}, {"0001", usedWarning}, {"0002", usedWarning}};
  BoxAnswerer boxes;
  std::vector<std::string> seen;
  OnShow saver("TfmSaveNet", [&](QWidget* d) {
    auto* dlg = static_cast<TfmSaveNet*>(d);
    EXPECT_EQ(dlg->lvNet->topLevelItemCount(), 2) << "the group's nets";
    EXPECT_EQ(dlg->edtID->maxLength(), 4);
    for (const Case& c : cases) {
      dlg->edtID->setText(QString::fromUtf8(c.id));
      // The boxes collect over the whole loop, so the count before the click shows whether this ID
      // produced its own message.
      const size_t n = boxes.seen.size();
      dlg->btnOk->click();
      EXPECT_EQ(boxes.seen.size(), n + 1) << c.id;
      // The check above does not stop the handler, so back() is guarded against an empty list.
      if (boxes.seen.size() > n) EXPECT_EQ(boxes.seen.back().text.toStdString(), c.warning) << c.id;
      EXPECT_EQ(dlg->focusWidget(), dlg->edtID) << c.id;
      EXPECT_TRUE(dlg->isVisible()) << c.id;
    }
    // The dialog has stayed open through the refusals, and a free ID in the same visit ends it.
    dlg->edtID->setText("0003");
    dlg->edtComment->setText(U("夜間"));
    dlg->btnOk->click();
  });
  w.OnSaveItem();
  EXPECT_EQ(saver.Seen(), 1);
  EXPECT_EQ(w.windowTitle(), U("連絡網 - 0003"));
  EXPECT_EQ(Entries(GroupFile(), "0003"), (std::vector<std::string>{"山田,0", "佐藤,1"}));
  EXPECT_EQ(formstest::ReadIni(GroupFile())["0003"]["Comment"], korv::codec::TextToCp932("夜間"));
  EXPECT_TRUE(w.NetLock != nullptr) << "the saved net is locked as an open net";
  // The name joins group and net ID, so this mutex can be made only once the save has given the
  // net its number.
  EXPECT_TRUE(korv::NamedMutex::Exists("KorvanechaineditMutex_001_0003"));

  // Further saves write directly, no dialog.
  SelectNode(w, "鈴木", "FAX");
  w.OnAddItem();
  w.OnSaveItem();
  EXPECT_EQ(saver.Seen(), 1);
  EXPECT_EQ(Entries(GroupFile(), "0003").size(), 3u);
}

TEST_F(ChainEditTest, CancelOfTheSaveDialogWritesNothing) {
  const std::string before = korv::test::ReadFileBytes(GroupFile());
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001"}));
  SelectNode(w, "山田", "電話");
  w.OnAddItem();
  // The 2 lets the handler answer two dialogs, one for each save below.
  OnShow cancel("TfmSaveNet", [](QWidget* d) { static_cast<TfmSaveNet*>(d)->btnCancel->click(); }, 2);
  w.OnSaveItem();
  EXPECT_EQ(korv::test::ReadFileBytes(GroupFile()), before);
  // IsNew must stay true after Cancel, since it is what makes the next save ask for an ID.
  EXPECT_TRUE(w.Net->IsNew);
  w.OnSaveItem();
  EXPECT_EQ(cancel.Seen(), 2) << "the next save asks again";
}

TEST_F(ChainEditTest, ArgumentsThatAreNoIdsEndTheStart) {
  // Covered are no argument, a path in place of the group or net ID, a net ID that does not have
  // four digits, and a blank within the group.
  const std::vector<std::vector<std::string>> bad = {{}, {"../x"}, {"001", "1"}, {"001", "../../a"}, {"0 1"}};
  for (const auto& args : bad) {
    BoxAnswerer boxes;
    TfmDefNet w;
    EXPECT_FALSE(w.OnFormCreate(args));
    EXPECT_EQ(w.ExitCode(), 1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(kNoArgumentsText));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  }
  // A net without a section opens as an existing, empty net.
  TfmDefNet w;
  // The third argument is ignored. As an ID was given, the net does not count as new although the
  // file has no section for it.
  ASSERT_TRUE(w.OnFormCreate({"001", "0042", "ignored"}));
  EXPECT_FALSE(w.Net->IsNew);
  EXPECT_EQ(w.lvNet->topLevelItemCount(), 0);
}

TEST_F(ChainEditTest, MailConfirmationItemsNeedTheNetsConfirmationSettings) {
  // Net 0002 holds a mail-confirmation item but the net does not use it.
  const std::string before = korv::test::ReadFileBytes(GroupFile());
  TfmDefNet w;
  ASSERT_TRUE(w.OnFormCreate({"001", "0002"}));
  SelectNode(w, "山田", "電話");
  w.OnAddItem();
  BoxAnswerer boxes;
  // The check comes before any writing, so the file stays the same byte for byte.
  EXPECT_FALSE(w.WriteNet());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("連絡網の設定ダイアログボックスでメール開封確認の設定を行ってください"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(korv::test::ReadFileBytes(GroupFile()), before);
  w.Net->UseMailConfirm = true;
  // The refused save has not lost the edit: the same window now writes the entry added before it.
  EXPECT_TRUE(w.WriteNet());
  EXPECT_EQ(Entries(GroupFile(), "0002").back(), "山田,0");
}

// ---------------------------------------------------------------------------
// Real processes

std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  // Lets the Qt programs run without a display.
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

int ExitOf(korv::Process& p) {
  auto st = p.Wait(30000);
  // A program that has not ended within the wait gives -1, which cannot be mistaken for the
  // expected 0.
  return st ? st->ShellCode() : -1;
}

void StopChild(std::unique_ptr<korv::Process>& p) {
  if (p) p->Terminate(5000, SIGTERM);
}

std::string ReadAll(const fs::path& p) {
  // A file that does not exist yet reads as empty, so callers can poll for its contents from the
  // start.
  std::error_code ec;
  return fs::exists(p, ec) ? korv::test::ReadFileBytes(p) : std::string();
}

TEST_F(ChainEditTest, SecondEditorOfTheSameNetBringsTheFirstForwardAndEnds) {
  auto first = Start("chainedit", {"001", "0001"});
  // The second editor may start only when the first can receive its message; before that it would
  // not find an editor to bring forward.
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver("KorvanechaineditMutex_001_0001"); }));
  // The group mark is made right after the net's receiver.
  EXPECT_TRUE(korv::test::WaitFor([] { return korv::NamedMutex::Exists("KorvanechaineditGroupEditing001"); }));
  auto second = Start("chainedit", {"001", "0001"});
  EXPECT_EQ(ExitOf(*second), 0);
  // Another net of the group opens beside it.
  auto third = Start("chainedit", {"001", "0002"});
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver("KorvanechaineditMutex_001_0002"); }));
  EXPECT_TRUE(first->IsRunning());
  // Both editors belong to group 001, and the group mark is gone once the two have ended.
  StopChild(third);
  StopChild(first);
  EXPECT_FALSE(korv::NamedMutex::Exists("KorvanechaineditGroupEditing001"));
}

TEST_F(ChainEditTest, TheMainWindowIsToldAfterEachSave) {
  const fs::path marker = Install() / "mainwin.marker";
  // The probe stands in for the main window by taking its instance name, and the marker file shows
  // what it was sent.
  auto probe = Start("forms_instance_probe", {"--name", "KorvanemainwinMutex", "--marker", marker.string()});
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver("KorvanemainwinMutex"); }));
  {
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001", "0042"}));
    SelectNode(w, "山田", "電話");
    w.OnAddItem();
    // Adding an item sends nothing; the message belongs to the save.
    EXPECT_EQ(ReadAll(marker).find("reload"), std::string::npos);
    w.OnSaveItem();
  }
  // Another process writes the marker, so the text is waited for and not expected at once.
  EXPECT_TRUE(korv::test::WaitFor([&] { return ReadAll(marker).find("reload") != std::string::npos; }));
  StopChild(probe);
}

}  // namespace

namespace {

// The service reads the nets it copied at its start: a save while it runs
// says the change reaches it at its next start; while it is stopped, or when
// its state is unknown, nothing is said.
TEST_F(ChainEditTest, ASaveWhileTheServiceRunsSaysItTakesTheNetAtItsNextStart) {
  // State 4 is running and 1 is stopped. The last row reports 4 but answers 0, a failed query, so
  // the state has to be disregarded and no message appears.
  for (const auto& [state, answered, told] : {std::tuple{4u, 1, true}, std::tuple{1u, 1, false}, std::tuple{4u, 0, false}}) {
    SCOPED_TRACE(state);
    TfmDefNet w;
    ASSERT_TRUE(w.OnFormCreate({"001", "0001"}));
    // The window's query is replaced, so no real service is needed. The values are copied under
    // their own names because C++17 does not let a lambda capture structured bindings directly.
    w.QueryService = [state = state, answered = answered](KorvServiceStatus* s, uint32_t*) {
      s->dwCurrentState = state;
      return answered;
    };
    SelectRow(w, 0);
    // Moving a row gives the save a change to write.
    w.OnDownItem();
    BoxAnswerer boxes;
    w.OnSaveItem();
    EXPECT_FALSE(w.Modified);  // saved in every case
    if (told) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
      EXPECT_NE(boxes.seen[0].text.toStdString().find("サービスを再起動すると反映されます"), std::string::npos);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
  }
}

}  // namespace
