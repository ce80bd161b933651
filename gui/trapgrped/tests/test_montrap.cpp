// The trap condition window driven as a person would: its checks in their
// order, what it stores (also while all traps are chosen), the binding rows
// with their connectives, moves and sorting, and the community button
// behind the administrator password.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "forms_test_support.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/montrap.h"
#include "korv/trapgrped/trapconddlg.h"

namespace {

using formstest::BoxAnswerer;
using formstest::DialogDriver;

// Ends after 500 rounds even if the condition stays false, so the caller has to check the outcome
// itself.
void Pump(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A condition with an object ID and a connective, 1 for AND and 0 for OR, and the class defaults
// for the rest.
std::unique_ptr<TKorvSnmpBinding> Cond(const char* oid, int comb) {
  auto b = std::make_unique<TKorvSnmpBinding>();
  b->ObjectId = oid;
  b->Combination = comb;
  return b;
}

class MonTrap : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // Built after the base SetUp, as its folder lies in the test's installation. Nothing is loaded
    // from there; each test fills the group itself.
    group_ = std::make_unique<TKorvSnmpMonGrp>((Install() / "lib" / "SnmpMon").string());
  }
  std::unique_ptr<TKorvSnmpMonGrp> group_;
};

TEST_F(MonTrap, ChecksInTheirOrder) {
  struct Case {
    const char* what;
    // Run on the visible window just before OK, as the user's choices for that row.
    std::function<void(TfmMonTrap&)> set;
    const char* message;
  } cases[] = {
      {"all traps with empty parts", [](TfmMonTrap& w) { w.optAllTrap->click(); }, nullptr},
      {"enterprise", [](TfmMonTrap& w) { w.EpID.specify->click(); }, "enterpriseID を指定してください"},
      {"no generic kind", [](TfmMonTrap& w) { w.optGenericSpecify->click(); }, "generictrap 種別を指定してください"},
      {"specific without entries",
       [](TfmMonTrap& w) {
         // From the outside in: a click on a disabled button does nothing, so the choice that
         // opens a part has to come before the clicks within it.
         w.optGenericSpecify->click();
         w.chkEpSpec->click();
         w.Specific.specify->click();
       },
       "specificTrap を指定してください"},
      {"specific all passes",
       [](TfmMonTrap& w) {
         w.optGenericSpecify->click();
         w.chkEpSpec->click();
         w.Specific.all->click();
       },
       nullptr},
      {"specific not looked at without enterpriseSpecific",
       [](TfmMonTrap& w) {
         w.optGenericSpecify->click();
         // setChecked works on a disabled button too, where click() would be ignored, so the empty
         // specificTrap list can be chosen while enterpriseSpecific is off. OK must then pass over
         // it.
         w.Specific.specify->setChecked(true);
         // One generic kind is needed, or the row would stop at the message for a missing kind.
         w.chkLinkUp->click();
       },
       nullptr},
      {"source before agent",
       [](TfmMonTrap& w) {
         // Both address lists are left empty, and the single box names the source, so that check
         // comes first and ends the run.
         w.AgentAddr.specify->click();
         w.SourceIP.specify->click();
       },
       "sourceAddressを指定してください"},
      {"agent", [](TfmMonTrap& w) { w.AgentAddr.specify->click(); }, "agentAddress を指定してください"},
      {"bindings", [](TfmMonTrap& w) { w.optVbSpecify->click(); }, "variableBindings を指定してください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKorvSnmpMonGrp g((Install() / "lib" / "SnmpMon").string());
    // Opens the window with the parts in use; the first row then chooses all traps itself, and its
    // empty parts are no longer checked.
    g.MonitorAllTrap = false;
    BoxAnswerer boxes;
    TfmMonTrap w(nullptr, g);
    w.show();
    c.set(w);
    w.btnOK->click();
    Pump([&] { return !c.message || !boxes.seen.empty(); });
    if (c.message) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text.toStdString(), c.message);
      EXPECT_TRUE(w.isVisible());
      // Here the focus goes to the button that adds an entry, since the list has nothing in it to
      // correct.
      if (std::string(c.what) == "specific without entries") {
        EXPECT_EQ(w.focusWidget(), w.Specific.add);
      }
    } else {
      // gtest evaluates the streamed text on failure only, so front() is not called on the empty
      // list of a passing row.
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.front().text.toStdString();
      EXPECT_EQ(w.result(), QDialog::Accepted);
    }
  }
}

TEST_F(MonTrap, StoresEveryPartAsShownAlsoWhileAllTrapsAreChosen) {
  TKorvSnmpMonGrp& g = *group_;
  g.MonitorAllTrap = false;
  g.MonitorEnterPriseId = true;
  // Added in descending order so that the sorting on opening can be seen.
  g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>("1.3.9"));
  g.EnterPriseIds.Add(std::make_unique<TKorvSnmpEnterPrise>("1.3.1"));
  BoxAnswerer boxes;
  DialogDriver driver;
  // Waits for the entry dialog by its object name and has to be registered before the add button
  // opens it.
  driver.Expect("fmTrapProp", [](QWidget* d) {
    auto* p = static_cast<TfmTrapProp*>(d);
    EXPECT_EQ(p->windowTitle().toStdString(), "enterpriseIDの指定");
    p->edtProp->setText("1.3.5");
    p->btnOK->click();
  });
  TfmMonTrap w(nullptr, g);
  w.show();
  ASSERT_EQ(w.EpID.list->topLevelItemCount(), 2);
  EXPECT_EQ(w.EpID.list->topLevelItem(0)->text(0), "1.3.1");  // sorted on opening
  EXPECT_TRUE(w.btnCommunity->isEnabled());
  w.EpID.add->click();
  Pump([&] { return driver.Done(); });
  EXPECT_EQ(w.EpID.list->topLevelItem(2)->text(0), "1.3.5");  // appended
  // Chosen without an entry and before all traps are chosen. Alone it would be refused; under all
  // traps it is accepted, and the choice itself is still stored.
  w.AgentAddr.specify->click();
  w.optAllTrap->click();
  EXPECT_FALSE(w.btnCommunity->isEnabled());
  EXPECT_FALSE(w.EpID.list->isEnabled());
  w.btnOK->click();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  EXPECT_TRUE(g.MonitorAllTrap);
  EXPECT_TRUE(g.MonitorEnterPriseId);
  EXPECT_TRUE(g.MonitorAgentAddr);
  // The list goes back in the order shown: 1.3.1 and 1.3.9 as sorted on opening, then the added
  // 1.3.5.
  ASSERT_EQ(g.EnterPriseIds.Count(), 3);
  EXPECT_EQ(g.EnterPriseIds.Get(0)->Value, "1.3.1");
  EXPECT_EQ(g.EnterPriseIds.Get(2)->Value, "1.3.5");
}

TEST_F(MonTrap, BindingRowsConnectivesMovesSortAndWhatCancelKeeps) {
  TKorvSnmpMonGrp& g = *group_;
  g.MonitorAllTrap = false;
  g.MonitorBindingInfo = true;
  g.Bindings.Add(Cond("1.3.1", 1));
  g.Bindings.Add(Cond("1.3.2", 1));
  g.Bindings.Add(Cond("1.3.3", 0));
  BoxAnswerer boxes;
  {
    TfmMonTrap w(nullptr, g);
    w.show();
    // Writes each row as connective:object ID. The first row shows no connective although its
    // condition holds one, so 1.3.1 with 1 gives ":1.3.1".
    auto caps = [&] {
      std::vector<std::string> out;
      for (int i = 0; i < w.lvBinding->topLevelItemCount(); ++i)
        out.push_back(w.lvBinding->topLevelItem(i)->text(0).toStdString() + ":" +
                      w.lvBinding->topLevelItem(i)->text(1).toStdString());
      return out;
    };
    EXPECT_EQ(caps(), (std::vector<std::string>{":1.3.1", "AND:1.3.2", "OR:1.3.3"}));
    w.lvBinding->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(w.btnUpBind->isEnabled());
    // The connective travels with its condition and is merely hidden in the first row: 1.3.2 loses
    // its AND on reaching the top, and 1.3.1 shows its own again in second place.
    w.btnUpBind->click();
    EXPECT_EQ(caps(), (std::vector<std::string>{":1.3.2", "AND:1.3.1", "OR:1.3.3"}));
    EXPECT_TRUE(w.lvBinding->topLevelItem(0)->isSelected());
    // The moved row stays selected and is now the first, so there is nowhere further up to go.
    EXPECT_FALSE(w.btnUpBind->isEnabled());
    // By the connective: the first click on the first column sorts
    // descending (AND first), the second ascending (OR before AND).
    w.SortBindings(0);
    EXPECT_EQ(caps(), (std::vector<std::string>{":1.3.2", "AND:1.3.1", "OR:1.3.3"}));
    // Ascending brings 1.3.3 with its 0 to the top, where its OR is hidden. The two rows with AND
    // keep their order, 1.3.2 before 1.3.1.
    w.SortBindings(0);
    EXPECT_EQ(caps(), (std::vector<std::string>{":1.3.3", "AND:1.3.2", "AND:1.3.1"}));
    // A condition added and the window cancelled: the condition stays.
    DialogDriver driver;
    driver.Expect("fmVLBindings", [](QWidget* d) {
      auto* v = static_cast<TfmVLBindings*>(d);
      v->edtObjectId->setText("1.3.4");
      v->btnOK->click();
    });
    w.btnAddBinding->click();
    Pump([&] { return driver.Done(); });
    EXPECT_EQ(caps().back(), "OR:1.3.4");
    w.btnCancel->click();
  }
  // An added condition goes into the group at once, while the order of the rows is written on OK.
  // After the cancel the group therefore holds 1.3.1, 1.3.2, 1.3.3 and 1.3.4.
  ASSERT_EQ(g.Bindings.Count(), 4);
  EXPECT_EQ(g.Bindings.Get(0)->ObjectId, "1.3.1");  // the order of the rows is not kept on cancel
  EXPECT_EQ(g.Bindings.Get(3)->ObjectId, "1.3.4");
  {
    TfmMonTrap w(nullptr, g);
    w.show();
    w.lvBinding->topLevelItem(0)->setSelected(true);
    w.btnDelBinding->click();
    // 1.3.2 moves up to the first row, and its AND is no longer shown.
    EXPECT_EQ(w.lvBinding->topLevelItem(0)->text(0), "");
    // Two calls end in descending order here, whereas two on the connective column ended
    // ascending: the first direction depends on the column.
    w.SortBindings(1);
    w.SortBindings(1);  // descending
    w.btnOK->click();
  }
  ASSERT_EQ(g.Bindings.Count(), 3);
  EXPECT_EQ(g.Bindings.Get(0)->ObjectId, "1.3.4");  // stored in the order shown
  EXPECT_EQ(g.Bindings.Get(2)->ObjectId, "1.3.2");
}

TEST_F(MonTrap, CommunityNamesOnlyAfterTheAdministratorPassword) {
  TKorvSnmpMonGrp& g = *group_;
  g.MonitorAllTrap = false;
  BoxAnswerer boxes;
  DialogDriver driver;
  bool comName = false;
  // Stands for a user who closes the password dialog without entering anything.
  driver.Expect("fmAuthentic", [](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
  TfmMonTrap w(nullptr, g);
  w.show();
  ASSERT_TRUE(w.btnCommunity->isEnabled());
  w.btnCommunity->click();
  Pump([&] { return driver.Done(); });
  // Shows that the password dialog did come up; without this the missing names dialog could also
  // mean that the button did nothing.
  EXPECT_TRUE(driver.Done());
  // Looks through the application's top-level windows, hidden ones included, for the names dialog
  // by its object name.
  for (QWidget* top : QApplication::topLevelWidgets()) comName = comName || top->objectName() == "fmComName";
  EXPECT_FALSE(comName);
}

}  // namespace

namespace {

// The hand-written file of the data tests, read by the group's own loader,
// shows every part in the window.
TEST_F(MonTrap, HandWrittenFileShowsInEveryPart) {
  const std::filesystem::path folder = Install() / "lib" / "SnmpMon";
  std::filesystem::create_directories(folder);
  // The file has to be in place before Load; the bytes are copied unchanged to keep its encoding.
  korv::test::WriteFileBytes(folder / "SnmpMon.dat",
                             korv::test::ReadFileBytes(std::filesystem::path(KORV_TRAPMONDAT_FIXTURES) / "hand.dat"));
  // A group of its own on the same folder; the fixture's group_ is not used here.
  TKorvSnmpMonGrp g(folder.string());
  g.Load("0007");
  TfmMonTrap w(nullptr, g);
  w.show();
  EXPECT_TRUE(w.optEachTrap->isChecked());
  EXPECT_TRUE(w.EpID.specify->isChecked());
  EXPECT_EQ(w.EpID.list->topLevelItem(0)->text(0), "1.3.6.1.4.1.9");
  EXPECT_TRUE(w.AgentAddr.specify->isChecked());
  ASSERT_EQ(w.AgentAddr.list->topLevelItemCount(), 3);
  EXPECT_EQ(w.AgentAddr.list->topLevelItem(0)->text(0), "");  // sorted: the empty entry first
  EXPECT_TRUE(w.optGenericSpecify->isChecked());
  EXPECT_TRUE(w.chkLinkDown->isChecked());
  EXPECT_FALSE(w.chkLinkUp->isChecked());
  EXPECT_TRUE(w.chkEpSpec->isChecked());
  EXPECT_TRUE(w.Specific.specify->isChecked());
  // Usable because both conditions hold: the generic kinds are specified and enterpriseSpecific is
  // among them.
  EXPECT_TRUE(w.Specific.list->isEnabled());
  EXPECT_EQ(w.Specific.list->topLevelItem(0)->text(0), "0012");
  EXPECT_TRUE(w.optVbSpecify->isChecked());
  ASSERT_EQ(w.lvBinding->topLevelItemCount(), 4);
  EXPECT_EQ(w.lvBinding->topLevelItem(1)->text(0), "AND");
  EXPECT_EQ(w.lvBinding->topLevelItem(2)->text(0), "OR");
  EXPECT_EQ(w.lvBinding->topLevelItem(2)->text(1), "1.3.6.1.2.1.2.2.1.2");
  EXPECT_TRUE(w.SourceIP.all->isChecked());
  // OK stores it back as shown: the entries sorted.
  w.btnOK->click();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  // The empty entry counts as an entry like the others: it is stored again and, being sorted,
  // comes first.
  EXPECT_EQ(g.AgentAddrs.Get(0)->Value, "");
  // Entries are kept as text, so 0012 does not lose its leading zeros.
  EXPECT_EQ(g.Generic.Get(0)->Value, "0012");
}

}  // namespace
