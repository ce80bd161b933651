// The trap, service and web service group lists as separate processes on
// an installation korvinit made, each on an X server of the test's own, keys
// typed by xdotool as a person would: 追加 starts the real editor from the
// installation's program folder, its OK stores the new group in the kind's
// definition file, and the reload the editor sends makes the running list
// show the group (its properties then open the group's editor).
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>

#include <chrono>
#include <functional>

#include "SnmpMonDat.h"
#include "SrvMonDat.h"
#include "WebSrvMonDat.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/systemdbus.h"
#include "korv/test/xdisplay.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Keys = std::vector<std::string>;

// The group names stored in the kind's definition file.
template <class List>
std::vector<std::string> StoredIds(const std::string& folder) {
  List list(folder);
  list.LoadGroups();
  std::vector<std::string> ids;
  for (int i = 0; i < list.Count(); ++i) ids.push_back(list[i]->Id);
  return ids;
}

struct Kind {
  const char* list;
  const char* listCaption;
  const char* editorCaption;  // before the group's name, or "新規" for a new one
  std::vector<std::string> (*ids)(const std::string& folder);
  const char* folder;
  bool needsCondition;  // a web group needs a filter condition before OK
};

const Kind kKinds[] = {
    {"traplist", "SNMP ﾄﾗｯﾌﾟ監視", "SNMP ﾄﾗｯﾌﾟ監視 - ", &StoredIds<TKorvSnmpMonGrpList>, "SnmpMon", false},
    {"svclist", "ｻｰﾋﾞｽの監視", "ｻｰﾋﾞｽ監視 - ", &StoredIds<TKorvSrvmonGrpList>, "SrvcMon", false},
    {"weblist", "Webサービス監視", "Webｻｰﾋﾞｽ監視 - ", &StoredIds<TKorvWebSrvmonGrpList>, "WebSrvMon", true},
};

class GroupListEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    // The trap list asks the system manager for the product's service.
    bus_ = korv::test::StartSystemdBus(inst_->Base() / "bus");
    ASSERT_TRUE(bus_);
    bus_->AddUnit("korvane.service", "[Service]\nType=simple\nExecStart=/bin/sleep 300\n");
    x_ = std::make_unique<korv::test::XServer>(inst_->Base());
    ASSERT_FALSE(x_->Display().empty());
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGTERM);
    procs_.clear();
    // Editors the lists started end with the display.
    x_.reset();
    bus_.reset();
    TKorvRegDat::Reset();
    inst_.reset();
  }
  std::string Folder(const Kind& k) const { return (inst_->Install() / "lib" / k.folder).string(); }
  std::string Errors(const Kind& k) const { return ReadFileBytes(inst_->Base() / (std::string(k.list) + ".err")); }
  // The installation's program on this display; what it starts inherits it.
  korv::Process* Start(const Kind& k) {
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::ToFile(inst_->Base() / (std::string(k.list) + ".err"), true);
    korv::SpawnError err;
    procs_.push_back(korv::Process::Spawn({(inst_->Install() / "program" / k.list).string()}, o, &err));
    EXPECT_TRUE(procs_.back()) << err.Message();
    return procs_.back().get();
  }
  // The visible window whose caption is the text (the window manager's
  // title may add " — " and the program's display name).
  std::string Window(const std::string& caption, std::chrono::seconds within = std::chrono::seconds(40)) {
    std::string id;
    const std::string named = caption + " \u2014 ";
    WaitFor([&] {
      for (const auto& w : x_->Windows(caption))
        if (w.second == caption || w.second.rfind(named, 0) == 0) id = w.first;
      return !id.empty();
    }, within);
    return id;
  }
  bool Gone(const std::string& caption) {
    return WaitFor([&] { return Window(caption, std::chrono::seconds(0)).empty(); }, std::chrono::seconds(20));
  }
  void Type(const std::string& window, const Keys& keys) {
    Keys argv{"xdotool", "windowfocus", "--sync", window};
    argv.insert(argv.end(), keys.begin(), keys.end());
    x_->Run(argv);
  }
  // Closes the editor window with Escape, which a slow editor may miss.
  bool Cancel(const std::string& window, const std::string& caption) {
    for (int tries = 0; tries < 8; ++tries) {
      Type(window, {"key", "Escape"});
      if (WaitFor([&] { return Window(caption, std::chrono::seconds(0)).empty(); }, std::chrono::seconds(2)))
        return true;
    }
    return false;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::test::SystemdBus> bus_;
  std::unique_ptr<korv::test::XServer> x_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(GroupListEditor, AddOpensTheEditorWhoseOkStoresTheGroupThatTheListThenShows) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.list);
    korv::Process* list = Start(k);
    const std::string window = Window(k.listCaption);
    ASSERT_FALSE(window.empty()) << Errors(k);

    // 追加: the editor of a new group.
    const std::string fresh = std::string(k.editorCaption) + "新規";
    std::string form;
    for (int tries = 0; tries < 5 && form.empty(); ++tries) {
      Type(window, {"key", "alt+a"});
      form = Window(fresh, std::chrono::seconds(20));
    }
    ASSERT_FALSE(form.empty()) << "no editor window" << Errors(k);
    Type(form, {"key", "alt+n", "type", "sw1"});
    if (k.needsCondition) {
      // OK without a condition is refused, and the refusal leaves the
      // focus on the button that adds one.
      Type(form, {"key", "alt+n", "key", "Return"});
      std::string box;
      WaitFor([&] {
        for (const auto& w : x_->Windows("."))
          if (w.first != form && w.first != window) box = w.first;
        return !box.empty();
      }, std::chrono::seconds(20));
      ASSERT_FALSE(box.empty()) << "OK without a condition was not refused";
      Type(box, {"key", "Return"});
      ASSERT_TRUE(WaitFor([&] { return x_->Windows(".").size() == 2; }, std::chrono::seconds(20)));
      Type(form, {"key", "space"});
      const std::string dialog = Window("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定");
      ASSERT_FALSE(dialog.empty());
      // The target comes first, then the text to look for; Return sets it.
      // (xdotool's type takes every word after it as text.)
      Type(dialog, {"key", "Tab", "type", "500"});
      Type(dialog, {"key", "Return"});
      ASSERT_TRUE(Gone("ﾌｨﾙﾀﾘﾝｸﾞ条件の設定"));
    }
    Type(form, {"key", "alt+n", "key", "Return"});
    ASSERT_TRUE(Gone(fresh)) << "the editor did not take OK";
    EXPECT_EQ(k.ids(Folder(k)), std::vector<std::string>{"sw1"});

    // The reloaded list holds the row: its properties open that group's
    // editor. The reload comes a moment after the save; until then the
    // view is empty and the properties button is disabled. The group
    // box's key goes back to 追加, whose key was pressed last there; the
    // list comes before it, and the box's key then returns to the list.
    const std::string named = std::string(k.editorCaption) + "sw1";
    std::string opened;
    for (int tries = 0; tries < 10 && opened.empty(); ++tries) {
      Keys keys{"key", "alt+g"};
      if (tries == 0) keys.insert(keys.end(), {"key", "shift+Tab"});
      keys.insert(keys.end(), {"key", "ctrl+a", "key", "alt+p"});  // the one row selected
      Type(window, keys);
      opened = Window(named, std::chrono::seconds(5));
    }
    ASSERT_FALSE(opened.empty()) << "the list did not show the new group";
    EXPECT_TRUE(Cancel(opened, named));
    EXPECT_TRUE(list->IsRunning());
    list->Terminate(5000, SIGTERM);
  }
}

}  // namespace
