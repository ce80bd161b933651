// The main window tests' fixture: a CP932 installation with notification
// groups, user groups, network-monitor groups and mail-monitor accounts, the
// launch stub in place of every program, and the drivers of the modal
// dialogs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MailMonDat.h"
#include "NetMonDat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace mainwintest {

namespace fs = std::filesystem;

// Runs an action on each window of a class (or a class derived from it)
// that shows, once it is up, while alive; at most `times` windows.
class OnShow : public QObject {
 public:
  OnShow(const char* className, std::function<void(QWidget*)> action, int times = 1)
      : className_(className), action_(std::move(action)), left_(times) {
    qApp->installEventFilter(this);
  }
  ~OnShow() override { qApp->removeEventFilter(this); }
  int Seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && left_ > 0 && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && watched->inherits(className_)) {
      --left_;
      ++seen_;
      auto* w = static_cast<QWidget*>(watched);
      QTimer::singleShot(0, w, [this, w] { action_(w); });
    }
    return false;
  }

 private:
  const char* className_;
  std::function<void(QWidget*)> action_;
  int left_;
  int seen_ = 0;
};

inline void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

inline std::string ReadCp932(const fs::path& p) {
  std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(p));
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// The product root's key, created when missing.
inline std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + sub, k);
  return k;
}

inline std::string RegString(const std::string& sub, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + sub, k) != korv::reg::Status::Ok) return "<no key>";
  std::string v;
  if (k->GetString(name, v) != korv::reg::Status::Ok) return "<no value>";
  return v;
}

inline long RegDword(const std::string& sub, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + sub, k) != korv::reg::Status::Ok) return -1;
  uint32_t v = 0;
  if (k->GetDword(name, v) != korv::reg::Status::Ok) return -1;
  return static_cast<long>(v);
}

// The argument vectors of the running processes whose first argument is argv0.
inline std::vector<std::pair<int, std::vector<std::string>>> ProcessesOf(const std::string& argv0) {
  std::vector<std::pair<int, std::vector<std::string>>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> v;
    std::string cur;
    for (char c : ss.str()) {
      if (c) cur += c;
      else v.push_back(std::exchange(cur, {}));
    }
    if (!v.empty() && v[0] == argv0) out.emplace_back(std::stoi(pid), v);
  }
  return out;
}

// Every program the window may start.
inline const std::vector<std::string>& LaunchedPrograms() {
  static const std::vector<std::string> names = {
      "chainedit",   "userswin",  "logbrowse",   "msgpeek",      "trapevented",   "lampmancmd", "isalampcmd",
      "netlampcmd",  "nhlampdrv", "isarelaycmd", "pwcipher",     "envwin",        "agentwin",   "speechset",
      "remotecmdset", "msgmonwin", "contactlist", "procgrplist",  "filegrplist",   "drvgrplist", "traplist",
      "svclist",     "disklist",  "powerlist",   "motiongui",    "devmongui",     "recimgview", "cameraview",
      "boardcmd",    "reportview", "mailconfview", "mailconfviewc", "statusview", "opconsole",  "backupkit",
      "netmonset",   "mailmongui"};
  return names;
}

class MainwinTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    WriteFixture();
    TKorvRegDat load;
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }

  fs::path GroupDir() const { return Install() / "lib" / "group"; }
  fs::path CalDir() const { return Install() / "lib" / "calender"; }
  fs::path SchDir() const { return Install() / "lib" / "schedule"; }

  void WriteFixture() {
    korv::test::OwnGroupFile(Install(), "group.001",
                             "[Settings]\nTitle=本社\nCalenderType=0\nCalenderRef=\nScheduleType=0\nScheduleRef=\n"
                             "[0002]\nComment=二番\nCount=1\nEntry0=hanako,2\n"
                             "[0001]\nComment=一番\nCount=2\nEntry0=taro,0\nEntry1=hanako,2\n");
    korv::test::OwnGroupFile(Install(), "group.005",
                             "[Settings]\nTitle=支店\n[0001]\nComment=支店一\nCount=1\nEntry0=taro,0\n");
    korv::test::OwnGroupFile(Install(), "usergrp.dat",
                             "[$GroupProperty]\nAdminGrp=管理者\n[$UserFile]\ntaro=userlib.dat\nhanako=userlib.dat\n"
                             "[管理者]\nFileName=userlib.dat\n");
    korv::test::OwnGroupFile(Install(), "userlib.dat",
                             "[taro]\nComment=太郎\nTelephone1=0311112222\n[hanako]\nMailAddress1=h@x\n");
    // The templates of new calendars and schedules.
    TKorvCalender cal;
    cal.WeekDayOff[0] = true;
    cal.SaveToFile((CalDir() / "calgrp.000").string());
    TKorvSchedule sch;
    sch.SaveToFile((SchDir() / "schgrp.000").string());
    // Network-monitor groups and mail-monitor accounts as their writers store
    // them. Not the installation's kind: a site watching through the node
    // manager by its actions, whose groups are in netmon_o.dat.
    korv::test::UseNetMonitorKind(0, 1);
    for (auto [name, comment] : {std::pair{"サーバ群", "本社サーバ"}, std::pair{"ルータ", "回線"}}) {
      TKorvNMonGroup grp;
      grp.ID = name;
      grp.Comment = comment;
      grp.Save((Install() / "lib" / "NetMon" / "netmon_o.dat").string(), true);
    }
  }

  // A mail-monitor account written by its own writer; returns its file key.
  std::string AddMailAccount(const std::string& account, int type, const std::string& address,
                             const std::string& pop3 = "", const std::string& password = "") {
    TKorvMailMonItem item;
    item.Account = account;
    item.MonitorType = type;
    item.MailAddress = address;
    item.POP3AccountName = pop3;
    if (!password.empty()) item.Password = TKorvCrypt().Encode(password);
    item.SaveToFile("");
    return item.FileKey;
  }

  // The launch stub in place of every program of the installation.
  void InstallStubs() {
    const fs::path program = Install() / "program";
    for (const std::string& n : LaunchedPrograms()) {
      std::error_code ec;
      fs::remove(program / n, ec);
      fs::create_symlink(korv::test::BuiltProgram("mainwin_launch_stub"), program / n);
    }
  }
  std::vector<std::string> Launched() const {
    std::vector<std::string> out;
    std::ifstream in(SysRoot() / "launched.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void ClearLaunched() const {
    std::error_code ec;
    fs::remove(SysRoot() / "launched.log", ec);
  }
  bool LaunchedBecomes(size_t n) const {
    return korv::test::WaitFor([&] { return Launched().size() >= n; }, std::chrono::seconds(10));
  }
};

}  // namespace mainwintest
