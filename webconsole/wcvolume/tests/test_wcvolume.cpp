// wcvolume run as the agent service runs it, on an installation made by
// korvinit create: the volume list against findmnt and lsblk (with loop
// mounted file systems of known labels), the file list of folders beneath
// the installation folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

std::vector<std::string> Header(const std::string& code) {
  return {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_4",
          "_%Korvane_WEBCONSOLE_RECEIVE: r4.txt"};
}

std::string ReplyHeader(const std::string& code) {
  const std::vector<std::string> lines = {"Subject: Re: _%Korvane_WEBCONSOLE_Message",
                                          "From: " + TKorvMemMsgFile::GetOwnAddress(),
                                          "To: web@example.org",
                                          "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                          "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_4",
                                          "_%Korvane_WEBCONSOLE_RECEIVE: r4.txt",
                                          ""};
  std::string out;
  for (const auto& l : lines) out += korv::codec::TextToCp932(l) + "\r\n";
  return out;
}

std::vector<std::string> BodyLines(const std::string& reply, const std::string& code) {
  std::vector<std::string> out;
  const std::string text = korv::codec::TextFromCp932(reply.substr(ReplyHeader(code).size()));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Wcvolume : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    for (const auto& i : images_) fs::remove(i);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& code, const std::vector<std::string>& body = {}) {
    return korv::test::RunWebProgram(Install(), "wcvolume", korv::test::WebRequestText(Header(code), body));
  }
  // A loop mounted ext4 of the label (in this test's own mount namespace).
  bool MountLoop(const std::string& name, const std::string& label) {
    const fs::path image = Install().parent_path() / (name + ".img");
    const fs::path point = Install().parent_path() / name;
    fs::create_directories(point);
    images_.push_back(image);
    const std::string labelArg = label.empty() ? "" : " -L '" + label + "'";
    if (std::system(("truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q" + labelArg + " '" + image.string() +
                     "' && mount -o loop '" + image.string() + "' '" + point.string() + "'")
                        .c_str()) != 0)
      return false;
    mounts_.push_back(point);
    return true;
  }
  // A bind mount of a folder onto a new mount point beside the installation.
  bool Bind(const fs::path& folder, const std::string& name) {
    const fs::path point = Install().parent_path() / name;
    fs::create_directories(folder);
    fs::create_directories(point);
    if (::mount(folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.insert(mounts_.begin(), point);  // taken down before what it shows
    return true;
  }
  std::vector<fs::path> mounts_, images_;
};

TEST_F(Wcvolume, VolumesAreTheFixedBlockMountsWithTheirLabels) {
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  if (!MountLoop("vol_a", "Local Disk") || !MountLoop("vol_b", "")) GTEST_SKIP() << "no loop devices";
  // Bind mounts show a folder of a file system already mounted, whatever the
  // machine has of its own: one of a loop volume, one of the root's.
  ASSERT_TRUE(Bind(Install().parent_path() / "vol_a" / "inner", "bind_of_vol_a"));
  ASSERT_TRUE(Bind("/etc", "bind_of_root"));
  const WebRun run = Run("VolList");
  ASSERT_EQ(run.exitCode, 0);
  const auto lines = BodyLines(run.Reply(), "VolList");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[VolList]");
  const int count = std::stoi(lines[1].substr(lines[1].find('=') + 1));
  ASSERT_EQ(lines[1], "Count=" + std::to_string(count));
  ASSERT_EQ(lines.size(), static_cast<size_t>(count) + 2);
  std::map<std::string, std::string> entries;  // mount point -> label item
  std::map<std::string, std::string> raw;
  for (int k = 0; k < count; ++k) {
    // Entry n-1 first, Entry0 last.
    const std::string& l = lines[2 + k];
    const std::string key = "Entry" + std::to_string(count - 1 - k) + "=";
    ASSERT_EQ(l.rfind(key, 0), 0u) << l;
    auto items = KorvSplitCommaText(l.substr(key.size()));
    // The class library's reader drops an empty last item.
    if (items.size() == 1 && l.back() == ',') items.push_back("");
    ASSERT_EQ(items.size(), 2u) << l;
    entries[items[0]] = items[1];
    raw[items[0]] = l.substr(key.size());
  }
  const std::string a = (Install().parent_path() / "vol_a").string();
  const std::string b = (Install().parent_path() / "vol_b").string();
  EXPECT_EQ(raw[a], a + ",\"Local Disk\"");
  EXPECT_EQ(raw[b], b + ",");
  EXPECT_TRUE(entries.count("/"));
  EXPECT_FALSE(entries.count((Install().parent_path() / "bind_of_vol_a").string()));
  EXPECT_FALSE(entries.count((Install().parent_path() / "bind_of_root").string()));
  // Each is a mount of a block device as findmnt and lsblk see it, with the
  // label findmnt reads.
  for (const auto& [point, label] : entries) {
    const std::string source = Shell("findmnt -n -o SOURCE --mountpoint '" + point + "' | tail -1");
    ASSERT_FALSE(source.empty()) << point;
    EXPECT_EQ(label, Shell("findmnt -n -o LABEL --mountpoint '" + point + "' | tail -1")) << point;
    if (point != "/") {
      EXPECT_FALSE(Shell("lsblk -dno TYPE '" + source + "' 2>/dev/null").empty()) << point << " " << source;
      EXPECT_EQ(Shell("lsblk -dno RM '" + source + "' 2>/dev/null | tr -d ' '"), "0") << point;
    }
  }
  // Every loop volume findmnt lists is there once, at one of its mount points
  // of the whole file system (a bind mount of a folder of it is no volume).
  std::map<std::string, std::string> sourceOf;  // mount point -> source
  std::set<std::string> loops;
  std::istringstream all(Shell("findmnt -rn -o TARGET,SOURCE,FSROOT"));
  std::string target, source, fsroot;
  while (all >> target >> source >> fsroot) {
    std::string t;
    for (size_t i = 0; i < target.size(); ++i)
      if (target.compare(i, 4, "\\x20") == 0) t += ' ', i += 3;
      else t += target[i];
    sourceOf[t] = source;
    if (source.rfind("/dev/loop", 0) == 0 && fsroot == "/") loops.insert(source);
  }
  std::map<std::string, int> listed;  // source -> entries
  for (const auto& [point, label] : entries) ++listed[sourceOf[point]];
  for (const auto& loop : loops) EXPECT_EQ(listed[loop], 1) << loop;
  EXPECT_TRUE(run.Logged("ボリューム一覧情報の収集が完了しました。"));
}

// Names CP932 lacks are listed as themselves (the reply is UTF-8 then),
// and GetFile finds such a file by the name listed.
TEST_F(Wcvolume, FileListNamesOutsideCp932AsThemselves) {
  fs::create_directories(Install() / "lib" / "data");
  WriteFileBytes(Install() / "lib" / "data" / "𠮷野家.txt", "x");
  WriteFileBytes(Install() / "lib" / "data" / "café.log", "y");
  const WebRun run = Run("FileList", {"Path=lib\\data"});
  ASSERT_EQ(run.exitCode, 0);
  const std::string reply = run.Reply();
  EXPECT_TRUE(korv::codec::IsValidUtf8(reply)) << reply;
  EXPECT_EQ(reply.find(korv::codec::kCp932Replacement), std::string::npos) << reply;
  EXPECT_EQ(reply.find('?'), std::string::npos) << reply;
  EXPECT_NE(reply.find("=𠮷野家.txt,010000\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("=café.log,010000\r\n"), std::string::npos) << reply;
}

TEST_F(Wcvolume, FileListByteForByteForOneEntry) {
  fs::create_directories(Install() / "lib" / "one");
  WriteFileBytes(Install() / "lib" / "one" / "a b.txt", "x");
  const WebRun run = Run("FileList", {"Path=lib\\one"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Reply(), ReplyHeader("FileList") + "[FileList]\r\nCount=1\r\nEntry0=\"a b.txt\",010000\r\n"
                                                   "Path=lib\\one\r\n");
  EXPECT_TRUE(run.Logged("ファイル一覧情報の収集が完了しました。"));
}

TEST_F(Wcvolume, FileListFlagsAndQuotedNames) {
  const fs::path dir = Install() / "lib" / "list";
  fs::create_directories(dir / "sub");
  WriteFileBytes(dir / ".hidden", "h");
  ::chmod((dir / ".hidden").c_str(), 0444);
  WriteFileBytes(dir / "c,d", "");
  WriteFileBytes(dir / "q\"x", "");
  WriteFileBytes(dir / "日本.txt", "");
  // Absolute and relative forms of the same folder.
  for (const std::string path : {dir.string(), std::string("lib\\list"), std::string("lib/./list/")}) {
    const WebRun run = Run("FileList", {"Path=" + path});
    ASSERT_EQ(run.exitCode, 0);
    const auto lines = BodyLines(run.Reply(), "FileList");
    ASSERT_EQ(lines.size(), 8u) << path;
    EXPECT_EQ(lines[0], "[FileList]");
    EXPECT_EQ(lines[1], "Count=5");
    EXPECT_EQ(lines[7], "Path=" + path);
    std::set<std::string> got(lines.begin() + 2, lines.begin() + 7);
    std::set<std::string> values;
    for (const auto& l : got) values.insert(l.substr(l.find('=') + 1));
    EXPECT_EQ(values, (std::set<std::string>{"sub,100000", ".hidden,010011", "\"c,d\",010000", "\"q\"\"x\",010000",
                                             "日本.txt,010000"}))
        << path;
  }
  // A folder that does not exist lists nothing; one outside the
  // installation is refused by name, never listed as empty; so is the
  // empty parameter.
  {
    const WebRun run = Run("FileList", {"Path=lib\\none"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Reply(), ReplyHeader("FileList") + "[FileList]\r\nCount=0\r\nPath=lib\\none\r\n");
  }
  for (const std::string path : {std::string(".."), std::string("/etc"), (Install() / "..").string()}) {
    const WebRun run = Run("FileList", {"Path=" + path});
    EXPECT_EQ(run.exitCode, 255) << path;
    const auto lines = BodyLines(run.Reply(), "FileList");
    ASSERT_EQ(lines.size(), 2u) << run.Reply();
    EXPECT_EQ(lines[0], "KorvWBH-Error_105 Outside The Installation.");
    EXPECT_EQ(lines[1], "インストールフォルダの外のフォルダは一覧できません。フォルダ[" + path + "]");
    EXPECT_TRUE(run.Logged(lines[1])) << path;
  }
  const WebRun quoted = Run("FileList", {"Path=\"lib\""});
  EXPECT_EQ(quoted.Reply(), ReplyHeader("FileList") + "[FileList]\r\nCount=0\r\nPath=\"\"lib\"\"\r\n");
  const WebRun empty = Run("FileList", {"Path="});
  EXPECT_EQ(empty.exitCode, 255);
  EXPECT_TRUE(empty.replies.empty());
  EXPECT_TRUE(empty.Logged("パラメタが指定されていません"));
  const WebRun other = Run("volList");
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_TRUE(other.replies.empty());
  EXPECT_FALSE(fs::exists(other.requestPath));
}

}  // namespace
