// The fixture every test uses: a fresh system root and installation folder
// per test (KORVANE_SYSROOT points at it), with the product root key and the
// standard folders, removed again afterwards.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/test/ports.h"

namespace korv {
class Process;
}

namespace korv::test {

// What `korvinit create` makes on install but two things. Not the links of
// the built programs into program/ and the agent's Program/: tests run the
// programs from the build and put their stand-ins into those folders, and a
// stand-in written through a link would overwrite the built program. Not
// the transfer key: making it loads the crypto library into every test,
// where the cipher's own cases check that a program loads it only when it
// enciphers; a case that exports or imports passwords makes it
// (KorvStrCipherEnsureTransferKey, or OwnTransferKey for a given one).
// A test that needs all of it runs the real korvinit (KorvinitCreate).
void CreateAsKorvinit(const std::filesystem::path& install);

// A temporary system root with the default installation (CreateAsKorvinit); RAII. Removing it
// first ends every process still running on it (see EndProcessesOnRoot)
// and, while KORV_LOG_ARCHIVE names a folder, keeps the root's logs there
// (see KeepLogs).
class TempInstallation {
 public:
  explicit TempInstallation(bool createInstallation = true);
  ~TempInstallation();
  TempInstallation(const TempInstallation&) = delete;
  TempInstallation& operator=(const TempInstallation&) = delete;

  const std::filesystem::path& Base() const { return base_; }        // temp folder holding both
  const std::filesystem::path& SysRoot() const { return sysroot_; }  // KORVANE_SYSROOT
  const std::filesystem::path& Install() const { return install_; }  // PATH00

 private:
  std::filesystem::path base_, sysroot_, install_;
  std::string oldSysroot_;
  bool hadOldSysroot_ = false;
  // Ends what runs on the root should this process die before removing it.
  std::unique_ptr<korv::Process> guard_;
  int guardFd_ = -1;
};

// "<TMPDIR or /tmp>/<name>": a template for mkdtemp or mkstemp, so that a
// test's scratch lies where the run keeps its temporary files (the test
// removes it).
std::string TempTemplate(const std::string& name);

// Set by the test command: the folder where removed roots leave their logs
// for the sweep that looks for test secrets in them.
inline constexpr const char* kLogArchiveEnv = "KORV_LOG_ARCHIVE";
// Each kept root's folder holds this note (the root's path, files not kept)
// and the logs under root/, at their paths relative to the root's base.
inline constexpr const char* kLogArchiveNote = "root.txt";
// A log on another file system than the archive is copied up to this size.
inline constexpr std::uintmax_t kLogArchiveCopyMax = 64u << 20;
// Keeps the logs below base (files in log or logs folders, *.log and their
// generations, old generations of logs) in a new folder
// <archive>/<program>/<Suite.Test>.XXXXXX/root/, as second names of the
// same files where it can.
void KeepLogs(const std::filesystem::path& base, const std::filesystem::path& archive);

// The processes (but the caller) whose environment holds
// KORVANE_SYSROOT=sysroot; a zombie holds no environment and is not listed.
std::vector<pid_t> ProcessesOnRoot(const std::filesystem::path& sysroot);
// A shell command line that appends to out the command lines (ps's args)
// of this process and its descendants only: a peer's script that records
// what the test's processes show, never another test's.
std::string OwnProcessListCommand(const std::filesystem::path& out);
// Kills every process (but the caller) whose environment holds
// KORVANE_SYSROOT=sysroot, whoever started it; how many were signalled.
int EndProcessesOnRoot(const std::filesystem::path& sysroot);

class KorvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& SysRoot() const { return inst_->SysRoot(); }
  const std::filesystem::path& Install() const { return inst_->Install(); }
  std::unique_ptr<TempInstallation> inst_;
};

// A child process running body() (after fork, no exec); its return value is
// the exit code. Threads of the parent are not in the child: fork before
// starting threads in the test, or exec a helper program instead.
struct Child {
  pid_t pid = -1;
};
Child ForkChild(const std::function<int()>& body);
// Waits for the child; its exit code, 128+signal when killed, -1 on time-out
// (the child is then killed).
int WaitChild(Child& child, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Path of a program built in this tree (bin folder of the build).
std::filesystem::path BuiltProgram(const std::string& name);

// The code a shell would show for p (exit code, or 128 + signal) once it has
// ended within timeoutMs; otherwise a test failure "did not end" and
// kDidNotEnd, which no such code equals.
constexpr int kDidNotEnd = -1000;
int EndCode(korv::Process& p, uint32_t timeoutMs);

// Runs the real `korvinit create` on an installation folder of the test's
// system root, as a new site would; true when it ended with 0.
bool KorvinitCreate(const std::filesystem::path& install);

// Gives the installation's message agent a free port of its own
// (`network.dat` [Common] PortNo): tests running side by side would all
// start their agents on the default port, and an agent that cannot listen
// ends its service tree.
bool UseOwnAgentPort(const std::filesystem::path& install);

// Starts the product service as its unit does: program/korvanesvc of the
// installation with the group "001", its output appended to <base>/svc.out.
// Null (error set) when it could not be started.
std::unique_ptr<korv::Process> StartKorvanesvc(const TempInstallation& inst, std::string* error = nullptr);

// Polls pred until it is true or the time runs out.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once process pid is in a network namespace other than this
// process's (a freshly started "unshare -n" has not left ours at first);
// false after five seconds.
bool InOtherNetns(int pid);

// A calendar time (month 1-12) with tm_isdst -1, for mktime, timegm or a
// clock that a test sets.
std::tm CivilTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...); '?' when the
// process is gone.
char ProcessState(pid_t pid);
// The live processes (not zombies) of process group `pgid`; a service's
// children share its group.
std::vector<pid_t> GroupMembers(pid_t pgid);

// The process IDs the service's smain.log names as it starts its children
// ("process started.PID=<n>"), in the order they were started.
std::vector<pid_t> StartedPids(const std::string& smainLog);

// Whether `number` (digits) stands in `text` as a number of its own, with no
// digit right before or after it. A test's short PIN or ID is looked for so:
// a process ID, a port or a random file name in a log may hold its digits by
// chance ("[14711]"), which is no leak.
bool HoldsNumber(std::string_view text, std::string_view number);

// Reads and writes whole files as bytes.
std::string ReadFileBytes(const std::filesystem::path& p);
// Writes the file whole; a link at the path is replaced by a file, never
// written through (korvinit installations link their programs into the build).
void WriteFileBytes(const std::filesystem::path& p, std::string_view bytes);
// Sets or clears the file system's immutable mark of a file or folder, which
// keeps even root from changing it (for tests of a write or delete that
// fails); false where the file system or the caller's rights do not allow it.
bool SetImmutable(const std::filesystem::path& p, bool on);
// A fixture's text with the machine's default system root ("/var/lib/korvane")
// put as this test's own, so that nothing the test runs writes to the machine.
std::string OnOwnRoot(std::string text);
// A copy of the fixture file src on this test's own root, as OnOwnRoot gives it.
std::filesystem::path FixtureOnOwnRoot(const std::filesystem::path& src);

}  // namespace korv::test
