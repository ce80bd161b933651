// The rule copy dialog from the window's copy command: the copy holds the
// source's settings under its own identity, comes first, and refused input
// writes nothing.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

#include "korv/msgmonwin/Msgidcopy.h"
#include "msgmonwin_test_support.h"

namespace {

using namespace msgmonwintest;

using Section = std::map<std::string, std::string>;

// ListIndex is left out because it gives a rule's place and not its settings; a copy and its
// source always differ there. What remains can be compared as a whole.
Section ReadSection(const fs::path& file, const std::string& name) {
  TKorvMemIniFile ini(file.string());
  std::vector<std::string> keys;
  ini.ReadSection(name, keys);
  Section out;
  for (const std::string& k : keys)
    if (k != "ListIndex") out[k] = ini.ReadString(name, k, "");
  return out;
}

// Needed for range rules, whose section name has a generated end and must be found by its
// beginning.
std::vector<std::string> Sections(const fs::path& file) {
  TKorvMemIniFile ini(file.string());
  std::vector<std::string> s;
  ini.ReadSections(s);
  return s;
}

class RuleCopy : public MsgMonWinTest {
 protected:
  // A rule's section as the rule class writes it (the copy is written so).
  Section Written(TfmMsgMon& fm, const std::string& name) {
    // The rule is taken from the window's list by its section name. If it is missing, the test
    // records a failure and gets an empty section, not a null access.
    TKorvMsgId* rule = fm.RuleList()->FindBySection(name);
    EXPECT_NE(rule, nullptr);
    if (!rule) return {};
    const fs::path scratch = Install() / "scratch.dat";
    {
      // The inner block ends the ini object before scratch.dat is read back.
      TKorvMemIniFile ini(scratch.string());
      rule->WriteToIni(ini);
    }
    return ReadSection(scratch, name);
  }
  // Copies the rule shown as caption through the dialog; step fills it.
  void Copy(TfmMsgMon& fm, const QString& caption, const std::function<void(TfmMsgIdCopy*)>& step) {
    Select(fm.lvMsgId, {caption});
    ASSERT_TRUE(fm.pmnuCopy->isEnabled());
    DialogDriver driver;
    // The step is registered before the command is triggered, and is captured by value because the
    // driver keeps it. It has to close the dialog itself, by OK or Cancel.
    driver.Expect("fmMsgIdCopy", [step](QWidget* w) { step(static_cast<TfmMsgIdCopy*>(w)); });
    fm.pmnuCopy->trigger();
    ASSERT_TRUE(driver.Done());
  }
};

// The single rule lives in the Calme() file, its range copy in the MsgId() file, so the copy also
// crosses from one file to the other.
TEST_F(RuleCopy, ARangeCopyOfASingleRuleCarriesItsSettingsAndComesFirst) {
  WriteFixtures();
  auto fm = Window({"2"});
  const Section source = Written(*fm, "1001-E");
  Copy(*fm, U("1001-E"), [](TfmMsgIdCopy* d) {
    EXPECT_EQ(d->lbMsgKind->text(), U("個別指定"));
    EXPECT_EQ(d->edtCopyFrom->text(), U("1001-E"));
    // Index 0 is a single ID, 1 all messages and 2 a range; choosing 2 swaps the ID field for the
    // two number fields.
    d->cmbMsgKind->setCurrentIndex(2);
    EXPECT_FALSE(d->edtCopyTo->isVisible());
    EXPECT_TRUE(d->pnlIdRange_Dest->isVisible());
    d->edtFrom_Dest->setText("30");
    d->edtTo_Dest->setText("40");
    d->btnOK->click();
  });
  EXPECT_EQ(fm->lvMsgId->topLevelItem(0)->text(0), U("30から40まで"));
  // The range 30 to 40 gives a section name beginning with 30-40-; the rest is not known in
  // advance.
  std::string made;
  for (const std::string& s : Sections(MsgId()))
    if (s.rfind("30-40-", 0) == 0) made = s;
  ASSERT_FALSE(made.empty());
  Section copy = ReadSection(MsgId(), made);
  // The lamp's calendar and schedule are the copy's own files.
  ASSERT_TRUE(copy.count("PLampInfo"));
  EXPECT_NE(copy["PLampInfo"], source.at("PLampInfo"));
  EXPECT_EQ(copy["PLampInfo"].find("clm00042"), std::string::npos);
  copy.erase("PLampInfo");
  Section want = source;
  want.erase("PLampInfo");
  EXPECT_EQ(copy, want);
  // The copy first, the others one place down.
  EXPECT_EQ(IniValue(MsgId(), made, "ListIndex"), "0");
  // The places 0 to 3 run across both files, so a copy put first in one file also renumbers the
  // rules in the other.
  EXPECT_EQ(IniValue(Calme(), "2001-W", "ListIndex"), "1");
  EXPECT_EQ(IniValue(MsgId(), "ALL-0001", "ListIndex"), "2");
  EXPECT_EQ(IniValue(Calme(), "1001-E", "ListIndex"), "3");
}

// The opposite direction: a rule for all messages becomes a single ID and moves to the Calme()
// file.
TEST_F(RuleCopy, AnAllRuleCopiedToAMessageIdAsksBeforeOverwriting) {
  WriteFixtures();
  auto fm = Window({"2"});
  const Section source = Written(*fm, "ALL-0001");
  Copy(*fm, U("全て"), [](TfmMsgIdCopy* d) {
    EXPECT_EQ(d->lbMsgKind->text(), U("全てのﾒｯｾｰｼﾞ"));
    EXPECT_FALSE(d->edtCopyFrom->isVisible());
    // The blanks around the ID are dropped before the search for an existing rule, as the question
    // names 1001-E without them.
    d->edtCopyTo->setText(U(" 1001-E "));
    {
      // Covers the refused overwrite alone. The dialog stays open after No, and the free ID 3001-I
      // then goes through on the same dialog.
      BoxAnswerer boxes({"btnNo"});
      d->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("1001-E はすでに存在します。\n上書きしてよろしいですか?"));
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
      EXPECT_TRUE(d->isVisible());
    }
    d->edtCopyTo->setText(U("3001-I"));
    d->btnOK->click();
  });
  EXPECT_EQ(fm->lvMsgId->topLevelItem(0)->text(0), U("3001-I"));
  EXPECT_EQ(ReadSection(Calme(), "3001-I"), source);
  EXPECT_EQ(IniValue(Calme(), "3001-I", "ListIndex"), "0");
}

TEST_F(RuleCopy, RefusedInputKeepsTheDialogAndWritesNothing) {
  WriteFixtures();
  auto fm = Window({"2"});
  const std::string calme = Bytes(Calme()), msgid = Bytes(MsgId());
  struct Case {
    int kind;
    const char *id, *from, *to;
    const char* message;
    const char* focus;
  };
  // A blank-only number counts as missing, while " 5" counts as malformed, so blanks are not
  // trimmed here. 4294967296 is 2 to the 32nd, one beyond 32 bits. 5 to 5 is no range. 9 to 10 is
  // accepted, which a comparison as text would refuse.
  const Case cases[] = {
      {0, "  ", "", "", "メッセージIDが不正です", "edtCopyTo"},
      {0, "a]b", "", "", "メッセージIDが不正です", "edtCopyTo"},
      {0, "2002", "", "", "メッセージID \"2002\" にクラス文字がありません。\n番号、ハイフン、クラス文字で指定してください（例: 2002-I）",
       "edtCopyTo"},
      {2, "", "", "5", "ﾒｯｾｰｼﾞ番号の指定がありません", "edtFrom_Dest"},
      {2, "", "5", " ", "ﾒｯｾｰｼﾞ番号の指定がありません", "edtTo_Dest"},
      {2, "", " 5", "6", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtFrom_Dest"},
      {2, "", "5", "4294967296", "ﾒｯｾｰｼﾞ番号の指定が不正です", "edtTo_Dest"},
      {2, "", "5", "5", "ﾒｯｾｰｼﾞ番号の範囲が不正です", "edtFrom_Dest"},
      {2, "", "9", "10", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.from + "|" + c.to);
    Copy(*fm, U("2001-W"), [&](TfmMsgIdCopy* d) {
      d->cmbMsgKind->setCurrentIndex(c.kind);
      d->edtCopyTo->setText(U(c.id));
      d->edtFrom_Dest->setText(U(c.from));
      d->edtTo_Dest->setText(U(c.to));
      BoxAnswerer boxes;
      d->btnOK->click();
      // The accepted case must stay last: it changes the files that the other cases compare with
      // their first contents. Its OK has closed the dialog, so there is no Cancel.
      if (!c.message) {
        EXPECT_TRUE(boxes.seen.empty());
        return;
      }
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_EQ(d->focusWidget() ? d->focusWidget()->objectName() : QString(), U(c.focus));
      // Compared while the dialog is still open, so the refusal itself is tested before Cancel
      // comes into play.
      EXPECT_EQ(Bytes(Calme()), calme);
      EXPECT_EQ(Bytes(MsgId()), msgid);
      d->btnCancel->click();
    });
  }
  // The last case was accepted: 9 to 10 is a range.
  EXPECT_EQ(fm->lvMsgId->topLevelItem(0)->text(0), U("9から10まで"));
}

}  // namespace
