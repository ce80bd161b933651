// The real group editors and lists as separate processes on an X server of
// the test's own, keys typed by xdotool as a person would: a second editor
// of a group that another editor holds shows the warning and ends, and an
// editor's save makes the running list reload, the selected row kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DrvProcDat.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/xdisplay.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

// One monitor kind: its programs, names and group data.
struct Kind {
  const char* list;
  const char* editor;
  const char* folder;
  std::string_view lockPrefix;
  const char* captionPrefix;  // the editor's caption before the group's name
  const char* earlyTitle;     // the boxes' caption before the editor sets its own
  std::string (*save)(const std::string& folder, const std::string& id);
};

template <class Group>
std::string SaveGroup(const std::string& folder, const std::string& id) {
  Group g(folder);
  g.Id = id;
  g.Save();
  return g.Section;
}

const Kind kKinds[] = {
    {"drvgrplist", "drvgrped", "DrvMon", kDrvMonGrpLockPrefix, "ﾄﾞﾗｲﾊﾞ監視 - ", "drvgrped",
     &SaveGroup<TKorvDrvmonGrp>},
    {"procgrplist", "procgrped", "ProcMon", kProcMonGrpLockPrefix, "ﾌﾟﾛｾｽ監視 - ",
     "プロセス監視グループのプロパティ", &SaveGroup<TKorvPrmonGrp>},
};

class EditorProcesses : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    x_ = std::make_unique<korv::test::XServer>(Install().parent_path());
    ASSERT_FALSE(x_->Display().empty());
    // The driver editor's installed drivers: a module tree of two.
    modules_ = Install().parent_path() / "modroot";
    fs::create_directories(modules_ / "lib/modules/6.1.0-test");
    fs::create_directories(modules_ / "proc/sys/kernel");
    korv::test::WriteFileBytes(modules_ / "proc/sys/kernel/osrelease", "6.1.0-test\n");
    korv::test::WriteFileBytes(modules_ / "lib/modules/6.1.0-test/modules.dep",
                               "kernel/fs/ext4/ext4.ko:\nkernel/drivers/nvme/nvme.ko:\n");
    korv::test::WriteFileBytes(modules_ / "proc/modules", "ext4 100 0 - Live 0x0\n");
  }
  void TearDown() override {
    for (auto& p : procs_)
      if (p && p->IsRunning()) p->Terminate(5000, SIGTERM);
    procs_.clear();
    x_.reset();
    KorvTest::TearDown();
  }
  std::string Folder(const Kind& k) const { return (Install() / "lib" / k.folder).string(); }
  // The installation's program, on this display.
  korv::Process* Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{(Install() / "program" / program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    korv::SpawnOptions o;
    o.env = {{"DISPLAY", x_->Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"KORVANE_MODULE_ROOT", modules_.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::ToFile(Install().parent_path() / (program + ".err"), true);
    korv::SpawnError err;
    procs_.push_back(korv::Process::Spawn(argv, o, &err));
    EXPECT_TRUE(procs_.back()) << err.Message();
    return procs_.back().get();
  }
  // The process's visible window whose caption holds the text.
  std::string WindowOf(const korv::Process* p, const std::string& caption) {
    std::string id;
    EXPECT_TRUE(WaitFor([&] {
      const auto w = x_->Windows(caption, p->Pid());
      if (w.empty()) return false;
      id = w.front().first;
      return true;
    }, std::chrono::seconds(40))) << caption << Dump();
    return id;
  }
  // Waits for an editor that the list started to show the caption, then
  // cancels it.
  bool Opened(const std::string& caption) {
    std::string id;
    const bool shown = WaitFor([&] {
      for (const auto& w : x_->Windows(caption))
        if (w.second == caption) id = w.first;
      return !id.empty();
    }, std::chrono::seconds(40));
    for (int tries = 0; shown && tries < 8; ++tries) {
      Keys(id, {"key", "Escape"});
      if (WaitFor([&] { return x_->Windows(caption).empty(); }, std::chrono::seconds(2))) break;
    }
    return shown;
  }
  // A message box's text as a person would take it: a triple click on the
  // line selects it, and the selection is read back.
  std::string BoxText(const std::string& box) {
    std::string geometry;
    x_->Run({"xdotool", "getwindowgeometry", "--shell", box}, &geometry);
    const auto value = [&](const char* key) {
      const size_t at = geometry.find(key);
      return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(key));
    };
    const int width = value("WIDTH="), height = value("HEIGHT=");
    const auto select = [&](int y) {
      // Clicks of an earlier try must not count into this one.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      x_->Run({"xdotool", "mousemove", "--window", box, std::to_string(width / 2), std::to_string(y), "click",
               "--repeat", "3", "--delay", "80", "1"});
      std::string text;
      return x_->Run({"xclip", "-o", "-selection", "primary"}, &text) == 0 ? text : std::string();
    };
    // The text stands in the upper half, the buttons below it. A first hit
    // may have been taken for a double click (one word): once more there.
    for (int y = 8; y < height / 2; y += 4)
      if (!select(y).empty()) return select(y);
    return {};
  }
  std::string Dump() {
    std::string out;
    for (const auto& w : x_->Windows("")) out += "\n" + w.first + " " + w.second;
    return out;
  }
  // Keys typed into the window.
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", window};
    argv.insert(argv.end(), keys.begin(), keys.end());
    x_->Run(argv);
  }
  std::unique_ptr<korv::test::XServer> x_;
  fs::path modules_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(EditorProcesses, SecondEditorOfAHeldGroupWarnsAndEnds) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.editor);
    const std::string section = k.save(Folder(k), "held");
    const std::string lock = std::string(k.lockPrefix) + section;
    korv::Process* first = Start(k.editor, {section});
    ASSERT_FALSE(WindowOf(first, std::string(k.captionPrefix) + "held").empty());
    ASSERT_TRUE(korv::NamedMutex::Exists(lock));

    korv::Process* second = Start(k.editor, {section});
    const std::string box = WindowOf(second, k.earlyTitle);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(BoxText(box), section + " は他で編集中です");
    std::optional<korv::ExitStatus> st;
    for (int tries = 0; tries < 8 && !st; ++tries) {
      Keys(box, {"key", "Return"});
      st = second->Wait(2000);
    }
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 2);  // refused: the group is held
    // The first editor goes on with its lock.
    EXPECT_TRUE(first->IsRunning());
    EXPECT_TRUE(korv::NamedMutex::Exists(lock));
    first->Terminate(5000, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(lock); }, std::chrono::seconds(20)));
  }
}

TEST_F(EditorProcesses, EditorSaveMakesTheRunningListReloadKeepingItsSelection) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.list);
    k.save(Folder(k), "alpha");
    k.save(Folder(k), "beta");
    korv::Process* list = Start(k.list, {});
    const std::string window = WindowOf(list, "");
    ASSERT_FALSE(window.empty());
    // The group view takes the focus; the second row, beta, is selected.
    // Moves by keys, not by typing a letter: under a loaded machine the
    // view's type-ahead missed letters typed into it.
    Keys(window, {"key", "alt+g", "key", "Home", "key", "Down"});

    // A new group saved by a real editor.
    korv::Process* editor = Start(k.editor, {});
    const std::string form = WindowOf(editor, std::string(k.captionPrefix) + "新規");
    ASSERT_FALSE(form.empty());
    Keys(form, {"key", "Tab", "type", "gamma"});
    Keys(form, {"key", "Return"});
    auto st = editor->Wait(20000);
    ASSERT_TRUE(st) << ReadFileBytes(Install().parent_path() / (std::string(k.editor) + ".err"));
    EXPECT_EQ(st->code, 0);
    ASSERT_NE(ReadFileBytes(fs::path(Folder(k)) / (std::string(k.folder) + ".dat")).find("\r\nId=gamma\r\n"),
              std::string::npos);

    // The selection stayed on beta: its properties open beta's editor.
    Keys(window, {"key", "alt+p"});
    EXPECT_TRUE(Opened(std::string(k.captionPrefix) + "beta"));
    // The reloaded view holds the new group as its last row. The reload comes
    // a moment after the editor ends, later on a loaded machine: until then
    // the last row is beta and the properties open it.
    const std::string prefix = k.captionPrefix;
    bool found = false;
    std::string seen;
    for (int tries = 0; tries < 10 && !found; ++tries) {
      Keys(window, {"key", "alt+g", "key", "End"});
      Keys(window, {"key", "alt+p"});
      std::string id, name;
      WaitFor([&] {
        for (const auto& w : x_->Windows(prefix))
          if (w.first != window && w.second.rfind(prefix, 0) == 0) {
            id = w.first;
            name = w.second;
            return true;
          }
        return false;
      }, std::chrono::seconds(20));
      seen += "[" + name + "]";
      if (id.empty()) continue;
      found = name == prefix + "gamma";
      for (int esc = 0; esc < 8; ++esc) {
        Keys(id, {"key", "Escape"});
        if (WaitFor([&] { return x_->Windows(name).empty(); }, std::chrono::seconds(2))) break;
      }
    }
    EXPECT_TRUE(found) << seen << Dump();
    list->Terminate(5000, SIGTERM);
  }
}

}  // namespace
