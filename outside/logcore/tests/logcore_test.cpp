#include "logcore.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace {

using korv::test::KorvTest;
namespace fs = std::filesystem;

const std::string kRoot(korv::reg::kProductRoot);

class LogcoreTest : public KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ::unsetenv("KORVANE_DEBUG");
  }
  void TearDown() override {
    ::unsetenv("KORVANE_DEBUG");
    KorvTest::TearDown();
  }
  static std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
    std::unique_ptr<korv::reg::Key> key;
    EXPECT_EQ(korv::reg::Key::Create(kRoot + sub, key), korv::reg::Status::Ok);
    return key;
  }
  fs::path LogDir() const { return Install() / "log"; }
  // A log kind of the case's own with renewal rule `rule` and a cycle no
  // case reaches.
  static std::string KindRenewedBy(const std::string& prefix, uint32_t rule) {
    const std::string kind = prefix + std::to_string(rule);
    EXPECT_TRUE(korv::test::LogRenewedBy(kind, rule, 1024));
    return kind;
  }
};

// Runs the iconv program on a file: the independent check that it is CP932.
bool Cp932ToUtf8WithIconv(const fs::path& file, std::string& utf8) {
  std::string cmd = "iconv -f CP932 -t UTF-8 '" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[65536];
  size_t n;
  utf8.clear();
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) utf8.append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(pos));  // an unterminated tail: reported by the callers
      break;
    }
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

const std::regex kHead(R"(^\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] )");

TEST_F(LogcoreTest, ManyProcessesAndThreadsWriteWholeLines) {
  constexpr int kProcs = 8, kThreads = 4, kLines = 500;
  const std::string padding(120, '-');
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kProcs; ++p) {
    children.push_back(korv::test::ForkChild([&, p] {
      std::vector<std::thread> threads;
      std::atomic<int> failures{0};
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // Half the threads keep one handle, half open and close per line.
          KorvLogHandle keep = t % 2 == 0 ? LogOpen("System", "stressdbg.log") : nullptr;
          if (t % 2 == 0) {
            LogOutPID(keep);
            LogOutTID(keep);
          }
          for (int n = 0; n < kLines; ++n) {
            KorvLogHandle h = keep ? keep : LogOpen("System", "stressdbg.log");
            if (h == nullptr) {
              ++failures;
              continue;
            }
            if (LogPrintf(h, "p%d t%d n%d 監視ログ行 %s", p, t, n, padding.c_str()) != 0) ++failures;
            if (!keep) LogClose(h);
          }
          if (keep) LogClose(keep);
        });
      }
      for (auto& th : threads) th.join();
      return failures.load() == 0 ? 0 : 1;
    }));
  }
  for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c, std::chrono::seconds(60)), 0);

  const fs::path file = LogDir() / "stressdbg.log";
  const std::string bytes = korv::test::ReadFileBytes(file);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  std::string utf8;
  ASSERT_TRUE(Cp932ToUtf8WithIconv(file, utf8));

  const std::regex line(
      R"(^\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] (\[PID=(\d+)\]\[TID=\d+\] )?p(\d+) t(\d+) n(\d+) 監視ログ行 -{120}$)");
  std::set<std::tuple<int, int, int>> seen;
  size_t count = 0;
  std::istringstream in(utf8);
  std::string l;
  while (std::getline(in, l)) {
    ASSERT_FALSE(l.empty());
    ASSERT_EQ(l.back(), '\r');
    l.pop_back();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    int p = std::stoi(m[3]), t = std::stoi(m[4]), n = std::stoi(m[5]);
    EXPECT_EQ(m[1].matched, t % 2 == 0) << l;  // decorations only on the decorated handles
    ASSERT_TRUE(seen.emplace(p, t, n).second) << "twice: " << l;
    ++count;
  }
  EXPECT_EQ(count, size_t(kProcs * kThreads * kLines));
  EXPECT_EQ(seen.size(), size_t(kProcs * kThreads * kLines));
}

TEST_F(LogcoreTest, LineLayout) {
  KorvLogHandle h = LogOpen("System", "layout.log");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LogPut(h, "plain text"), 0);
  EXPECT_EQ(LogPut(h, "line end dropped\r\n"), 0);
  EXPECT_EQ(LogPrintf(h, "%s=%d", "formatted", 42), 0);
  EXPECT_EQ(LogPrintfDbg(h, "[%d] %s", 7, "debug form"), 0);
  EXPECT_EQ(LogPutLevel(h, 0, "%s", "with level"), 0);
  EXPECT_EQ(LogOutMSec(h), 0);
  EXPECT_EQ(LogOutPID(h), 0);
  EXPECT_EQ(LogOutTID(h), 0);
  EXPECT_EQ(LogPut(h, "decorated"), 0);
  EXPECT_EQ(LogPut_For_Korcalme(h, "prepared", 1), 0);
  EXPECT_EQ(LogPut_For_Korcalme(h, "bare", 0), 0);
  EXPECT_EQ(LogPut(h, "日本語のテキスト"), 0);
  EXPECT_EQ(LogClose(h), 0);

  const fs::path file = LogDir() / "layout.log";
  std::string utf8;
  ASSERT_TRUE(Cp932ToUtf8WithIconv(file, utf8));
  auto lines = SplitCrLf(utf8);
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& l : lines) {
    ASSERT_TRUE(std::regex_search(l, kHead)) << l;
    ASSERT_EQ(l[21], ' ');  // the 22-byte head the log viewers split at
  }
  auto text = [&](size_t i) { return lines[i].substr(22); };
  EXPECT_EQ(text(0), "plain text");
  EXPECT_EQ(text(1), "line end dropped");
  EXPECT_EQ(text(2), "formatted=42");
  EXPECT_EQ(text(3), "[7] debug form");
  EXPECT_EQ(text(4), "with level");
  const std::string pid = std::to_string(::getpid());
  const std::regex decorated(R"(^\[\.\d{3}\]\[PID=)" + pid + R"(\]\[TID=\d+\] )");
  EXPECT_TRUE(std::regex_search(text(5), decorated)) << text(5);
  EXPECT_EQ(text(5).substr(text(5).find("] ") + 2), "decorated");
  EXPECT_TRUE(std::regex_search(text(6), decorated)) << text(6);
  EXPECT_EQ(text(7), "bare");
  EXPECT_TRUE(std::regex_search(text(8), decorated));
  EXPECT_NE(text(8).find("日本語のテキスト"), std::string::npos);

  // Stored as CP932: 日 is 0x93 0xFA there.
  EXPECT_NE(korv::test::ReadFileBytes(file).find("\x93\xfa"), std::string::npos);

  // Writes to closed or null handles are ignored.
  EXPECT_NE(LogPut(h, "after close"), 0);
  EXPECT_NE(LogPut(nullptr, "null"), 0);
  EXPECT_NE(LogPrintf(nullptr, "%d", 1), 0);
  EXPECT_NE(LogClose(h), 0);
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(file)).size(), 9u);
}

// Several lines at once: each one a line of its own as LogPut makes it,
// the whole set landing together between other writers' lines.
TEST_F(LogcoreTest, SeveralLinesAtOnce) {
  KorvLogHandle h = LogOpen("System", "batch.log");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(LogOutTID(h), 0);
  std::atomic<bool> go{true};
  std::thread other([&] {
    while (go) LogPut(h, "single");
  });
  const char* set[] = {"first", "second\r\n", nullptr, "日本語"};
  for (int i = 0; i < 200; ++i) EXPECT_EQ(LogPutLines(h, set, 4), 0);
  go = false;
  other.join();
  EXPECT_EQ(LogPutLines(h, set, 0), 0);
  EXPECT_NE(LogPutLines(nullptr, set, 4), 0);
  EXPECT_NE(LogPutLines(h, nullptr, 1), 0);
  EXPECT_EQ(LogClose(h), 0);

  std::string utf8;
  ASSERT_TRUE(Cp932ToUtf8WithIconv(LogDir() / "batch.log", utf8));
  const auto lines = SplitCrLf(utf8);
  auto text = [&](size_t i) { return lines[i].substr(lines[i].find("] ", 22) + 2); };
  size_t sets = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_search(lines[i], kHead)) << lines[i];
    if (text(i) == "single") continue;
    ASSERT_LE(i + 3, lines.size());
    EXPECT_EQ(text(i), "first");
    EXPECT_EQ(text(i + 1), "second");
    EXPECT_EQ(text(i + 2), "日本語");
    ++sets;
    i += 2;
  }
  EXPECT_EQ(sets, 200u);
}

// Printable ASCII is stored as it stands; every control character but the
// tab (often a peer's bytes: an ESC sequence, a CR LF that would begin a
// forged line) is shown as \xNN, alone and beside Japanese text.
TEST_F(LogcoreTest, ControlCharactersAreShownEscapedAndPrintableAsciiStays) {
  std::string ascii, shown;
  for (int c = 1; c < 0x80; ++c) {
    if (c == '\r' || c == '\n') continue;  // a line end is dropped, not kept
    ascii += static_cast<char>(c);
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02x", c);
    shown += (c < 0x20 && c != '\t') || c == 0x7f ? std::string(esc) : std::string(1, static_cast<char>(c));
  }
  struct Row {
    std::string text, stored;
  };
  const Row rows[] = {
      {ascii, shown},
      {"\\ ~ yen and overline in ASCII", "\\ ~ yen and overline in ASCII"},
      {ascii + "監視", shown + "監視"},
      {"監視" + ascii, "監視" + shown},
      {"MAIL FROM:<\x1b[31mred\x1b[0m@example.com>", "MAIL FROM:<\\x1b[31mred\\x1b[0m@example.com>"},
      {"a\r\n[2024/01/01 00:00:00] forged\nline", "a\\x0d\\x0a[2024/01/01 00:00:00] forged\\x0aline"},
      {"tab\tkept\r\n", "tab\tkept"},
  };
  KorvLogHandle h = LogOpen("System", "ascii.log");
  ASSERT_NE(h, nullptr);
  for (const auto& r : rows) ASSERT_EQ(LogPut_For_Korcalme(h, r.text.c_str(), 0), 0);
  LogClose(h);
  auto lines = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "ascii.log"));
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string stored;
    ASSERT_TRUE(korv::codec::TryFromUtf8(rows[i].stored, korv::codec::Codepage::Cp932, stored));
    EXPECT_EQ(lines[i].substr(22), stored) << i;
  }
}

// A character CP932 lacks, and a byte that is no UTF-8, is stored as the
// mark 〓 (0x81 0xAC), never as "?"; what CP932 holds stays.
TEST_F(LogcoreTest, CharactersCp932LacksAreStoredAsTheMark) {
  struct Row {
    std::string text, shown;
  };
  const Row rows[] = {
      {"rapport-été.txt", "rapport-〓t〓.txt"},
      {"髙橋 ① ㈱ 😀 €", "髙橋 ① ㈱ 〓 〓"},
      {std::string("bad \xff\xfe bytes"), "bad 〓〓 bytes"},
      {"日本語?のまま", "日本語?のまま"},
  };
  KorvLogHandle h = LogOpen("System", "mark.log");
  ASSERT_NE(h, nullptr);
  for (const auto& r : rows) ASSERT_EQ(LogPut_For_Korcalme(h, r.text.c_str(), 0), 0);
  LogClose(h);
  std::string utf8;
  ASSERT_TRUE(Cp932ToUtf8WithIconv(LogDir() / "mark.log", utf8));
  auto lines = SplitCrLf(utf8);
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(22), rows[i].shown) << i;
}

TEST_F(LogcoreTest, LongLinesAreCutAtACharacterBoundary) {
  KorvLogHandle h = LogOpen("System", "long.log");
  ASSERT_NE(h, nullptr);
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "漢";  // 24000 bytes once stored
  EXPECT_EQ(LogPut(h, ("a" + text).c_str()), 0);  // odd offset: the cut falls mid-character
  EXPECT_EQ(LogPut(h, "next"), 0);
  LogClose(h);
  const fs::path file = LogDir() / "long.log";
  const std::string bytes = korv::test::ReadFileBytes(file);
  auto lines = SplitCrLf(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[0].size() + 2, size_t(LOGCORE_MAX_LINE));
  EXPECT_GE(lines[0].size() + 2, size_t(LOGCORE_MAX_LINE) - 2);
  std::string utf8;
  EXPECT_TRUE(Cp932ToUtf8WithIconv(file, utf8));  // no half character
  EXPECT_EQ(lines[1].substr(22), "next");
}

TEST_F(LogcoreTest, WhereTheFilesGo) {
  auto logKey = Key("\\Setting\\Log");
  auto kind = Key("\\Setting\\Log\\Message");
  kind->SetString("FileName", "opmsg.log");

  // The installation's log folder.
  EXPECT_EQ(korv::logcore::LogFolder(), LogDir());
  struct Case {
    const char* logName;
    const char* fileName;
    std::string expected;  // file name inside the folder; empty: no log
  };
  const Case cases[] = {
      {"System", "smain2.log", "smain2.log"},
      {"System", "smodem3.log", "smodem3.log"},
      {"Message", nullptr, "opmsg.log"},   // the kind's own file
      {"Message", "", "opmsg.log"},
      {"Command", nullptr, "Command.log"},  // no kind key: the kind's name
      {"$guidebug", nullptr, "guidebug.log"},
      {"System", "..\\..\\etc\\passwd.log", "passwd.log"},  // never outside the folder
      {"System", "/tmp/elsewhere.log", "elsewhere.log"},
      {"System", "C:\\Korvane\\log\\win.log", "win.log"},
      {"System", "..", ""},
      {"", "x.log", ""},
      {nullptr, "x.log", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logName ? c.logName : "(null)") + " / " +
                 (c.fileName ? c.fileName : "(null)"));
    KorvLogHandle h = LogOpen(c.logName, c.fileName);
    if (c.expected.empty()) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(korv::logcore::LogFilePath(c.logName, c.fileName ? c.fileName : ""),
              LogDir() / c.expected);
    LogClose(h);
  }

  // LogFolder names another folder.
  const fs::path custom = inst_->Base() / "custom logs";
  logKey->SetString("LogFolder", custom.string());
  KorvLogHandle h = LogOpen("System", "custom.log");
  ASSERT_NE(h, nullptr);
  LogPut(h, "to the custom folder");
  LogClose(h);
  EXPECT_TRUE(fs::exists(custom / "custom.log"));

  // A relative LogFolder is ignored: the installation's folder.
  logKey->SetString("LogFolder", "relative\\logs");
  EXPECT_EQ(korv::logcore::LogFolder(), LogDir());
  // No LogFolder: the installation's folder.
  logKey->DeleteValue("LogFolder");
  EXPECT_EQ(korv::logcore::LogFolder(), LogDir());
  // No installation either: below the system root.
  ASSERT_EQ(korv::reg::Key::DeleteTree(kRoot + "\\0100"), korv::reg::Status::Ok);
  EXPECT_EQ(korv::logcore::LogFolder(), SysRoot() / "log");
  h = LogOpen("System", "fallback.log");
  ASSERT_NE(h, nullptr);
  LogPut(h, "fallback");
  LogClose(h);
  EXPECT_TRUE(fs::exists(SysRoot() / "log" / "fallback.log"));
}

TEST_F(LogcoreTest, OtherRegistryRoots) {
  const std::string mta = "SOFTWARE\\Vantora soft\\Korvane\\MailTransfer";
  std::unique_ptr<korv::reg::Key> key;
  ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + mta + "\\Setting\\Log", key),
            korv::reg::Status::Ok);
  const fs::path folder = inst_->Base() / "mtalog";
  key->SetString("LogFolder", folder.string());

  KorvLogHandle h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, mta.c_str(), "System", "mtadbg.log");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LogPut(h, "mail transfer"), 0);
  LogClose(h);
  EXPECT_TRUE(fs::exists(folder / "mtadbg.log"));

  // The product root through the extended entry is the same as LogOpen.
  h = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantora soft\\Korvane\\Korvane", "SipIMSend",
                nullptr);
  ASSERT_NE(h, nullptr);
  LogPut(h, "public");
  LogClose(h);
  EXPECT_TRUE(fs::exists(LogDir() / "SipIMSend.log"));

  EXPECT_EQ(LogOpenEx(12345, mta.c_str(), "System", "x.log"), nullptr);
  EXPECT_EQ(LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, "", "System", "x.log"), nullptr);
  EXPECT_EQ(LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, nullptr, "System", "x.log"), nullptr);

  // A folder of the caller's wins over LogFolder; the kind's settings still
  // come from the root, and a folder that is not absolute opens nothing.
  const fs::path own = inst_->Base() / "ownlog";
  ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + mta + "\\Setting\\Log\\Relay", key), korv::reg::Status::Ok);
  key->SetString("FileName", "relay.log");
  h = LogOpenIn(LOGCORE_HKEY_LOCAL_MACHINE, mta.c_str(), "Relay", own.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LogPut(h, "in my folder"), 0);
  LogClose(h);
  EXPECT_TRUE(fs::exists(own / "relay.log"));
  EXPECT_FALSE(fs::exists(folder / "relay.log"));
  EXPECT_EQ(LogOpenIn(LOGCORE_HKEY_LOCAL_MACHINE, mta.c_str(), "Relay", "relative/dir", nullptr), nullptr);
  h = LogOpenIn(LOGCORE_HKEY_LOCAL_MACHINE, mta.c_str(), "Relay", "", nullptr);  // the usual rule
  ASSERT_NE(h, nullptr);
  LogPut(h, "usual");
  LogClose(h);
  EXPECT_TRUE(fs::exists(folder / "relay.log"));
}

TEST_F(LogcoreTest, DollarLogsOnlyWhileDebugging) {
  auto write = [&](const char* name) {
    KorvLogHandle h = LogOpen(name, nullptr);
    EXPECT_NE(h, nullptr);  // callers always get a handle
    EXPECT_EQ(LogPut(h, "debug line"), 0);
    LogClose(h);
    std::string stem = name[0] == '$' ? std::string(name).substr(1) : std::string(name);
    return fs::exists(LogDir() / (stem + ".log"));
  };
  EXPECT_FALSE(write("$offdebug"));
  EXPECT_FALSE(korv::logcore::DebugEnabled());

  ::setenv("KORVANE_DEBUG", "1", 1);
  EXPECT_TRUE(korv::logcore::DebugEnabled());
  EXPECT_TRUE(write("$envdebug"));
  ::unsetenv("KORVANE_DEBUG");

  auto config = Key("\\Config");
  config->SetDword("Debug", 0);
  EXPECT_FALSE(write("$regoffdebug"));
  config->SetDword("Debug", 1);
  EXPECT_TRUE(korv::logcore::DebugEnabled());
  EXPECT_TRUE(write("$regdebug"));
  // Ordinary logs are written either way.
  config->SetDword("Debug", 0);
  EXPECT_TRUE(write("xplain"));
}

TEST_F(LogcoreTest, RenewalKeepsOnePreviousGeneration) {
  // By size: 1 kB.
  ASSERT_TRUE(korv::test::LogRenewedBy("SizeKind", 4, 1));
  KorvLogHandle h = LogOpen("SizeKind", "sized.log");
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 25; ++i) LogPrintf(h, "line %02d %s", i, std::string(40, '=').c_str());
  LogClose(h);
  const std::string cur = korv::test::ReadFileBytes(LogDir() / "sized.log");
  const std::string old = korv::test::ReadFileBytes(LogDir() / "sized.old");
  EXPECT_LE(cur.size(), 1024u);
  EXPECT_LE(old.size(), 1024u);
  auto all = SplitCrLf(old);
  auto more = SplitCrLf(cur);
  all.insert(all.end(), more.begin(), more.end());
  ASSERT_EQ(all.size(), 25u);  // 25 lines of 72 bytes: exactly one renewal, nothing lost
  for (int i = 0; i < 25; ++i) {
    char want[16];
    std::snprintf(want, sizeof(want), "line %02d", i);
    EXPECT_EQ(all[size_t(i)].substr(22, 7), want);
  }

  // By age: a file begun long ago is renewed at the next line; rule 0 never.
  for (uint32_t rule : {1u, 2u, 3u, 0u}) {
    std::string name = "Age" + std::to_string(rule);
    ASSERT_TRUE(korv::test::LogRenewedBy(name, rule, 1));
    const std::string ancient = "[2001/02/03 04:05:06] ancient\r\n";
    korv::test::WriteFileBytes(LogDir() / (name + ".log"), ancient);
    KorvLogHandle a = LogOpen(name.c_str(), nullptr);
    ASSERT_NE(a, nullptr);
    LogPut(a, "today");
    LogPut(a, "today again");  // a file begun today stays
    LogClose(a);
    auto lines = SplitCrLf(korv::test::ReadFileBytes(LogDir() / (name + ".log")));
    if (rule == 0) {
      EXPECT_EQ(lines.size(), 3u);
      EXPECT_FALSE(fs::exists(LogDir() / (name + ".old")));
    } else {
      EXPECT_EQ(lines.size(), 2u) << rule;
      EXPECT_EQ(korv::test::ReadFileBytes(LogDir() / (name + ".old")), ancient);
    }
  }
}

TEST_F(LogcoreTest, ConcurrentWritersRenewOnce) {
  ASSERT_TRUE(korv::test::LogRenewedBy("Busy", 4, 64));
  constexpr int kProcs = 4, kLines = 250;  // about 100 kB: one renewal at 64 kB
  // Writers that open per line, and writers that keep their handle (and so
  // their descriptor) while another process renames the file under them.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept handles" : "a handle per line");
    fs::remove(LogDir() / "Busy.log");
    fs::remove(LogDir() / "Busy.old");
    std::vector<korv::test::Child> children;
    for (int p = 0; p < kProcs; ++p) {
      children.push_back(korv::test::ForkChild([p, keep] {
        KorvLogHandle kept = keep ? LogOpen("Busy", nullptr) : nullptr;
        for (int n = 0; n < kLines; ++n) {
          KorvLogHandle h = keep ? kept : LogOpen("Busy", nullptr);
          if (h == nullptr) return 1;
          if (LogPrintf(h, "p%d n%03d %s", p, n, std::string(64, '*').c_str()) != 0) return 2;
          if (!keep) LogClose(h);
        }
        if (keep) LogClose(kept);
        return 0;
      }));
    }
    for (auto& c : children) ASSERT_EQ(korv::test::WaitChild(c), 0);
    auto lines = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "Busy.old"));
    auto more = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "Busy.log"));
  EXPECT_FALSE(lines.empty());
  EXPECT_FALSE(more.empty());
  lines.insert(lines.end(), more.begin(), more.end());
  std::set<std::string> seen;
    for (const auto& l : lines) {
      ASSERT_TRUE(std::regex_search(l, kHead)) << l;
      seen.insert(l.substr(22, 7));
    }
    EXPECT_EQ(lines.size(), size_t(kProcs * kLines));
    EXPECT_EQ(seen.size(), size_t(kProcs * kLines));
  }
}

// The descriptor numbers this process holds on a file.
std::vector<int> DescriptorsOf(const fs::path& file) {
  std::vector<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == file) fds.push_back(std::stoi(e.path().filename()));
  }
  return fds;
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Writes "after N" lines until one lands in the file at the name (a change
// made by someone else is seen by the writer's watch soon after, not
// within the call that made it); the lines written.
int WriteUntilAtTheName(KorvLogHandle h, const fs::path& file, const std::string& expectedBefore) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n = 0;
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_EQ(LogPrintf(h, "after %d", n), 0);
    ++n;
    const std::string bytes = korv::test::ReadFileBytes(file);
    if (bytes.size() > expectedBefore.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return n;
}

TEST_F(LogcoreTest, AFileRemovedOrReplacedUnderAnOpenLogIsBegunAnew) {
  // A log of its own for each case: a file the writer holds is only
  // removed as the case's change. Each case once with the file watched,
  // once by a process that watches no file and looks at the name before
  // each line (the change is then seen at the very next line).
  fs::path file, aside, movedFolder;
  struct Case {
    const char* name;
    std::function<void()> disturb;
    std::string expectedBefore;  // what the name holds before the next line
    // Where the lines written before the change was seen are: nowhere to
    // read (removed), the file renamed aside, the file in the moved folder.
    enum { kGone, kAside, kMoved } keeps;
  };
  const Case cases[] = {
      {"removed", [&] { fs::remove(file); }, "", Case::kGone},
      {"renamed aside", [&] { fs::rename(file, aside); }, "", Case::kAside},
      {"folder removed", [&] { fs::remove_all(LogDir()); }, "", Case::kGone},
      {"folder renamed", [&] { fs::rename(LogDir(), movedFolder); }, "", Case::kMoved},
      {"replaced by another writer",
       [&] {
         korv::test::WriteFileBytes(LogDir() / "new.tmp", "another writer's line\r\n");
         fs::rename(LogDir() / "new.tmp", file);
       },
       "another writer's line\r\n", Case::kGone},
  };
  int round = 0;
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "looked at before each line");
    ASSERT_EQ(LogWatchFiles(watched ? 1 : 0), 0);
    struct Restore {
      ~Restore() { LogWatchFiles(1); }
    } restore;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string name = "kept" + std::to_string(++round) + ".log";
      file = LogDir() / name;
      aside = LogDir() / (name + ".1");
      movedFolder = Install() / ("log.moved" + std::to_string(round));
      const fs::path keeps = c.keeps == Case::kAside ? aside : c.keeps == Case::kMoved ? movedFolder / name : fs::path();
      KorvLogHandle h = LogOpen("System", name.c_str());
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(LogPut(h, "before"), 0);
      // In the file as soon as the call returns, with the handle still open.
      ASSERT_EQ(SplitCrLf(korv::test::ReadFileBytes(file)).size(), 1u);
      c.disturb();
      const int written = WriteUntilAtTheName(h, file, c.expectedBefore);
      if (!watched) {
        EXPECT_EQ(written, 1);
      }
      const std::string bytes = korv::test::ReadFileBytes(file);
      ASSERT_EQ(bytes.substr(0, c.expectedBefore.size()), c.expectedBefore);
      auto lines = SplitCrLf(bytes.substr(c.expectedBefore.size()));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(22), "after " + std::to_string(written - 1));
      if (!keeps.empty()) {
        // Nothing lost: the lines before are in the file as it was moved.
        auto kept = SplitCrLf(korv::test::ReadFileBytes(keeps));
        ASSERT_EQ(kept.size(), size_t(written));
        EXPECT_EQ(kept[0].substr(22), "before");
        for (int i = 0; i + 1 < written; ++i) EXPECT_EQ(kept[size_t(i) + 1].substr(22), "after " + std::to_string(i));
      }
      // The file left behind is not held open any longer.
      EXPECT_EQ(DescriptorsOf(file).size(), 1u);
      if (!keeps.empty()) {
        EXPECT_TRUE(DescriptorsOf(keeps).empty());
      }
      LogClose(h);
    }
  }
}

TEST_F(LogcoreTest, ARenewalOrRemovalByAnotherProcessIsLeftAtTheNextLine) {
  // A writer keeps its file open; another process renews or deletes the
  // log. The writer's very next line goes to the new file: the writers
  // share the number those raise. A file of its own for each case (the
  // names of the kind's settings).
  struct Case {
    const char* name;
    std::function<int(const char* file)> other;  // run in another process
    bool renewed;
    size_t linesAfter;  // in the file at the name, the writer's next line included
  };
  const Case cases[] = {
      {"renewed by another writer",
       [](const char* file) {
         KorvLogHandle o = LogOpen("Shared", file);
         // Past 1 kB with this line: renewed before it.
         return LogPrintf(o, "other %s", std::string(900, 'o').c_str()) == 0 && LogClose(o) == 0 ? 0 : 1;
       },
       true, 2},
      {"deleted by another program", [](const char* file) { return LogDelete("Shared", file) == 0 ? 0 : 1; }, false,
       1},
      {"renewed by another program's own rule",
       [](const char* file) { return LogRenewNow("Shared", file) == 0 ? 0 : 1; }, true, 1},
  };
  ASSERT_TRUE(korv::test::LogRenewedBy("Shared", 4, 1));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "shared" + std::to_string(++round) + ".log";
    const fs::path file = LogDir() / name;
    const fs::path old = LogDir() / ("shared" + std::to_string(round) + ".old");
    KorvLogHandle h = LogOpen("Shared", name.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LogPrintf(h, "mine %s", std::string(100, 'm').c_str()), 0);
    korv::test::Child child = korv::test::ForkChild([&] { return c.other(name.c_str()); });
    ASSERT_EQ(korv::test::WaitChild(child), 0);
    ASSERT_EQ(LogPut(h, "next"), 0);
    auto lines = SplitCrLf(korv::test::ReadFileBytes(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(22), "next");
    ASSERT_EQ(lines.size(), c.linesAfter);
    if (c.linesAfter == 2) EXPECT_EQ(lines[0].substr(22, 6), "other ");
    if (c.renewed) {
      auto before = SplitCrLf(korv::test::ReadFileBytes(old));
      ASSERT_EQ(before.size(), 1u);
      EXPECT_EQ(before[0].substr(22, 5), "mine ");
    }
    EXPECT_EQ(DescriptorsOf(file).size(), 1u);
    LogClose(h);
  }
}

// Only these system calls in a process that writes lines into a log it
// has open: the writes, and what memory and locks may need.
bool OnlyWritesFromNowOn() {
  static const int allowed[] = {SYS_write,      SYS_brk,          SYS_mmap,    SYS_munmap, SYS_madvise,
                                SYS_mprotect,   SYS_futex,        SYS_exit,    SYS_exit_group,
                                SYS_rt_sigprocmask, SYS_clock_gettime, SYS_gettimeofday};
  std::vector<sock_filter> prog;
  prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));  // another architecture: not checked
  prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (int nr : allowed) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  // Any other call: its number on stderr, and the process ends with 9.
  struct sigaction sa {};
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = [](int, siginfo_t* si, void*) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "system call %d made by a line\n", si->si_syscall);
    (void)!::write(2, text, static_cast<size_t>(n));
    ::_exit(9);
  };
  if (::sigaction(SIGSYS, &sa, nullptr) != 0) return false;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// Held lines stay with the thread until the outermost scope ends, then go
// out one write per file, each with the time it was logged at; a large
// amount goes out before.
TEST_F(LogcoreTest, HeldLinesGoOutTogetherAtTheEndOfTheScope) {
  KorvLogHandle a = LogOpen("System", "held-a.log");
  KorvLogHandle b = LogOpen("System", "held-b.log");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const fs::path fa = LogDir() / "held-a.log", fb = LogDir() / "held-b.log";
  {
    korv::logcore::HeldLines outer;
    ASSERT_EQ(LogPut(a, "a1"), 0);
    ASSERT_EQ(LogPut(b, "b1"), 0);
    {
      korv::logcore::HeldLines inner;
      ASSERT_EQ(LogPrintf(a, "a%d", 2), 0);
    }
    const char* two[] = {"a3", "a4"};
    ASSERT_EQ(LogPutLines(a, two, 2), 0);
    // Another thread's lines are not held.
    std::thread([&] { LogPut(b, "other thread"); }).join();
    EXPECT_FALSE(fs::exists(fa));
    EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(fb)).size(), 1u);
  }
  auto la = SplitCrLf(korv::test::ReadFileBytes(fa)), lb = SplitCrLf(korv::test::ReadFileBytes(fb));
  ASSERT_EQ(la.size(), 4u);
  for (size_t i = 0; i < la.size(); ++i) {
    EXPECT_TRUE(std::regex_search(la[i], kHead)) << la[i];
    EXPECT_EQ(la[i].substr(22), "a" + std::to_string(i + 1));
  }
  ASSERT_EQ(lb.size(), 2u);
  EXPECT_EQ(lb[0].substr(22), "other thread");
  EXPECT_EQ(lb[1].substr(22), "b1");
  // More than 64 kB held: written before the scope ends.
  {
    korv::logcore::HeldLines held;
    for (int i = 0; i < 100; ++i) LogPrintf(b, "big %03d %s", i, std::string(1000, 'x').c_str());
    EXPECT_GT(SplitCrLf(korv::test::ReadFileBytes(fb)).size(), 2u);
  }
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(fb)).size(), 102u);
  LogClose(a);
  LogClose(b);
}

// A held line is built in place among the lines held before it: each one
// stored as the same line written alone would be (its decorations, the
// CP932 conversion and the cut at the line's limit counted from its own
// start, not the held text's).
TEST_F(LogcoreTest, AHeldLineIsStoredAsTheSameLineWrittenAlone) {
  std::string longKanji = "a";
  for (int i = 0; i < 12000; ++i) longKanji += "漢";
  const std::vector<std::string> texts = {
      "plain", "ends with CR LF\r\n", "日本語の行", "tab\tand\x1b[31mescape", longKanji, std::string(20000, 'x'),
      "after the long ones"};
  KorvLogHandle alone = LogOpen("System", "alone.log");
  KorvLogHandle held = LogOpen("System", "heldsame.log");
  ASSERT_NE(alone, nullptr);
  ASSERT_NE(held, nullptr);
  for (KorvLogHandle h : {alone, held}) {
    ASSERT_EQ(LogOutPID(h), 0);
    ASSERT_EQ(LogOutTID(h), 0);
  }
  for (const std::string& t : texts) ASSERT_EQ(LogPut(alone, t.c_str()), 0);
  {
    korv::logcore::HeldLines scope;
    for (const std::string& t : texts) ASSERT_EQ(LogPut(held, t.c_str()), 0);
  }
  LogClose(alone);
  LogClose(held);
  const auto a = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "alone.log"));
  const auto b = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "heldsame.log"));
  ASSERT_EQ(a.size(), texts.size());
  ASSERT_EQ(b.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::regex_search(b[i], kHead)) << b[i];
    EXPECT_EQ(b[i].substr(22), a[i].substr(22));  // the time stamp aside
    EXPECT_LE(b[i].size() + 2, size_t(LOGCORE_MAX_LINE));
  }
  std::string utf8;
  EXPECT_TRUE(Cp932ToUtf8WithIconv(LogDir() / "heldsame.log", utf8));  // no half character
}

TEST_F(LogcoreTest, ALineMakesNoSystemCallButItsWrite) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call numbers checked are those of x86-64";
#endif
  // Every renewal rule: a line's check of its rule looks at no file.
  for (uint32_t rule : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(rule);
    const std::string kind = KindRenewedBy("Quiet", rule);
    korv::test::Child child = korv::test::ForkChild([kind] {
      KorvLogHandle h = LogOpen(kind.c_str(), nullptr);
      if (h == nullptr || LogOutPID(h) != 0 || LogOutTID(h) != 0 || LogOutMSec(h) != 0) return 1;
      // The first lines open the file, start its watch and read its first
      // line's date.
      if (LogPut(h, "first") != 0 || LogPut(h, "second") != 0) return 2;
      if (!OnlyWritesFromNowOn()) return 3;
      for (int i = 0; i < 200; ++i)
        if (LogPrintf(h, "line %d", i) != 0) return 4;
      const char* lines[] = {"together 1", "together 2"};
      if (LogPutLines(h, lines, 2) != 0) return 5;
      return 0;
    });
    // 9: another call was made (its number on stderr).
    EXPECT_EQ(korv::test::WaitChild(child), 0);
    EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / (kind + ".log"))).size(), 204u);
  }
}

TEST_F(LogcoreTest, AFileOpenedAheadMakesTheFirstLineOneWrite) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call numbers checked are those of x86-64";
#endif
  for (uint32_t rule : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(rule);
    const std::string kind = KindRenewedBy("Ahead", rule);
    // The file has a line of another process (a date to renew by).
    korv::test::Child first = korv::test::ForkChild([kind] {
      KorvLogHandle h = LogOpen(kind.c_str(), nullptr);
      return h != nullptr && LogPut(h, "first") == 0 ? 0 : 1;
    });
    ASSERT_EQ(korv::test::WaitChild(first), 0);
    korv::test::Child child = korv::test::ForkChild([kind] {
      KorvLogHandle h = LogOpen(kind.c_str(), nullptr);
      if (h == nullptr || LogOpenFileNow(h) != 0) return 1;
      if (!OnlyWritesFromNowOn()) return 3;
      if (LogPut(h, "second") != 0) return 4;
      return 0;
    });
    // 9: another call was made (its number on stderr).
    EXPECT_EQ(korv::test::WaitChild(child), 0);
    EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / (kind + ".log"))).size(), 2u);
  }
  // Opened ahead, then renamed aside before the first line: the line goes
  // to a new file at the name.
  KorvLogHandle h = LogOpen("System", "ahead.log");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(LogOpenFileNow(h), 0);
  ASSERT_TRUE(fs::exists(LogDir() / "ahead.log"));
  fs::rename(LogDir() / "ahead.log", LogDir() / "ahead.log.1");
  const int written = WriteUntilAtTheName(h, LogDir() / "ahead.log", "");
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / "ahead.log")).size(), 1u);
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / "ahead.log.1")).size(), size_t(written - 1));
  LogClose(h);
}

TEST_F(LogcoreTest, ADescriptorClosedByMistakeIsNotGivenToTheNextFile) {
  const fs::path file = LogDir() / "guarded.log";
  KorvLogHandle h = LogOpen("System", "guarded.log");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(LogPut(h, "first"), 0);
  auto fds = DescriptorsOf(file);
  ASSERT_EQ(fds.size(), 1u);
  // Someone closes the log's descriptor by mistake and opens another file.
  ASSERT_EQ(::close(fds[0]), 0);
  const fs::path victim = inst_->Base() / "victim.dat";
  int other = ::open(victim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  EXPECT_NE(other, fds[0]);  // the log's descriptors are kept above the numbers opens are given
  ASSERT_EQ(LogPut(h, "second"), 0);
  LogClose(h);
  h = LogOpen("System", "guarded.log");
  ASSERT_EQ(LogPut(h, "third"), 0);
  LogClose(h);
  EXPECT_EQ(korv::test::ReadFileBytes(victim), "");
  EXPECT_NE(::fcntl(other, F_GETFD), -1);  // still open: not closed by the log either
  ::close(other);
  auto lines = SplitCrLf(korv::test::ReadFileBytes(file));
  ASSERT_EQ(lines.size(), 3u);  // nothing lost: the line met the closed descriptor and was written again
  EXPECT_EQ(lines[1].substr(22), "second");
  EXPECT_EQ(lines[2].substr(22), "third");
}

TEST_F(LogcoreTest, ManyFileNamesDoNotPileUpDescriptors) {
  // A program naming its log by date (or by account) moves on to new names.
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "day" + std::to_string(i) + ".log";
    KorvLogHandle h = LogOpen("System", name.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LogPut(h, "one line"), 0);
    LogClose(h);
  }
  EXPECT_LT(OpenDescriptors(), before + 80);
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / "day0.log")).size(), 1u);
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / "day299.log")).size(), 1u);
}

TEST_F(LogcoreTest, DeleteStartsAFreshFile) {
  KorvLogHandle h = LogOpen("System", "setup.log");
  ASSERT_NE(h, nullptr);
  LogPut(h, "first run");
  LogClose(h);
  ASSERT_TRUE(fs::exists(LogDir() / "setup.log"));
  EXPECT_EQ(LogDelete("System", "setup.log"), 0);
  EXPECT_FALSE(fs::exists(LogDir() / "setup.log"));
  EXPECT_EQ(LogDelete("System", "setup.log"), 0);  // nothing to delete is fine
  h = LogOpen("System", "setup.log");
  LogPut(h, "second run");
  LogClose(h);
  auto lines = SplitCrLf(korv::test::ReadFileBytes(LogDir() / "setup.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(22), "second run");
  EXPECT_NE(LogDelete("System", ".."), 0);
  EXPECT_NE(LogDelete(nullptr, "x.log"), 0);
}

TEST_F(LogcoreTest, CppWrapperClosesItsHandle) {
  {
    korv::logcore::Log log("System", "wrapped.log");
    ASSERT_TRUE(log);
    EXPECT_EQ(log.Put("from the wrapper"), 0);
    korv::logcore::Log moved = std::move(log);
    EXPECT_FALSE(log);
    EXPECT_EQ(moved.Put("moved"), 0);
  }
  EXPECT_EQ(SplitCrLf(korv::test::ReadFileBytes(LogDir() / "wrapped.log")).size(), 2u);
}

}  // namespace

namespace {

// A log renewed by age (the default) still stops at its size bound: the
// flood moves to .old once and the file starts again, an operator's log
// (with a larger bound) beginning with the line that says why. The public
// message log is never cut.
TEST_F(LogcoreTest, ALogFloodStopsAtTheLogsSizeBound) {
  const std::string line(16000, 'x');
  constexpr uint64_t kMB = 1024 * 1024;
  const struct {
    const char* kind;
    const char* file;
    uint64_t bound;  // 0: none
    bool note;
  } cases[] = {{"System", "flooddbg.log", 32 * kMB, false},
               {"$FloodDebug", "flooddollar.log", 32 * kMB, false},
               {"FloodOperation", "floodop.log", 256 * kMB, true}};
  ::setenv("KORVANE_DEBUG", "1", 1);  // '$' logs write only while debugging
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    KorvLogHandle h = LogOpen(c.kind, c.file);
    ASSERT_NE(h, nullptr);
    uint64_t written = 0;
    while (written < c.bound + c.bound / 8) {
      ASSERT_EQ(LogPut(h, line.c_str()), 0);
      written += line.size() + 2;
    }
    LogClose(h);
    const fs::path file = LogDir() / c.file;
    const fs::path old = fs::path(file).replace_extension(".old");
    ASSERT_TRUE(fs::exists(old));
    const uint64_t now = fs::file_size(file), before = fs::file_size(old);
    EXPECT_LE(before, c.bound);
    EXPECT_LE(now, c.bound);
    // Nothing but the bound renewed it: every line is in one of the two.
    EXPECT_GE(before + now, written);
    const std::string bytes = korv::test::ReadFileBytes(file);
    std::string text;
    ASSERT_TRUE(korv::codec::TryToUtf8(bytes.substr(0, bytes.find("\r\n")), korv::codec::Codepage::Cp932, text));
    EXPECT_EQ(text.find("に達したため、それまでの行を" + old.filename().string() + "に移しました。") != std::string::npos,
              c.note)
        << text;
    fs::remove(file);
    fs::remove(old);
  }
}

}  // namespace
