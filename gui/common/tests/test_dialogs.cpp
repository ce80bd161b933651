// Dialog and validation helpers, and the frame's rights rule.
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "forms_test_support.h"
#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

using formstest::BoxAnswerer;

namespace {

// The three checks differ in width. A group id must pass more than the digit test: "000" and "999"
// are all digits yet refused, as are "01" and "0001", while "001" and "998" pass. An empty name
// holds no reserved character, but an empty string is neither digits nor an id.
TEST(TextChecks, ReservedCharactersDigitsAndGroupIds) {
  EXPECT_TRUE(HasNoReservedChars("Group_01-A"));
  EXPECT_TRUE(HasNoReservedChars("営業部サーバ"));
  EXPECT_TRUE(HasNoReservedChars("ﾃﾞｨｽｸ監視"));  // half-width katakana
  EXPECT_TRUE(HasNoReservedChars(""));
  // Each character stands between two letters, so a check that looked only at the first or last
  // character would fail here.
  for (char c : std::string(" !\"$%&'*/;<=>?[\\]")) {
    std::string name = std::string("a") + c + "b";
    EXPECT_FALSE(HasNoReservedChars(name)) << name;
  }
  EXPECT_TRUE(HasNoReservedChars("a#b@c(d)"));

  // " 01" has the right length but a space in it, and the full-width digits are not ASCII digits,
  // so neither length nor a digit's look is enough.
  struct Case {
    const char* text;
    bool digits, groupId;
  } cases[] = {{"001", true, true},  {"998", true, true},   {"000", true, false}, {"999", true, false},
               {"01", true, false},  {"0001", true, false}, {"0a1", false, false}, {"", false, false},
               {" 01", false, false}, {"１２３", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllDigits(c.text), c.digits) << c.text;
    EXPECT_EQ(IsValidGroupId(c.text), c.groupId) << c.text;
  }
}

TEST(MessageBoxes, TitleIconsButtonsAndAnswers) {
  // The answers are used in the order the boxes open, one for each call below, so adding or moving
  // a call means changing this list too.
  BoxAnswerer boxes({"btnOK", "btnOK", "btnOK", "btnYes", "btnYes", "btnNo"});
  ShowInfoMessage("情報");
  ShowWarningMessage("警告");
  ShowErrorMessage("エラー");
  EXPECT_TRUE(ShowConfirmMessage("よろしいですか?"));
  // The second argument only moves the default button to No, as the fifth entry of seen shows. The
  // scripted answer is still Yes, so the result is true: the default and the answer are separate
  // things.
  EXPECT_TRUE(ShowConfirmMessage("削除しますか?", false));
  EXPECT_FALSE(ShowConfirmMessage("終了しますか?"));
  ASSERT_EQ(boxes.seen.size(), 6u);
  QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Warning, QMessageBox::Critical,
                               QMessageBox::Question, QMessageBox::Question, QMessageBox::Question};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(boxes.seen[i].title, "Korvane Test");
    EXPECT_EQ(boxes.seen[i].icon, icons[i]) << i;
  }
  EXPECT_EQ(boxes.seen[0].text, "情報");
  EXPECT_EQ(boxes.seen[3].defaultButton, "btnYes");
  EXPECT_EQ(boxes.seen[4].defaultButton, "btnNo");
}

TEST(Controls, CheckIntegerRangeWarnsAndFocuses) {
  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* other = new QLineEdit(&form);
  form.show();
  QApplication::setActiveWindow(&form);
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0", false}, {"1", true}, {"60", true}, {"61", false}, {"", false}, {"abc", false}, {"-5", false}};
  for (const Case& c : cases) {
    // The focus is moved away before each case, so finding it on the edit afterwards can only be
    // the work of the check.
    other->setFocus();
    edit->setText(c.text);
    BoxAnswerer boxes;
    // The two limits fill the two %d of the text in order, and both limits are themselves
    // accepted: 1 and 60 pass, 0 and 61 do not.
    EXPECT_EQ(CheckIntegerRange(edit, 1, 60, "%d から %d の数値を入力してください"), c.ok) << c.text;
    if (c.ok) {
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u) << c.text;
      EXPECT_EQ(boxes.seen[0].text, "1 から 60 の数値を入力してください");
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      EXPECT_EQ(form.focusWidget(), edit) << c.text;
    }
  }
}

TEST(Controls, PlacingEnablingAndWritable) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QRect area = screen->availableGeometry();

  QWidget owner;
  owner.setGeometry(area.left() + 100, area.top() + 100, 400, 300);
  owner.show();
  QDialog dlg(&owner);
  dlg.resize(200, 100);
  dlg.show();
  CenterOnOwner(&dlg);
  // The frame geometry counts title bar and borders, so the whole window is centred and not just
  // its contents. Without frames, a 200 wide dialog on a 400 wide owner starts (400 - 200) / 2 =
  // 100 to the right of the owner's left edge.
  QRect o = owner.frameGeometry(), d = dlg.frameGeometry();
  EXPECT_EQ(d.left(), o.left() + (o.width() - d.width()) / 2);
  EXPECT_EQ(d.top(), o.top() + (o.height() - d.height()) / 2);

  // Partly below the bottom edge: moved up to meet it; past the right edge: moved left.
  dlg.move(area.right() - 50, area.bottom() - 20);
  // The dialog is 200 by 100 but starts 50 before the right edge and 20 before the bottom one, so
  // it hangs over both, and one call has to correct both.
  KeepInWorkArea(&dlg);
  d = dlg.frameGeometry();
  // In a QRect, bottom() and right() name the last pixel inside, so equal values mean that the
  // edges lie flush.
  EXPECT_EQ(d.bottom(), area.bottom());
  EXPECT_EQ(d.right(), area.right());
  dlg.move(area.left() - 30, area.top() - 30);
  KeepInWorkArea(&dlg);
  EXPECT_EQ(dlg.frameGeometry().topLeft(), area.topLeft());
  // Larger than the area: its top-left corner.
  QWidget huge;
  huge.resize(area.width() + 200, area.height() + 200);
  huge.show();
  huge.move(area.left() + 10, area.top() + 10);
  KeepInWorkArea(&huge);
  // Lining up the right and bottom edges alone would put the corner 200 or more outside the area
  // to the left and above. The top left corner therefore has the last word.
  EXPECT_EQ(huge.frameGeometry().topLeft(), area.topLeft());

  QGroupBox box;
  auto* a = new QCheckBox(&box);
  auto* inner = new QWidget(&box);
  auto* deep = new QCheckBox(inner);
  SetControlsEnabled(&box, false);
  EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(box.isEnabled());
  deep->setEnabled(true);
  // Qt leaves a child that was disabled by its own call disabled when its parent is enabled again,
  // so enabling the box alone would not bring the check box back.
  SetControlsEnabled(&box, true);
  EXPECT_TRUE(a->isEnabled());
  EXPECT_TRUE(inner->isEnabled());

  QLineEdit edit;
  SetEditWritable(&edit, false);
  EXPECT_TRUE(edit.isReadOnly());
  // With ClickFocus the Tab key passes over the read-only edit, while a click can still enter it
  // to select and copy text.
  EXPECT_EQ(edit.focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(edit.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
  SetEditWritable(&edit, true);
  EXPECT_FALSE(edit.isReadOnly());
  EXPECT_EQ(edit.focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(edit.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));

  {
    TKorvWaitCursor wait;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  // Qt keeps override cursors on a stack and returns null only when it is empty, so the end of the
  // scope has removed the cursor that was set.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Folders, TrashAndTheFolderChooser) {
  korv::test::TempInstallation inst;
  // A null array means the variable was not set, which differs from set but empty. The restore
  // below needs this to choose between unsetting it and putting the old value back.
  QByteArray oldData = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((inst.Base() / "data").string()));
  EXPECT_EQ(GetSpecialFolderPath(KORV_CSIDL_BITBUCKET), (inst.Base() / "data" / "Trash").string());
  EXPECT_EQ(GetSpecialFolderPath(0x7777), "");
  if (oldData.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", oldData);

  std::filesystem::create_directories(inst.Install() / "選択先");
  TfmFolder fm(nullptr);
  fm.setOption(QFileDialog::DontUseNativeDialog, true);
  EXPECT_EQ(fm.windowTitle(), "フォルダの指定");
  fm.setDirectory(QString::fromStdString(inst.Install().string()));
  // exec() blocks, so the choice is queued beforehand and runs inside the dialog's own event loop.
  QTimer::singleShot(0, &fm, [&] {
    fm.selectFile("選択先");
    // QFileDialog declares accept() protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(&fm, "accept");
  });
  ASSERT_EQ(fm.exec(), QDialog::Accepted);
  EXPECT_EQ(fm.GetDirectory(), (inst.Install() / "選択先").string());
}

TEST(AdminRule, RootOrKorvaneMemberWithWriteAccess) {
  using korv::gui::IsAdministrator;
  // The group id is a long so that -1 can mean that there is no such group. Root needs nothing
  // else; other users need both membership and write access.
  struct Case {
    uid_t euid;
    std::vector<gid_t> groups;
    long korvaneGid;
    bool writable, admin;
  } cases[] = {
      {0, {0}, -1, false, true},           // root, even without the group
      {1000, {1000, 950}, 950, true, true},  // member, may write the root
      {1000, {1000, 950}, 950, false, false},  // member without write access
      {1000, {1000}, 950, true, false},        // not a member
      {1000, {1000}, -1, true, false},         // no korvane group at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAdministrator(c.euid, c.groups, c.korvaneGid, c.writable), c.admin)
        << c.euid << " gid " << c.korvaneGid << " w " << c.writable;
}

}  // namespace

namespace {

// Byte limits count the stored CP932 form: two bytes a kanji, one a letter.
TEST(StoredByteLimit, TypedAndPastedTextIsCutAtACharacterBoundary) {
  QLineEdit edit;
  SetStoredByteLimit(&edit, 6);
  QTest::keyClicks(&edit, "abcdefghij");  // every key past the limit refused
  EXPECT_EQ(edit.text(), "abcdef");

  edit.clear();
  // In UTF-8 these would be nine bytes, so a limit counted on that form would cut the text.
  edit.insert(QString::fromUtf8("あいう"));  // six bytes: fits exactly
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいう"));

  struct Case {
    const char* start;
    int cursor;
    const char* pasted;
    const char* result;
  };
  // The room for a paste is the limit less the bytes on both sides of the cursor: "abcd" leaves
  // two, so one kanji goes in and the second is dropped.
  const Case cases[] = {
      {"ab", 2, "あいう", "abあい"},    // 2 + 4: the third kanji would split
      {"abcd", 2, "漢字", "ab漢cd"},    // inside the text, the tail kept
      {"abcde", 5, "漢", "abcde"},      // one byte left: nothing fits
      {"", 0, "ａbｃd", "ａbｃd"},      // full-width letters take two bytes
      {"", 0, "ｱｲｳｴｵｶｷ", "ｱｲｳｴｵｶ"},   // half-width katakana take one
  };
  for (const Case& c : cases) {
    edit.setText(QString::fromUtf8(c.start));
    // setText() puts the cursor at the end, so the position has to be set after it.
    edit.setCursorPosition(c.cursor);
    edit.insert(QString::fromUtf8(c.pasted));
    EXPECT_EQ(edit.text(), QString::fromUtf8(c.result)) << c.start << " + " << c.pasted;
  }

  // A stored value longer than the limit is shown whole; deleting from it works.
  edit.setText(QString::fromUtf8("あいうえお"));
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいうえお"));
  edit.end(false);
  // Ten bytes become eight, still over six. A change that shortens the text must pass even when
  // its result is too long, or the value could never be corrected.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいうえ"));
  QTest::keyClicks(&edit, "a");  // still over: no growth
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいうえ"));
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいう"));
  // Setting the limit again replaces the old one.
  SetStoredByteLimit(&edit, 8);
  edit.end(false);
  // Six bytes and two letters make eight, which the old limit of six would have refused.
  QTest::keyClicks(&edit, "ab");
  EXPECT_EQ(edit.text(), QString::fromUtf8("あいうab"));
}

}  // namespace

// Alt+key on a label moves the focus to its buddy: an edit, the checked
// choice of a radio group (never the first one clicked) and a check box
// left as it was; the "&" is not shown once the label has its buddy.
TEST(AccessKeys, ALabelsKeyFocusesItsBuddyAndChangesNoSetting) {
  QWidget window;
  auto* grid = new QGridLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* choices = new QWidget(&window);
  auto* row = new QHBoxLayout(choices);
  auto* on = new QRadioButton("on", choices);
  auto* off = new QRadioButton("off", choices);
  row->addWidget(on), row->addWidget(off);
  // The label's buddy is the other button, so focus landing on this one shows that the checked
  // choice was looked up.
  off->setChecked(true);
  auto* all = new QCheckBox("all", &window);
  auto* plain = new QLabel(QString::fromUtf8("名称(&N):"), &window);
  SetBuddy(plain, edit);
  grid->addWidget(plain, 0, 0), grid->addWidget(edit, 0, 1);
  grid->addWidget(BuddyLabel(QString::fromUtf8("動作(&M):"), on, &window), 1, 0), grid->addWidget(choices, 1, 1);
  grid->addWidget(BuddyLabel(QString::fromUtf8("ﾘﾚｰ番号(&R):"), all, &window), 2, 0), grid->addWidget(all, 2, 1);
  window.show();
  window.activateWindow();
  // Shortcuts and the application's focus widget both depend on the window being active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(formstest::LabelsWithoutBuddy(&window).join("\n").toStdString(), "");

  struct Case {
    // The M key comes first and last, so the radio group is also reached from another control.
    Qt::Key key;
    QWidget* focused;
  } cases[] = {{Qt::Key_M, off}, {Qt::Key_N, edit}, {Qt::Key_R, all}, {Qt::Key_M, off}};
  for (const Case& c : cases) {
    QTest::keyClick(&window, c.key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), c.focused) << char(c.key);
    EXPECT_TRUE(off->isChecked());
    EXPECT_FALSE(on->isChecked());
    EXPECT_FALSE(all->isChecked());
  }

  // A label whose buddy Qt alone was given is told apart: its key clicks.
  auto* clicking = new QLabel(QString::fromUtf8("全て(&A):"), &window);
  clicking->setBuddy(all);
  auto* bare = new QLabel(QString::fromUtf8("説明(&C):"), &window);
  bare->setObjectName("lbBare");
  // A label with an object name is reported with that name in front, one without by its text
  // alone.
  EXPECT_EQ(formstest::LabelsWithoutBuddy(&window).join("\n").toStdString(), "全て(&A):\nlbBare: 説明(&C):");
}
