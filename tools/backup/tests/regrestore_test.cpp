// The registry side of a restore on a `korvinit create` registry: the
// restore lists, the line filters of a backed-up export, the clearing of
// listed keys, the default values and the snapshot of the product roots.
#include "korvbackup/regrestore.h"
#include "korvbackup/fileplan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::reg::Key;
using korv::reg::Status;

// Drives the registry steps of a restore and judges them by their return value, by the keys they
// leave and by the text they write to the debug log. The line filters work on lines held in
// memory, while clearing, defaults, snapshot and import run on the registry that SetUp creates.
// Where a rollback has to be proved, the tests flatten the product roots into a map before and
// after and compare the two. The phase tests rely on an order: the phase begins before the import,
// and recovery or rollback comes after it.
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";
// It has no brackets and no trailing backslash, so a test can open it as a key, append a subkey or
// wrap it into a bracketed export line.
const std::string kSettingKey = std::string(kHklm) + "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

using Flat = std::map<std::string, std::pair<uint32_t, std::vector<uint8_t>>>;
// Flattens the tree below path into out. A key is entered as its path with a trailing backslash
// and the type number 99, so that a key without values still shows up in a comparison; a value is
// entered under its own path with its type and raw bytes. Entries are added or overwritten but not
// removed, so out has to be empty before a walk, or keys that have gone since the last one would
// stay in it.
void Walk(const std::string& path, Flat* out) {
  std::unique_ptr<Key> k;
  // A key that cannot be opened adds nothing and reports nothing, so a missing root compares as an
  // empty map.
  if (Key::Open(path, k) != Status::Ok) return;
  (*out)[path + "\\"] = {99, {}};
  for (const auto& n : k->ValueNames()) {
    korv::reg::Value v;
    k->Query(n, v);
    (*out)[path + "\\" + n] = {static_cast<uint32_t>(v.type), v.data};
  }
  for (const auto& s : k->SubKeys()) Walk(path + "\\" + s, out);
}

class RegRestoreTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    // An assertion that fails here ends SetUp early, and gtest then skips the test body, which
    // would otherwise use a null log_.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    logs_ = Install().parent_path() / "logs";
    fs::create_directories(logs_);
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs_.string()}, "");
  }
  // Reads the file again on each call while log_ is still open, so the tests depend on a line
  // being on disk once the logging call has returned. The bytes are CP932 and are converted first,
  // because the expected strings hold characters such as ○ and ★.
  std::string DebugLog() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(logs_ / "DbgRestore.log")); }
  // Creates the key with its missing parents, or opens it if it is there already: the clearing
  // test makes Nested\One\Two first and then calls this for Nested to add a value.
  std::unique_ptr<Key> Make(const std::string& path) {
    std::unique_ptr<Key> k;
    EXPECT_EQ(Key::Create(path, k), Status::Ok) << path;
    return k;
  }
  fs::path logs_;
  std::unique_ptr<CBackupLog> log_;
};

// Lines with their line feeds; each expected line is the input with ";" or not.
RegLines L(const std::vector<std::string>& v) {
  RegLines out;
  for (const auto& s : v) out.push_back(s + "\n");
  return out;
}

TEST_F(RegRestoreTest, ItemTokens) {
  // The empty token between two commas is kept, while the comma at the end opens no further one:
  // "a,,b," gives three tokens, not two or four.
  EXPECT_EQ(SplitItemTokens("a,,b,"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitItemTokens("one"), (std::vector<std::string>{"one"}));
  // Empty text gives no tokens at all, not one empty token. The difference matters because an
  // entry with an empty token list stands for the whole key in the exclusion and deletion lists.
  EXPECT_TRUE(SplitItemTokens("").empty());
}

TEST_F(RegRestoreTest, ValueNamesOfLines) {
  EXPECT_EQ(RegLineValueName("\"A\"=\"x\"\n"), "A");
  // The name itself holds an equals sign and quotes. Cutting at the first of either would give A;
  // the first quote that is directly followed by an equals sign is the one after B.
  EXPECT_EQ(RegLineValueName("\"A=\"\"B\"=\"x\"\n"), "A=\"\"B");
  // A line that a filter has already commented out still yields its name.
  EXPECT_EQ(RegLineValueName(";\"C\"=dword:00000001\n"), "C");
  // The default value and a key line both give the empty name, so the result alone does not tell
  // them apart.
  EXPECT_EQ(RegLineValueName("@=\"default\"\n"), "");
  EXPECT_EQ(RegLineValueName("[HKEY_LOCAL_MACHINE\\X]\n"), "");
}

TEST_F(RegRestoreTest, FiltersCommentOutAndNeverDrop) {
  const std::string k = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";
  struct Case {
    std::string what;
    std::function<void(RegLines&)> run;
    RegLines in, out;
  };
  // An empty token list takes the key with all its values; otherwise just the named values are
  // meant. The second entry differs in case from the lines it has to match, in the hive name and
  // in pick against PICK.
  const CRegItemList exclusion = {{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Whole", {}},
                                  {"hkey_local_machine\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Some", {"pick"}}};
  // A key line decides for the value lines below it up to the next key line. How far a match
  // reaches differs by filter: $Work also takes $Work\Sub, while the exclusion list and the speech
  // root leave their subkeys alone. Names are matched at the start, so IndexColumns is commented
  // out and MyIndex stays. The roots are compared by whole path parts, which puts KorvaneX
  // outside, and a path that climbs out with ".." counts as outside too.
  const std::vector<Case> cases = {
      {"index prefixes", [&](RegLines& l) { KorSetExclusiveIndex(l, log_.get()); },
       L({k + "\\A]", "\"IndexColumns\"=\"1\"", "\"ShowWindowsPos\"=\"2\"", "\"MyIndex\"=\"3\"", k + "\\B]"}),
       L({k + "\\A]", ";\"IndexColumns\"=\"1\"", ";\"ShowWindowsPos\"=\"2\"", "\"MyIndex\"=\"3\"", k + "\\B]"})},
      {"dollar keys and values", [&](RegLines& l) { KorSetExclusiveDoller(l, log_.get()); },
       L({k + "\\$Work]", "\"v\"=\"1\"", k + "\\$Work\\Sub]", "\"w\"=\"2\"", k + "\\Normal]", "\"$Last\"=\"3\"", "\"Plain\"=\"4\""}),
       L({";" + k + "\\$Work]", ";\"v\"=\"1\"", ";" + k + "\\$Work\\Sub]", ";\"w\"=\"2\"", k + "\\Normal]", ";\"$Last\"=\"3\"",
          "\"Plain\"=\"4\""})},
      {"exclusion list", [&](RegLines& l) { KorSetExclusiveRegData(l, exclusion, log_.get()); },
       L({k + "\\Whole]", "\"a\"=\"1\"", "", k + "\\Whole\\Sub]", "\"b\"=\"2\"", k + "\\Some]", "\"PICK\"=\"x=\\\"y\"", "\"keep\"=\"1\"",
          "@=\"d\""}),
       L({";" + k + "\\Whole]", ";\"a\"=\"1\"", ";", k + "\\Whole\\Sub]", "\"b\"=\"2\"", k + "\\Some]", ";\"PICK\"=\"x=\\\"y\"",
          "\"keep\"=\"1\"", "@=\"d\""})},
      {"speech root only", [&](RegLines& l) { KorSetExclusiveVoice(l, log_.get()); },
       L({"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\ZORADOZEREZ]", "\"a\"=\"1\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez\\Sub]", "\"b\"=\"2\""}),
       L({";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\ZORADOZEREZ]", ";\"a\"=\"1\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez\\Sub]", "\"b\"=\"2\""})},
      {"keys outside the roots", [&](RegLines& l) { KorSetExclusiveOutsideRoots(l, log_.get()); },
       L({"REGEDIT4", "", k + "]", "\"a\"=\"1\"", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]", "\"b\"=\"2\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\KorvaneX]", "\"c\"=\"3\"",
          "[HKEY_CURRENT_USER\\SOFTWARE\\Vantora soft\\Korvane]", "\"d\"=\"4\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\..\\..\\Evil]", "\"e\"=\"5\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez\\Word]", "\"f\"=\"6\""}),
       L({"REGEDIT4", "", k + "]", "\"a\"=\"1\"", ";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]", ";\"b\"=\"2\"",
          ";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\KorvaneX]", ";\"c\"=\"3\"",
          ";[HKEY_CURRENT_USER\\SOFTWARE\\Vantora soft\\Korvane]", ";\"d\"=\"4\"",
          ";[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\..\\..\\Evil]", ";\"e\"=\"5\"",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Zoradozerez\\Word]", "\"f\"=\"6\""})},
  };
  for (const auto& c : cases) {
    // The filters edit the lines in place, so they work on a copy and the table stays as written.
    RegLines lines = c.in;
    c.run(lines);
    EXPECT_EQ(lines, c.out) << c.what;
  }
  // Commenting again adds a second semicolon.
  RegLines twice = L({k + "\\Whole]", ";\"a\"=\"1\""});
  // The key line is still bare and is recognised; the value line below it then gets its prefix
  // whatever it begins with.
  KorSetExclusiveRegData(twice, exclusion, log_.get());
  EXPECT_EQ(twice, L({";" + k + "\\Whole]", ";;\"a\"=\"1\""}));
}

TEST_F(RegRestoreTest, ASecretValueIsNeverLoggedInTheClear) {
  RegLines lines = L({"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Elsewhere]", "\"SMTPPassword\"=\"hunter2-secret\"", "\"Plain\"=\"visible\""});
  // The key lies outside the product roots, so both of its values are commented out, and the lines
  // commented out are what the log records.
  KorSetExclusiveOutsideRoots(lines, log_.get());
  const std::string log = DebugLog();
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos) << log;
  EXPECT_NE(log.find(";\"SMTPPassword\"=****"), std::string::npos) << log;
  // An ordinary value appears in full. This shows that the masking goes by the value's name, and
  // that the secret is not absent merely because nothing was logged.
  EXPECT_NE(log.find(";\"Plain\"=\"visible\""), std::string::npos) << log;
}

TEST_F(RegRestoreTest, CheckRegDataAndLists) {
  auto k = Make(kSettingKey + "\\Check");
  k->SetString("Full", "x");
  k->SetString("Empty", "");
  k->SetDword("Zero", 0);
  const std::string line = "[" + kSettingKey + "\\Check]\n";
  // The first argument is a key line as it stands in an export, the second the start of a value
  // line up to the equals sign. An empty second argument asks for the key alone.
  EXPECT_TRUE(KorCheckRegData(line, "", log_.get()));
  EXPECT_TRUE(KorCheckRegData(line, "\"Full\"=", log_.get()));
  // An empty string and a zero number count as no data, the same as a value that does not exist.
  EXPECT_FALSE(KorCheckRegData(line, "\"Empty\"=", log_.get()));
  EXPECT_FALSE(KorCheckRegData(line, "\"Zero\"=", log_.get()));
  EXPECT_FALSE(KorCheckRegData(line, "\"Missing\"=", log_.get()));
  EXPECT_FALSE(KorCheckRegData("[" + kSettingKey + "\\Nowhere]\n", "", log_.get()));
  // The list is written in other case than the registry and the lines asked about, so the lookups
  // below succeed only if key and value names are compared without regard to case.
  const CRegItemList list = {{kSettingKey + "\\CHECK", {"full"}}, {kSettingKey + "\\Whole", {}}};
  EXPECT_TRUE(KorCheckRegNotNotify(line, "\"FULL\"=", list, log_.get()));
  EXPECT_FALSE(KorCheckRegNotNotify(line, "\"Other\"=", list, log_.get()));
  // Whole has no tokens, so any value name under it is a match, even one that no key holds.
  EXPECT_TRUE(KorCheckRegDataExc("[" + kSettingKey + "\\Whole]\n", "\"any\"=", list, log_.get()));
  EXPECT_FALSE(KorCheckRegNotNotify(line, "\"Full\"=", {}, log_.get()));
  EXPECT_NE(DebugLog().find("ChkRegKey doesn't exists in NotNotifyRegKey"), std::string::npos);
}

TEST_F(RegRestoreTest, ClearingKeepsPathNamedValuesAndRemovesEmptyKeys) {
  auto paths = Make(kSettingKey + "\\Paths");
  paths->SetString("C:\\dir\\file.txt", "1");
  paths->SetString("http://host/x", "2");
  paths->SetString("~root~\\x", "3");
  paths->SetString("a~b", "4");
  paths->SetString("Ordinary", "5");
  Make(kSettingKey + "\\Nested\\One\\Two")->SetString("v", "1");
  Make(kSettingKey + "\\Nested")->SetDword("top", 1);
  auto named = Make(kSettingKey + "\\Named");
  named->SetString("B", "b");
  named->SetString("C", "c");

  // The call reports failure because values remain. Of the five, the drive path, the URL and the
  // name starting with ~root~ are kept; a~b is deleted, so a tilde alone does not mark a name as a
  // path.
  EXPECT_FALSE(KorDeleteRegData({{kSettingKey + "\\Paths", {}}}, log_.get()));
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(kSettingKey + "\\Paths", k), Status::Ok);
  EXPECT_EQ(k->ValueNames(), (std::vector<std::string>{"C:\\dir\\file.txt", "http://host/x", "~root~\\x"}));
  EXPECT_NE(DebugLog().find("KorDeleteRegData()=FAILED"), std::string::npos);

  // With nothing in the tree to keep, the values, the subkeys and the key itself all go.
  EXPECT_TRUE(KorDeleteRegData({{kSettingKey + "\\Nested", {}}}, log_.get()));
  EXPECT_FALSE(Key::Exists(kSettingKey + "\\Nested"));

  // Neither the value A, which does not exist, nor the key Missing makes the call fail. C is not
  // listed, so it survives and keeps its key alive.
  EXPECT_TRUE(KorDeleteRegData({{kSettingKey + "\\Named", {"A", "B"}}, {kSettingKey + "\\Missing", {}}}, log_.get()));
  ASSERT_EQ(Key::Open(kSettingKey + "\\Named", k), Status::Ok);
  EXPECT_EQ(k->ValueNames(), (std::vector<std::string>{"C"}));
  EXPECT_NE(DebugLog().find("DeleteValue() : B"), std::string::npos);
  EXPECT_EQ(DebugLog().find("DeleteValue() : A"), std::string::npos);
  // This function takes the path without the hive name, and a path that is not there counts as
  // success.
  EXPECT_TRUE(KorDeleteKeys("SOFTWARE\\None\\Here", log_.get()));
}

TEST_F(RegRestoreTest, DefaultValues) {
  auto k = Make(kSettingKey + "\\Defaults");
  // A token is a name followed by a number between percent signs. Interval%60% stores 60, and the
  // text after the second sign in Tail%7%rest is ignored. Bad%x% has no number, %5% has no name
  // and Empty%% has nothing between the signs, so these three store nothing.
  KorSetDefValRegData({{kSettingKey + "\\Defaults", {"Interval%60%", "Zero%0%", "Bad%x%", "%5%", "Empty%%", "Tail%7%rest"}},
                       {kSettingKey + "\\Absent", {"A%1%"}}},
                      log_.get());
  // Starts at a number that no token holds, so that a v left untouched cannot pass for a value
  // read.
  uint32_t v = 99;
  EXPECT_EQ(k->GetDword("Interval", v), Status::Ok);
  EXPECT_EQ(v, 60u);
  EXPECT_EQ(k->GetDword("Zero", v), Status::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(k->GetDword("Tail", v), Status::Ok);
  EXPECT_EQ(v, 7u);
  EXPECT_FALSE(k->HasValue("Bad"));
  EXPECT_FALSE(k->HasValue("Empty"));
  const std::string log = DebugLog();
  EXPECT_NE(log.find("○SetDefault() : [Interval][60(60)]"), std::string::npos);
  // The log gives the converted number and then the source text in brackets. A failed conversion
  // also shows 0, so the text is what tells it from the valid Zero%0%.
  EXPECT_NE(log.find("×SetDefault() : [Bad][0(x)][atoi() Failed.]"), std::string::npos);
  EXPECT_NE(log.find("×SetDefault() : [%5%][Value Incorrect.]"), std::string::npos);
  EXPECT_NE(log.find("×SetDefault() : [Empty%%][Value Incorrect.]"), std::string::npos);
  // A default is set in a key that exists; the key is not created to hold it.
  EXPECT_FALSE(Key::Exists(kSettingKey + "\\Absent"));
}

TEST_F(RegRestoreTest, RestoreListsOfTheRestoredProducts) {
  const std::string info = std::string(kHklm) + ProductRoot(kMainProduct) + "\\ProductsInfo";
  // In these two keys the name of a value is the registry path it applies to, and its data is the
  // comma-separated token list.
  Make(info + "\\ExcludeImportItem")->SetString(kSettingKey + "\\X", "a,,b,");
  Make(info + "\\DeleteRegItem")->SetString(kSettingKey + "\\Y", "");
  CProductInfo pi;
  pi.records.resize(1);
  pi.records[0].type = kMainProduct;
  pi.records[0].productId = "QXse";
  CImportInfo imp;
  imp.products.resize(1);
  imp.products[0].productId = "QXse";
  CRestoreLists lists;
  GetExcDelRegList(pi, imp, &lists, log_.get());
  EXPECT_TRUE(lists.exclusion.empty());  // not restored: no lists
  // The same records now give lists. The product ID matched the first time as well, so the restore
  // flag alone makes the difference.
  imp.products[0].restore = true;
  GetExcDelRegList(pi, imp, &lists, log_.get());
  ASSERT_EQ(lists.exclusion.size(), 1u);
  EXPECT_EQ(lists.exclusion[0].tokens, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_EQ(lists.deletion.size(), 1u);
  // The empty data of the DeleteRegItem value becomes an empty token list, which the clearing
  // reads as the whole key.
  EXPECT_TRUE(lists.deletion[0].tokens.empty());
  EXPECT_NE(DebugLog().find("[★初期化レジストリ一覧]"), std::string::npos);
}

TEST_F(RegRestoreTest, TheSnapshotPutsTheRootsBackWhole) {
  auto typed = Make(kSettingKey + "\\Typed");
  typed->SetBinary("Blob", {0x00, 0x01, 0xfe, 0xff});
  typed->SetString("Expand", "%KORVANEROOT%\\lib", korv::reg::Type::ExpandSz);
  // The empty string at the end looks like the list's own terminator in the raw bytes. Walk
  // compares bytes, so a snapshot that parsed and rebuilt the list would be noticed if it lost
  // this element.
  typed->SetMultiString("Multi", {"一つ目", "two", ""});
  typed->SetString("名前", "日本語");
  korv::reg::Value raw;
  raw.type = korv::reg::Type::Sz;
  raw.data = {'n', 'o', 'z'};  // a string without its closing zero stays so
  typed->Set("NoZero", raw);
  const std::string top = std::string(kHklm) + "SOFTWARE\\Vantora soft\\Korvane";
  const std::string outside = std::string(kHklm) + "SOFTWARE\\Elsewhere";
  Make(outside)->SetString("keep", "me");
  Flat before, after;
  Walk(top, &before);
  const std::string snap = (Install().parent_path() / "registry.snap").string();
  ASSERT_TRUE(SaveRegistrySnapshot(snap, log_.get()));

  // What a failed import leaves: new keys, changed and deleted values.
  Make(kSettingKey + "\\Added\\Deep")->SetString("x", "1");
  // The binary value becomes a number under the same name, so the restore has to bring back the
  // type as well as the data.
  typed->SetDword("Blob", 5);
  typed->DeleteValue("Multi");
  Key::DeleteTree(kSettingKey + "\\Typed\\..");  // no such path: nothing happens
  Make(outside)->SetString("changed", "later");

  ASSERT_TRUE(RestoreRegistrySnapshot(snap, log_.get()));
  Walk(top, &after);
  EXPECT_EQ(after, before);
  // Writing the old values back would not be enough: keys made after the snapshot have to be
  // removed too.
  EXPECT_FALSE(Key::Exists(kSettingKey + "\\Added"));
  // Keys outside the roots are not the restore's.
  std::unique_ptr<Key> o;
  ASSERT_EQ(Key::Open(outside, o), Status::Ok);
  EXPECT_TRUE(o->HasValue("changed"));

  // A damaged snapshot changes nothing.
  Make(kSettingKey + "\\Added2");
  // The first 40 bytes are kept, so the file exists but is cut short. Since Added2 must survive,
  // the snapshot has to be checked before the roots are touched.
  korv::test::WriteFileBytes(snap, korv::test::ReadFileBytes(snap).substr(0, 40));
  EXPECT_FALSE(RestoreRegistrySnapshot(snap, log_.get()));
  EXPECT_TRUE(Key::Exists(kSettingKey + "\\Added2"));
}

}  // namespace

namespace {

class RegistryPhaseTest : public RegRestoreTest {};

TEST_F(RegistryPhaseTest, AFailedImportLeavesTheRootsAsTheyWere) {
  const std::string top = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
  Make(kSettingKey + "\\Before")->SetString("v", "old");
  Flat before, after;
  Walk(top, &before);
  const fs::path good = Install().parent_path() / "good.reg", bad = Install().parent_path() / "bad.reg";
  korv::test::WriteFileBytes(good, "REGEDIT4\r\n\r\n[" + kSettingKey + "\\Added]\r\n\"x\"=\"1\"\r\n");
  // The line that cannot be read comes after a valid one that changes v, and the whole file comes
  // after a good one. The failure is therefore met when there is already something to undo.
  korv::test::WriteFileBytes(bad, "REGEDIT4\r\n\r\n[" + kSettingKey + "\\Before]\r\n\"v\"=\"new\"\r\n\"broken\"=dword:zz\r\n");
  const std::string pending = PendingFolder([&] {
    CProductInfo pi;
    LoadProductInfo(&pi, "20260101000000");
    return pi;
  }());
  ASSERT_FALSE(pending.empty());
  fs::create_directories(fs::path(pending).parent_path());
  ASSERT_TRUE(KorBeginRegistryPhase(pending, log_.get()));
  CRestoreLists lists;
  lists.deletion = {{kSettingKey + "\\Before", {}}};
  size_t failed = 99;
  // The result is 482, and failed receives the zero-based position of the file that stopped the
  // import, here 1 for the second. The import puts the roots back itself, which the comparison
  // below checks before any recovery is called.
  EXPECT_EQ(KorImportRegistry(lists, {good.string(), bad.string()}, &failed, log_.get()), 482);
  EXPECT_EQ(failed, 1u);
  Walk(top, &after);
  EXPECT_EQ(after, before);
  // Recovering roots that are already back must succeed and change nothing.
  ASSERT_TRUE(KorRecoverRegistry(pending, log_.get()));
  // Walk does not empty its map, so without this the entries of the first walk would hide a key
  // lost since.
  after.clear();
  Walk(top, &after);
  EXPECT_EQ(after, before);
  KorEndRegistryPhase(pending, log_.get());
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(RegistryPhaseTest, ARestoreKilledAfterItsImportIsRolledBackByTheNextRun) {
  const std::string top = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
  Make(kSettingKey + "\\Before")->SetString("v", "old");
  Flat before, after;
  Walk(top, &before);
  CProductInfo pi;
  LoadProductInfo(&pi, "20260101000000");
  const std::string pending = PendingFolder(pi);
  fs::create_directories(fs::path(pending).parent_path());
  const fs::path file = Install().parent_path() / "new.reg";
  korv::test::WriteFileBytes(file, "REGEDIT4\r\n\r\n[" + kSettingKey + "\\Before]\r\n\"v\"=\"new\"\r\n[" + kSettingKey +
                                       "\\Added]\r\n\"x\"=\"1\"\r\n");
  // The child reports through this pipe when its import is done, so the parent kills it after that
  // point and not at a guessed time.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    size_t failed = 0;
    // As the restore runs: the snapshot, then its plan (the pending state),
    // saved, then the import (this process plays the restore).
    const korv::pending::RestoreTurn turn;
    CFilePlan plan(pending);
    // The steps stop at the first that fails. The plan is marked saved before the import because
    // an interrupted restore whose plan lacks that mark is treated as having changed nothing, and
    // is cleared away without a rollback.
    const bool ok = KorBeginRegistryPhase(pending, nullptr) && plan.Write(nullptr) && plan.MarkSaved(nullptr) &&
                    KorImportRegistry({}, {file.string()}, &failed, nullptr) == 0;
    const char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();  // the file phases would run here
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // Waits for the child's report. The parent has closed its own write end, so a child that dies
  // early gives 0 bytes here instead of an endless wait.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::string v;
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(kSettingKey + "\\Before", k), Status::Ok);
  k->GetString("v", v);
  // Without this the comparison after the rollback would also pass if the import had done nothing.
  ASSERT_EQ(v, "new");  // the import had landed

  korv::pending::Settled how = korv::pending::Settled::Nothing;
  ASSERT_TRUE(KorRollBackPendingRestore(pending, log_.get(), &how));
  EXPECT_EQ(how, korv::pending::Settled::RolledBack);
  Walk(top, &after);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(pending));
  // Nothing pending: nothing done.
  ASSERT_TRUE(KorRollBackPendingRestore(pending, log_.get(), &how));
  // The variable still held RolledBack from the first call, so the second call wrote this. Both
  // calls return true; how is what tells them apart.
  EXPECT_EQ(how, korv::pending::Settled::Nothing);
}

}  // namespace

namespace {

TEST_F(RegRestoreTest, AnImportTouchesTheProductRootsOnly) {
  const fs::path f = Install().parent_path() / "x.reg";
  // This valid part comes first in the refused files. Its key must still be missing afterwards,
  // which holds only if a whole file is checked before any of it is written.
  const std::string good = "REGEDIT4\r\n\r\n[" + kSettingKey + "\\Fine]\r\n\"a\"=\"1\"\r\n";
  const std::vector<std::string> refused = {
      good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"b\"=\"2\"\r\n",
      good + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft]\r\n",
      good + "[HKEY_CURRENT_USER\\SOFTWARE\\Vantora soft\\Korvane]\r\n\"c\"=\"3\"\r\n",
      // A UTF-8 file (the form of a set that holds names CP932 lacks) is
      // read and checked as well: a key outside the roots refuses it too.
      std::string("\xEF\xBB\xBF") + good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"b\"=\"2\"\r\n",
      // UTF-16 is no form of ours.
      std::string("\xFF\xFE") + good,
  };
  for (const auto& text : refused) {
    korv::test::WriteFileBytes(f, text);
    EXPECT_FALSE(KorRestoreRegFile(f.string(), log_.get())) << text;
    EXPECT_FALSE(Key::Exists(kSettingKey + "\\Fine")) << text;
    EXPECT_FALSE(Key::Exists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"));
  }
  EXPECT_NE(DebugLog().find("Key outside the product roots : [HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]"), std::string::npos);
  // The same text without the added lines is accepted, so the refusals above were due to those
  // additions.
  korv::test::WriteFileBytes(f, good);
  EXPECT_TRUE(KorRestoreRegFile(f.string(), log_.get()));
  EXPECT_TRUE(Key::Exists(kSettingKey + "\\Fine"));
  // Removes the key again, so that finding it after the next import proves that import and not
  // this one.
  ASSERT_EQ(Key::DeleteTree(kSettingKey + "\\Fine"), korv::reg::Status::Ok);
  korv::test::WriteFileBytes(f, "\xEF\xBB\xBF" "Windows Registry Editor Version 5.00\r\n\r\n[" + kSettingKey +
                                    "\\Fine]\r\n\"a\"=\"café\"\r\n");
  EXPECT_TRUE(KorRestoreRegFile(f.string(), log_.get()));
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(Key::Open(kSettingKey + "\\Fine", k), korv::reg::Status::Ok);
  std::string v;
  EXPECT_EQ(k->GetString("a", v), korv::reg::Status::Ok);
  // CP932 has no é, so reading it back intact shows that the file was decoded as UTF-8.
  EXPECT_EQ(v, "café");
}

}  // namespace
