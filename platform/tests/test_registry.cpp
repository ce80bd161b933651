// Keys, values and concurrent writers of the registry store.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace fs = std::filesystem;
using korv::reg::Key;
using korv::reg::Status;
using korv::reg::Type;
using korv::reg::Value;

namespace {

// The store's own test keys, outside the product's: no program reads them,
// so no installation holds them.
const std::string kBase = "HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest";

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::unique_ptr<Key> MustCreate(const std::string& path) {
  std::unique_ptr<Key> k;
  EXPECT_EQ(Key::Create(path, k), Status::Ok) << path;
  return k;
}

class RegistryTest : public korv::test::KorvTest {};

TEST_F(RegistryTest, ValuesKeepTypeAndExactBytes) {
  struct Case {
    const char* name;
    Value value;
  };
  std::vector<uint8_t> big(1 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<Case> cases = {
      {"sz with zero", {Type::Sz, Bytes(std::string_view("text\0", 5))}},
      {"sz without zero", {Type::Sz, Bytes("text")}},
      {"sz empty", {Type::Sz, {}}},
      {"expand", {Type::ExpandSz, Bytes(std::string_view("%PATH%\\x\0", 9))}},
      {"binary", {Type::Binary, {0, 1, 0xff, 0}}},
      {"binary empty", {Type::Binary, {}}},
      {"binary 1 MiB", {Type::Binary, big}},
      {"dword", {Type::Dword, {0x78, 0x56, 0x34, 0x12}}},
      {"multi", {Type::MultiSz, Bytes(std::string_view("a\0bc\0\0", 6))}},
      {"qword", {Type::Qword, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {"none", {Type::None, {9}}},
      {"unusual type", {static_cast<Type>(0x1234), {1}}},
      {"", {Type::Sz, Bytes(std::string_view("default\0", 8))}},
      {"日本語の名前", {Type::Sz, Bytes(std::string_view("値\0", 4))}},
  };
  auto key = MustCreate(kBase);
  for (const Case& c : cases) ASSERT_EQ(key->Set(c.name, c.value), Status::Ok) << c.name;

  // Read through a fresh handle in a fresh thread (its own connection).
  std::thread([&] {
    std::unique_ptr<Key> again;
    ASSERT_EQ(Key::Open(kBase, again), Status::Ok);
    for (const Case& c : cases) {
      Value v;
      ASSERT_EQ(again->Query(c.name, v), Status::Ok) << c.name;
      EXPECT_EQ(v.type, c.value.type) << c.name;
      EXPECT_EQ(v.data, c.value.data) << c.name;
    }
  }).join();

  // Overwriting changes type and data.
  ASSERT_EQ(key->SetDword("sz with zero", 5), Status::Ok);
  Value v;
  ASSERT_EQ(key->Query("sz with zero", v), Status::Ok);
  EXPECT_EQ(v.type, Type::Dword);
  EXPECT_EQ(v.data, (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST_F(RegistryTest, TypedHelpersStoreWhatTheSystemApiStores) {
  auto key = MustCreate(kBase);
  ASSERT_EQ(key->SetString("empty", ""), Status::Ok);
  ASSERT_EQ(key->SetString("path", "C:\\Korvane"), Status::Ok);
  ASSERT_EQ(key->SetString("exp", "%TEMP%", Type::ExpandSz), Status::Ok);
  ASSERT_EQ(key->SetDword("n", 0xdeadbeef), Status::Ok);
  ASSERT_EQ(key->SetMultiString("m", {"one", "二"}), Status::Ok);
  ASSERT_EQ(key->SetMultiString("m0", {}), Status::Ok);
  ASSERT_EQ(key->SetBinary("b", {1, 2, 3}), Status::Ok);
  EXPECT_EQ(key->SetString("bad", "x", Type::Dword), Status::BadArg);
  EXPECT_EQ(key->SetMultiString("bad", {"a", ""}), Status::BadArg);
  EXPECT_FALSE(key->HasValue("bad"));

  Value raw;
  ASSERT_EQ(key->Query("empty", raw), Status::Ok);
  EXPECT_EQ(raw.type, Type::Sz);
  EXPECT_EQ(raw.data, std::vector<uint8_t>{0});  // the closing zero alone
  ASSERT_EQ(key->Query("path", raw), Status::Ok);
  EXPECT_EQ(raw.data, Bytes(std::string_view("C:\\Korvane\0", 11)));
  ASSERT_EQ(key->Query("m", raw), Status::Ok);
  EXPECT_EQ(raw.data, Bytes(std::string_view("one\0二\0\0", 9)));

  std::string s;
  EXPECT_EQ(key->GetString("path", s), Status::Ok);
  EXPECT_EQ(s, "C:\\Korvane");
  EXPECT_EQ(key->GetString("exp", s), Status::Ok);
  EXPECT_EQ(s, "%TEMP%");
  EXPECT_EQ(key->GetString("empty", s), Status::Ok);
  EXPECT_EQ(s, "");
  uint32_t d = 0;
  EXPECT_EQ(key->GetDword("n", d), Status::Ok);
  EXPECT_EQ(d, 0xdeadbeefu);
  std::vector<std::string> m;
  EXPECT_EQ(key->GetMultiString("m", m), Status::Ok);
  EXPECT_EQ(m, (std::vector<std::string>{"one", "二"}));
  EXPECT_EQ(key->GetMultiString("m0", m), Status::Ok);
  EXPECT_TRUE(m.empty());
  std::vector<uint8_t> b;
  EXPECT_EQ(key->GetBinary("b", b), Status::Ok);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));

  // Strings written without their zero, as other writers may do, read the same.
  ASSERT_EQ(key->Set("nozero", {Type::Sz, Bytes("abc")}), Status::Ok);
  EXPECT_EQ(key->GetString("nozero", s), Status::Ok);
  EXPECT_EQ(s, "abc");
  // Multi strings without the final empty string.
  ASSERT_EQ(key->Set("mshort", {Type::MultiSz, Bytes(std::string_view("x\0y", 3))}), Status::Ok);
  EXPECT_EQ(key->GetMultiString("mshort", m), Status::Ok);
  EXPECT_EQ(m, (std::vector<std::string>{"x", "y"}));
}

TEST_F(RegistryTest, MissingAndWrongTypeAreDifferentErrors) {
  auto key = MustCreate(kBase);
  ASSERT_EQ(key->SetString("s", "1"), Status::Ok);
  ASSERT_EQ(key->SetDword("d", 1), Status::Ok);
  ASSERT_EQ(key->SetBinary("b", {1}), Status::Ok);
  ASSERT_EQ(key->Set("short dword", {Type::Dword, {1, 2}}), Status::Ok);
  std::string s;
  uint32_t d;
  std::vector<std::string> m;
  std::vector<uint8_t> b;
  struct Case {
    const char* what;
    Status got;
    Status want;
  };
  const Case cases[] = {
      {"string of dword", key->GetString("d", s), Status::WrongType},
      {"string of binary", key->GetString("b", s), Status::WrongType},
      {"dword of string", key->GetDword("s", d), Status::WrongType},
      {"dword of 2 bytes", key->GetDword("short dword", d), Status::WrongType},
      {"multi of string", key->GetMultiString("s", m), Status::WrongType},
      {"binary of dword", key->GetBinary("d", b), Status::WrongType},
      {"string missing", key->GetString("nope", s), Status::NotFound},
      {"dword missing", key->GetDword("nope", d), Status::NotFound},
      {"multi missing", key->GetMultiString("nope", m), Status::NotFound},
      {"binary missing", key->GetBinary("nope", b), Status::NotFound},
      {"delete missing", key->DeleteValue("nope"), Status::NotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  std::unique_ptr<Key> none;
  EXPECT_EQ(Key::Open(kBase + "\\Missing", none), Status::NotFound);
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(Key::Exists(kBase + "\\Missing"));
  EXPECT_EQ(Key::DeleteTree(kBase + "\\Missing"), Status::NotFound);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  bool created = false;
  std::unique_ptr<Key> key;
  ASSERT_EQ(Key::Create("HKCU\\Software\\MyApp\\Settings", key, &created), Status::Ok);
  EXPECT_TRUE(created);
  EXPECT_EQ(key->Path(), "HKEY_CURRENT_USER\\Software\\MyApp\\Settings");

  std::unique_ptr<Key> same;
  ASSERT_EQ(Key::Create("hkey_current_user\\SOFTWARE\\myapp\\SETTINGS", same, &created), Status::Ok);
  EXPECT_FALSE(created);
  EXPECT_EQ(same->Path(), "HKEY_CURRENT_USER\\Software\\MyApp\\Settings");

  ASSERT_EQ(key->SetString("MixedCase", "a"), Status::Ok);
  ASSERT_EQ(key->SetString("Other", "b"), Status::Ok);
  ASSERT_EQ(same->SetString("MIXEDCASE", "c"), Status::Ok);  // overwrites, keeps spelling and place
  std::string s;
  EXPECT_EQ(key->GetString("mixedcase", s), Status::Ok);
  EXPECT_EQ(s, "c");
  EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"MixedCase", "Other"}));
  EXPECT_TRUE(key->HasValue("OTHER"));
  EXPECT_EQ(key->DeleteValue("oThEr"), Status::Ok);
  EXPECT_FALSE(key->HasValue("Other"));

  std::unique_ptr<Key> parent;
  ASSERT_EQ(Key::Open("HKCU", parent), Status::Ok);
  EXPECT_EQ(parent->SubKeys(), std::vector<std::string>{"Software"});
  ASSERT_EQ(Key::Open("HKCU\\software\\myapp", parent), Status::Ok);
  EXPECT_EQ(parent->SubKeys(), std::vector<std::string>{"Settings"});

  // Only ASCII letters fold; other UTF-8 text is matched byte for byte.
  ASSERT_EQ(key->SetString("Ä設定", "x"), Status::Ok);
  EXPECT_TRUE(key->HasValue("Ä設定"));
  EXPECT_FALSE(key->HasValue("ä設定"));
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
  const std::vector<std::string> order = {"zeta", "Alpha", "mid", "Beta", "日本"};
  for (const auto& n : order) MustCreate(kBase + "\\" + n);
  auto key = MustCreate(kBase);
  for (const auto& n : order) ASSERT_EQ(key->SetDword(n, 1), Status::Ok);
  EXPECT_EQ(key->SubKeys(), order);
  EXPECT_EQ(key->ValueNames(), order);

  // Deleting frees no place for later names: new ones go last, rewritten ones stay put.
  ASSERT_EQ(key->DeleteSubKey("mid"), Status::Ok);
  ASSERT_EQ(key->DeleteValue("mid"), Status::Ok);
  MustCreate(kBase + "\\aaa");
  ASSERT_EQ(key->SetDword("aaa", 1), Status::Ok);
  ASSERT_EQ(key->SetDword("zeta", 2), Status::Ok);
  const std::vector<std::string> after = {"zeta", "Alpha", "Beta", "日本", "aaa"};
  EXPECT_EQ(key->SubKeys(), after);
  EXPECT_EQ(key->ValueNames(), after);
}

TEST_F(RegistryTest, DeletesWholeSubtrees) {
  for (const char* p : {"\\A\\B\\C", "\\A\\B\\D", "\\A\\E", "\\Keep"}) {
    auto k = MustCreate(kBase + p);
    ASSERT_EQ(k->SetString("v", p), Status::Ok);
  }
  auto a = MustCreate(kBase + "\\A");
  ASSERT_EQ(a->SetDword("own", 1), Status::Ok);
  auto c = MustCreate(kBase + "\\A\\B\\C");

  ASSERT_EQ(Key::DeleteTree(kBase + "\\a"), Status::Ok);
  for (const char* p : {"\\A", "\\A\\B", "\\A\\B\\C", "\\A\\E"}) EXPECT_FALSE(Key::Exists(kBase + p)) << p;
  EXPECT_TRUE(Key::Exists(kBase + "\\Keep"));

  // A handle to a deleted key writes nothing, and a new key of the same
  // name starts empty rather than inheriting anything.
  EXPECT_EQ(c->SetDword("late", 1), Status::NotFound);
  EXPECT_FALSE(c->HasValue("v"));
  EXPECT_TRUE(c->SubKeys().empty());
  auto c2 = MustCreate(kBase + "\\A\\B\\C");
  EXPECT_TRUE(c2->ValueNames().empty());
  EXPECT_FALSE(c->HasValue("late"));

  auto base = MustCreate(kBase);
  MustCreate(kBase + "\\X\\Y\\Z");
  EXPECT_EQ(base->DeleteSubKey("x\\y"), Status::Ok);
  EXPECT_TRUE(Key::Exists(kBase + "\\X"));
  EXPECT_FALSE(Key::Exists(kBase + "\\X\\Y"));
  EXPECT_EQ(base->DeleteSubKey("X"), Status::Ok);
  EXPECT_EQ(base->DeleteSubKey("X"), Status::NotFound);
  EXPECT_EQ(base->DeleteSubKey(""), Status::BadArg);
  EXPECT_EQ(Key::DeleteTree("HKEY_LOCAL_MACHINE"), Status::BadArg);
  EXPECT_EQ(base->SubKeys(), (std::vector<std::string>{"Keep", "A"}));
}

TEST_F(RegistryTest, KeyPathsAreChecked) {
  const char* bad[] = {"",          "\\",               "\\\\",          "HKLM\\\\a",
                       "\\HKLM\\a",  "HKEY_X\\a",        "SOFTWARE\\Vantora", "HKLM\\a\\\\b",
                       "HKEY_CURRENT_CONFIG\\a"};
  for (const char* p : bad) {
    std::unique_ptr<Key> k;
    EXPECT_EQ(Key::Create(p, k), Status::BadArg) << p;
    EXPECT_EQ(Key::Open(p, k), Status::BadArg) << p;
    EXPECT_EQ(Key::DeleteTree(p), Status::BadArg) << p;
  }
  std::unique_ptr<Key> k;
  EXPECT_EQ(Key::Create(std::string("HKLM\\a\0b", 8), k), Status::BadArg);
  std::string deep = "HKLM";
  for (int i = 0; i < 600; ++i) deep += "\\d";
  EXPECT_EQ(Key::Create(deep, k), Status::BadArg);

  // The hives are separate trees, each reachable by either spelling.
  const std::pair<const char*, const char*> hives[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM"},
      {"HKEY_CURRENT_USER", "HKCU"},
      {"HKEY_USERS", "HKU"},
      {"HKEY_CLASSES_ROOT", "HKCR"},
  };
  uint32_t n = 0;
  for (const auto& [full, abbr] : hives) {
    auto key = MustCreate(std::string(full) + "\\Hive");
    ASSERT_EQ(key->SetDword("n", ++n), Status::Ok);
  }
  n = 0;
  for (const auto& [full, abbr] : hives) {
    std::unique_ptr<Key> key;
    ASSERT_EQ(Key::Open(std::string(abbr) + "\\hive", key), Status::Ok) << abbr;
    EXPECT_EQ(key->Path(), std::string(full) + "\\Hive");
    uint32_t got = 0;
    EXPECT_EQ(key->GetDword("n", got), Status::Ok);
    EXPECT_EQ(got, ++n) << full;
  }
  std::unique_ptr<Key> hive;
  ASSERT_EQ(Key::Open("HKLM", hive), Status::Ok);
  EXPECT_EQ(hive->Path(), "HKEY_LOCAL_MACHINE");
}

// A trailing separator (or several) names the key without it; values
// written through either spelling are one key's.
TEST_F(RegistryTest, TrailingSeparatorsNameTheSameKey) {
  const std::string setting = std::string(korv::reg::kProductRoot) + "\\Setting";
  const struct {
    std::string written;
    std::string stored;
  } cases[] = {
      {setting + "\\", setting},
      {setting + "\\\\", setting},
      {"HKLM\\Trail\\", "HKEY_LOCAL_MACHINE\\Trail"},
      {"hkcu\\Trail\\Sub\\", "HKEY_CURRENT_USER\\Trail\\Sub"},
      {"HKLM\\", "HKEY_LOCAL_MACHINE"},
  };
  uint32_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::unique_ptr<Key> made;
    ASSERT_EQ(Key::Create(c.written, made), Status::Ok);
    EXPECT_EQ(made->Path(), c.stored);
    ASSERT_EQ(made->SetDword("n", ++n), Status::Ok);
    std::unique_ptr<Key> plain;
    ASSERT_EQ(Key::Open(c.stored, plain), Status::Ok);
    uint32_t got = 0;
    EXPECT_EQ(plain->GetDword("n", got), Status::Ok);
    EXPECT_EQ(got, n);
    EXPECT_TRUE(Key::Exists(c.written));
  }
  EXPECT_EQ(MustCreate(setting)->SubKeys(), MustCreate(setting + "\\")->SubKeys());
  EXPECT_EQ(Key::DeleteTree("HKLM\\"), Status::BadArg);  // still a hive
  EXPECT_EQ(Key::DeleteTree("HKLM\\Trail\\"), Status::Ok);
  EXPECT_FALSE(Key::Exists("HKLM\\Trail"));
  auto root = MustCreate("HKLM\\Trail");
  MustCreate("HKLM\\Trail\\Sub");
  EXPECT_EQ(root->DeleteSubKey("Sub\\"), Status::Ok);
  EXPECT_TRUE(root->SubKeys().empty());
}

TEST_F(RegistryTest, InstallPathIsPath00) {
  EXPECT_EQ(korv::reg::InstallPath(), Install().string());
  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(std::string(korv::reg::kProductRoot) + "\\0100\\PathName", k), Status::Ok);
  ASSERT_EQ(k->SetDword("PATH00", 1), Status::Ok);
  EXPECT_EQ(korv::reg::InstallPath(), "");
  ASSERT_EQ(k->SetString("path00", "/opt/Korvane"), Status::Ok);
  EXPECT_EQ(korv::reg::InstallPath(), "/opt/Korvane");
  ASSERT_EQ(Key::DeleteTree(std::string(korv::reg::kProductRoot) + "\\0100"), Status::Ok);
  EXPECT_EQ(korv::reg::InstallPath(), "");
}

// Inside a settings read scope the folder is looked up once: a change
// shows from the scope's end on, or after the thread pins the folder or
// writes a settings file itself.
TEST_F(RegistryTest, InstallPathIsKeptForAReadScope) {
  const std::string first = Install().string();
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ(korv::reg::InstallPath(), first);
    ASSERT_TRUE(korv::test::InstallationFolderAt("/opt/A"));
    EXPECT_EQ(korv::reg::InstallPath(), first) << "kept for the scope";
    ASSERT_TRUE(korv::profile::WriteString((Install() / "own.ini").string(), "S", "k", "v"));
    EXPECT_EQ(korv::reg::InstallPath(), "/opt/A") << "after a write of the thread";
    ASSERT_TRUE(korv::test::InstallationFolderAt("/opt/B"));
    korv::reg::PinInstallPath(true);
    EXPECT_EQ(korv::reg::InstallPath(), "/opt/B") << "pinned anew";
    korv::reg::PinInstallPath(false);
    ASSERT_TRUE(korv::test::InstallationFolderAt("/opt/C"));
    EXPECT_EQ(korv::reg::InstallPath(), "/opt/C") << "unpinned";
    ASSERT_TRUE(korv::test::InstallationFolderAt("/opt/D"));
    EXPECT_EQ(korv::reg::InstallPath(), "/opt/C");
  }
  EXPECT_EQ(korv::reg::InstallPath(), "/opt/D") << "after the scope";
  ASSERT_TRUE(korv::test::InstallationFolderAt(first));
}

TEST_F(RegistryTest, EachSystemRootHasItsOwnRegistry) {
  auto a = MustCreate(kBase);
  ASSERT_EQ(a->SetString("where", "first"), Status::Ok);
  {
    korv::test::TempInstallation other(false);
    EXPECT_FALSE(Key::Exists(kBase));
    auto b = MustCreate(kBase);
    ASSERT_EQ(b->SetString("where", "second"), Status::Ok);
    // A handle keeps to the registry it was opened in.
    ASSERT_EQ(a->SetString("late", "x"), Status::Ok);
    EXPECT_FALSE(b->HasValue("late"));
    EXPECT_TRUE(fs::exists(other.SysRoot() / "registry.db"));
  }
  std::unique_ptr<Key> again;
  ASSERT_EQ(Key::Open(kBase, again), Status::Ok);
  std::string s;
  EXPECT_EQ(again->GetString("where", s), Status::Ok);
  EXPECT_EQ(s, "first");
  EXPECT_TRUE(again->HasValue("late"));
}

// The database is checked with the sqlite3 tool, not with our own code.
TEST_F(RegistryTest, DatabaseIsInWalModeWithPrivateMode) {
  MustCreate(kBase);
  const fs::path db = SysRoot() / "registry.db";
  ASSERT_TRUE(fs::exists(db));
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "no access for others";
  std::string cmd = "sqlite3 '" + db.string() + "' 'PRAGMA journal_mode; PRAGMA integrity_check;'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "wal\nok\n");
}

// Both children write at the same moment into one key; none of the 2,000
// values may be lost. The parent has its own connection open throughout.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerProcess = 1000;
  auto key = MustCreate(kBase + "\\Shared");
  ASSERT_EQ(key->SetDword("parent", 1), Status::Ok);

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<korv::test::Child> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(korv::test::ForkChild([&, p]() -> int {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) < 0) return 2;  // returns 0 once the parent closes its end
      std::unique_ptr<Key> k;
      if (Key::Open(kBase + "\\shared", k) != Status::Ok) return 3;
      for (int i = 0; i < kPerProcess; ++i)
        if (k->SetDword("p" + std::to_string(p) + "_" + std::to_string(i), static_cast<uint32_t>(i)) !=
            Status::Ok)
          return 4;
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (auto& c : children) EXPECT_EQ(korv::test::WaitChild(c, std::chrono::seconds(60)), 0);

  // The parent's connection, opened before the fork, still works.
  ASSERT_EQ(key->SetDword("after", 1), Status::Ok);
  const auto names = key->ValueNames();
  EXPECT_EQ(names.size(), 2u * kPerProcess + 2);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; i += 97) {
      uint32_t v = 0;
      EXPECT_EQ(key->GetDword("p" + std::to_string(p) + "_" + std::to_string(i), v), Status::Ok);
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
}

// Programs starting together on a new installation all create the database
// file, switch it to WAL and lay out the tables at the same moment.
TEST_F(RegistryTest, ProcessesCreatingTheDatabaseAtOnceAgree) {
  constexpr int kProcesses = 6;
  constexpr int kPerProcess = 100;
  const fs::path fresh = SysRoot() / "fresh";
  ASSERT_EQ(::setenv("KORVANE_SYSROOT", fresh.c_str(), 1), 0);  // the fixture restores it
  ASSERT_TRUE(korv::MakeSysRoot());  // as the set-up makes a root: no program does

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<korv::test::Child> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(korv::test::ForkChild([&, p]() -> int {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) < 0) return 2;
      std::unique_ptr<Key> k;
      if (Key::Create(kBase + "\\Fresh\\p" + std::to_string(p), k) != Status::Ok) return 3;
      for (int i = 0; i < kPerProcess; ++i)
        if (k->SetDword("v" + std::to_string(i), static_cast<uint32_t>(i)) != Status::Ok) return 4;
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (auto& c : children) EXPECT_EQ(korv::test::WaitChild(c, std::chrono::seconds(60)), 0);

  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(kBase + "\\Fresh", k), Status::Ok);
  const auto subs = k->SubKeys();
  ASSERT_EQ(subs.size(), static_cast<size_t>(kProcesses));
  for (const auto& s : subs) {
    std::unique_ptr<Key> sub;
    ASSERT_EQ(Key::Open(kBase + "\\Fresh\\" + s, sub), Status::Ok);
    EXPECT_EQ(sub->ValueNames().size(), static_cast<size_t>(kPerProcess)) << s;
  }
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 250;
  auto shared = MustCreate(kBase + "\\Threads");
  std::vector<std::thread> threads;
  std::array<int, kThreads> failures{};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half share one handle, half open their own; both must work.
      std::unique_ptr<Key> own;
      Key* k = shared.get();
      if (t % 2 == 1) {
        if (Key::Create(kBase + "\\Threads", own) != Status::Ok) {
          ++failures[t];
          return;
        }
        k = own.get();
      }
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (k->SetString(name, name) != Status::Ok) ++failures[t];
        if (i % 25 == 0) {
          std::unique_ptr<Key> sub;
          if (Key::Create(kBase + "\\Threads\\" + name, sub) != Status::Ok) ++failures[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(shared->ValueNames().size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(shared->SubKeys().size(), static_cast<size_t>(kThreads * kPerThread / 25));
  std::string s;
  EXPECT_EQ(shared->GetString("t7_249", s), Status::Ok);
  EXPECT_EQ(s, "t7_249");
}

// Runs body in a process of its own and waits for it: each is a new
// connection, and each ends through exit, which closes it: a last close
// when nobody else has one open.
int InNewProcess(const std::function<int()>& body) {
  korv::test::Child c = korv::test::ForkChild([&] {
    std::exit(body());
    return 0;
  });
  return korv::test::WaitChild(c, std::chrono::seconds(60));
}

// Root's short programs (a command, the operator's tools) come and go while
// new processes of the service account write: every write of the account
// goes in, and the log and index files beside the database are made once,
// the database's owner's.
TEST_F(RegistryTest, TheServiceAccountWritesWhileRootProcessesComeAndGo) {
  const long uid = korv::KorvaneUid(), gid = korv::KorvaneGid();
  if (::geteuid() != 0 || uid < 0 || gid < 0) GTEST_SKIP() << "needs root and the korvane account";
  ::chmod(inst_->Base().c_str(), 0711);  // the temporary base: passable for the account
  // A root of its own that no connection of this process holds open.
  const fs::path fresh = SysRoot() / "fresh";
  ASSERT_EQ(::setenv("KORVANE_SYSROOT", fresh.c_str(), 1), 0);  // the fixture restores it
  ASSERT_TRUE(korv::MakeSysRoot());  // as the set-up makes a root: no program does
  ASSERT_EQ(InNewProcess([] { return MustCreate(kBase + "\\Account") ? 0 : 1; }), 0);
  const fs::path db = fresh / "registry.db", wal = fresh / "registry.db-wal", shm = fresh / "registry.db-shm";
  struct stat made {};
  const bool kept = ::stat(wal.c_str(), &made) == 0;
  EXPECT_TRUE(kept) << "the log is kept after its last close";

  constexpr int kRounds = 300;
  std::atomic<bool> accountDone{false};
  std::thread rootSide([&] {
    while (!accountDone.load())
      (void)InNewProcess([] {
        std::unique_ptr<Key> k;
        return Key::Open(kBase + "\\Account", k) == Status::Ok ? 0 : 1;
      });
  });
  const int refused = InNewProcess([&] {
    const gid_t groups[] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
        ::setuid(static_cast<uid_t>(uid)) != 0)
      return 200;
    int failed = 0;
    for (int i = 0; i < kRounds; ++i)
      failed += InNewProcess([i] {
                  std::unique_ptr<Key> k;
                  return Key::Create(kBase + "\\Account\\n" + std::to_string(i), k) == Status::Ok &&
                                 k->SetDword("round", static_cast<uint32_t>(i)) == Status::Ok
                             ? 0
                             : 1;
                }) != 0;
    return std::min(failed, 199);
  });
  accountDone = true;
  rootSide.join();
  EXPECT_EQ(refused, 0) << "writes of the account refused out of " << kRounds;

  std::unique_ptr<Key> k;
  ASSERT_EQ(Key::Open(kBase + "\\Account", k), Status::Ok);
  EXPECT_EQ(k->SubKeys().size(), static_cast<size_t>(kRounds));
  struct stat dbSt {}, walSt {}, shmSt {};
  ASSERT_EQ(::stat(db.c_str(), &dbSt), 0);
  ASSERT_EQ(::stat(wal.c_str(), &walSt), 0);
  ASSERT_EQ(::stat(shm.c_str(), &shmSt), 0);
  if (kept) {
    EXPECT_EQ(walSt.st_ino, made.st_ino) << "the log was made anew";
  }
  for (const struct stat* st : {&walSt, &shmSt}) {
    EXPECT_EQ(st->st_uid, dbSt.st_uid);
    EXPECT_EQ(st->st_gid, dbSt.st_gid);
    EXPECT_EQ(st->st_mode & 07777, dbSt.st_mode & 07777);
  }
}

// A root program's open gives the log and index files to the database's
// owner when they are another's, and leaves them untouched (no inode change)
// when they already are.
TEST_F(RegistryTest, RootOpensHandTheLogFilesToTheDatabasesOwnerOnlyWhereTheyDiffer) {
  const long uid = korv::KorvaneUid(), gid = korv::KorvaneGid();
  if (::geteuid() != 0 || uid < 0 || gid < 0) GTEST_SKIP() << "needs root and the korvane account";
  const fs::path fresh = SysRoot() / "owners";
  ASSERT_EQ(::setenv("KORVANE_SYSROOT", fresh.c_str(), 1), 0);  // the fixture restores it
  ASSERT_TRUE(korv::MakeSysRoot());  // as the set-up makes a root: no program does
  ASSERT_EQ(InNewProcess([] { return MustCreate(kBase + "\\Owners")->SetDword("v", 1) == Status::Ok ? 0 : 1; }), 0);
  const fs::path db = fresh / "registry.db", wal = fresh / "registry.db-wal", shm = fresh / "registry.db-shm";
  const auto read = [] {
    return InNewProcess([] {
      std::unique_ptr<Key> k;
      uint32_t v = 0;
      return Key::Open(kBase + "\\Owners", k) == Status::Ok && k->GetDword("v", v) == Status::Ok && v == 1 ? 0 : 1;
    });
  };
  // The database the account's (as the service's installation has it), the
  // files beside it root's: a root program made them before the change.
  ASSERT_EQ(::chown(db.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)), 0);
  ASSERT_EQ(::chown(wal.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(shm.c_str(), 0, 0), 0);
  ASSERT_EQ(read(), 0);
  struct stat before[2] {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::stat((i ? shm : wal).c_str(), &before[i]), 0);
    EXPECT_EQ(before[i].st_uid, static_cast<uid_t>(uid)) << i;
    EXPECT_EQ(before[i].st_gid, static_cast<gid_t>(gid)) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(read(), 0);
  for (int i = 0; i < 2; ++i) {
    struct stat after {};
    ASSERT_EQ(::stat((i ? shm : wal).c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, static_cast<uid_t>(uid)) << i;
  }
  // The log a reader does not write (the index it does, through its map).
  struct stat walAfter {};
  ASSERT_EQ(::stat(wal.c_str(), &walAfter), 0);
  EXPECT_EQ(walAfter.st_ctim.tv_sec, before[0].st_ctim.tv_sec);
  EXPECT_EQ(walAfter.st_ctim.tv_nsec, before[0].st_ctim.tv_nsec) << "the log's owner was set again";
}

// A process that only read leaves the log to those that wrote it: closing
// last, it does not empty the log (that takes the database's write lock for
// a moment, and every reader opening meanwhile waits a millisecond or more
// for its read lock). The next process reads what the writers left all the
// same, and a writer closing last still empties it.
TEST_F(RegistryTest, AReaderClosingLastLeavesTheLogToItsWriters) {
  const fs::path fresh = SysRoot() / "readers";
  ASSERT_EQ(::setenv("KORVANE_SYSROOT", fresh.c_str(), 1), 0);  // the fixture restores it
  ASSERT_TRUE(korv::MakeSysRoot());  // as the set-up makes a root: no program does
  const fs::path wal = fresh / "registry.db-wal";
  const auto write = [](uint32_t v) {
    return InNewProcess([v] { return MustCreate(kBase + "\\Readers")->SetDword("v", v) == Status::Ok ? 0 : 1; });
  };
  const auto read = [] {
    uint32_t v = 0;
    std::unique_ptr<Key> k;
    return Key::Open(kBase + "\\Readers", k) == Status::Ok && k->GetDword("v", v) == Status::Ok ? static_cast<int>(v)
                                                                                                : -1;
  };
  ASSERT_EQ(write(1), 0);
  EXPECT_EQ(fs::file_size(wal), 0u) << "a writer closing last empties the log";

  // A reader open while another process writes: that writer is not the
  // last to close, and its change stays in the log.
  int toReader[2], fromReader[2];
  ASSERT_EQ(::pipe(toReader), 0);
  ASSERT_EQ(::pipe(fromReader), 0);
  korv::test::Child reader = korv::test::ForkChild([&] {
    char c = 0;
    const int first = read();
    (void)!::write(fromReader[1], "r", 1);
    if (::read(toReader[0], &c, 1) != 1) std::exit(90);
    // Read again, then closed last at its end.
    std::exit(first == 1 && read() == 2 ? 0 : 91);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(fromReader[0], &c, 1), 1);
  ASSERT_EQ(write(2), 0);
  const auto logged = fs::file_size(wal);
  EXPECT_GT(logged, 0u);
  ASSERT_EQ(::write(toReader[1], "g", 1), 1);
  EXPECT_EQ(korv::test::WaitChild(reader, std::chrono::seconds(60)), 0);
  for (int fd : {toReader[0], toReader[1], fromReader[0], fromReader[1]}) ::close(fd);
  EXPECT_EQ(fs::file_size(wal), logged) << "the reader emptied the log at its close";
  EXPECT_EQ(InNewProcess([&] { return read() == 2 ? 0 : 1; }), 0);

  ASSERT_EQ(write(3), 0);
  EXPECT_EQ(fs::file_size(wal), 0u) << "a writer closing last empties the log";
  EXPECT_EQ(InNewProcess([&] { return read() == 3 ? 0 : 1; }), 0);
}

}  // namespace

// Another process's change, made and finished while the caller waits.
int WriteInOtherProcess(const std::function<int()>& body) {
  korv::test::Child c = korv::test::ForkChild(body);
  return korv::test::WaitChild(c, std::chrono::seconds(30));
}

TEST_F(RegistryTest, AReadViewSeesOneStateAndTheNextReadsSeeChanges) {
  ASSERT_EQ(MustCreate(kBase + "\\View\\Deep\\Er")->SetDword("v", 1), Status::Ok);
  {
    korv::reg::ReadView view;
    std::unique_ptr<Key> k;
    ASSERT_EQ(Key::Open(kBase + "\\View\\Deep\\Er", k), Status::Ok);
    uint32_t v = 0;
    ASSERT_EQ(k->GetDword("v", v), Status::Ok);
    EXPECT_EQ(v, 1u);
    // Changed and the key moved elsewhere by another process meanwhile.
    ASSERT_EQ(WriteInOtherProcess([] {
                std::unique_ptr<Key> o;
                if (Key::Open(kBase + "\\View\\Deep\\Er", o) != Status::Ok) return 1;
                if (o->SetDword("v", 2) != Status::Ok) return 2;
                if (Key::DeleteTree(kBase + "\\View\\Deep") != Status::Ok) return 3;
                std::unique_ptr<Key> n;
                if (Key::Create(kBase + "\\View\\Deep\\Er", n) != Status::Ok) return 4;
                return n->SetDword("v", 3) == Status::Ok ? 0 : 5;
              }),
              0);
    // Inside the view: the state of its first read, through the same and a
    // newly opened key, so the remembered key ids never mix two states.
    ASSERT_EQ(k->GetDword("v", v), Status::Ok);
    EXPECT_EQ(v, 1u);
    std::unique_ptr<Key> again;
    ASSERT_EQ(Key::Open(kBase + "\\view\\deep\\ER", again), Status::Ok);
    ASSERT_EQ(again->GetDword("v", v), Status::Ok);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(again->Path(), k->Path());
  }
  std::unique_ptr<Key> after;
  ASSERT_EQ(Key::Open(kBase + "\\View\\Deep\\Er", after), Status::Ok);
  uint32_t v = 0;
  ASSERT_EQ(after->GetDword("v", v), Status::Ok);
  EXPECT_EQ(v, 3u);
}

// A thread keeps what it read while nobody writes: every read after a
// write, by another process or by itself, sees the registry anew.
TEST_F(RegistryTest, AReadAfterAnyWriteSeesTheRegistryAnew) {
  ASSERT_EQ(MustCreate(kBase + "\\Kept")->SetDword("v", 1), Status::Ok);
  struct Case {
    const char* name;
    std::function<int()> write;  // in another process
    std::function<void()> check;
  };
  auto value = [](uint32_t& v) {
    std::unique_ptr<Key> k;
    if (Key::Open(kBase + "\\Kept", k) != Status::Ok) return Status::NotFound;
    return k->GetDword("v", v);
  };
  const Case cases[] = {
      {"value changed",
       [] {
         std::unique_ptr<Key> k;
         return Key::Open(kBase + "\\Kept", k) == Status::Ok && k->SetDword("v", 2) == Status::Ok ? 0 : 1;
       },
       [&] {
         uint32_t v = 0;
         ASSERT_EQ(value(v), Status::Ok);
         EXPECT_EQ(v, 2u);
       }},
      {"value removed",
       [] {
         std::unique_ptr<Key> k;
         return Key::Open(kBase + "\\Kept", k) == Status::Ok && k->DeleteValue("v") == Status::Ok ? 0 : 1;
       },
       [&] {
         uint32_t v = 0;
         EXPECT_EQ(value(v), Status::NotFound);
       }},
      {"key made where none was",
       [] {
         std::unique_ptr<Key> k;
         return Key::Create(kBase + "\\Kept\\Late", k) == Status::Ok && k->SetString("s", "late") == Status::Ok ? 0 : 1;
       },
       [&] {
         std::unique_ptr<Key> k;
         ASSERT_EQ(Key::Open(kBase + "\\Kept\\Late", k), Status::Ok);
         std::string t;
         EXPECT_EQ(k->GetString("s", t), Status::Ok);
         EXPECT_EQ(t, "late");
         std::unique_ptr<Key> parent;
         ASSERT_EQ(Key::Open(kBase + "\\Kept", parent), Status::Ok);
         EXPECT_EQ(parent->SubKeys(), std::vector<std::string>{"Late"});
       }},
      {"tree removed",
       [] { return Key::DeleteTree(kBase + "\\Kept") == Status::Ok ? 0 : 1; },
       [&] { EXPECT_FALSE(Key::Exists(kBase + "\\Kept\\Late")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read (and so kept) before: the values as they stand, a missing key.
    uint32_t v = 0;
    (void)value(v);
    std::unique_ptr<Key> late;
    (void)Key::Open(kBase + "\\Kept\\Late", late);
    if (std::unique_ptr<Key> k; Key::Open(kBase + "\\Kept", k) == Status::Ok) (void)k->SubKeys();
    ASSERT_EQ(WriteInOtherProcess(c.write), 0);
    c.check();
  }
  // This thread's own transaction: its reads see its writes, and after a
  // rollback the registry as it was.
  auto key = MustCreate(kBase + "\\Kept");
  ASSERT_EQ(key->SetDword("own", 1), Status::Ok);
  uint32_t own = 0;
  ASSERT_EQ(key->GetDword("own", own), Status::Ok);
  {
    korv::reg::Transaction tx;
    ASSERT_EQ(tx.Begun(), Status::Ok);
    ASSERT_EQ(key->SetDword("own", 5), Status::Ok);
    ASSERT_EQ(key->GetDword("own", own), Status::Ok);
    EXPECT_EQ(own, 5u);
  }  // not committed
  ASSERT_EQ(key->GetDword("own", own), Status::Ok);
  EXPECT_EQ(own, 1u);
}

TEST_F(RegistryTest, AWriteInsideAReadViewIsNeverMadeOnItsOldState) {
  auto key = MustCreate(kBase + "\\ViewWrite");
  ASSERT_EQ(key->SetDword("n", 1), Status::Ok);
  korv::reg::ReadView outer;
  korv::reg::ReadView inner;  // views nest
  uint32_t v = 0;
  ASSERT_EQ(key->GetDword("n", v), Status::Ok);
  ASSERT_EQ(WriteInOtherProcess([] {
              std::unique_ptr<Key> o;
              return Key::Open(kBase + "\\ViewWrite", o) == Status::Ok && o->SetDword("n", 2) == Status::Ok ? 0 : 1;
            }),
            0);
  // A single write and a transaction both succeed (no stale snapshot is
  // upgraded) and the reads after them see the other process's change.
  ASSERT_EQ(key->SetDword("mine", 7), Status::Ok);
  ASSERT_EQ(key->GetDword("n", v), Status::Ok);
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(WriteInOtherProcess([] {
              std::unique_ptr<Key> o;
              return Key::Open(kBase + "\\ViewWrite", o) == Status::Ok && o->SetDword("n", 3) == Status::Ok ? 0 : 1;
            }),
            0);
  {
    korv::reg::Transaction tx;
    ASSERT_EQ(tx.Begun(), Status::Ok);
    uint32_t n = 0;
    ASSERT_EQ(key->GetDword("n", n), Status::Ok);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(key->SetDword("n", n + 10), Status::Ok);
    ASSERT_EQ(tx.Commit(), Status::Ok);
  }
  ASSERT_EQ(WriteInOtherProcess([] {
              std::unique_ptr<Key> o;
              uint32_t n = 0, mine = 0;
              if (Key::Open(kBase + "\\ViewWrite", o) != Status::Ok) return 1;
              if (o->GetDword("n", n) != Status::Ok || o->GetDword("mine", mine) != Status::Ok) return 2;
              return n == 13 && mine == 7 ? 0 : 3;
            }),
            0);
}
