// Host list and segment files: hosts read from files that hostlistlib made
// from a hosts file, segment names from Segment.dat (CP932), the temporary
// file of the fetch and the target kept when nothing was found.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostlist.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/modes.h"

namespace {

namespace fs = std::filesystem;

class HostListTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    fs::create_directories(NetMon());
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path NetMon() const { return Install() / "lib" / "NetMon"; }
  void Segments(const std::string& utf8) {
    korv::test::WriteFileBytes(NetMon() / "Segment.dat", korv::codec::TextToCp932(utf8));
  }
  std::vector<fs::path> Temps() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(NetMon()))
      if (e.path().filename().string().rfind("nwm", 0) == 0) out.push_back(e.path());
    return out;
  }
};

std::string Dump(const TKorvNMonItem& h) {
  std::string s = h.HostName + "|" + h.IPAddress;
  for (const auto& f : h.HostFields) s += "|" + f;
  return s + "|" + h.SegmentName;
}

// A hosts file written on Linux (UTF-8) and one of the old platform
// (CP932), imported as the host editor's "Hostsからインポート" does: every
// name read as written, and the host list file it leaves reads back the
// same (CP932 while CP932 holds every name, else UTF-8 after its mark).
TEST_F(HostListTest, HostsFilesInUtf8AndCp932AreImportedAsWritten) {
  struct Case {
    std::string hosts;  // the hosts file's bytes
    std::vector<std::string> names;
    bool utf8List;      // the list file is UTF-8
  } cases[] = {
      {"192.0.2.1 café-srv\n192.0.2.2 サーバ\n", {"café-srv", "サーバ"}, true},
      {"\xEF\xBB\xBF" "192.0.2.3 𠮷野家\n", {"𠮷野家"}, true},
      {"192.0.2.4 サーバ\n", {"サーバ"}, false},
      {korv::codec::TextToCp932("192.0.2.5 監視サーバ\r\n"), {"監視サーバ"}, false},
  };
  const fs::path target = NetMon() / "hosts_p.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    const fs::path hosts = Install().parent_path() / "hosts";
    korv::test::WriteFileBytes(hosts, c.hosts);
    fs::remove(target);
    TKorvNMonItemList list;
    SaveNetMonListViaTemp(list, hosts.string(), target.string(), 1, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list.Get(i)->HostName);
    EXPECT_EQ(got, c.names);
    const std::string bytes = korv::test::ReadFileBytes(target);
    EXPECT_EQ(korv::codec::IsUtf8Stored(bytes), c.utf8List) << bytes;
    EXPECT_EQ(bytes.find('?'), std::string::npos) << bytes;
    TKorvNMonItemList back;
    LoadHostListFile(back, target.string(), true);
    got.clear();
    for (int i = 0; i < back.Count(); ++i) got.push_back(back.Get(i)->HostName);
    EXPECT_EQ(got, c.names);
  }
}

TEST_F(HostListTest, HostLinesAndSegmentNames) {
  Segments(
      "A,NetA\r\n"
      "a,NetA2,Office\r\n"
      "\r\n"
      "B,NetB,Floor 2\r\n"
      "C,NetC,\"Floor 2\"\r\n"
      "d,ネットD,本社 3階\r\n");
  korv::test::WriteFileBytes(NetMon() / "hosts_o.dat",
                             korv::codec::TextToCp932("web1,192.0.2.1,x\r\n"
                                                      "db1,192.0.2.2,3,4,5,a,7,8\r\n"
                                                      "lb1,192.0.2.3,,,,b\r\n"
                                                      "ap1,192.0.2.4,,,,C\r\n"
                                                      "jp1,192.0.2.5,,,,D\r\n"
                                                      "\"名前 付き\",192.0.2.6,,,,zzz\r\n"));
  TKorvNMonItemList list;
  LoadHostListFile(list, (NetMon() / "hosts_o.dat").string(), false);
  const char* expected[] = {
      "web1|192.0.2.1|x||||||",          // three fields: no segment key, no name
      "db1|192.0.2.2|3|4|5|a|7|8|NetA",  // first match, case ignored, text 3 empty
      "lb1|192.0.2.3||||b|||Floor",      // unquoted blank ends the field
      "ap1|192.0.2.4||||C|||Floor 2",    // quoted: one field
      "jp1|192.0.2.5||||D|||本社",
      "名前 付き|192.0.2.6||||zzz|||",
  };
  ASSERT_EQ(list.Count(), 6);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(Dump(*list.Get(i)), expected[i]) << i;

  TKorvSegmentList segs;
  segs.Load();
  ASSERT_EQ(segs.Count(), 6);  // the empty line is a segment too
  EXPECT_EQ(segs.GetItem(2)->Texts, (std::array<std::string, 5>{}));
  EXPECT_EQ(segs.GetItem(3)->Texts[3], "2");
  EXPECT_EQ(segs.GetItem(6), nullptr);
  EXPECT_EQ(segs.GetItem(-1), nullptr);

  // Skipped segment names, and a missing segment file, leave names empty.
  LoadHostListFile(list, (NetMon() / "hosts_o.dat").string(), true);
  EXPECT_EQ(list.Get(1)->SegmentName, "");
  fs::remove(NetMon() / "Segment.dat");
  LoadHostListFile(list, (NetMon() / "hosts_o.dat").string(), false);
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Get(1)->SegmentName, "");
  segs.Load();
  EXPECT_EQ(segs.Count(), 0);
  // A missing host list is an empty list.
  LoadHostListFile(list, (NetMon() / "none.dat").string(), false);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(HostListTest, ImportFromAHostsFileThroughTheTemporaryFile) {
  Segments("s1,Seg1\r\n");
  const fs::path hosts = Install() / "hosts";
  korv::test::WriteFileBytes(hosts,
                             "# comment line\n"
                             "127.0.0.1\tlocalhost\n"
                             "192.0.2.10   web1 web1.example.test  # the web server\n"
                             "\n"
                             "2001:db8::1 v6host\n"
                             "plainname\n"
                             "198.51.100.7\n");
  const fs::path target = NetMon() / "hosts_p.dat";
  TKorvNMonItemList list;
  SaveNetMonListViaTemp(list, hosts.string(), target.string(), 1, nullptr);
  const char* expected[] = {"localhost|127.0.0.1|||||||", "web1|192.0.2.10|||||||", "v6host|2001:db8::1|||||||",
                            "plainname||||||||", "198.51.100.7|198.51.100.7|||||||"};
  ASSERT_EQ(list.Count(), 5);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(Dump(*list.Get(i)), expected[i]) << i;
  EXPECT_EQ(korv::test::ReadFileBytes(target),
            "localhost,127.0.0.1,,,,,,\r\nweb1,192.0.2.10,,,,,,\r\nv6host,2001:db8::1,,,,,,\r\nplainname,,,,,,,\r\n"
            "198.51.100.7,198.51.100.7,,,,,,\r\n");
  EXPECT_TRUE(Temps().empty());

  // Nothing found: the list empties, the target stays, no temporary file.
  const fs::path empty = Install() / "empty";
  korv::test::WriteFileBytes(empty, "# nothing\n\n");
  SaveNetMonListViaTemp(list, empty.string(), target.string(), 1, nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(korv::test::ReadFileBytes(target).find("web1"), std::string::npos);
  SaveNetMonListViaTemp(list, (Install() / "missing").string(), target.string(), 1, nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(Temps().empty());
}

TEST_F(HostListTest, TheSavedListTakesTheRuleOfModesWhateverTheUmask) {
  // The settings program may run as root or as a member: the service
  // account reads the list through the group.
  const fs::path hosts = Install() / "hosts";
  korv::test::WriteFileBytes(hosts, "192.0.2.10 web1\n");
  const fs::path target = NetMon() / "hosts_p.dat";
  struct Case {
    mode_t umask;
    mode_t before;  // 0: no list yet
    mode_t after;
  } cases[] = {{022, 0, 0660}, {077, 0, 0660}, {077, 0666, 0660}, {022, 0640, 0640}};
  for (const auto& c : cases) {
    fs::remove(target);
    if (c.before) {
      korv::test::WriteFileBytes(target, "old\r\n");
      fs::permissions(target, static_cast<fs::perms>(c.before));
    }
    TKorvNMonItemList list;
    {
      korv::test::ScopedUmask mask(c.umask);
      SaveNetMonListViaTemp(list, hosts.string(), target.string(), 1, nullptr);
    }
    EXPECT_EQ(korv::test::ReadFileBytes(target), "web1,192.0.2.10,,,,,,\r\n");
    EXPECT_EQ(korv::test::RuleModeMismatch(target, c.after), "") << std::oct << c.umask << " " << c.before;
    EXPECT_TRUE(Temps().empty());
  }
}

TEST_F(HostListTest, ATemporaryFileThatCannotBeMadeIsReported) {
  fs::remove_all(NetMon());
  TKorvNMonItemList list;
  try {
    SaveNetMonListViaTemp(list, "", (Install() / "x.dat").string(), 1, nullptr);
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(e.Message(), "一時ファイルの作成に失敗しました");
  }
}

}  // namespace
