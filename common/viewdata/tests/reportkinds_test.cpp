// The report viewer's kinds, tree and file lists on the registry and folders
// of a test installation.
#include "korv/test/nondefault.h"
#include "korv/viewdata/reportkinds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using namespace korv::reportview;

namespace {

const std::string kProduct = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";
const std::string kMotion = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch";

void Touch(const fs::path& p, size_t bytes, std::time_t t) {
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, std::string(bytes, 'x'));
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

class ReportKinds : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\Record"));
  }
  std::unique_ptr<korv::reg::Key> Kind(const std::string& root, const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    EXPECT_EQ(korv::reg::Key::Create(root + "\\Setting\\Record\\" + name, k), korv::reg::Status::Ok);
    return k;
  }
  ViewerPaths Paths() {
    ViewerPaths p;
    p.InstallDir = Install().string();
    p.MotionDir = "/opt/motion";
    return p;
  }
};

TEST(ReportKindsText, PathsPatternsAndNames) {
  ViewerPaths p;
  p.InstallDir = "/k";
  p.MotionDir = "/m";
  EXPECT_EQ(ExpandPathVariables("~KorvInstPath~\\Record", p), "/k/Record");
  EXPECT_EQ(ExpandPathVariables("~CamwatchHomePath~\\Rec", p), "/m/Rec");
  EXPECT_EQ(ExpandPathVariables("/plain/dir", p), "/plain/dir");
  EXPECT_EQ(MakeFilePattern("/k/Record", "P", false), "/k/Record/P*.*");
  EXPECT_EQ(MakeFilePattern("/k/Record", "P", true), "/k/Record/*P*.*");
  struct Case {
    const char* name;
    const char* prefix;
    bool kind;
  } cases[] = {{"CallinMon2026.csv", "Callin", false}, {"CallinMon2026.csv", "callin", false},
               {"Callin2026.csv", "Callin", true},     {"DelFile2026.csv", "File", false},
               {"File2026.csv", "FILE", true},         {"callinmon.csv", "Callin", true},
               {"DelFile2026.csv", "net", true}};
  for (const Case& c : cases) EXPECT_EQ(IsKindFile(c.name, c.prefix), c.kind) << c.name << " " << c.prefix;
  const std::time_t t = 1710491405;  // 2024-03-15 09:30:05 UTC
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char want[32];
  std::strftime(want, sizeof want, "/t/X_%Y%m%d%H%M%S.csv", &tm);
  EXPECT_EQ(MakeStampedCopyName("/t/X.csv", t), want);
  EXPECT_EQ(ShortenForDisplay("/korv/temp/a.csv"), "/korv/temp/a.csv");
  const std::string longPath = "/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/c.csv";
  EXPECT_EQ(ShortenForDisplay(longPath), "/.../" + std::string(30, 'b') + "/c.csv");
}

TEST_F(ReportKinds, KindsOrderedFilesCheckedAndTreeBuilt) {
  const fs::path rec = Install() / "Record";
  Touch(rec / "net_20260301.csv", 1, 1767258000);
  // Kinds: b has index 2, a index 1, c none (after all), d hidden, e without files.
  auto a = Kind(kProduct, "a");
  a->SetString("DispName", "A");
  a->SetDword("CycleType", 1);
  a->SetDword("Index", 1);
  a->SetString("FolderPath", "~KorvInstPath~\\Record");
  a->SetString("PrefixName", "net_");
  auto b = Kind(kProduct, "b");
  b->SetString("DispName", "B");
  b->SetDword("CycleType", 2);
  b->SetDword("Index", 2);
  b->SetString("FolderPath", "~KorvInstPath~\\Record");
  b->SetDword("SplitFolder", 1);
  auto c = Kind(kProduct, "c");
  c->SetString("DispName", "C");
  c->SetDword("CycleType", 1);
  c->SetString("FolderPath", "~KorvInstPath~\\Record");
  auto d = Kind(kProduct, "d");
  d->SetString("DispName", "D");
  d->SetDword("$Visible", 0);
  auto e = Kind(kProduct, "e");
  e->SetString("DispName", "E");
  e->SetDword("CycleType", 1);
  e->SetDword("Index", 0);
  e->SetString("FolderPath", (Install() / "empty").string());
  fs::create_directories(Install() / "empty");
  Touch(rec / "s1" / "x.csv", 10, 1767258000);
  Touch(rec / "s2" / "y.csv", 10, 1767258000);
  fs::create_directories(rec / "s3");  // empty: no node

  const std::vector<TReptInfo> kinds = ReadReportKinds(Paths());
  std::vector<std::string> names;
  for (const auto& k : kinds) names.push_back(k.DispName);
  EXPECT_EQ(names, (std::vector<std::string>{"E", "A", "B", "C", "D"}));
  EXPECT_EQ(kinds[0].CycleType, 0);  // no files
  EXPECT_EQ(kinds[1].Folder, rec.string());
  EXPECT_TRUE(kinds[2].SplitFolder);
  EXPECT_EQ(kinds[3].Index, -1);

  const ReportTree tree = BuildReportTree(kinds, Paths());
  ASSERT_EQ(tree.Roots.size(), 1u);  // no motion detector key
  EXPECT_EQ(tree.Roots[0].Text, "統計情報");
  std::vector<std::string> children;
  for (const auto& n : tree.Roots[0].Children) children.push_back(n.Text);
  EXPECT_EQ(children, (std::vector<std::string>{"E", "A", "B", "C"}));
  const ReptNode& bNode = tree.Roots[0].Children[2];
  ASSERT_EQ(bNode.Children.size(), 2u);
  EXPECT_EQ(bNode.Children[0].Text, "s1");
  EXPECT_EQ(tree.Entries[static_cast<size_t>(bNode.Children[1].Entry)].Pattern, (rec / "s2").string() + "/*.*");
  EXPECT_EQ(tree.Entries[static_cast<size_t>(bNode.Children[1].Entry)].ParentIndex, 2);

  // The motion detector's root once its key exists, named by both aliases.
  auto m = Kind(kMotion, "cam");
  m->SetString("DispName", "Cam");
  m->SetDword("$Visible", 0);  // not consulted for these
  std::unique_ptr<korv::reg::Key> info;
  ASSERT_EQ(korv::reg::Key::Create(kProduct + "\\ProductsInfo", info), korv::reg::Status::Ok);
  info->SetString("AliasProductName", "Korvane");
  const ReportTree both = BuildReportTree(ReadReportKinds(Paths()), Paths());
  ASSERT_EQ(both.Roots.size(), 2u);
  EXPECT_EQ(both.Roots[0].Text, "Korvane");
  EXPECT_EQ(both.Roots[1].Text, "統計情報");
  EXPECT_EQ(both.Entries[static_cast<size_t>(both.Roots[1].Entry)].Name, "CWH統計情報");
  EXPECT_EQ(both.Roots[1].Children.front().Text, "Cam");
}

TEST_F(ReportKinds, FileListSizesAndNewest) {
  const fs::path dir = Install() / "R";
  const std::time_t t = 1767258000;
  Touch(dir / "P1.csv", 0, t);
  Touch(dir / "P2.csv", 1, t + 10);
  Touch(dir / "P3.csv", 2048, t + 10);  // same time: the one found first stays
  Touch(dir / "P4.csv", 2049, t + 1);
  Touch(dir / "Pnodot", 5, t + 100);
  Touch(dir / "xP5.csv", 5, t + 100);
  const ReportListing l = ListReportFiles(MakeFilePattern(dir.string(), "P", false), "P");
  std::vector<std::string> names, sizes;
  for (const auto& f : l.Files) {
    names.push_back(f.Name);
    sizes.push_back(f.SizeText);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"P1.csv", "P2.csv", "P3.csv", "P4.csv"}));
  EXPECT_EQ(sizes, (std::vector<std::string>{"     0 KB", "     1 KB", "     2 KB", "     3 KB"}));
  EXPECT_EQ(l.Newest, "P2.csv");
  const ReportListing any = ListReportFiles(MakeFilePattern(dir.string(), "P", true), "P");
  EXPECT_EQ(any.Newest, "xP5.csv");
  EXPECT_EQ(any.Files.size(), 5u);
}

}  // namespace
