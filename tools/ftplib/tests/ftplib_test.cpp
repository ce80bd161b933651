// ftplib against a real FTP server (pyftpdlib) and a recording firewall,
// both started on loopback by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ftplib.h"
#include "vsftpd_peer.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the exported FTP calls end to end and judges them by the result, the bytes on disk, the
// debug log and the last failure text. One fixture starts a Python FTP server on loopback for each
// test, and a recording proxy joins it for the firewall logins. The second fixture repeats the
// main operations against vsftpd and is skipped without root. Both fill the parameter structs
// through Copy and let each test build its transfer parameters with Ud, so a test changes only the
// fields it is about.
constexpr const char* kUser = "agent";
// Tests search the debug log for this text to show that it is not there, so it must not look like
// anything else the log may hold.
constexpr const char* kPass = "s3cr3t-pw";

// Starts the Python script and waits for it to write its port number to portFile. The wait is at
// most 200 * 50 ms = 10 seconds. If no file appears, port is 0, which callers must check; a
// process that did not start skips the wait.
std::unique_ptr<korv::Process> StartPeer(const std::vector<std::string>& args, const fs::path& portFile,
                                         int& port, const std::string& host = "127.0.0.1") {
  std::vector<std::string> argv{"/usr/bin/python3", KORV_FTP_SERVER};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions o;
  // The address to listen on travels in the environment, not in the arguments.
  o.env = {{"FTP_TEST_HOST", host}};
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  for (int i = 0; p && i < 200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(50ms);
  port = fs::exists(portFile) ? std::stoi(korv::test::ReadFileBytes(portFile)) : 0;
  return p;
}

// Fills the whole field with zeros and copies at most n - 1 bytes, so the field always ends in a
// terminator. A 128-byte field keeps at most 127 characters.
void Copy(char* field, size_t n, const std::string& s) {
  std::memset(field, 0, n);
  std::strncpy(field, s.c_str(), n - 1);
}

// Gives each test a running server with root_ as its folder, an empty local_ folder and p_ filled
// in for a direct login.
class Ftplib : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    root_ = Install() / "ftproot";
    local_ = Install() / "local";
    fs::create_directories(root_);
    fs::create_directories(local_);
    server_ = StartPeer({"server", (Install() / "srv.port").string(), root_.string(), kUser, kPass},
                        Install() / "srv.port", port_);
    // A fatal failure in SetUp keeps the test body from running without a server.
    ASSERT_GT(port_, 0);
    // p_ has no initializer; clearing it also turns the firewall off.
    std::memset(&p_, 0, sizeof p_);
    Copy(p_.szHost, sizeof p_.szHost, "127.0.0.1");
    p_.iPort = port_;
    Copy(p_.szUserID, sizeof p_.szUserID, kUser);
    Copy(p_.szPassword, sizeof p_.szPassword, kPass);
  }
  void TearDown() override {
    // proxy_ is set only by the firewall test, and server_ may be empty when a start failed, hence
    // both checks.
    if (proxy_) proxy_->Terminate(5000, SIGTERM);
    if (server_) server_->Terminate(5000, SIGTERM);
    KorvTest::TearDown();
  }
  // Builds the parameters for one transfer, with the local side always in local_. The tests pass
  // "/" as the remote folder, so remote paths begin with two slashes.
  FtpUdParam Ud(const std::string& localFile, const std::string& remoteFile, int mode, bool failIfExists,
                const std::string& remoteDir = "") {
    FtpUdParam u;
    std::memset(&u, 0, sizeof u);
    Copy(u.szLocalDir, sizeof u.szLocalDir, local_.string());
    Copy(u.szLocalFile, sizeof u.szLocalFile, localFile);
    Copy(u.szRemoteDir, sizeof u.szRemoteDir, remoteDir);
    Copy(u.szRemoteFile, sizeof u.szRemoteFile, remoteFile);
    u.iTransMode = mode;
    u.bFailIfExists = failIfExists ? 1 : 0;
    return u;
  }
  // The log is stored in code page 932 and is decoded here so that the Japanese literals in the
  // tests can match. Before the first log line there is no file, and the result is empty.
  std::string DebugLog() {
    const fs::path p = Install() / "log" / "ftpdbg.log";
    return fs::exists(p) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
  }
  fs::path root_, local_;
  std::unique_ptr<korv::Process> server_, proxy_;
  int port_ = 0;
  FtpParam p_;
};

// Every byte value, bare LF, CR LF and a lone CR.
std::string Payload() {
  std::string s;
  // 7 and 256 share no factor, so i * 7 % 256 passes through all 256 values in every 256 steps, 16
  // times in all.
  for (int i = 0; i < 4096; ++i) s.push_back(static_cast<char>(i * 7 % 256));
  // Line ends that a conversion would change, so a binary transfer that converted them would be
  // noticed.
  s += "line one\nline two\r\nlone\rcr\n";
  return s;
}

TEST_F(Ftplib, DownAndUpInEveryModeAreByteEqual) {
  const std::string text = "first line\nsecond line\nthird\n";
  const std::string bin = Payload();
  struct Case { int mode; const std::string* data; };
  // Mode 0 gets plain LF text only, since ASCII mode may change other line ends. Mode 5 stands for
  // the values without a meaning of their own and has to behave like 2.
  for (Case c : {Case{0, &text}, Case{1, &bin}, Case{2, &bin}, Case{5, &bin}}) {
    SCOPED_TRACE(c.mode);
    const std::string up = "up" + std::to_string(c.mode) + ".dat";
    const std::string down = "down" + std::to_string(c.mode) + ".dat";
    korv::test::WriteFileBytes(local_ / up, *c.data);
    // With the flag set the upload also goes through the remote listing, where the new name must
    // not be found.
    FtpUdParam u = Ud(up, up, c.mode, true, "/");
    ASSERT_EQ(FtplibUpLoad(&p_, &u), 1);
    EXPECT_EQ(korv::test::ReadFileBytes(root_ / up), *c.data);
    // The download needs a name of its own: the uploaded file still lies in local_, and the flag
    // would refuse it.
    u = Ud(down, up, c.mode, true, "/");
    ASSERT_EQ(FtplibDownLoad(&p_, &u), 1);
    EXPECT_EQ(korv::test::ReadFileBytes(local_ / down), *c.data);
  }
  const std::string log = DebugLog();
  EXPECT_NE(log.find("TYPE A"), std::string::npos);
  EXPECT_NE(log.find("TYPE I"), std::string::npos);
  EXPECT_NE(log.find("TYPE L 8"), std::string::npos);
  EXPECT_NE(log.find("Connect(127.0.0.1) 成功"), std::string::npos);
  // The successful logins above did send the password, so this search covers the masking of PASS.
  EXPECT_EQ(log.find(kPass), std::string::npos);
}

TEST_F(Ftplib, AsciiModeTurnsTheWireLineEndsIntoLocalOnes) {
  // The server stores what it received; in ASCII mode that is CR LF lines.
  korv::test::WriteFileBytes(local_ / "a.txt", "a\nb\n");
  FtpUdParam u = Ud("a.txt", "a.txt", 0, false, "/");
  ASSERT_EQ(FtplibUpLoad(&p_, &u), 1);
  // Fetched in image mode so that the client converts nothing and the stored bytes are seen as
  // they are.
  u = Ud("b.txt", "a.txt", 1, false, "/");
  ASSERT_EQ(FtplibDownLoad(&p_, &u), 1);
  // pyftpdlib turns the wire's CR LF into its own LF when storing.
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "b.txt"), "a\nb\n");
}

// The steps build on each other: have.txt is first kept, then replaced by the download, then used
// as the source of the uploads.
TEST_F(Ftplib, FailIfExistsBothWays) {
  korv::test::WriteFileBytes(root_ / "Report.TXT", "remote");
  korv::test::WriteFileBytes(local_ / "have.txt", "local");
  // Download: the local file is kept and no connection is made.
  server_->Terminate(5000, SIGTERM);
  // server_ is free for the second server, which TearDown will stop.
  server_.reset();
  FtpUdParam u = Ud("have.txt", "Report.TXT", 1, true, "/");
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "have.txt"), "local");
  EXPECT_NE(DebugLog().find("はすでに存在します"), std::string::npos);
  // A result of 0 alone would not tell a refusal from a failed connection, as the server is down.
  // The missing start line shows that no connection was tried.
  EXPECT_EQ(DebugLog().find("Connect()開始"), std::string::npos);

  // A new port file is needed, because the old one still exists and StartPeer would read the old
  // port from it at once.
  server_ = StartPeer({"server", (Install() / "srv2.port").string(), root_.string(), kUser, kPass},
                      Install() / "srv2.port", port_);
  p_.iPort = port_;
  // Overwrite allowed: the local file is replaced.
  u = Ud("have.txt", "Report.TXT", 1, false, "/");
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "have.txt"), "remote");
  // Upload: the remote name in another letter case counts as present.
  u = Ud("have.txt", "report.txt", 1, true, "/");
  // Different content, so an unwanted overwrite would show on the server side.
  korv::test::WriteFileBytes(local_ / "have.txt", "new");
  EXPECT_EQ(FtplibUpLoad(&p_, &u), 0);
  // The server's folder keeps letter case apart, so this name would be a second file beside
  // Report.TXT.
  EXPECT_FALSE(fs::exists(root_ / "report.txt"));
  EXPECT_EQ(korv::test::ReadFileBytes(root_ / "Report.TXT"), "remote");
  // The two slashes come from joining the folder "/" and the name with another slash.
  EXPECT_NE(DebugLog().find("ファイル=[//report.txt]はすでに存在します"), std::string::npos);
  u = Ud("have.txt", "report.txt", 1, false, "/");
  // Without the flag the names are not compared, so the upload creates the second file.
  EXPECT_EQ(FtplibUpLoad(&p_, &u), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(root_ / "report.txt"), "new");
}

TEST_F(Ftplib, MissingRemoteFileFailsAndLeavesNothing) {
  FtpUdParam u = Ud("gone.txt", "nosuch.txt", 1, true, "/");
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 0);
  // An empty folder shows that the part file is gone as well as that the target was never made.
  EXPECT_TRUE(fs::is_empty(local_));
  EXPECT_NE(DebugLog().find("OnFailure():Handled=1 bSuccess=0"), std::string::npos);
}

// The part file a download is written to first: a link planted under its
// name is not written through (the download fails, the link and what it
// leads to stay); a plain part file a cut download left is replaced.
TEST_F(Ftplib, APlantedPartFileLinkIsNotFollowed) {
  korv::test::WriteFileBytes(root_ / "r.txt", "remote");
  const fs::path victim = Install() / "victim.txt";
  korv::test::WriteFileBytes(victim, "keep me");
  // The client forms the part name by adding ".ftppart" to the target, so this link sits exactly
  // where the download wants to write.
  fs::create_symlink(victim, local_ / "d.txt.ftppart");
  FtpUdParam u = Ud("d.txt", "r.txt", 1, false, "/");
  // The link is no plain file, so the client neither removes it nor tries again.
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(victim), "keep me");
  EXPECT_EQ(fs::read_symlink(local_ / "d.txt.ftppart"), victim);
  // symlink_status also notices a link under this name that leads nowhere; exists on the plain
  // path would miss it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / "d.txt")));

  // The same situation with a plain file, which the client may remove before it creates its own.
  korv::test::WriteFileBytes(local_ / "e.txt.ftppart", "cut short");
  u = Ud("e.txt", "r.txt", 1, false, "/");
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "e.txt"), "remote");
  // After the rename nothing may remain under the part name.
  EXPECT_FALSE(fs::exists(local_ / "e.txt.ftppart"));
}

// The rows run in order and depend on each other: "sub" is made, made again, removed and removed
// again. The second call of each pair must give 1 without changing anything.
TEST_F(Ftplib, NameOperationsWithAbsentAndPresentNames) {
  fs::create_directories(root_ / "top");
  korv::test::WriteFileBytes(root_ / "top" / "f.txt", "x");
  struct Case {
    int32_t (*op)(const FtpParam*, const char*, const char*);
    const char* name;
    int32_t result;
    // Null where the operation is really carried out and no message about the name's state is
    // expected.
    const char* logLine;
    bool existsAfter;
  } cases[] = {
      {FtplibRemoveFile, "nofile.txt", 1, "ファイルは存在しませんでした", false},
      {FtplibRemoveFile, "f.txt", 1, nullptr, false},
      {FtplibMakeDir, "sub", 1, nullptr, true},
      {FtplibMakeDir, "sub", 1, "ディレクトリはすでに存在します。", true},
      {FtplibRemoveDir, "sub", 1, nullptr, false},
      {FtplibRemoveDir, "sub", 1, "ディレクトリは存在しません。", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only text logged after this point is searched, so a message from an earlier row cannot
    // satisfy the check.
    const size_t before = DebugLog().size();
    EXPECT_EQ(c.op(&p_, "/top", c.name), c.result);
    EXPECT_EQ(fs::exists(root_ / "top" / c.name), c.existsAfter);
    if (c.logLine) { EXPECT_NE(DebugLog().find(c.logLine, before), std::string::npos); }
  }
  // A folder that is not there: the change of directory fails.
  EXPECT_EQ(FtplibMakeDir(&p_, "/absent", "x"), 0);
  // Removing a folder that still holds a file fails on the server.
  fs::create_directories(root_ / "top" / "full");
  korv::test::WriteFileBytes(root_ / "top" / "full" / "k", "k");
  // The name is in the listing, so RMD is sent and the result depends on the server's answer.
  EXPECT_EQ(FtplibRemoveDir(&p_, "/top", "full"), 0);
  EXPECT_TRUE(fs::exists(root_ / "top" / "full" / "k"));
}

TEST_F(Ftplib, BadLoginUnknownHostAndClosedPortGiveZero) {
  korv::test::WriteFileBytes(root_ / "r.txt", "r");
  FtpUdParam u = Ud("r.txt", "r.txt", 1, false, "/");
  // Each case starts from a fresh copy of the good parameters, so only one thing is wrong at a
  // time.
  FtpParam bad = p_;
  Copy(bad.szPassword, sizeof bad.szPassword, "wrong-password");
  EXPECT_EQ(FtplibDownLoad(&bad, &u), 0);
  EXPECT_NE(DebugLog().find("Connect(127.0.0.1) 失敗"), std::string::npos);
  // Each failure's cause for the caller's public log: the server's reply, or what the client met.
  EXPECT_EQ(std::string(FtplibLastFailure()).rfind("サーバー[127.0.0.1]の応答: 530", 0), 0u) << FtplibLastFailure();
  bad = p_;
  // The top-level name "invalid" is reserved and never resolves, so this does not depend on the
  // network.
  Copy(bad.szHost, sizeof bad.szHost, "no-such-host.invalid");
  EXPECT_EQ(FtplibDownLoad(&bad, &u), 0);
  EXPECT_NE(DebugLog().find("OnInvalidHost()"), std::string::npos);
  // The client writes this text itself and it can be compared whole; for the server's reply above
  // only the start up to the code is fixed.
  EXPECT_EQ(std::string(FtplibLastFailure()), "ホスト[no-such-host.invalid]の名前解決ができません");
  bad = p_;
  // Nothing is expected to listen there, so the host resolves but the connection is refused.
  bad.iPort = korv::test::FreePort();
  EXPECT_EQ(FtplibDownLoad(&bad, &u), 0);
  EXPECT_EQ(std::string(FtplibLastFailure()), "ホスト[127.0.0.1:" + std::to_string(bad.iPort) + "]に接続できません");
  EXPECT_FALSE(fs::exists(local_ / "r.txt"));
  // A success on the same thread must clear the reason left by the failed calls before it.
  EXPECT_EQ(FtplibDownLoad(&p_, &u), 1);
  EXPECT_STREQ(FtplibLastFailure(), "") << "a success leaves no cause";
  EXPECT_EQ(DebugLog().find("wrong-password"), std::string::npos);
}

// The server listens on the IPv6 loopback address, so the control peer is IPv6 and the client has
// to ask for the data port with EPSV.
TEST_F(Ftplib, IPv6UsesExtendedPassiveMode) {
  korv::test::WriteFileBytes(root_ / "six.bin", Payload());
  int port6 = 0;
  auto server6 = StartPeer({"server", (Install() / "srv6.port").string(), root_.string(), kUser, kPass},
                           Install() / "srv6.port", port6, "::1");
  // Port 0 means that the server did not come up on that address.
  if (port6 == 0) GTEST_SKIP() << "no IPv6 loopback";
  FtpParam p = p_;
  Copy(p.szHost, sizeof p.szHost, "::1");
  p.iPort = port6;
  FtpUdParam u = Ud("six.bin", "six.bin", 1, true, "/");
  EXPECT_EQ(FtplibDownLoad(&p, &u), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(local_ / "six.bin"), Payload());
  EXPECT_NE(DebugLog().find("EPSV"), std::string::npos);
  // server6 belongs to this test alone, and TearDown knows nothing of it.
  server6->Terminate(5000, SIGTERM);
}

TEST_F(Ftplib, LineBreakInANameSendsNothing) {
  korv::test::WriteFileBytes(root_ / "keep.txt", "k");
  // No listed name matches this text, so the call gets as far as MKD, and there the client refuses
  // to send the line. Were it sent, the server would read a DELE for keep.txt as a second command.
  EXPECT_EQ(FtplibMakeDir(&p_, "/", "x\r\nDELE keep.txt"), 0);
  EXPECT_TRUE(fs::exists(root_ / "keep.txt"));
}

// The proxy writes down the commands it receives, so the order of each login type can be compared
// line by line.
TEST_F(Ftplib, FirewallLoginsAsRecorded) {
  korv::test::WriteFileBytes(root_ / "fw.txt", "through the firewall");
  const fs::path transcript = Install() / "proxy.txt";
  int proxyPort = 0;
  proxy_ = StartPeer({"proxy", (Install() / "fw.port").string(), transcript.string(), "fwuser", "fwpass"},
                     Install() / "fw.port", proxyPort);
  ASSERT_GT(proxyPort, 0);
  // The test server's port is not 21, so the client has to add it to the host name.
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  // Type 7 is no known type and must log in exactly as type 0 does.
  struct Case { int type; std::string second; } cases[] = {
      {0, "USER agent@" + target},
      {7, "USER agent@" + target},
      {1, "OPEN " + target},
      {2, "SITE " + target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The transcript must hold one run only, and the local file has to go because failIfExists
    // would refuse the next download.
    fs::remove(transcript);
    fs::remove(local_ / "fw.txt");
    FtpParam p = p_;
    p.bUseFireWall = 1;
    Copy(p.szFirewall, sizeof p.szFirewall, "127.0.0.1");
    p.iFirewallPort = proxyPort;
    Copy(p.szFWUserID, sizeof p.szFWUserID, "fwuser");
    Copy(p.szFWPassword, sizeof p.szFWPassword, "fwpass");
    p.iFireWallType = c.type;
    FtpUdParam u = Ud("fw.txt", "fw.txt", 1, true, "/");
    ASSERT_EQ(FtplibDownLoad(&p, &u), 1);
    EXPECT_EQ(korv::test::ReadFileBytes(local_ / "fw.txt"), "through the firewall");
    std::string want = "USER fwuser\nPASS fwpass\n" + c.second + "\n";
    // OPEN and SITE name the server in a line of their own, so a plain USER follows. In the user
    // type the USER line already names both.
    if (c.type == 1 || c.type == 2) want += "USER agent\n";
    // No CWD or NLST is expected: for a download the existence check looks only at the local side.
    want += std::string("PASS ") + kPass + "\nTYPE I\nPASV\nRETR //fw.txt\nQUIT\n";
    EXPECT_EQ(korv::test::ReadFileBytes(transcript), want);
  }
  // The firewall password must be masked just like the server's.
  EXPECT_EQ(DebugLog().find("fwpass"), std::string::npos);
  EXPECT_EQ(DebugLog().find(kPass), std::string::npos);

  // A wrong firewall password ends the call before the server is reached.
  FtpParam p = p_;
  p.bUseFireWall = 1;
  Copy(p.szFirewall, sizeof p.szFirewall, "127.0.0.1");
  p.iFirewallPort = proxyPort;
  Copy(p.szFWUserID, sizeof p.szFWUserID, "fwuser");
  // The only wrong value, so the failure must come from the firewall's own login.
  Copy(p.szFWPassword, sizeof p.szFWPassword, "nope");
  FtpUdParam u = Ud("fw2.txt", "fw.txt", 1, true, "/");
  EXPECT_EQ(FtplibDownLoad(&p, &u), 0);
  EXPECT_FALSE(fs::exists(local_ / "fw2.txt"));
}

TEST_F(Ftplib, FirewallPortZeroMeansTheFtpPort) {
  // No firewall listens on the FTP port's number, so the server itself
  // answers the firewall login and refuses it: the call reached that port.
  korv::test::WriteFileBytes(root_ / "z.txt", "z");
  FtpParam p = p_;
  p.bUseFireWall = 1;
  Copy(p.szFirewall, sizeof p.szFirewall, "127.0.0.1");
  p.iFirewallPort = 0;
  // The firewall account is the server's own account, so the first login succeeds and the client
  // goes on to send OPEN.
  Copy(p.szFWUserID, sizeof p.szFWUserID, kUser);
  Copy(p.szFWPassword, sizeof p.szFWPassword, kPass);
  p.iFireWallType = 1;
  FtpUdParam u = Ud("z.txt", "z.txt", 1, true, "/");
  EXPECT_EQ(FtplibDownLoad(&p, &u), 0);
  // OPEN is sent only after an accepted firewall login, so this line shows that the zero port was
  // replaced by iPort.
  EXPECT_NE(DebugLog().find("OPEN 127.0.0.1:" + std::to_string(port_)), std::string::npos);
}

}  // namespace

namespace {

// vsftpd with its own configuration on a loopback high port, serving an
// anonymous folder (it logs in only system or anonymous users).
class FtplibVsftpd : public korv::test::KorvTest {
 protected:
  // Skipping here keeps the test body from running. TearDown still runs, and resetting the empty
  // server_ does nothing.
  void SetUp() override {
    KorvTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "vsftpd needs root";
    root_ = Install() / "anon";
    pub_ = root_ / "pub";
    local_ = Install() / "local";
    fs::create_directories(pub_);
    fs::create_directories(local_);
    // Anonymous sessions do not run as root, so the folder must be writable for everyone to take
    // the uploads.
    fs::permissions(pub_, fs::perms::all);
    // The write options allow uploads, new folders and deletions for the anonymous user. The two
    // ascii options are needed for mode 0, because vsftpd does not convert line ends by default.
    server_ = std::make_unique<ftptest::VsftpdPeer>(
        Install(), root_, Install().parent_path(),
        "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
        "anon_umask=022\nascii_upload_enable=YES\nascii_download_enable=YES\n");
    ASSERT_TRUE(server_->Ok());
    port_ = server_->Port();
    std::memset(&p_, 0, sizeof p_);
    Copy(p_.szHost, sizeof p_.szHost, "127.0.0.1");
    p_.iPort = port_;
    // The password stays empty, as the memset left it.
    Copy(p_.szUserID, sizeof p_.szUserID, "anonymous");
  }
  void TearDown() override {
    server_.reset();
    KorvTest::TearDown();
  }
  // Like the other fixture's builder, but the remote folder is always /pub, the writable one.
  FtpUdParam Ud(const std::string& lf, const std::string& rf, int mode, bool failIfExists) {
    FtpUdParam u;
    std::memset(&u, 0, sizeof u);
    Copy(u.szLocalDir, sizeof u.szLocalDir, local_.string());
    Copy(u.szLocalFile, sizeof u.szLocalFile, lf);
    Copy(u.szRemoteDir, sizeof u.szRemoteDir, "/pub");
    Copy(u.szRemoteFile, sizeof u.szRemoteFile, rf);
    u.iTransMode = mode;
    u.bFailIfExists = failIfExists ? 1 : 0;
    return u;
  }
  fs::path root_, pub_, local_;
  std::unique_ptr<ftptest::VsftpdPeer> server_;
  int port_ = 0;
  FtpParam p_;
};

// The loop leaves u0, u1 and u2 on the server, and the later steps use two of them.
TEST_F(FtplibVsftpd, DownUpAndNamesAgainstVsftpd) {
  const std::string text = "one\ntwo\nthree\n";
  const std::string bin = Payload();
  struct Case { int mode; const std::string* data; };
  for (Case c : {Case{0, &text}, Case{1, &bin}, Case{2, &bin}}) {
    SCOPED_TRACE(c.mode);
    const std::string up = "u" + std::to_string(c.mode);
    korv::test::WriteFileBytes(local_ / up, *c.data);
    FtpUdParam u = Ud(up, up, c.mode, true);
    ASSERT_EQ(FtplibUpLoad(&p_, &u), 1);
    EXPECT_EQ(korv::test::ReadFileBytes(pub_ / up), *c.data);
    // A new local name, since the uploaded file is still there and the flag is set.
    u = Ud("d" + std::to_string(c.mode), up, c.mode, true);
    ASSERT_EQ(FtplibDownLoad(&p_, &u), 1);
    EXPECT_EQ(korv::test::ReadFileBytes(local_ / ("d" + std::to_string(c.mode))), *c.data);
    // Present now, in another letter case: refused.
    u = Ud(up, "U" + std::to_string(c.mode), c.mode, true);
    // "U0" is refused because the listing already holds "u0" and the comparison ignores letter
    // case.
    EXPECT_EQ(FtplibUpLoad(&p_, &u), 0);
  }
  EXPECT_EQ(FtplibMakeDir(&p_, "/pub", "dir"), 1);
  EXPECT_TRUE(fs::is_directory(pub_ / "dir"));
  // The folder exists by now, so the call reports success without sending MKD.
  EXPECT_EQ(FtplibMakeDir(&p_, "/pub", "dir"), 1);
  EXPECT_EQ(FtplibRemoveFile(&p_, "/pub", "absent"), 1);
  // u2 was uploaded in the last round of the loop, so this is a real deletion, unlike the call
  // before it.
  EXPECT_EQ(FtplibRemoveFile(&p_, "/pub", "u2"), 1);
  EXPECT_FALSE(fs::exists(pub_ / "u2"));
  // A folder that still holds a file: the server's refusal gives 0.
  korv::test::WriteFileBytes(pub_ / "dir" / "k", "k");
  EXPECT_EQ(FtplibRemoveDir(&p_, "/pub", "dir"), 0);
  fs::remove(pub_ / "dir" / "k");
  // The same call succeeds once the file is gone, so the refusal was due to the content.
  EXPECT_EQ(FtplibRemoveDir(&p_, "/pub", "dir"), 1);
  EXPECT_FALSE(fs::exists(pub_ / "dir"));
  // The folder is already absent, which counts as done.
  EXPECT_EQ(FtplibRemoveDir(&p_, "/pub", "dir"), 1);
  FtpParam bad = p_;
  Copy(bad.szUserID, sizeof bad.szUserID, "nobody-here");
  Copy(bad.szPassword, sizeof bad.szPassword, "x");
  // u1 is present on the server, so the refused login is the only reason for this download to
  // fail.
  FtpUdParam u = Ud("bad", "u1", 1, false);
  EXPECT_EQ(FtplibDownLoad(&bad, &u), 0);
  EXPECT_FALSE(fs::exists(local_ / "bad"));
}

}  // namespace
