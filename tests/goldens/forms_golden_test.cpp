// Each group list window and each group editor as its program opens it on
// an installation korvinit made, with one group of the kind stored by the
// data class: the widget tree (classes, object names, texts, enabled and
// checked states, tab order) and the message boxes seen while it opened.
// The editors are opened for a new group and for the stored one. Widgets
// that show the machine's interfaces or file systems are named, not shown;
// the drawn section key reads as SECTION. (The file monitor's windows
// define names the power list defines too: filemon_golden_test.cpp.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms_test_support.h"
#include "golden.h"
#include "groups.h"
#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/drvgrped/drvmongrp.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/powergrped/pwrgrp.h"
#include "korv/powerlist/pwrmon.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/svcgrped/srvmongrp.h"
#include "korv/svclist/srvmon.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/snmpprop.h"
#include "korv/traplist/snmpmon.h"
#include "korv/webgrped/pktmongrp.h"
#include "korv/weblist/pktmon.h"
#include "widgettree.h"

namespace {

namespace fs = std::filesystem;
using Open = std::function<std::unique_ptr<QWidget>(const std::string& section)>;

// A service control whose status query answers without asking the system: state running, error 0,
// return value 1. The trap list's entry installs it so that its golden doesn't depend on whether a
// service runs on the test machine.
TKorvSrvcControl Running() {
  TKorvSrvcControl c;
  c.GetStatus = [](KorvServiceStatus* s, uint32_t* e) {
    s->dwCurrentState = KORV_SERVICE_RUNNING;
    *e = 0;
    return 1;
  };
  return c;
}

// Runs the list's argumentless FormCreate and hands the form on as a plain QWidget. A false result
// is recorded as a test failure but doesn't stop here, so the caller still gets the window.
template <class Form>
std::unique_ptr<QWidget> List(std::unique_ptr<Form> form) {
  EXPECT_TRUE(form->FormCreate());
  return form;
}

// Builds the opener for an editor, which makes a fresh form on each call. With stored true,
// FormCreate gets a vector holding just the section key; with false it gets an empty vector and
// the key passed in is ignored.
template <class Form>
Open Editor(bool stored) {
  return [stored](const std::string& section) {
    auto form = std::make_unique<Form>();
    EXPECT_TRUE(form->FormCreate(stored ? std::vector<std::string>{section} : std::vector<std::string>{}));
    return std::unique_ptr<QWidget>(std::move(form));
  };
}

// One test case: save runs first on the new installation, and the section key it returns is what
// open receives. The golden name also serves as the expected file's stem and, with dashes changed,
// as the test's name.
struct Window {
  const char* golden;
  std::function<goldens::Stored(const fs::path& install)> save;
  Open open;
};

// These adapters give the savers one signature, so the table can hold them by name. Each passes
// the installation's lib folder; the web saver takes the installation root as well.
goldens::Stored Svc(const fs::path& i) { return goldens::SaveServiceGroup(i / "lib"); }
goldens::Stored Trap(const fs::path& i) { return goldens::SaveTrapGroup(i / "lib"); }
goldens::Stored Web(const fs::path& i) { return goldens::SaveWebGroup(i / "lib", i); }
goldens::Stored Drv(const fs::path& i) { return goldens::SaveDriverGroup(i / "lib"); }
goldens::Stored Proc(const fs::path& i) { return goldens::SaveProcessGroup(i / "lib"); }
goldens::Stored Disk(const fs::path& i) { return goldens::SaveDiskGroup(i / "lib"); }
goldens::Stored Power(const fs::path& i) { return goldens::SavePowerGroup(i / "lib"); }

// Names must stay distinct even after '-' becomes '_', since googletest refuses duplicate
// parameter names. The "-new" rows store a group too, though their editor isn't given its key.
const Window kWindows[] = {
    {"svclist", Svc, [](const std::string&) { return List(std::make_unique<TfmSrvMon>()); }},
    {"traplist", Trap,
     [](const std::string&) {
       auto form = std::make_unique<TfmSnmpMon>();
       // Set before List, because List calls FormCreate at once.
       form->Control = Running();
       return List(std::move(form));
     }},
    {"weblist", Web, [](const std::string&) { return List(std::make_unique<TfmPktMon>()); }},
    {"drvgrplist", Drv,
     [](const std::string&) { return List(std::make_unique<TfmHoldList>(TKorvHoldListKind::ForDrivers())); }},
    {"procgrplist", Proc,
     [](const std::string&) { return List(std::make_unique<TfmHoldList>(TKorvHoldListKind::ForProcesses())); }},
    {"disklist", Disk, [](const std::string&) { return List(std::make_unique<TfmDiskMon>()); }},
    {"powerlist", Power, [](const std::string&) { return List(std::make_unique<TfmPwrMon>()); }},
    {"svcgrped-new", Svc, Editor<TfmSrvMonGrp>(false)},
    {"svcgrped-stored", Svc, Editor<TfmSrvMonGrp>(true)},
    {"trapgrped-new", Trap, Editor<TfmSnmpProp>(false)},
    {"trapgrped-stored", Trap, Editor<TfmSnmpProp>(true)},
    {"webgrped-new", Web, Editor<TfmPktMonGrp>(false)},
    {"webgrped-stored", Web, Editor<TfmPktMonGrp>(true)},
    {"drvgrped-new", Drv, Editor<TfmDrvMonGrp>(false)},
    {"drvgrped-stored", Drv, Editor<TfmDrvMonGrp>(true)},
    {"procgrped-new", Proc, Editor<TfmPrcMonGrp>(false)},
    {"procgrped-stored", Proc, Editor<TfmPrcMonGrp>(true)},
    {"diskgrped-new", Disk, Editor<TfmDskMonGrp>(false)},
    {"diskgrped-stored", Disk, Editor<TfmDskMonGrp>(true)},
    {"powergrped-new", Power, Editor<TfmPwrGrp>(false)},
    {"powergrped-stored", Power, Editor<TfmPwrGrp>(true)},
};

// Widgets that show what the machine holds.
const std::pair<const char*, const char*> kMachineDependent[] = {
    {"cbxInterface", "the machine's interface addresses"},
    {"lvDiskMonList", "the machine's mounted file systems"},
};

class FormsGolden : public korv::test::KorvTest, public ::testing::WithParamInterface<Window> {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // A fatal failure here makes googletest skip the test body, so no window opens on a half-made
    // installation.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_P(FormsGolden, WidgetTreeAsOpened) {
  const Window& w = GetParam();
  const goldens::Stored stored = w.save(Install());
  ASSERT_EQ(stored.section.size(), 4u);
  // Alive until the window is closed: a list may ask again on closing.
  formstest::BoxAnswerer answerer;
  // Declared after the answerer and so destroyed before it, also when an assertion returns early.
  std::unique_ptr<QWidget> window = w.open(stored.section);
  ASSERT_TRUE(window);
  window->show();
  // Handles the events that showing the window queued, so boxes raised by them are in the list
  // copied below.
  QApplication::processEvents();
  QStringList boxes;
  for (const auto& b : answerer.seen) boxes << b.title + " | " + b.text;
  // Marks must be set before the tree is written. A window without a widget of that name is passed
  // over.
  for (const auto& [name, what] : kMachineDependent)
    if (QWidget* widget = window->findChild<QWidget*>(name)) widget->setProperty(korv::golden::kMachineDependent, what);
  std::string text = korv::golden::FormGolden(std::string(w.golden) + " on a korvinit installation", {window.get()},
                                              boxes);
  // Paths go first: a path that happened to contain the key's digits would no longer match once
  // they were replaced.
  text = korv::golden::Replace(text, {{Install().string(), "<install>"}, {SysRoot().string(), "<sysroot>"}});
  text = korv::golden::ReplaceNumber(text, stored.section, "SECTION");
  EXPECT_TRUE(korv::golden::Matches(std::string("forms/") + w.golden + ".txt", text));
  // The text is already compared, so a box raised by closing isn't part of the golden.
  window->close();
}

// googletest finds this through Window's namespace and prints the golden name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Window& w, std::ostream* os) { *os << w.golden; }

INSTANTIATE_TEST_SUITE_P(Windows, FormsGolden, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<Window>& info) {
                           // Parameter names may hold only letters, digits and underscores, so
                           // "svcgrped-new" becomes "svcgrped_new".
                           std::string name = info.param.golden;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
