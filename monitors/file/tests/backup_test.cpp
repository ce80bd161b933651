// Backups of detected files: local folders in their name modes and move
// mode, the file-server request with its cabinet (decoded by gcab), retries,
// unknown locations, and the attachment files.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "fmon_fixture.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "strcipher.h"

using namespace korv::filemon;
using fmontest::FileMonTest;
namespace fs = std::filesystem;

namespace {

// Takes what sendnotify delivers on a loopback port: reads each
// connection to its end, keeps the bytes, closes.
class Catcher {
 public:
  Catcher() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        ::close(c);
        std::lock_guard<std::mutex> g(mu_);
        messages_.push_back(got);
      }
    });
  }
  ~Catcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> g(mu_);
    return messages_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

int RunIn(const std::vector<std::string>& argv, const fs::path& dir) {
  korv::SpawnOptions o;
  o.workingDir = dir;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(30000);
  return st ? st->ShellCode() : -1;
}

class BackupTest : public FileMonTest {
 protected:
  void SetUp() override {
    FileMonTest::SetUp();
    Custom("FlmonZsave", "zsave.txt",
           "~KorvaneAgentPassword~From: ~ComputerName~#~IPaddress~\n"
           "Subject: backup ~FMonFile~\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\n"
           "~$AttFileSaveDirRequestCommand~\n~$ReplyDelFileCommand~\n~$ReplySharedPathNameCommand~\n"
           "--BB\nContent-Type: application/octet-stream; name=\"~$CabFileName~\"\n"
           "Content-Transfer-Encoding: base64\n\n~$CabBase64FileContent~\n--BB--\n");
  }
  CKorvFMonEntry Entry() {
    CKorvFMonEntry e;
    e.Parse("520,0," + (Watch() / "*.*").string() + ",0,,,,1", *list_, ctx_);
    return e;
  }
  size_t TempCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Install() / "temp"), fs::directory_iterator{}));
  }
};

TEST_F(BackupTest, LocalFolderNameModesAndRecords) {
  WriteDat("[g]\nId=grp\nFileMonType=0\nUseBackUp=1\nBackupCount=2\n"
           "BackupEntry0=0," + (Install() / "bk").string() + "/~FMonFileFolder2~/,,,0\n"
           "BackupEntry1=0," + (Install() / "own").string() + ",,,1\n");
  Load();
  const fs::path hit = Watch() / "in" / "sub" / "a.txt";
  Write(hit, "report");
  auto entry = Entry();
  for (auto& loc : Group().m_backups) ASSERT_TRUE(loc.Exec(hit.string(), Group(), entry));
  // Name mode 0: type name, time stamp, stem, extension, below in/sub.
  std::vector<fs::path> made;
  for (auto& e : fs::directory_iterator(Install() / "bk" / "in" / "sub")) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("作成_20[0-9]{12}_a\\.txt")))
      << made[0];
  EXPECT_EQ(korv::test::ReadFileBytes(made[0]), "report");
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "own" / "a.txt"), "report");
  EXPECT_TRUE(fs::exists(hit));  // copy mode
  // An existing backup of the same name is replaced, a link there is not followed.
  Write(Install() / "victim.txt", "keep");
  fs::remove(Install() / "own" / "a.txt");
  fs::create_symlink(Install() / "victim.txt", Install() / "own" / "a.txt");
  Write(hit, "second");
  ASSERT_TRUE(Group().m_backups[1].Exec(hit.string(), Group(), entry));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "own" / "a.txt"), "second");
  EXPECT_FALSE(fs::is_symlink(Install() / "own" / "a.txt"));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "victim.txt"), "keep");

  const auto rows = Records("FlMonBackup");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 2, rows[1].end()),
            (std::vector<std::string>{"grp", "testhost", "作成", hit.string(), "ローカル",
                                      (Install() / "own" / "a.txt").string(), "保管", "○"}));
  EXPECT_NE(BackupLog().find("415-I [grp] ファイル[" + hit.string() + "]のバックアップを行いました。場所=[ローカル]"),
            std::string::npos);
}

TEST_F(BackupTest, MoveModeRemovesTheDetectedFileOnlyAfterTheCopy) {
  Write(Install() / "blocker", "x");
  WriteDat("[g]\nId=mv\nFileMonType=0\nUseBackUp=1\nFileTreatment=0\nBackupCount=2\n"
           "BackupEntry0=0," + (Install() / "blocker").string() + "/sub,,,1\n"
           "BackupEntry1=0," + (Install() / "moved").string() + ",,,1\n"
           "[u]\nId=bad\nUseBackUp=1\nBackupCount=1\nBackupEntry0=7,/x\n");
  Load();
  const fs::path hit = Watch() / "m.txt";
  Write(hit, "move me");
  auto entry = Entry();
  EXPECT_FALSE(Group().m_backups[0].Exec(hit.string(), Group(), entry));
  EXPECT_TRUE(fs::exists(hit));  // a failed copy leaves the file
  EXPECT_TRUE(Group().m_backups[1].Exec(hit.string(), Group(), entry));
  EXPECT_FALSE(fs::exists(hit));
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "moved" / "m.txt"), "move me");
  EXPECT_FALSE(Group(1).m_backups[0].Exec(hit.string(), Group(1), entry));
  EXPECT_NE(DebugLog().find("[Error] Unknown location type detected. (type:7)"), std::string::npos);
  EXPECT_NE(DebugLog().find("[BackupLocal] MakeDirectry(" + (Install() / "blocker" / "sub").string() + ") error."),
            std::string::npos);
  const auto rows = Records("FlMonBackup");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].back(), "×");
  EXPECT_EQ(rows[0][8], "削除");
  EXPECT_EQ(rows[1].back(), "○");
  EXPECT_EQ(rows[2].back(), "×");
  EXPECT_EQ(Count(BackupLog(), "416-E"), 2u);
}

TEST_F(BackupTest, FileServerGetsTheCabinetDecodableByGcab) {
  Catcher agent;
  char stored[128] = {};
  ASSERT_EQ(EncodeStrEx("agent-secret", stored, sizeof stored), 0);
  WriteDat("[g]\nId=srv\nFileMonType=0\nUseBackUp=1\nFileTreatment=0\nBackupCount=1\n"
           "BackupEntry0=1,~RootDepositFolder~\\pc01\\~FMonFileFolder2~,127.0.0.1:" +
           std::to_string(agent.Port()) + "," + stored + ",2,share\n");
  Load();
  const fs::path hit = Watch() / "dir" / "報告 1.txt";
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + " データ\r\n";
  Write(hit, bytes);
  auto entry = Entry();
  ASSERT_TRUE(Group().m_backups[0].Exec(hit.string(), Group(), entry));
  ASSERT_TRUE(korv::test::WaitFor([&] { return agent.Messages().size() == 1; }));
  const std::string msg = korv::codec::TextFromCp932(agent.Messages()[0]);
  EXPECT_EQ(msg.rfind("agent-secret\r\nFrom: testhost#127.0.0.1\r\n", 0), 0u) << msg.substr(0, 200);
  EXPECT_NE(msg.find("\r\n_$BackupFileSaveDir_OriginalNewOW[~RootDepositFolder~\\pc01\\dir]\r\n"), std::string::npos)
      << msg.substr(0, 600);
  EXPECT_NE(msg.find("\r\n_$Reply_DeleteFile[" + Watch().string() + "/dir/]\r\n"), std::string::npos);
  EXPECT_NE(msg.find("\r\n_$Reply_SharedPathName[share/dir]\r\n"), std::string::npos);

  // The Base64 part, decoded, is a cabinet that gcab unpacks to the bytes.
  const size_t start = msg.find("\r\n\r\n", msg.find("application/octet-stream")) + 4;
  const size_t end = msg.find("\r\n--BB--");
  std::string b64;
  for (char c : msg.substr(start, end - start))
    if (c != '\r' && c != '\n') b64 += c;
  const fs::path work = Install() / "unpack";
  fs::create_directories(work);
  Write(work / "cab.b64", b64);
  ASSERT_EQ(RunIn({"sh", "-c", "base64 -d cab.b64 > x.cab"}, work), 0);
  ASSERT_EQ(RunIn({"gcab", "-x", "x.cab"}, work), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(work / "報告 1.txt"), bytes);

  // Handed over: the request belongs to sendnotify; nothing is left here.
  EXPECT_EQ(TempCount(), 0u);
  EXPECT_NE(DebugLog().find("[BackupServer] sendnotify(127.0.0.1) completed."), std::string::npos);
  EXPECT_EQ(DebugLog().find("agent-secret"), std::string::npos);
  const auto rows = Records("FlMonBackup");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][6], "127.0.0.1:" + std::to_string(agent.Port()));
  EXPECT_EQ(rows[0][7], "<FileServerRootDir>\\pc01\\dir\\報告 1.txt");
}

// The file server's side for real: agentsvc with its receive thread
// (netrecvlib) takes the request, checks the agent password and saves the
// cabinet's file beneath its deposit root.
TEST_F(BackupTest, FileServerBackupIsSavedByTheRealAgent) {
  const fs::path root = Install() / "deposit";
  fs::create_directories(root);
  for (const char* d : {"service/lib/Network", "lib/Network", "program"}) fs::create_directories(Install() / d);
  const std::string dat = (Install() / "service/lib/Network/network.dat").string();
  const int port = korv::test::FreePort();
  char stored[128] = {};
  ASSERT_EQ(EncodeStrEx("agent-secret", stored, sizeof stored), 0);
  korv::profile::WriteString(dat, "Own", "Addr", "127.0.0.1:" + std::to_string(port));
  korv::profile::WriteString(dat, "Common", "Password", stored);
  korv::profile::WriteString(dat, "DepositoryServer", "RootDepositFolder", root.string());
  ASSERT_TRUE(korv::test::ShortMailWait("WaitForTerminationCheck", 100));
  ASSERT_TRUE(korv::test::ShortMailWait("WaitingForBox", 1));
  ASSERT_TRUE(korv::test::ShortMailWait("FindCycleNumber", 2));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  auto agent = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
  ASSERT_TRUE(agent);
  struct Stop {
    korv::Process& p;
    ~Stop() {
      if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Set();
      if (!p.Wait(30000)) p.Terminate(1000, SIGKILL);
    }
  } stop{*agent};
  const fs::path agentLog = Install() / "log" / "agent.log";
  ASSERT_TRUE(korv::test::WaitFor([&] {
    return ReadUtf8(agentLog).find("802-I") != std::string::npos;
  })) << ReadUtf8(agentLog);

  WriteDat("[g]\nId=srv\nFileMonType=0\nUseBackUp=1\nBackupCount=1\n"
           "BackupEntry0=1,~RootDepositFolder~\\pc01\\~FMonFileFolder2~,127.0.0.1:" + std::to_string(port) + "," +
           stored + ",0\n");
  Load();
  const fs::path hit = Watch() / "dir" / "報告 1.txt";
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "line " + std::to_string(i) + " データ\r\n";
  Write(hit, bytes);
  auto entry = Entry();
  ASSERT_TRUE(Group().m_backups[0].Exec(hit.string(), Group(), entry));
  const fs::path saved = root / "pc01" / "dir" / "報告 1.txt";
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(saved) && fs::file_size(saved) == bytes.size(); },
                                  std::chrono::seconds(30)))
      << ReadUtf8(agentLog) << ReadUtf8(Install() / "log" / "SaveAttF.log");
  EXPECT_EQ(korv::test::ReadFileBytes(saved), bytes);
  EXPECT_TRUE(fs::exists(hit));  // copy mode
  // The password travelled only inside the request.
  EXPECT_EQ(ReadUtf8(Install() / "log" / "netrecv.log").find("agent-secret"), std::string::npos);
  EXPECT_EQ(DebugLog().find("agent-secret"), std::string::npos);
}

TEST_F(BackupTest, FileServerRetriesThenReportsFailure) {
  Key("Setting\\FileMon", "BackupErrorRetryNum", 2);
  Key("Setting\\FileMon", "BackupErrRetryInterval", 1);
  WriteDat("[g]\nId=srv\nFileMonType=0\nUseBackUp=1\nBackupCount=1\nBackupEntry0=1,/save,127.0.0.1,,0\n");
  Load();
  ctx_.agentPort = std::to_string(korv::test::FreePort());
  const fs::path hit = Watch() / "x.dat";
  Write(hit, "x");
  auto entry = Entry();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Group().m_backups[0].Exec(hit.string(), Group(), entry));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_EQ(Count(DebugLog(), "[BackupServer] sendnotify(127.0.0.1) error. ret=1"), 3u);
  EXPECT_EQ(TempCount(), 0u);
  EXPECT_NE(BackupLog().find("416-E [srv] ファイル[" + hit.string() + "]のバックアップに失敗しました。場所=[127.0.0.1:" +
                             ctx_.agentPort + "]"),
            std::string::npos);
  EXPECT_EQ(Records("FlMonBackup")[0].back(), "×");
}

TEST_F(BackupTest, AttachmentsAreOwnerOnlyCopiesOrCabinets) {
  WriteDat("[g]\nId=a\n");
  Load();
  const fs::path hit = Watch() / "a.csv";
  Write(hit, "1,2,3\n");
  std::string copy, cab;
  ASSERT_TRUE(Group().CreateAttach(hit.string(), copy));
  EXPECT_EQ(fs::path(copy).filename(), "a.csv");  // the mail names the attachment by it
  EXPECT_EQ(fs::path(copy).parent_path().parent_path(), Install() / "temp");
  EXPECT_EQ(korv::test::ReadFileBytes(copy), "1,2,3\n");
  ASSERT_TRUE(Group().CreateCompressAttach(hit.string(), cab));
  EXPECT_EQ(fs::path(cab).extension(), ".cab");
  for (const auto& f : {copy, cab}) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  const fs::path work = Install() / "unpack";
  fs::create_directories(work);
  ASSERT_EQ(RunIn({"gcab", "-x", cab}, work), 0);
  EXPECT_EQ(korv::test::ReadFileBytes(work / "a.csv"), "1,2,3\n");
  EXPECT_EQ(TempCount(), 2u);  // the list file and the packing copy are gone
  // A link is never packed or copied.
  fs::create_symlink(hit, Watch() / "l.csv");
  EXPECT_FALSE(Group().CreateAttach((Watch() / "l.csv").string(), copy));
  EXPECT_FALSE(Group().CreateCompressAttach((Watch() / "l.csv").string(), cab));
  EXPECT_EQ(TempCount(), 2u);
}

}  // namespace
