// Stack entries written by a process that is killed at a random moment are
// read back whole: every file holds either its old or its new contents.
#include <poll.h>
#include "korvrecords/textfield.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "nstk_test_util.h"

namespace nstktest {
namespace {

using korv::test::ForkChild;

std::string Gen(int g) {
  std::string s;
  const std::string piece = "g" + std::to_string(g) + "-";
  while (s.size() + piece.size() < 1800) s += piece;
  return s;
}

// Writes every part of entry (n, id) as generation g; false on any failure.
bool WriteEntry(int n, int& id, int g) {
  KorNotifyDateTime t{};
  t.wYear = 2024, t.wMonth = 3, t.wDay = 1, t.wHour = 12;
  if (!KORSaveNotifyCoreInfo(n, &id, &t, 1, 1, g, n, 0, 1, 0, 0, 0, nullptr, 0, 3)) return false;
  KorNotifyContents c{};
  c.VMailBox = -1;
  c.BellMessageType = 1;
  Set(c.BellMessage, Gen(g));
  c.VoiceType = 1;
  Set(c.Voice, "v" + std::to_string(g));
  Set(c.NodeName, "node" + std::to_string(g));
  Set(c.MailConfirmAddr, "m" + std::to_string(g) + "@example.com");
  Set(c.ImMessage, Gen(g) + Gen(g));
  if (!KORSaveNotifyAddInfo(n, &c)) return false;
  KorNotifyDirect d{};
  d.Media = 0;
  Set(d.u.Tel.Number, "tel" + std::to_string(g));
  d.u.Tel.TelType = g;
  if (!KORSaveNotifyDirectNumber(n, &d)) return false;
  KorNotifyNetStatus st{g, g, g, g};
  if (!KORSaveNotifyNetStatus(n, &st)) return false;
  return KORSetMailInfo(n, "count", g) == 1;
}

// The generation each part of an entry holds; -1 for a part that is absent,
// -2 for a part that is there but not whole.
struct Parts {
  int core = -1, contents = -1, direct = -1, status = -1;
};

Parts ReadEntry(int n, int id) {
  Parts p;
  int g = 0, num = 0;
  if (KORGetNotifyCoreInfo(n, id, nullptr, nullptr, nullptr, &g, &num, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr))
    p.core = num == n ? g : -2;
  KorNotifyContents c;
  if (!KORGetNotifyAddInfo(n, &c)) {
    // An entry killed before its contents were stored is known to hold none.
    p.contents = errno == ENOENT ? -1 : -2;
  } else if (!c.Voice.empty()) {
    const int cg = std::atoi(Get(c.Voice).c_str() + 1);
    const bool whole = Get(c.BellMessage) == Gen(cg) && Get(c.NodeName) == "node" + std::to_string(cg) &&
                       Get(c.MailConfirmAddr) == "m" + std::to_string(cg) + "@example.com" &&
                       Get(c.ImMessage) == Gen(cg) + Gen(cg);
    p.contents = whole ? cg : -2;
  }
  KorNotifyDirect d;
  if (KORGetNotifyDirectNumber(n, &d)) {
    if (d.Media == 0) p.direct = Get(d.u.Tel.Number) == "tel" + std::to_string(d.u.Tel.TelType) ? d.u.Tel.TelType : -2;
  } else {
    p.direct = -2;
  }
  KorNotifyNetStatus st{};
  if (KORGetNotifyNetStatus(n, &st) && st.EntryNo != 0)
    p.status = st.EntryNo == st.MediaIndex && st.EntryNo == st.NetRetry && st.EntryNo == st.Retry ? st.EntryNo : -2;
  return p;
}

struct Report {
  int n, id, g;
};

// Reads one line, waiting at most 20 s; false at the end of the pipe.
bool ReadLine(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    size_t eol = buffer.find('\n');
    if (eol != std::string::npos) {
      line = buffer.substr(0, eol);
      buffer.erase(0, eol + 1);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    char buf[256];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    buffer.append(buf, static_cast<size_t>(got));
  }
}

bool ReadReport(int fd, std::string& buffer, Report& r) {
  std::string line;
  if (!ReadLine(fd, buffer, line)) return false;
  std::istringstream in(line);
  return static_cast<bool>(in >> r.n >> r.id >> r.g);
}

class CrashTest : public StackTest {};

TEST_F(CrashTest, EntriesSurviveAKillWhileTheyAreWritten) {
  std::mt19937 rng(std::random_device{}());
  std::vector<Report> complete;           // entries whose every part was written
  std::vector<std::pair<int, int>> hot;   // entries rewritten over and over
  std::set<int> reported;

  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto child = ForkChild([&] {
      ::close(fds[0]);
      int hotN = KORAllocNotifyNumber(), hotId = 0;
      if (hotN <= 0 || !WriteEntry(hotN, hotId, 1)) return 2;
      std::string first = "H " + std::to_string(hotN) + " " + std::to_string(hotId) + "\n";
      if (::write(fds[1], first.data(), first.size()) < 0) return 3;
      for (int g = 2;; ++g) {
        const int n = KORAllocNotifyNumber();
        int id = 0;
        if (n <= 0 || !WriteEntry(n, id, g)) return 4;
        const std::string line = std::to_string(n) + " " + std::to_string(id) + " " + std::to_string(g) + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) return 5;
        if (!WriteEntry(hotN, hotId, g)) return 6;
      }
    });
    ::close(fds[1]);
    ASSERT_GT(child.pid, 0);

    std::string buffer, line;
    // The first line names the entry this child rewrites.
    ASSERT_TRUE(ReadLine(fds[0], buffer, line)) << "child did not start";
    {
      std::istringstream in(line.substr(2));
      int n = 0, id = 0;
      in >> n >> id;
      hot.emplace_back(n, id);
    }
    const int wanted = std::uniform_int_distribution<int>(3, 12)(rng);
    for (int i = 0; i < wanted; ++i) {
      Report r{};
      ASSERT_TRUE(ReadReport(fds[0], buffer, r)) << "child stopped reporting";
      complete.push_back(r);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 8000)(rng));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // Reports written before the kill are complete entries too.
    for (Report r{}; ReadReport(fds[0], buffer, r);) complete.push_back(r);
    ::close(fds[0]);
  }

  // Every entry that was reported complete is there, whole.
  for (const Report& r : complete) {
    SCOPED_TRACE("entry " + std::to_string(r.n));
    reported.insert(r.n);
    const Parts p = ReadEntry(r.n, r.id);
    EXPECT_EQ(p.core, r.g);
    EXPECT_EQ(p.contents, r.g);
    EXPECT_EQ(p.direct, r.g);
    EXPECT_EQ(p.status, r.g);
    int count = 0;
    ASSERT_EQ(KORGetMailInfo(r.n, "count", &count), 1);
    EXPECT_EQ(count, r.g);
  }
  // The entries rewritten at the moment of the kill hold whole parts.
  for (const auto& [n, id] : hot) {
    SCOPED_TRACE("rewritten entry " + std::to_string(n));
    const Parts p = ReadEntry(n, id);
    EXPECT_GT(p.core, 0);
    EXPECT_GT(p.contents, 0);
    EXPECT_GT(p.direct, 0);
    EXPECT_GT(p.status, 0);
  }
  // Whatever else the store holds (the entry being made at the kill) reads whole or not at all.
  int32_t cursor = 0;
  NstkRecord rec{};
  int records = 0;
  while (KvnNstkBaseReadSequential(&cursor, &rec)) {
    ++records;
    ASSERT_EQ(rec.Size, 80);
    const Parts p = ReadEntry(rec.Number, rec.EntryId);
    EXPECT_NE(p.contents, -2) << rec.Number;
    EXPECT_NE(p.direct, -2) << rec.Number;
    EXPECT_NE(p.status, -2) << rec.Number;
  }
  EXPECT_GE(records, static_cast<int>(complete.size() + hot.size()));
}

}  // namespace
}  // namespace nstktest
