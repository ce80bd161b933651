// The shared fixture of the message notification tests: an installation
// with recording stand-ins in its program folder and the common settings.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cmdqueue.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "msgid_internal.h"
#include "msgidlib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

namespace msgidtest {

// Handed over as the root argument, which is why kMonKey carries no hive name; the registry
// helpers below put "HKEY_LOCAL_MACHINE\\" in front of it themselves.
constexpr uintptr_t kHKLM = 0x80000002u;
const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";
const std::string kMonKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\MsgMon";
const std::string kItem = "app1";

using Args = std::vector<std::string>;

// Converts with the system's iconv, independent of the platform codec.
std::string Iconv(const std::string& bytes, const char* from, const char* to, const fs::path& dir) {
  // The two names are fixed, so conversions sharing one folder must not run at the same time.
  fs::path in = dir / "iconv.in", out = dir / "iconv.out";
  WriteFileBytes(in, bytes);
  std::string cmd = std::string("iconv -f ") + from + " -t " + to + " '" + in.string() + "' > '" +
                    out.string() + "'";
  // A failed conversion marks the test as failed but does not stop it; the caller then gets
  // whatever iconv wrote.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string r = ReadFileBytes(out);
  fs::remove(in);
  fs::remove(out);
  return r;
}

class MsgIdTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    instDir_ = Install().string();
    prog_ = Install() / "program";
    // The folder is not created here. Calls takes a missing one as no calls, and the queue test
    // checks that it stays absent.
    calls_ = prog_ / "calls";
    fs::create_directories(prog_);
    fs::create_directories(Install() / "temp");
    fs::create_directories(Install() / "service/lib/MsgMon");
    fs::create_directories(Install() / "service/lib/group");
    fs::create_directories(Install() / "service/lib/Network");
    // The links lead to one recording program, so a record is told apart by the program name
    // stored as its first string.
    for (const char* p : {"mailsendcmd", "lampsend", "netlampcmd", "lampmancmd", "netmsgcmd",
                          "usercmd", "korvcmd"})
      fs::create_symlink(korv::test::BuiltProgram("msgid_recstub"), prog_ / p);
    // This name leads to another stub; tests that only look at the syslog arguments replace the
    // link with the recording one.
    fs::create_symlink(korv::test::BuiltProgram("msgid_syslogstub"), prog_ / "syslogcmd");

    ASSERT_TRUE(korv::test::ChangeDefaultValue("Config", "Language", "J"));
    ASSERT_TRUE(korv::test::UseAdministrator("admin"));
    // The operator's own texts, so that a case sees its words filled in.
    ASSERT_TRUE(korv::test::UseOwnMessageFile("CallmeMail", "CallmeMail.txt"));
    ASSERT_TRUE(korv::test::UseOwnMessageFile("CallmeMsger", "CallmeMsger.txt"));
    SetDword("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "ShowLogViewer", 1);
    SetString("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "ShortLogName", "app");
    SetString("HKEY_LOCAL_MACHINE\\" + kMonKey + "\\" + kItem, "FileName", "/var/log/app.log");

    Cp932(Install() / "service/CallmeMail.txt", "Subject: ~KorvaneMessageID~\n本文 ~AlterMessage~\n");
    Cp932(Install() / "service/CallmeMsger.txt", "MSG ~KorvaneMessage2~\n");
    Cp932(Install() / "service/lib/group/userlib.dat",
          "[admin]\nMailAddress1=root@example.com\nMailAddress2=\nMailAddress3=ops@example.com\n");
    Cp932(Install() / "service/lib/Network/network.dat", "[MailServer]\nAddress=mx\nUse=1\n");
  }

  // Takes the full key path, hive name included. A failed ASSERT leaves only this helper, so the
  // calling test runs on with the value unset.
  void SetString(const std::string& key, const std::string& name, const std::string& value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetString(name, value), korv::reg::Status::Ok);
  }
  void SetDword(const std::string& key, const std::string& name, uint32_t v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(key, k), korv::reg::Status::Ok);
    ASSERT_EQ(k->SetDword(name, v), korv::reg::Status::Ok);
  }
  // Writes to the monitor key itself, above the items, where $DontNotifyID is set; settings of one
  // item go through SetDword or SetString.
  void SetMon(const std::string& name, const std::string& value) {
    SetString("HKEY_LOCAL_MACHINE\\" + kMonKey, name, value);
  }

  // A hand-written text file stored as CP932 with CR LF, through iconv.
  void Cp932(const fs::path& p, std::string utf8) {
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, Cp932Bytes(utf8));
  }
  // Expects bare \n line ends, since each one gains a \r: "a\n" becomes "a\r\n", but "a\r\n" would
  // become "a\r\r\n".
  std::string Cp932Bytes(const std::string& utf8) const {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return Iconv(crlf, "UTF-8", "CP932", Base());
  }
  // Both rule files are replaced together. Leaving out ids empties kormsgid.dat, so a loop over
  // cases carries no entry over from the case before.
  void Rules(const std::string& common, const std::string& ids = "") {
    ASSERT_TRUE(korv::test::OwnMessageIdCommon(Install(), Cp932Bytes(common)));
    Cp932(Install() / "service/lib/MsgMon/kormsgid.dat", ids);
  }
  fs::path Base() const { return inst_->Base(); }

  int Call(const std::string& line) {
    return CallMeMain(line.c_str(), 0, kHKLM, kMonKey.c_str(), kItem.c_str());
  }

  // Recorded calls, by program name; waits until `count` calls in all.
  std::multimap<std::string, Args> Calls(size_t count) {
    // The count is a minimum, so callers must check the size themselves. Records are not removed:
    // a test that loops over cases has to clear calls_ first, or earlier calls are counted again.
    std::multimap<std::string, Args> out;
    auto list = [&] {
      std::vector<fs::path> v;
      if (fs::exists(calls_))
        for (auto& e : fs::directory_iterator(calls_))
          if (e.path().filename().string()[0] != '.') v.push_back(e.path());
      return v;
    };
    // On a timeout the test fails but goes on with the records found so far. With a count of 0
    // this passes at once and only the pause below gives a wrong call time to appear.
    EXPECT_TRUE(WaitFor([&] { return list().size() >= count; })) << "calls: " << list().size();
    // A moment for unexpected extra calls to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The folder is listed afresh, so calls that arrived during the pause are returned too.
    for (auto& p : list()) {
      std::string raw = ReadFileBytes(p);
      Args a;
      std::string cur;
      for (char c : raw) {
        // Each string ends with a NUL, so empty arguments survive: "korvcmd\0a\0\0" gives
        // "korvcmd", "a" and "". A tail without its NUL is dropped.
        if (c == '\0') {
          a.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      std::string name = a.empty() ? "" : a[0];
      // With the name taken off, index 0 is the first real argument.
      if (!a.empty()) a.erase(a.begin());
      out.emplace(name, a);
    }
    return out;
  }
  std::string Prog(const char* n) const { return (prog_ / n).string(); }
  // The text of a CP932 message file, decoded by iconv.
  std::string Decoded(const std::string& path) {
    return Iconv(ReadFileBytes(path), "CP932", "UTF-8", Base());
  }
  // Returns the whole log, so text from an earlier Call in the same test is still found; a log not
  // yet written gives an empty string.
  std::string Log() {
    fs::path p = Install() / "log" / "korcalme.log";
    return fs::exists(p) ? Iconv(ReadFileBytes(p), "CP932", "UTF-8", Base()) : std::string();
  }

  std::string instDir_;
  fs::path prog_, calls_;
};

}  // namespace msgidtest

using namespace msgidtest;
