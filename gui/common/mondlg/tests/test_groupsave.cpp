// OK's end in the group editors: a new group named as a stored one, the
// two rules for that group's edit lock, and what a failure leaves unsaved.
#include <QApplication>

#include <optional>
#include <stdexcept>

#include "korv/mondlg/groupopen.h"
#include "korvdat.h"
#include "korvstore.h"
#include "mondlg_test_support.h"

using formstest::BoxAnswerer;
using korv::mondlg::SameNameRule;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr char kPrefix[] = "KorvaneTestGroupSaveMutex_Grp_";
constexpr char kConfirm[] = "同一名称のグループが存在します。\n上書きしますか?";

// The groups' kind: its edit locks are kPrefix + section.
constexpr TKorvRecordKind kRecord{90, "TestGroupSave", "テストグループ", kPrefix, "テストの設定ウィンドウ"};

std::string LockOf(const std::string& section) { return kPrefix + section; }

// Whether some holder has the lock at this moment.
bool Held(const std::string& name) {
  TKorvLocker probe(name);
  return !probe.Lock();
}

class GroupSaveTest : public korv::test::KorvTest {};

TEST_F(GroupSaveTest, ANewGroupNamedAsAStoredOneTakesItsSectionUnderEachRule) {
  struct Case {
    SameNameRule rule;
    bool heldDuringSave;  // the stored group's lock while the save runs
  };
  for (const Case c : {Case{SameNameRule::Hold, true}, Case{SameNameRule::TakeOver, false}}) {
    std::string section;
    std::optional<bool> heldInSave;
    BoxAnswerer boxes({"btnYes"});
    const bool saved = korv::mondlg::SaveNamedGroup(
        "sw", section, c.rule, [](const std::string& id) { return id == "sw" ? "0003" : ""; }, kRecord,
        [&] { heldInSave = Held(LockOf("0003")); }, "KorvaneTestGroupSaveMutex_Main");
    EXPECT_TRUE(saved);
    EXPECT_EQ(section, "0003");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(kConfirm));
    ASSERT_TRUE(heldInSave);
    EXPECT_EQ(*heldInSave, c.heldDuringSave);
    EXPECT_FALSE(Held(LockOf("0003"))) << "the lock outlives the save";
  }
}

TEST_F(GroupSaveTest, NothingIsSavedWhenTheOverwriteIsRefused) {
  struct Case {
    const char* name;
    SameNameRule rule;
    const char* answer;
    bool otherEditorOpen;
    const char* warning;  // the second box, when there is one
  };
  const Case cases[] = {
      {"answered no", SameNameRule::Hold, "btnNo", false, nullptr},
      {"answered no", SameNameRule::TakeOver, "btnNo", false, nullptr},
      {"open elsewhere", SameNameRule::Hold, "btnYes", true, "swは編集中のため，上書きすることができません"},
      {"open elsewhere", SameNameRule::TakeOver, "btnYes", true, "swの情報は編集中のため，上書きできません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKorvLocker editor(LockOf("0003"));
    if (c.otherEditorOpen) ASSERT_TRUE(editor.Lock());
    std::string section;
    bool saveRan = false;
    BoxAnswerer boxes({c.answer});
    EXPECT_FALSE(korv::mondlg::SaveNamedGroup(
        "sw", section, c.rule, [](const std::string&) { return "0003"; }, kRecord, [&] { saveRan = true; },
        "KorvaneTestGroupSaveMutex_Main"));
    EXPECT_FALSE(saveRan);
    EXPECT_EQ(section, "");
    ASSERT_EQ(boxes.seen.size(), c.warning ? 2u : 1u);
    if (c.warning) EXPECT_EQ(boxes.seen[1].text, U(c.warning));
  }
}

TEST_F(GroupSaveTest, FailuresAreShownAndAStoredGroupIsNotLookedUp) {
  // The list cannot be read: shown, nothing saved.
  {
    std::string section;
    bool saveRan = false;
    BoxAnswerer boxes;
    EXPECT_FALSE(korv::mondlg::SaveNamedGroup(
        "sw", section, SameNameRule::TakeOver,
        [](const std::string&) -> std::string { throw TKorvException(std::string("一覧が読めません")); }, kRecord,
        [&] { saveRan = true; }, "KorvaneTestGroupSaveMutex_Main"));
    EXPECT_FALSE(saveRan);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("一覧が読めません"));
  }
  // A stored group keeps its section without a look at the list; its
  // save's failure is shown.
  {
    std::string section = "0001";
    BoxAnswerer boxes;
    EXPECT_FALSE(korv::mondlg::SaveNamedGroup(
        "sw", section, SameNameRule::Hold,
        [](const std::string&) -> std::string {
          ADD_FAILURE() << "looked up";
          return "0003";
        },
        kRecord, [] { throw std::runtime_error("書き込めません"); }, "KorvaneTestGroupSaveMutex_Main"));
    EXPECT_EQ(section, "0001");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("書き込めません"));
  }
  // A new name no stored group has: saved without a question.
  {
    std::string section;
    bool saveRan = false;
    BoxAnswerer boxes;
    EXPECT_TRUE(korv::mondlg::SaveNamedGroup(
        "new", section, SameNameRule::Hold, [](const std::string&) { return std::string(); }, kRecord,
        [&] { saveRan = true; }, "KorvaneTestGroupSaveMutex_Main"));
    EXPECT_TRUE(saveRan);
    EXPECT_EQ(section, "");
    EXPECT_TRUE(boxes.seen.empty());
  }
}

}  // namespace
