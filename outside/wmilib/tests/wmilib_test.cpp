// wmilib against what df and free report for this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "kobjlib.h"
#include "wmilib.h"

namespace {

// Returns what the command prints. If it cannot be started the text is empty, and the callers'
// preset values (-1 or 0) then make their checks fail.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Ends the session on every way out of a test, including an ASSERT that returns early. The
// constructor uses EXPECT because a fatal assertion cannot be used there.
struct Session {
  KorWmiSession* s = nullptr;
  Session() { EXPECT_NE(KorWMI_Init(nullptr, &s), 0); }
  ~Session() { KorWMI_Term(s); }
};

TEST(Wmilib, LocalComputerOnlyAndCredentialsRefusedForIt) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // One row per connection attempt; error is compared only when ok is 0. The remote rows show that
  // the host decides before the credentials do.
  struct Case {
    const char* host;
    const char* user;
    int ok;
    uint32_t error;
  } cases[] = {
      {nullptr, nullptr, 1, 0},
      {"", nullptr, 1, 0},
      {"127.0.0.1", nullptr, 1, 0},
      {"LOCALHOST", nullptr, 1, 0},
      {name, nullptr, 1, 0},
      {"127.0.0.1", "admin", 0, KORWMI_E_LOCAL_HOST},
      {name, "admin", 0, KORWMI_E_LOCAL_HOST},
      {"192.0.2.1", "admin", 0, KORWMI_E_REMOTE_UNSUPPORTED},
      {"192.0.2.1", nullptr, 0, KORWMI_E_REMOTE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "<null>") + (c.user ? " with user" : ""));
    // A new session for each row, so an earlier success cannot hide a failed connection.
    Session s;
    EXPECT_EQ(KorWMI_ConnectServer(s.s, c.host, c.user, c.user ? "pw" : nullptr, nullptr), c.ok);
    if (!c.ok) {
      EXPECT_EQ(KorvGetLastError(), c.error);
      KORWMI_COMINFO info{};
      // A refused connection must also leave the session unusable: the query fails with 9003, not
      // connected.
      EXPECT_EQ(KorWMI_GetMemoryInfo(s.s, &info), 0);
      EXPECT_EQ(KorvGetLastError(), 9003u);
    }
  }
}

TEST(Wmilib, FiguresAgreeWithDfAndFree) {
  Session s;
  ASSERT_NE(KorWMI_ConnectServer(s.s, nullptr, nullptr, nullptr, nullptr), 0);
  KORWMI_COMINFO info{};
  // The drive: df's use of the root file system.
  for (const char* drive : {"C:", "c", "/", "/:"}) {
    SCOPED_TRACE(drive);
    // Reset so that a figure from the previous spelling cannot pass for this one.
    info.diskUsage = -1;
    ASSERT_NE(KorWMI_GetDiskInfo(s.s, drive, &info), 0);
    int dfPercent = -1;
    // The leading blank skips df's padding and %d stops at the percent sign, so " 42%" gives 42.
    std::sscanf(Shell("df --output=pcent / | tail -1").c_str(), " %d", &dfPercent);
    EXPECT_NEAR(info.diskUsage, dfPercent, 1);
  }
  EXPECT_EQ(KorWMI_GetDiskInfo(s.s, "D:", &info), 0);
  EXPECT_EQ(KorvGetLastError(), 1003u);
  EXPECT_EQ(KorWMI_GetDiskInfo(s.s, "/no/such/folder", &info), 0);
  // Memory: free's total and available (in bytes).
  ASSERT_NE(KorWMI_GetMemoryInfo(s.s, &info), 0);
  std::istringstream free(Shell("free -b | awk '/^Mem:/ {print $2, $7}'"));
  unsigned long long total = 0, available = 0;
  free >> total >> available;
  // Also catches a failed command, and guards the division below.
  ASSERT_GT(total, 0u);
  EXPECT_EQ(info.physTotal, total);
  const double used = 100.0 * static_cast<double>(total - available) / static_cast<double>(total);
  // Memory use moves between the two readings, so the shares may differ by a few points, while the
  // total must match exactly.
  EXPECT_NEAR(info.physMemUsage, used, 3.0);
  EXPECT_GE(info.virtMemUsage, 0);
  EXPECT_LE(info.virtMemUsage, 100);
  EXPECT_GE(info.virtTotal, info.physTotal);
  // The processor: a share of the time between two readings.
  ASSERT_NE(KorWMI_GetCpuUsage(s.s, &info), 0);
  EXPECT_GE(info.cpuUsage, 0);
  EXPECT_LE(info.cpuUsage, 100);
  EXPECT_EQ(KorWMI_GetCpuUsage(nullptr, &info), 0);
  EXPECT_EQ(KorvGetLastError(), 9001u);
}

}  // namespace
