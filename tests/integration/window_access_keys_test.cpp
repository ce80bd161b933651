// The settings windows as their programs open them, on an installation
// korvinit made: every label that shows an access key ("名称(&N):") has a
// buddy that takes the focus, and a button buddy is only focused by the
// key, never clicked. The pages of each window are all built up front, so
// the window's own labels cover its tabs. (The file group editor and the
// remote command settings define names that programs here define too, so
// they cannot be linked in with them.)
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <type_traits>

#include "DevMonDat.h"
#include "DrvProcDat.h"
#include "KvNotify.h"
#include "MailMonDat.h"
#include "Pwrmondat.h"
#include "RelayMonDat.h"
#include "envdata/modem.h"
#include "forms_test_support.h"
#include "korv/chainedit/defNet.h"
#include "korv/contactlist/RelayMonList.h"
#include "korv/devmongui/DevMonDlgs.h"
#include "korv/devmongui/DevMonMain.h"
#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/diskgrped/Kvdsklevnet.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/drvgrped/drvmongrp.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/envwin/envdlg.h"
#include "korv/envwin/mdmprop.h"
#include "korv/mailmongui/mailmongui.h"
#include "korv/motiongui/motiongui.h"
#include "korv/netmonset/netmprop.h"
#include "korv/powergrped/defdlgs.h"
#include "korv/powergrped/monhost.h"
#include "korv/powergrped/pwrgrp.h"
#include "korv/powerlist/pwrmon.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/svcgrped/srvmongrp.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/snmpprop.h"
#include "korv/traplist/snmpmon.h"
#include "korv/webgrped/pktmongrp.h"
#include "korvdat.h"

namespace {

using Open = std::function<std::unique_ptr<QWidget>()>;

// A new group's editor, as started without a section.
template <class Form>
Open Editor(std::vector<std::string> args = {}) {
  return [args] {
    auto form = std::make_unique<Form>();
    EXPECT_TRUE(form->FormCreate(args));
    return std::unique_ptr<QWidget>(std::move(form));
  };
}

template <class Form>
Open Window() {
  return [] {
    auto form = std::make_unique<Form>();
    EXPECT_TRUE(form->FormCreate());
    return std::unique_ptr<QWidget>(std::move(form));
  };
}

// A dialog a window opens on one of its items, here on a new item. The
// item lives as long as the test.
std::string gLibFolder;  // the installation's lib folder, for the items that need one

template <class Item>
Item NewItem() {
  if constexpr (std::is_default_constructible_v<Item>)
    return Item{};
  else
    return Item(gLibFolder);
}

template <class Dialog, class Item, class... Args>
Open OnItem(Args... args) {
  return [args...] {
    static Item item = NewItem<Item>();
    if constexpr (std::is_constructible_v<Dialog, QWidget*, Args..., Item*>)
      return std::unique_ptr<QWidget>(std::make_unique<Dialog>(nullptr, args..., &item));
    else
      return std::unique_ptr<QWidget>(std::make_unique<Dialog>(nullptr, args..., item));
  };
}

TKorvSrvcControl Running() {
  TKorvSrvcControl c;
  c.GetStatus = [](KorvServiceStatus* s, uint32_t* e) {
    s->dwCurrentState = KORV_SERVICE_RUNNING;
    *e = 0;
    return 1;
  };
  return c;
}

const std::pair<const char*, Open> kWindows[] = {
    {"procgrped", Editor<TfmPrcMonGrp>()},
    {"drvgrped", Editor<TfmDrvMonGrp>()},
    {"diskgrped", Editor<TfmDskMonGrp>()},
    {"trapgrped", Editor<TfmSnmpProp>()},
    {"svcgrped", Editor<TfmSrvMonGrp>()},
    {"webgrped", Editor<TfmPktMonGrp>()},
    {"powergrped", Editor<TfmPwrGrp>()},
    {"netmonset", Editor<TfmNetMProp>({"/p"})},
    {"mailmongui", Editor<TfmMailMonMain>()},
    {"devmongui", Window<TfmDevMonMain>()},
    {"motiongui", Window<TfmMDMonMain>()},
    {"contactlist", Window<TfmRelayMon>()},
    {"envwin", Window<TfmEnvDlg>()},
    {"disklist", Window<TfmDiskMon>()},
    {"powerlist", Window<TfmPwrMon>()},
    {"procgrplist",
     [] {
       auto form = std::make_unique<TfmHoldList>(TKorvHoldListKind::ForProcesses());
       EXPECT_TRUE(form->FormCreate());
       return std::unique_ptr<QWidget>(std::move(form));
     }},
    {"traplist",
     [] {
       auto form = std::make_unique<TfmSnmpMon>();
       form->Control = Running();
       EXPECT_TRUE(form->FormCreate());
       return std::unique_ptr<QWidget>(std::move(form));
     }},
    {"procgrped: processes", OnItem<TfmEditProc, TKorvPrmonGrp>()},
    {"drvgrped: drivers", OnItem<TfmEditDrv, TKorvDrvmonGrp>(0, true)},
    {"diskgrped: a level's net", OnItem<TfmLevNet, TKorvNotifyCmn>(QString("level"))},
    {"mailmongui: a condition", OnItem<TfmConditionDlg, TKorvMlMonCondition>()},
    {"devmongui: a lamp", OnItem<TfmPlampEntryDlg, TKorvDevMonItemPlamp>()},
    {"powergrped: power control", OnItem<TfmDefPwr, TKorvPowermonGrp>()},
    {"powergrped: a host", OnItem<TfmMonHost, TKorvPowermonHost>()},
    {"contactlist: the contact monitor", OnItem<TfmRlMonEnv, TKorvRelayMonList>()},
    {"envwin: a modem", OnItem<TfmModemProp, TKorvOptionModem>()},
    {"chainedit",
     [] {
       auto form = std::make_unique<TfmDefNet>();
       EXPECT_TRUE(form->OnFormCreate({"001"}));  // a new net of the first group
       return std::unique_ptr<QWidget>(std::move(form));
     }},
};

class WindowAccessKeys : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    gLibFolder = (Install() / "lib").string();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

TEST_F(WindowAccessKeys, EveryLabelWithAnAccessKeyMovesTheFocusToItsControl) {
  for (const auto& [program, open] : kWindows) {
    SCOPED_TRACE(program);
    formstest::BoxAnswerer boxes;
    std::unique_ptr<QWidget> window = open();
    ASSERT_TRUE(window);
    // A window may warn about what this machine lacks (drivers to list);
    // its boxes are answered and its labels checked all the same.
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(formstest::LabelsWithoutBuddy(window.get()).join("\n").toStdString(), "");
    window->close();
  }
}

}  // namespace
