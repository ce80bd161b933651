// deskftp as the agent starts it, from the Program folder of a korvinit
// installation, against a loopback FTP server and a recording firewall.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "desktop/dtopregdat.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "vsftpd_peer.h"

namespace fs = std::filesystem;
using namespace korv::desktop;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "agent";
// The length matters: the masking test expects exactly eight stars for it.
constexpr const char* kPass = "pw4Agent";  // eight characters

// Starts the Python peer, which reports its port by writing portFile. Waits up to 200 times 50 ms,
// about ten seconds, and stops at once if the process couldn't be started. port is 0 when the file
// never came, so callers check it before going on.
std::unique_ptr<korv::Process> StartPeer(const std::vector<std::string>& args, const fs::path& portFile,
                                         int& port) {
  std::vector<std::string> argv{"/usr/bin/python3", KORV_FTP_SERVER};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions o;
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  for (int i = 0; p && i < 200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(50ms);
  port = fs::exists(portFile) ? std::stoi(korv::test::ReadFileBytes(portFile)) : 0;
  return p;
}

// Runs the program with the given standard input; the exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  int fds[2];
  // Close-on-exec keeps the pipe's write end out of the started program. If it inherited that end,
  // it would never see the end of its own standard input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
  auto p = korv::Process::Spawn(argv, o);
  ::close(fds[0]);
  // Empty input writes nothing and goes straight to the close, so the program meets end of file at
  // its first read. Longer inputs must fit the pipe's buffer, since nothing here waits for the
  // reader.
  if (!input.empty() && ::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(fds[1]);
    return -1;
  }
  ::close(fds[1]);
  if (!p) return -1;
  // A timeout or an end by signal gives -1, so a crash can't pass for the exit code 1 that many
  // tests expect.
  auto st = p->Wait(60000);
  return st && st->Exited() ? st->code : -1;
}

// Gives each test a fresh agent installation, a peer server that knows kUser and kPass, and a
// local folder. Tests change the list from Args, call Run, then look at the downloaded file and
// the two logs.
class Deskftp : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    program_ = TKorvDtopRegDat::GetProgramDir() + "/deskftp";
    // The tests start the program through the link in the Program folder, as the agent does, not
    // from the build folder.
    ASSERT_TRUE(fs::is_symlink(program_));
    root_ = Install() / "ftproot";
    // The space is deliberate: it makes the logged command line need quotes, which the first test
    // looks for.
    local_ = Install() / "local dir";
    fs::create_directories(root_ / "pub");
    fs::create_directories(local_);
    server_ = StartPeer({"server", (Install() / "srv.port").string(), root_.string(), kUser, kPass},
                        Install() / "srv.port", port_);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // proxy_ is set by one test only, and server_ may be null if SetUp stopped at an assertion, as
    // TearDown runs even then.
    if (proxy_) proxy_->Terminate(5000, SIGTERM);
    if (server_) server_->Terminate(5000, SIGTERM);
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  // Tests replace entries by position: index 1 is "-ha" and index 8 is the "-" after "-up". Put
  // new options at the end, or those tests will change the wrong argument.
  std::vector<std::string> Args(const std::string& remote, const std::string& local) {
    return {program_, "-ha", "127.0.0.1", "-hp", std::to_string(port_), "-un", kUser, "-up", "-",
            "-rd", "/pub", "-rf", remote, "-ld", local_.string(), "-lf", local};
  }
  int Run(std::vector<std::string> args, const std::string& input = std::string(kPass) + "\n") {
    return RunProgram(args, input);
  }
  // The logs are in CP932; they are converted so that the Japanese literals in the tests can be
  // found. A log that doesn't exist yet reads as empty.
  static std::string Read(const fs::path& p) {
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string Log() { return Read(TKorvDtopRegDat::GetLogDir() + "/deskftp.log"); }
  std::string FtpLog() { return Read(Install() / "log" / "ftpdbg.log"); }
  std::string program_;
  fs::path root_, local_;
  std::unique_ptr<korv::Process> server_, proxy_;
  int port_ = 0;
};

TEST_F(Deskftp, DownloadsWithThePasswordFromStandardInput) {
  // The length 6 is given because of the zero byte: without it the string would end after "b". The
  // line end and the zero show that image mode passes bytes through unchanged.
  korv::test::WriteFileBytes(root_ / "pub" / "data.bin", std::string("a\r\nb\0c", 6));
  auto args = Args("data.bin", "data.bin");
  args.insert(args.end(), {"-tm", "image"});
  EXPECT_EQ(Run(args), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "data.bin"), std::string("a\r\nb\0c", 6));
  const std::string log = Log();
  EXPECT_NE(log.find("******** deskftp Start(inittime="), std::string::npos);
  // One star, because the masked value is the single "-" and not the password itself.
  EXPECT_NE(log.find("CmdLine = " + program_ + " -ha 127.0.0.1 -hp " + std::to_string(port_) +
                     " -un agent -up * -rd /pub"),
            std::string::npos);
  EXPECT_NE(log.find("\"" + local_.string() + "\""), std::string::npos);
  EXPECT_NE(log.find("DoingFtp: Ftp Start"), std::string::npos);
  EXPECT_NE(log.find("DoingFtp: Ftp End(bRet=1)(expended time = "), std::string::npos);
  EXPECT_NE(log.find("******** deskftp End********"), std::string::npos);
  EXPECT_NE(FtpLog().find("TYPE I"), std::string::npos);
  EXPECT_EQ(log.find(kPass), std::string::npos);
  EXPECT_EQ(FtpLog().find(kPass), std::string::npos);
}

TEST_F(Deskftp, ExistingLocalFileWithoutOverwriteFails) {
  korv::test::WriteFileBytes(root_ / "pub" / "f.txt", "remote\n");
  korv::test::WriteFileBytes(local_ / "f.txt", "mine");
  // The refusal must leave the user's file as it was; the second run differs only by "-ow".
  EXPECT_EQ(Run(Args("f.txt", "f.txt")), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "f.txt"), "mine");
  EXPECT_NE(Log().find("DoingFtp: Ftp End(bRet=0)"), std::string::npos);
  auto args = Args("f.txt", "f.txt");
  args.push_back("-ow");
  EXPECT_EQ(Run(args), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "f.txt"), "remote\n");
}

TEST_F(Deskftp, TransferModeAndCaseOfOptions) {
  korv::test::WriteFileBytes(root_ / "pub" / "m.txt", "m\n");
  struct Case { std::vector<std::string> extra; const char* type; int code; } cases[] = {
      {{"-tm", "BYTE"}, "TYPE L 8", 0},
      {{}, "TYPE A", 0},
      {{"-tm", "Image"}, "TYPE I", 0},
      // A capitalised option is passed over: the value stays ASCII.
      {{"-TM", "image"}, "TYPE A", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The log grows with each run, so only what this run added is searched. Otherwise the last
    // case would find the "TYPE A" of the second.
    const size_t before = FtpLog().size();
    // Each run gets its own local name, m0.txt to m3.txt, because without "-ow" a second download
    // to the same name would fail.
    auto args = Args("m.txt", "m" + std::to_string(n++) + ".txt");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(args), c.code);
    const std::string log = FtpLog().substr(before);
    EXPECT_NE(log.find(std::string(c.type) + "\r\n"), std::string::npos) << log;
  }
  // "-HA" is not "-ha": no host, no download.
  auto args = Args("m.txt", "cap.txt");
  // Neither "-HA" nor the address after it matches an option, so both are passed over and the host
  // stays empty.
  args[1] = "-HA";
  EXPECT_EQ(Run(args), 1);
  EXPECT_FALSE(fs::exists(local_ / "cap.txt"));
}

TEST_F(Deskftp, PasswordOnTheCommandLineIsRefusedAndMasked) {
  korv::test::WriteFileBytes(root_ / "pub" / "p.txt", "p");
  auto args = Args("p.txt", "p.txt");
  // Replaces the "-" after "-up". Standard input can be empty here, as the line is refused before
  // a password would be read.
  args[8] = kPass;
  EXPECT_EQ(Run(args, ""), 1);
  EXPECT_FALSE(fs::exists(local_ / "p.txt"));
  const std::string log = Log();
  EXPECT_NE(log.find("-up ******** -rd"), std::string::npos);
  EXPECT_NE(log.find("a password on the command line is refused"), std::string::npos);
  // No start line means that the refusal came before the library was called at all.
  EXPECT_EQ(log.find("DoingFtp: Ftp Start"), std::string::npos);
  EXPECT_EQ(log.find(kPass), std::string::npos);
  // A wrong password from standard input: the login fails.
  EXPECT_EQ(Run(Args("p.txt", "p.txt"), "wrong\n"), 1);
  // This attempt did reach the server, so the failure shows in the FTP log and not as a refused
  // command line.
  EXPECT_NE(FtpLog().find("Connect(127.0.0.1) 失敗"), std::string::npos);
  // No line at all on standard input.
  EXPECT_EQ(Run(Args("p.txt", "p.txt"), ""), 1);
  // The runs with a wrong password and with no password must not leave a local file either.
  EXPECT_FALSE(fs::exists(local_ / "p.txt"));
}

TEST_F(Deskftp, SiteFirewallOnlyWithTheFirewallFlag) {
  korv::test::WriteFileBytes(root_ / "pub" / "s.txt", "site");
  const fs::path transcript = Install() / "proxy.txt";
  int proxyPort = 0;
  proxy_ = StartPeer({"proxy", (Install() / "fw.port").string(), transcript.string(), "fwuser", "fw-pass1"},
                     Install() / "fw.port", proxyPort);
  ASSERT_GT(proxyPort, 0);
  auto args = Args("s.txt", "s.txt");
  // "-fup" comes after the "-up" from Args, so the server's password has to be the first input
  // line and the firewall's the second.
  args.insert(args.end(), {"-fw", "-fa", "127.0.0.1", "-fp", std::to_string(proxyPort), "-fun", "fwuser",
                           "-fup", "-", "-ft", "ftsite"});
  EXPECT_EQ(Run(args, std::string(kPass) + "\nfw-pass1\n"), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "s.txt"), "site");
  const std::string t = korv::test::ReadFileBytes(transcript);
  // rfind with position 0 tests for a prefix. The order is the point: log in to the firewall, name
  // the real server with SITE, and only then send the server's user.
  EXPECT_EQ(t.rfind("USER fwuser\nPASS fw-pass1\nSITE 127.0.0.1:" + std::to_string(port_) + "\nUSER agent\n", 0),
            0u)
      << t;
  EXPECT_EQ(Log().find("fw-pass1"), std::string::npos);
  EXPECT_NE(Log().find("-fup * "), std::string::npos);

  // The same method without "-fw" goes straight to the server.
  fs::remove(transcript);
  // Address, port and method are given but not "-fw", so bUseFireWall stays 0. With the transcript
  // removed beforehand, its absence afterwards speaks for this run alone. No "-fup" is given
  // either, so the default single input line is enough.
  args = Args("s.txt", "s2.txt");
  args.insert(args.end(), {"-fa", "127.0.0.1", "-fp", std::to_string(proxyPort), "-ft", "ftsite"});
  EXPECT_EQ(Run(args), 0);
  EXPECT_FALSE(fs::exists(transcript));
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "s2.txt"), "site");
}

TEST_F(Deskftp, MissingValueAndTooLongValueAreRefused) {
  // Args already holds a complete "-rf x"; the extra one at the very end is what lacks a value.
  auto args = Args("x", "x");
  args.push_back("-rf");
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(Log().find("-rf has no value"), std::string::npos);
  // The length must be at least the size of szRemoteFile, closing zero included; if that field
  // grows, this value has to grow with it.
  args = Args(std::string(521, 'r'), "x");
  EXPECT_EQ(Run(args), 1);
  EXPECT_NE(Log().find("the value of -rf is too long"), std::string::npos);
}

TEST(DeskftpNoAgent, WithoutTheAgentInstallationEndsWithOne) {
  korv::test::TempInstallation inst;
  // Uses the built program directly, since without korvinit there is no Program folder to hold a
  // link. The run ends at the installation checks, before its options are parsed.
  EXPECT_EQ(RunProgram({korv::test::BuiltProgram("deskftp").string(), "-ha", "127.0.0.1"}, ""), 1);
}

// Against a real FTP server (vsftpd, anonymous only, on a loopback port):
// a download that the server refuses names the server's reply in
// deskftp.log and on the terminal; one it takes says nothing of the kind.
class DeskftpVsftpd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // The skip leaves SetUp at once, but TearDown still runs; resetting the empty server_ there
    // does nothing.
    if (::geteuid() != 0) GTEST_SKIP() << "vsftpd needs root";
    TKorvDtopRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvDtopRegDat dat;
    dat.Load();
    program_ = TKorvDtopRegDat::GetProgramDir() + "/deskftp";
    root_ = Install() / "anon";
    local_ = Install() / "local";
    fs::create_directories(root_ / "pub");
    fs::create_directories(local_);
    server_ = std::make_unique<ftptest::VsftpdPeer>(Install(), root_, Install().parent_path(), "");
    ASSERT_TRUE(server_->Ok());
    port_ = server_->Port();
  }
  void TearDown() override {
    // The server was given paths inside the installation, so it goes before the base class's
    // TearDown.
    server_.reset();
    TKorvDtopRegDat::Reset();
    KorvTest::TearDown();
  }
  // deskftp with its standard error; the exit code.
  int Run(const std::string& user, const std::string& remote, const std::string& local, std::string& err) {
    const fs::path errFile = Install() / "deskftp.err";
    // Removed before each run, so that the text read back can't come from an earlier case.
    fs::remove(errFile);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    korv::SpawnOptions o;
    o.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
    o.stderrSpec = korv::StdioSpec::ToFile(errFile, false);
    auto p = korv::Process::Spawn({program_, "-ha", "127.0.0.1", "-hp", std::to_string(port_), "-un", user, "-up", "-",
                                   "-rd", "/pub", "-rf", remote, "-ld", local_.string(), "-lf", local, "-tm", "image"},
                                  o);
    ::close(fds[0]);
    const std::string pw = "secret-not-logged\n";
    // The result is kept instead of returned on, so the write end is closed on either path before
    // the check.
    const bool written = ::write(fds[1], pw.data(), pw.size()) == static_cast<ssize_t>(pw.size());
    ::close(fds[1]);
    if (!p || !written) return -1;
    auto st = p->Wait(60000);
    // Read after the wait, when a program that has ended can't add any more to it.
    err = korv::test::ReadFileBytes(errFile);
    return st && st->Exited() ? st->code : -1;
  }
  std::string Log() {
    const fs::path p = TKorvDtopRegDat::GetLogDir() + "/deskftp.log";
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  std::string program_;
  fs::path root_, local_;
  std::unique_ptr<ftptest::VsftpdPeer> server_;
  int port_ = 0;
};

TEST_F(DeskftpVsftpd, TheServersRefusalIsNamedInTheLogAndOnTheTerminal) {
  korv::test::WriteFileBytes(root_ / "pub" / "data.bin", "payload");
  // said is the start of the expected message. The program adds the remote path in brackets after
  // it, so the checks use find and not equality.
  struct Case {
    const char* what;
    std::string user, remote, local;
    int code;
    std::string said;  // in deskftp.log and on the terminal; empty: no failure line
  };
  const std::vector<Case> cases = {
      {"taken", "anonymous", "data.bin", "got.bin", 0, ""},
      {"a user the server refuses", "taro", "data.bin", "refused.bin", 1,
       "ダウンロードできませんでした。サーバー[127.0.0.1]の応答: 530 This FTP server is anonymous only."},
      {"a file the server does not have", "anonymous", "absent.bin", "absent.bin", 1,
       "ダウンロードできませんでした。サーバー[127.0.0.1]の応答: 550 Failed to open file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    // As the cases share one log, each looks only at its own part; the success case would
    // otherwise depend on running first.
    const size_t before = Log().size();
    EXPECT_EQ(Run(c.user, c.remote, c.local, err), c.code) << err << Log();
    const std::string log = Log().substr(before);
    if (c.said.empty()) {
      EXPECT_EQ(log.find("ダウンロードできませんでした"), std::string::npos) << log;
      EXPECT_EQ(korv::test::ReadFileBytes(local_ / c.local), "payload");
    } else {
      // The same sentence goes out twice with different prefixes: "DoingFtp: " from the log call
      // and "deskftp: " on standard error.
      EXPECT_NE(log.find("DoingFtp: " + c.said), std::string::npos) << log;
      EXPECT_NE(err.find("deskftp: " + c.said), std::string::npos) << err;
      // A refused login and a refused file must both end without an empty or partial local file.
      EXPECT_FALSE(fs::exists(local_ / c.local));
    }
    EXPECT_EQ(log.find("secret-not-logged"), std::string::npos);
  }
}

}  // namespace
