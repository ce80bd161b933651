// protocolcmd on an installation made by the real korvinit: started by the
// real agentsvc for the delete request the real mail attachment library
// writes, and run directly (under faketime for the Trash) for shortcuts,
// the Trash cabinet read by cabextract and hostile folders and names.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kvfilemon.h"
#include "attachlib.h"
#include "korv/test/nondefault.h"
#include "korvmail/jis.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fakeclock.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    watch_ = Install() / "watch";
    fs::create_directories(watch_);
    // The file monitor watches *.txt of the folder, saved by its own writer.
    TKorvFileMonGrp g((Install() / "lib" / "FileMon").string());
    g.Id = "deposit";
    auto f = std::make_unique<TKorvFileMonFileInfo>();
    f->FileName = (watch_ / "*.txt").string();
    g.Files.Add(std::move(f));
    g.Save();
    Key("Setting\\Record\\FlMonDelFile", [&](korv::reg::Key& k) {
      k.SetDword("CycleType", 1);
      k.SetString("FolderPath", (Install() / "Record").string());
      k.SetString("PrefixName", "FlMonDel");
    });
  }
  const fs::path& Install() const { return inst_->Install(); }
  template <typename F>
  void Key(const std::string& sub, F&& f) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
    f(*k);
  }
  void FileMonValues(uint32_t keep, uint32_t wait) {
    ASSERT_TRUE(korv::test::FileMonTreatment("KeepTrashBox", keep));
    ASSERT_TRUE(korv::test::FileMonTreatment("MakeShortcutWaitTime", wait));
  }
  std::string Records() {
    std::string all;
    if (fs::exists(Install() / "Record"))
      for (const auto& e : fs::directory_iterator(Install() / "Record"))
        all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
  std::string Public() {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("FlMonDelFile")));
  }
  std::string Debug() {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("System", "ExPrtclcmd.log")));
  }
  fs::path Message(const std::string& name, const std::string& text) {
    const fs::path p = Install() / "temp" / name;
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, korv::codec::TextToCp932(text));
    return p;
  }
  int Run(const fs::path& message, const std::string& at = {}) {
    std::string cmd;
    if (!at.empty()) cmd = "NO_FAKE_STAT=1 " + korv::test::FakeClockShellPrefix("@" + at);
    cmd += "'" + korv::test::BuiltProgram("protocolcmd").string() + "' '" + message.string() + "'";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Host() {
    char b[256] = {};
    ::gethostname(b, sizeof b - 1);
    return std::string(b).substr(0, 31);
  }
  std::string Head() const { return "From:   pc01#10.1.2.3\r\nSubject: x\r\n\r\n"; }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  fs::path watch_;
};

TEST_F(Protocol, TheAgentStartsItForTheAttachmentLibrarysDeleteRequest) {
  ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
  // The deposit side: the real attachment library saves two files and
  // writes its delete request into the OutBox.
  // The services read their copy of the settings, which the service start makes.
  ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  const std::string dat = (Install() / "service/lib/Network/network.dat").string();
  const fs::path root = Install() / "deposit";
  fs::create_directories(root);
  ASSERT_TRUE(korv::profile::WriteString(dat, "DepositoryServer", "RootDepositFolder", root.string()));
  auto part = [](const std::string& n, const std::string& d) {
    return "--BB\r\nContent-Type: application/octet-stream; name=\"" + n +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + n + "\"\r\n\r\n" +
           korv::mail::Base64Encode(d) + "\r\n";
  };
  const fs::path mail = Install() / "in" / "RM20250101_00001.txt";
  fs::create_directories(mail.parent_path());
  WriteFileBytes(mail, "From: pc01#10.1.2.3\r\nSubject: deposit\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\n"
                       "_$BackupFileSaveDir_Original[~RootDepositFolder~\\pc01]\r\n_$Reply_DeleteFile[" +
                           watch_.string() + "]\r\n" + part("a.txt", "A") + part("b.txt", "B") + "--BB--\r\n");
  Save_Attachment(mail.c_str());
  ASSERT_EQ(ReadFileBytes(root / "pc01" / "a.txt"), "A");
  fs::path request;
  for (const auto& e : fs::directory_iterator(Install() / "mail" / "OutBox"))
    if (e.path().extension() == ".txt" && ReadFileBytes(e.path()).find("_$DeleteFile_Directory[") != std::string::npos)
      request = e.path();
  ASSERT_FALSE(request.empty());
  const std::string text = ReadFileBytes(request);  // the agent sends and removes it later

  // The requesting side: its files, and the request arriving from the network agent.
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(watch_ / n, n);
  const fs::path program = Install() / "program";
  ASSERT_TRUE(fs::exists(program / "protocolcmd"));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "agent.out");
  o.stderrSpec = korv::StdioSpec::ToFile(Install() / "agent.out", true);
  auto agent = korv::Process::Spawn({(program / "agentsvc").string()}, o);
  ASSERT_TRUE(agent);
  const fs::path arrived = Install() / "mail" / "TempAgent" / "AR00001.txt";
  fs::copy_file(request, arrived.string() + ".part");
  fs::rename(arrived.string() + ".part", arrived);
  const bool done = korv::test::WaitFor(
      [&] { return Debug().find("プロトコルコマンド実行終了") != std::string::npos; }, std::chrono::seconds(60));
  if (auto ev = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false)) ev->Set();
  EXPECT_NE(korv::test::EndCode(*agent, 30000), korv::test::kDidNotEnd);
  ASSERT_TRUE(done) << Debug() << ReadFileBytes(Install() / "agent.out");
  EXPECT_FALSE(fs::exists(watch_ / "a.txt"));
  EXPECT_FALSE(fs::exists(watch_ / "b.txt"));
  EXPECT_TRUE(fs::exists(watch_ / "c.txt"));
  EXPECT_FALSE(fs::exists(Install() / "temp" / "AR00001.txt"));  // the message is owned and deleted
  // The sender of every record is the depositing side, as its request names it.
  const size_t from = text.find("\r\nFrom: ");
  ASSERT_NE(from, std::string::npos);
  const std::string sender = text.substr(from + 8, text.find("\r\n", from + 2) - from - 8);
  const std::string rec = Records();
  for (const char* n : {"a.txt", "b.txt"}) {
    EXPECT_NE(rec.find(",○," + Host() + "," + (watch_ / n).string() + "," + sender + ",\r\n"), std::string::npos) << rec;
    EXPECT_NE(Public().find("] ○," + Host() + "," + (watch_ / n).string() + "," + sender + ","), std::string::npos)
        << Public();
  }
  EXPECT_EQ(rec.find("×"), std::string::npos) << rec;
}

TEST_F(Protocol, HostileFoldersAndNamesAreRecordedAndLeftAlone) {
  const fs::path outside = Install() / "outside";
  fs::create_directories(outside);
  WriteFileBytes(outside / "o.txt", "o");
  WriteFileBytes(watch_ / "sub.txt", "s");
  fs::create_directories(watch_ / "dir.txt");
  fs::create_symlink(outside / "o.txt", watch_ / "link.txt");
  WriteFileBytes(watch_ / "ok.txt", "k");
  const fs::path m = Message(
      "m1.txt", Head() + "_$DeleteFile_Directory[" + outside.string() + "]\r\n" + "Delete_File : \"o.txt\",\"x\"\r\n\r\n" +
                    "_$DeleteFile_Directory[" + watch_.string() + "/../outside]\r\n" + "Delete_File : \"o.txt\",\"x\"\r\n\r\n" +
                    "_$DeleteFile_Directory[" + watch_.string() + "]\r\n" + "Delete_File : \"../outside/o.txt\",\"x\"\r\n" +
                    "Delete_File : \"link.txt\",\"x\"\r\n" + "Delete_File : \"dir.txt\",\"x\"\r\n" +
                    "Delete_File : \"\",\"x\"\r\n" + "Delete_File : \"gone.txt\",\"x\"\r\n" +
                    "Delete_File : \"ok.txt\",\"x\"\r\n\r\n" +
                    // An unclosed group opens nothing; its delete lines are ordinary body lines.
                    "_$DeleteFile_Directory[" + watch_.string() + "\r\n" + "Delete_File : \"sub.txt\",\"x\"\r\n");
  // Files asked for that stay: exit 2.
  EXPECT_EQ(Run(m), 2);
  EXPECT_FALSE(fs::exists(m));
  EXPECT_EQ(ReadFileBytes(outside / "o.txt"), "o");
  EXPECT_TRUE(fs::is_symlink(watch_ / "link.txt"));
  EXPECT_TRUE(fs::is_directory(watch_ / "dir.txt"));
  EXPECT_TRUE(fs::exists(watch_ / "sub.txt"));
  EXPECT_FALSE(fs::exists(watch_ / "ok.txt"));
  const std::string rec = Records();
  const std::string w = watch_.string();
  struct Case {
    std::string path, tail;
  } cases[] = {// refused, never tried: recorded with their own reason, not as a failed delete
               {outside.string() + "/o.txt", "削除対象外のファイル"},
               {w + "/../outside/o.txt", "削除対象外のファイル"},
               {w + "/link.txt", "削除対象外のファイル"},
               {w + "/dir.txt", "削除対象外のファイル"},
               {w + "/gone.txt", "削除ファイルなし"},
               {w + "/ok.txt", ""}};
  for (const auto& c : cases) {
    const std::string mark = c.tail.empty() ? "○" : "×";
    EXPECT_NE(rec.find(mark + "," + Host() + "," + c.path + ",pc01#10.1.2.3," + c.tail + "\r\n"), std::string::npos) << c.path << "\n" << rec;
  }
  EXPECT_NE(Debug().find("プロトコルコマンド不正 : _$DeleteFile_Directory[" + w), std::string::npos) << Debug();

  // No argument, an unreadable message: exit 1, the message stays.
  EXPECT_EQ(std::system(("'" + korv::test::BuiltProgram("protocolcmd").string() + "'").c_str()) >> 8, 1);
  EXPECT_EQ(Run(Install() / "temp" / "missing.txt"), 1);
  // No empty line: nothing is carried out, the message goes.
  WriteFileBytes(watch_ / "ok.txt", "k");
  const fs::path m2 = Message("m2.txt", "From: x\r\n_$DeleteFile_Directory[" + w + "]\r\nDelete_File : \"ok.txt\",\"x\"\r\n");
  EXPECT_EQ(Run(m2), 0);
  EXPECT_FALSE(fs::exists(m2));
  EXPECT_TRUE(fs::exists(watch_ / "ok.txt"));
}

TEST_F(Protocol, ShortcutsPointAtTheSavedCopyAndNeverReplaceAFile) {
  FileMonValues(0, 5);
  const fs::path shared = Install() / "share";
  fs::create_directories(shared);
  for (const char* n : {"a.txt", "busy.txt", "taken.txt"}) WriteFileBytes(watch_ / n, n);
  WriteFileBytes(watch_ / "taken.txtへのショートカット.lnk", "mine");
  // A file open and locked elsewhere gets no shortcut and stays.
  const int busy = ::open((watch_ / "busy.txt").c_str(), O_RDWR);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  const std::string w = watch_.string();
  const fs::path m = Message("m.txt", Head() + "_$Shortcut_SharedPath[" + shared.string() + "]\r\n" +
                                          "_$DeleteFile_Directory[" + w + "]\r\n" +
                                          "Delete_File : \"a.txt\",\"C:\\deposit\\pc01\\a.txt\"\r\n" +
                                          "Delete_File : \"busy.txt\",\"busy.txt\"\r\n" +
                                          "Delete_File : \"taken.txt\",\"taken.txt\"\r\n" +
                                          "Delete_File : \"gone.txt\",\"gone.txt\"\r\n" +
                                          // Ends the group without being carried out.
                                          "_$Shortcut_SharedPath[]\r\n" + "_$DeleteFile_Directory[" + w + "]\r\n" +
                                          "Delete_File : \"late.txt\",\"late.txt\"\r\n");
  EXPECT_EQ(Run(m), 0);
  ::close(busy);
  EXPECT_FALSE(fs::exists(watch_ / "a.txt"));
  EXPECT_EQ(fs::read_symlink(watch_ / "a.txtへのショートカット.lnk"), shared / "a.txt");
  EXPECT_TRUE(fs::exists(watch_ / "busy.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(watch_ / "busy.txtへのショートカット.lnk")));
  EXPECT_EQ(ReadFileBytes(watch_ / "taken.txtへのショートカット.lnk"), "mine");
  EXPECT_TRUE(fs::exists(watch_ / "taken.txt"));
  // A missing file still gets its shortcut; its record says so, the shortcut stays.
  EXPECT_EQ(fs::read_symlink(watch_ / "gone.txtへのショートカット.lnk"), shared / "gone.txt");
  // The shared path line ended the group: the later group still had shortcuts on.
  EXPECT_TRUE(fs::is_symlink(watch_ / "late.txtへのショートカット.lnk"));
  const std::string rec = Records();
  EXPECT_NE(rec.find("○,"), std::string::npos);
  EXPECT_NE(rec.find("," + w + "/a.txt,pc01#10.1.2.3,\r\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("," + w + "/gone.txt,pc01#10.1.2.3,削除ファイルなし\r\n"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("busy.txt"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("taken.txt"), std::string::npos) << rec;
  EXPECT_NE(Debug().find("ショートカット作成待ち時間 : 5000[ms]"), std::string::npos);
}

TEST_F(Protocol, TrashKeepsACabinetAndRemovesTheMonthBeforeLast) {
  FileMonValues(1, 15);
  struct Case {
    const char* at;
    const char* month;
    const char* old;  // removed by this run's move
    const char* kept;
  } cases[] = {{"2026-03-10 12:00:00", "202603", "202601", "202602"},
               {"2026-01-05 08:30:00", "202601", "202511", "202512"}};
  const fs::path trash = Install() / "Trash";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    for (const char* f : {c.old, c.kept}) {
      fs::create_directories(trash / f / "deep");
      WriteFileBytes(trash / f / "deep" / "x.cab", "x");
    }
    WriteFileBytes(watch_ / "report.txt", "report body");
    const fs::path m = Message("t.txt", Head() + "_$DeleteFile_Directory[" + watch_.string() + "]\r\n" +
                                            "Delete_File : \"report.txt\",\"r\"\r\n");
    ASSERT_EQ(Run(m, c.at), 0);
    EXPECT_FALSE(fs::exists(watch_ / "report.txt"));
    EXPECT_FALSE(fs::exists(trash / c.old));
    EXPECT_TRUE(fs::exists(trash / c.kept / "deep" / "x.cab"));
    std::vector<fs::path> cabs;
    for (const auto& e : fs::directory_iterator(trash / c.month)) cabs.push_back(e.path());
    ASSERT_EQ(cabs.size(), 1u);
    EXPECT_EQ(cabs[0].extension(), ".cab");
    EXPECT_EQ(cabs[0].filename().string().substr(0, 6), c.month);
    EXPECT_TRUE(cabs[0].filename().string().ends_with("_report.cab")) << cabs[0];
    // cabextract reads the cabinet back.
    const fs::path out = Install() / "cabout";
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(std::system(("cabextract -q -d '" + out.string() + "' '" + cabs[0].string() + "'").c_str()), 0);
    std::vector<fs::path> inside;
    for (const auto& e : fs::directory_iterator(out)) inside.push_back(e.path());
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(ReadFileBytes(inside[0]), "report body");
    EXPECT_TRUE(inside[0].filename().string().ends_with("_report.txt"));
    fs::remove_all(trash / c.month);
  }
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << "left behind: " << e.path();
}

// A file to be kept in the Trash stays where it is when its copy cannot be
// made: a "×" record and its public line name it, the run goes on and ends
// with 2.
TEST_F(Protocol, AFileWhoseTrashCopyFailsStaysAndIsRecordedAsFailed) {
  FileMonValues(1, 15);
  const fs::path trash = Install() / "Trash";
  const std::string at = "2026-03-10 12:00:00";
  // A month folder that cannot take a file: immutable for root (who may
  // write anywhere else), else without write access.
  auto lockMonth = [&](bool on) {
    const fs::path month = trash / "202603";
    if (::geteuid() == 0) return korv::test::SetImmutable(month, on);
    fs::permissions(month, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  };
  struct Case {
    const char* name;
    std::function<bool()> set, reset;
  } cases[] = {
      {"the Trash a plain file", [&] { return WriteFileBytes(trash, "not a folder"), true; },
       [&] { return fs::remove(trash), true; }},
      {"the month folder not writable", [&] { return fs::create_directories(trash / "202603"), lockMonth(true); },
       [&] { return lockMonth(false) && fs::remove_all(trash) > 0; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.set()) {
      ADD_FAILURE() << "cannot set the case up";
      continue;
    }
    const std::string file = "kept" + std::to_string(++n) + ".txt";
    WriteFileBytes(watch_ / file, "body");
    WriteFileBytes(watch_ / "other.txt", "o");
    const fs::path m = Message("t.txt", Head() + "_$DeleteFile_Directory[" + watch_.string() + "]\r\n" +
                                            "Delete_File : \"" + file + "\",\"r\"\r\n" +
                                            "Delete_File : \"other.txt\",\"r\"\r\n");
    EXPECT_EQ(Run(m, at), 2) << "a file asked for stays";
    EXPECT_FALSE(fs::exists(m));
    EXPECT_EQ(ReadFileBytes(watch_ / file), "body");
    EXPECT_EQ(ReadFileBytes(watch_ / "other.txt"), "o");
    const std::string line = "×," + Host() + "," + (watch_ / file).string() + ",pc01#10.1.2.3,Trashフォルダへの保存に失敗";
    EXPECT_NE(Records().find(line + "\r\n"), std::string::npos) << Records();
    EXPECT_NE(Public().find("] " + line), std::string::npos) << Public();
    EXPECT_EQ(Public().find("○," + Host() + "," + (watch_ / file).string()), std::string::npos) << Public();
    EXPECT_TRUE(c.reset());
  }
}

}  // namespace
