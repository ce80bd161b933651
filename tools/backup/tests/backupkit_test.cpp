// The real backupkit on `korvinit create` installations: sets written with
// the real cabtool, read by cabextract, their registry exports imported by
// the platform into a scratch registry and compared with the installation's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "korvstore.h"
#include "envdata/mailconf.h"
#include "envdata/mailsrv.h"
#include "envdata/option.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvbackup/console.h"
#include "korvbackup/setformat.h"
#include "korvdat.h"
#include "korvuser.h"
#include "netdat.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

constexpr const char* kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome RunProgram(const std::vector<std::string>& argv, const fs::path& home, const fs::path& cwd = {}) {
  const fs::path o = home / "out.txt";
  korv::SpawnOptions opt;
  opt.workingDir = cwd;
  opt.stdoutSpec = korv::StdioSpec::ToFile(o);
  opt.stderrSpec = korv::StdioSpec::ToFile(home / "err.txt");
  opt.unsetIfEmpty = true;
  opt.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
  Outcome r;
  auto p = korv::Process::Spawn(argv, opt);
  if (!p) return r;
  r.code = korv::test::EndCode(*p, 180000);
  r.out = ReadFileBytes(o);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// Every value below path, keyed by its path and name (lower case).
void Walk(const std::string& path, std::map<std::string, korv::reg::Value>* out) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(path, k) != korv::reg::Status::Ok) return;
  for (const auto& n : k->ValueNames()) {
    korv::reg::Value v;
    k->Query(n, v);
    std::string id = path + "\\" + n;
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    (*out)[id] = v;
  }
  for (const auto& s : k->SubKeys()) Walk(path + "\\" + s, out);
}

std::string Text(const korv::reg::Value& v) {
  std::string s(v.data.begin(), v.data.end());
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// A stored file against its source: equal but for pieces (between '=', ','
// and line ends) that the source holds under the installation key and the
// set under the transfer key, in the marker form. The plain texts moved.
std::vector<std::string> MovedPasswords(const std::string& stored, const std::string& source, const std::string& what) {
  auto pieces = [](const std::string& t) {
    std::vector<std::string> out(1);
    for (char c : t) {
      if (c == '=' || c == ',' || c == '\r' || c == '\n') {
        out.back() += c;
        out.emplace_back();
      } else {
        out.back() += c;
      }
    }
    return out;
  };
  const auto a = pieces(stored), b = pieces(source);
  std::vector<std::string> moved;
  EXPECT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::string tail;
    std::string sa = a[i], sb = b[i];
    while (!sa.empty() && !sb.empty() && sa.back() == sb.back() && (sa.back() == ',' || sa.back() == '\n' || sa.back() == '\r')) {
      sa.pop_back();
      sb.pop_back();
    }
    std::string plain, viaTransfer, viaOwn;
    EXPECT_EQ(korv::strcipher::Decode(sb, plain), 0) << what << ": " << sb;
    EXPECT_EQ(sa.rfind("~$~%~@~&", 0), 0u) << what << ": " << sa;
    if (sa.size() < 8) continue;
    EXPECT_EQ(korv::strcipher::DecodeWithKey(korv::strcipher::TransferKeyFile(), sa.substr(8), viaTransfer), 0) << what;
    EXPECT_NE(korv::strcipher::Decode(sa.substr(8), viaOwn), 0) << what;
    EXPECT_EQ(viaTransfer, plain) << what;
    moved.push_back(plain);
  }
  return moved;
}

class BackupkitTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    LoadProductInfo(&info_, "20260101000000");
    ASSERT_FALSE(info_.records[0].productId.empty());
    logFolder_ = info_.records[0].logFolder;
    fs::create_directories(logFolder_);
    kit_ = Install() / "program" / "backupkit";
    if (!fs::exists(kit_)) kit_ = korv::test::BuiltProgram("backupkit");
  }
  Outcome Kit(std::vector<std::string> args) {
    args.insert(args.begin(), kit_.string());
    return RunProgram(args, home_);
  }
  // The logs are CP932, like every log of the product.
  std::string ResultLog() { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "backup.log")); }
  std::string DebugLog() { return korv::codec::TextFromCp932(ReadFileBytes(fs::path(logFolder_) / "DbgBackup.log")); }
  // The exit status carries the result code's low byte; the debug log the whole code.
  void ExpectResult(const Outcome& r, int code) {
    EXPECT_EQ(r.code, code & 0xff);
    EXPECT_NE(DebugLog().find("iResult=" + std::to_string(code) + "\r\n"), std::string::npos) << code;
  }
  std::set<std::string> Members(const fs::path& set) {
    Outcome r = RunProgram({"cabextract", "-l", set.string()}, home_);
    EXPECT_EQ(r.code, 0) << r.out;
    std::set<std::string> names;
    for (const auto& l : Lines(r.out)) {
      const size_t bar = l.rfind(" | ");
      if (bar != std::string::npos && l.find("Date") == std::string::npos) names.insert(l.substr(bar + 3));
    }
    return names;
  }

  CProductInfo info_;
  fs::path home_, kit_;
  std::string logFolder_;
};

TEST_F(BackupkitTest, CommandLineBackupCarriesRegistryAndFilesAndMovesPasswordsToTheTransferKey) {
  // Values saved by the settings classes and the class library.
  {
    TKorvStoreTurn turn173(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.ProxyPass = "pr0xy-secret";
    o.MasterID = TKorvCrypt().Encode("master-7");
    o.Save();
  }
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(kSetting) + "\\Typed", k), korv::reg::Status::Ok);
  k->SetBinary("Blob", {0x00, 0x01, 0xfe, 0xff, 0x00});
  k->SetString("Expand", "%KORVANEROOT%\\lib", korv::reg::Type::ExpandSz);
  k->SetMultiString("Multi", {"一つ目", "two", ""});
  k->SetString("Quoted", "C:\\a\"b");
  k->SetString("名前", "日本語の値");
  k->SetDword("Ten", 10);
  // Data-file passwords written by the class library and the settings classes.
  {
    TKorvMailConfirmList mc;
    auto e = std::make_unique<TKorvMailConfirmEntry>();
    e->MailAddress = "watch@example.jp";
    e->Pop3Server = "pop.example.jp";
    e->Pop3Account = "watch";
    e->Pop3Password = TKorvCrypt().Encode("pop3-pw");
    e->ClientSecret = "client-s";
    mc.Add(std::move(e));
    auto plain = std::make_unique<TKorvMailConfirmEntry>();
    plain->MailAddress = "old@example.jp";
    plain->Pop3Password = "plain-old";  // an older file's clear value stays as it is
    mc.Add(std::move(plain));
    mc.Save();
    TKorvMailSrvDat servers;
    auto srv = std::make_unique<TKorvMailSrvEntry>();
    srv->SMTPServer = "smtp.example.jp";
    srv->From = "korvane";
    srv->Address = "korvane@example.jp";
    srv->SMTPPassword = TKorvCrypt().Encode("smtp-pw");
    srv->RasInfo->UserName = "dial-user";
    srv->RasInfo->Password = "dial-pw";
    servers.Add(std::move(srv));
    servers.Save();
    TKorvNetUserList users((Install() / "lib/group/userlib.dat").string());
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = "担当者";
    u->Password = TKorvCrypt().Encode("user-pw");
    u->MsgHarborPass = TKorvCrypt().Encode("harbor-pw");
    users.Add(std::move(u));
    users.Save();
    TKorvNet net("001");
    net.NetId = "0001";
    net.FileName = (Install() / "lib/group/group.001").string();
    auto lamp = std::make_unique<TKorvNetItemPLanp>();
    lamp->Password = TKorvCrypt().Encode("lamp-pw");
    net.Add(std::move(lamp));
    auto board = std::make_unique<TKorvNetItemBoard>();
    board->AgentPassword = TKorvCrypt().Encode("agent-pw");
    board->CmdPassword = TKorvCrypt().Encode("cmd-pw");
    net.Add(std::move(board));
    net.Save();
  }
  const fs::path groupFile = Install() / "lib/group/group.001";
  const fs::path networkDat = Install() / "lib/Network/network.dat";
  const fs::path userLib = Install() / "lib/group/userlib.dat";
  ASSERT_TRUE(fs::exists(networkDat));
  ASSERT_TRUE(fs::exists(userLib));
  const std::string networkBefore = ReadFileBytes(networkDat), userBefore = ReadFileBytes(userLib);
  const auto networkTime = fs::last_write_time(networkDat);
  WriteFileBytes(Install() / "lib/group/net1.dat", "net one\r\n");
  WriteFileBytes(Install() / "lib/top.dat", std::string("\0\x01\x02lib", 6));

  const fs::path set = Install().parent_path() / "sets" / "first.exp";
  const Outcome r = Kit({"-m", "backup", "-ef", set.string(), "-nd", "-ns"});
  ASSERT_EQ(r.code, 0) << ResultLog();
  EXPECT_EQ(r.out, "");  // -nd: the log is not opened
  struct stat st{};
  ASSERT_EQ(::stat(set.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  const fs::path copy = fs::path(logFolder_) / "first.exp";
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(set));

  const std::string log = ResultLog();
  EXPECT_EQ(log.rfind("バックアップを開始します[", 0), 0u) << log;
  EXPECT_NE(log.find(set.string() + "  を作成しました"), std::string::npos) << log;
  EXPECT_NE(log.find("バックアップを行いました"), std::string::npos);
  EXPECT_NE(log.find("バックアップを終了します["), std::string::npos);

  // The cabinet tool beside it in the installation's program folder.
  const std::string dbg = DebugLog();
  EXPECT_NE(dbg.find("\"" + (Install() / "program" / "cabtool").string() + "\" -fci -c \"" + set.string()),
            std::string::npos) << dbg;
  EXPECT_EQ(dbg.find("pr0xy-secret"), std::string::npos);
  EXPECT_EQ(RunProgram({"cabextract", "-t", set.string()}, home_).code, 0);
  const std::set<std::string> members = Members(set);
  auto stored = [](const fs::path& p) {
    std::string s = p.string().substr(1);
    return s;
  };
  for (const auto& m : members) {
    EXPECT_EQ(m.find("strcipher.key"), std::string::npos) << m;
    EXPECT_EQ(m.find("transfer.key"), std::string::npos) << m;
  }
  for (const fs::path& p : {Install() / "lib/group/net1.dat", Install() / "lib/top.dat"})
    EXPECT_TRUE(members.count(stored(p))) << p;

  const fs::path out = Install().parent_path() / "unpacked";
  fs::create_directories(out);
  ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", out.string(), set.string()}, home_).code, 0);
  // Every stored file of the installation equals its source, but for the
  // stored passwords of the data files, which only the transfer key opens.
  int files = 0;
  std::multiset<std::string> moved;
  for (const auto& m : members) {
    const fs::path src = fs::path("/") / m;
    // The work files are gone after the run; the rest is the installation's.
    if (src.string().rfind(Install().string() + "/", 0) != 0 || src.string().rfind((Install() / "temp").string(), 0) == 0)
      continue;
    const std::string got = ReadFileBytes(out / m), want = ReadFileBytes(src);
    if (src == networkDat || src == userLib || src == groupFile) {
      EXPECT_NE(got, want) << m;
      for (const auto& p : MovedPasswords(got, want, m)) moved.insert(p);
    } else {
      EXPECT_EQ(got, want) << m;
    }
    ++files;
  }
  EXPECT_GT(files, 3);
  EXPECT_EQ(moved, (std::multiset<std::string>{"pop3-pw", "client-s", "user-pw", "lamp-pw", "agent-pw", "cmd-pw",
                                                "smtp-pw", "dial-user", "dial-pw", "harbor-pw"}));
  EXPECT_NE(ReadFileBytes(out / stored(networkDat)).find(",plain-old,"), std::string::npos);
  // The installation's own files are untouched; the set keeps their times.
  EXPECT_EQ(ReadFileBytes(networkDat), networkBefore);
  EXPECT_EQ(ReadFileBytes(userLib), userBefore);
  const auto drift = fs::last_write_time(out / stored(networkDat)) - networkTime;
  EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<std::chrono::seconds>(drift)).count(), 2);  // DOS time
  // The classes read the set's file back: the mailbox password in the marker form.
  {
    TKorvMailConfirmList back((out / stored(networkDat)).string());
    back.Load();
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Get(0)->Pop3Server, "pop.example.jp");
    EXPECT_EQ(back.Get(0)->Pop3Password.rfind("~$~%~@~&", 0), 0u);
  }

  // The registry export of the main product, into a scratch registry.
  std::string regName;
  for (const auto& m : members)
    if (m.find("KorExportKOR_") != std::string::npos) regName = m;
  ASSERT_FALSE(regName.empty());
  const std::string reg = ReadFileBytes(out / regName);
  EXPECT_EQ(reg.rfind("\r\n[HKEY_LOCAL_MACHINE\\", 0), 0u) << reg.substr(0, 80);
  ASSERT_GE(reg.size(), 15u);
  EXPECT_EQ(reg.substr(reg.size() - 15), kSetMarker);
  EXPECT_NE(reg.find("\"Ten\"=dword:0000000a"), std::string::npos);
  EXPECT_NE(reg.find("\"Quoted\"=\"C:\\\\a\\\"b\""), std::string::npos);
  EXPECT_NE(reg.find("\"Blob\"=hex:00,01,fe,ff,00"), std::string::npos);

  std::map<std::string, korv::reg::Value> installed, imported;
  for (const char* key : {"Korvane\\Setting", "Korvane\\Mail\\Setting", "Zoradozerez", "Korvane\\Mail\\Path",
                          "Consolier\\Setting"})
    Walk(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\") + key, &installed);
  const fs::path scratch = Install().parent_path() / "scratchroot";
  fs::create_directories(scratch);
  const std::string own = std::getenv("KORVANE_SYSROOT");
  ::setenv("KORVANE_SYSROOT", scratch.c_str(), 1);
  const fs::path asImport = Install().parent_path() / "import.reg";
  WriteFileBytes(asImport, "REGEDIT4\r\n" + reg);
  std::string why;
  const auto imp = korv::reg::ImportReg(asImport.string(), &why);
  for (const char* key : {"Korvane\\Setting", "Korvane\\Mail\\Setting", "Zoradozerez", "Korvane\\Mail\\Path",
                          "Consolier\\Setting"})
    Walk(std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\") + key, &imported);
  ::setenv("KORVANE_SYSROOT", own.c_str(), 1);
  ASSERT_EQ(imp, korv::reg::Status::Ok) << why;
  ASSERT_GT(installed.size(), 10u);
  EXPECT_EQ(imported.size(), installed.size());
  const std::string proxy = "hkey_local_machine\\software\\vantora soft\\korvane\\korvane\\setting\\proxypass";
  const std::string master = "hkey_local_machine\\software\\vantora soft\\korvane\\korvane\\setting\\masterid";
  for (const auto& [id, v] : installed) {
    auto it = imported.find(id);
    ASSERT_NE(it, imported.end()) << id;
    EXPECT_EQ(static_cast<int>(it->second.type), static_cast<int>(v.type)) << id;
    if (id == proxy || id == master) continue;
    EXPECT_EQ(it->second.data, v.data) << id;
  }
  // The passwords decipher with the transfer key only, in the marker form.
  for (const auto& [id, plain] : {std::pair{proxy, "pr0xy-secret"}, std::pair{master, "master-7"}}) {
    const std::string moved = Text(imported.at(id));
    ASSERT_EQ(moved.rfind("~$~%~@~&", 0), 0u) << moved;
    std::string got;
    EXPECT_EQ(korv::strcipher::DecodeWithKey(korv::strcipher::TransferKeyFile(), moved.substr(8), got), 0);
    EXPECT_EQ(got, plain);
    EXPECT_NE(korv::strcipher::Decode(moved.substr(8), got), 0);
    EXPECT_NE(Text(installed.at(id)), moved);
  }

  // The export INI file read back.
  std::string iniName;
  for (const auto& m : members)
    if (m.find("KorExportIni_") != std::string::npos) iniName = m;
  CImportInfo ii;
  ASSERT_TRUE(LoadImportInfo((out / iniName).string(), &ii, nullptr));
  EXPECT_EQ(ii.marker, kSetMarker);
  EXPECT_EQ(ii.form, "1");
  EXPECT_EQ(ii.date.size(), 14u);
  ASSERT_EQ(ii.products.size(), 1u);
  EXPECT_EQ(ii.products[0].productId, info_.records[0].productId);
  EXPECT_EQ(ii.products[0].installPath, Install().string());
  EXPECT_EQ(ii.products[0].fileName, fs::path(regName).filename().string());

  // BackupDate is the run's stamp, the one the set carries.
  std::unique_ptr<korv::reg::Key> pi;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + info_.records[0].infoKey, pi), korv::reg::Status::Ok);
  std::string date;
  ASSERT_EQ(pi->GetString("BackupDate", date), korv::reg::Status::Ok);
  EXPECT_EQ(date, ii.date);
  // No work file or folder outlives the run (the cabinet tool keeps its CABTEMP).
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    if (e.path().filename() != "CABTEMP") ADD_FAILURE() << e.path();
}

TEST_F(BackupkitTest, ResultCodesAndLogTexts) {
  const fs::path sets = Install().parent_path() / "sets";
  fs::create_directories(sets);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string logText;
  };
  const std::vector<Case> cases = {
      {{"-m"}, 202, "-m パラメタの指定がありません"},
      {{"-m", "save"}, 201, "<<エラー詳細>>-m パラメタ指定に誤りがあります"},
      // The last mode word holds: the logs are the backup's.
      {{"-m", "restore", "-m", "backup"}, 203, "-m パラメタが複数指定されています"},
      {{"-m", "backup", "-if", "a.exp"}, 205, "-m backup と -if パラメタを同時に指定できません"},
      {{"-m", "backup", "-ef"}, 207, "-ef パラメタにファイルが指定されていません"},
      {{"-ef", (sets / "a").string(), "-ef", (sets / "b").string()}, 206, "-ef パラメタが複数指定されています"},
      {{"-ef", (sets / "RestoreTempBackup.EXP").string()}, 212, "ファイル名として使用できません"},
      // The cabinet tool cannot write there: it ends with -1.
      {{"-ef", "/proc/none/x.exp"}, 344, "<<エラー詳細>>バックアップファイルの作成ができませんでした"},
      // No display: the file dialog cannot be shown, as if cancelled.
      {{"-nd"}, 222, "ファイル選択画面でキャンセルされました"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = c.args;
    a.insert(a.begin(), "-ns");
    const Outcome r = Kit(a);
    ExpectResult(r, c.code);
    const std::string log = ResultLog();
    EXPECT_NE(log.find(c.logText), std::string::npos) << c.code << "\n" << log;
    EXPECT_NE(log.find("バックアップを終了します"), std::string::npos);
  }
  // A set with no extension is completed; the log opens (its path printed) without -nd.
  Outcome r = Kit({"-ef", (sets / "plain").string(), "-ns"});
  ASSERT_EQ(r.code, 0) << ResultLog();
  EXPECT_TRUE(fs::exists(sets / "plain.exp"));
  EXPECT_EQ(r.out, logFolder_ + "/backup.log\n");
  EXPECT_TRUE(fs::exists(fs::path(logFolder_) / "backup.old"));

  // Again onto it: kept aside under the stamp; with -ow simply replaced.
  r = Kit({"-ef", (sets / "plain.exp").string(), "-ns", "-nd"});
  ASSERT_EQ(r.code, 0) << ResultLog();
  int aside = 0;
  for (const auto& e : fs::directory_iterator(sets))
    if (e.path().filename().string().rfind("plain_", 0) == 0) ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_NE(ResultLog().find("既存のファイルを、" + (sets / "plain_").string()), std::string::npos) << ResultLog();
  r = Kit({"-ef", (sets / "plain.exp").string(), "-ns", "-nd", "-ow"});
  ASSERT_EQ(r.code, 0);
  aside = 0;
  for (const auto& e : fs::directory_iterator(sets))
    if (e.path().filename().string().rfind("plain_", 0) == 0) ++aside;
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(ResultLog().find("既存のファイルを"), std::string::npos);

  // A second set to another path: the log folder keeps only its copy.
  ASSERT_EQ(Kit({"-ef", (sets / "other.exp").string(), "-ns", "-nd"}).code, 0);
  std::set<std::string> kept;
  for (const auto& e : fs::directory_iterator(logFolder_))
    if (e.path().extension() == ".exp") kept.insert(e.path().filename().string());
  EXPECT_EQ(kept, std::set<std::string>{"other.exp"});

  // A relative name is taken in the caller's folder.
  r = RunProgram({kit_.string(), "-ef", "rel", "-ns", "-nd"}, home_, sets);
  ExpectResult(r, 0);
  EXPECT_TRUE(fs::exists(sets / "rel.exp"));

  // No product: 113.
  std::unique_ptr<korv::reg::Key> pi;
  ASSERT_EQ(korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\" + info_.records[0].infoKey, pi), korv::reg::Status::Ok);
  std::string id;
  pi->GetString("ProductID", id);
  pi->DeleteValue("ProductID");
  r = Kit({"-ef", (sets / "none.exp").string(), "-ns", "-nd"});
  ExpectResult(r, 113);
  pi->SetString("ProductID", id);
  EXPECT_FALSE(fs::exists(sets / "none.exp"));
}

// A registry text CP932 lacks is carried: the set is made, its registry
// file then UTF-8 (a version 5.00 file) holding the text whole. A value the
// file cannot carry at all (a name with a line break) fails the set, named.
TEST_F(BackupkitTest, AValueTheFileCannotCarryFailsTheSet) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(kSetting) + "\\Odd", k), korv::reg::Status::Ok);
  k->SetString("Snow", "\xE2\x98\x83 snowman");  // no CP932 form
  const fs::path carried = Install().parent_path() / "snow.exp";
  ExpectResult(Kit({"-ef", carried.string(), "-ns", "-nd"}), 0);
  EXPECT_TRUE(fs::exists(carried));
  k->SetString("Snow\nfall", "x");  // no form in any registry file
  const fs::path set = Install().parent_path() / "odd.exp";
  const Outcome r = Kit({"-ef", set.string(), "-ns", "-nd"});
  ExpectResult(r, 322);
  EXPECT_FALSE(fs::exists(set));
  const std::string log = ResultLog();
  EXPECT_NE(log.find(" の設定情報の保存ができません"), std::string::npos) << log;
  EXPECT_NE(log.find("Snow\\x0afall"), std::string::npos) << log;
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    if (e.path().filename() != "CABTEMP") ADD_FAILURE() << e.path();
}

// A folder of the set with a twin that differs in letter case only (an
// older build's "Data" beside "data"): the set would hold one of them by the
// order of a listing, so none is made, and the log names both.
TEST_F(BackupkitTest, AFolderWithATwinInOtherLetterCaseFailsTheSetNamingBoth) {
  fs::create_directories(Install() / "Data");
  WriteFileBytes(Install() / "Data" / "other.txt", "an older build's file\r\n");
  const fs::path set = Install().parent_path() / "twins.exp";
  const Outcome r = Kit({"-ef", set.string(), "-ns", "-nd"});
  ExpectResult(r, 311);
  EXPECT_FALSE(fs::exists(set));
  const std::string log = ResultLog();
  EXPECT_NE(log.find((Install() / "Data").string() + ", " + (Install() / "data").string()), std::string::npos) << log;
  // Put together, the set is made.
  fs::remove_all(Install() / "Data");
  ExpectResult(Kit({"-ef", set.string(), "-ns", "-nd"}), 0);
}

TEST_F(BackupkitTest, ADataFilePasswordThatCannotMoveToTheTransferKeyFailsTheSet) {
  {
    TKorvMailConfirmList mc;
    auto e = std::make_unique<TKorvMailConfirmEntry>();
    e->MailAddress = "watch@example.jp";
    e->Pop3Password = TKorvCrypt().Encode("pop3-pw");
    mc.Add(std::move(e));
    mc.Save();
  }
  const fs::path networkDat = Install() / "lib/Network/network.dat";
  const std::string before = ReadFileBytes(networkDat);
  const fs::path key = korv::strcipher::TransferKeyFile();
  ASSERT_TRUE(fs::exists(key));
  // A transfer key that cannot be read (a missing one would be made).
  fs::rename(key, key.string() + ".away");
  fs::create_directory(key);
  const fs::path set = Install().parent_path() / "nokey.exp";
  const Outcome r = Kit({"-ef", set.string(), "-ns", "-nd"});
  fs::remove(key);
  fs::rename(key.string() + ".away", key);
  ExpectResult(r, 342);
  EXPECT_FALSE(fs::exists(set));
  EXPECT_NE(ResultLog().find("network.dat"), std::string::npos) << ResultLog();
  EXPECT_EQ(ReadFileBytes(networkDat), before);
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    if (e.path().filename() != "CABTEMP") ADD_FAILURE() << e.path();
}

TEST_F(BackupkitTest, ASecondRunWhileOneHoldsTheMutexGets102) {
  // Held by another process: a child of this test.
  auto holder = korv::test::ForkChild([] {
    KorvHandle m = KorvXPCreateMutex(nullptr, 0, kImportCmdMutex);
    if (!m || KorvWaitForSingleObject(m, 1000) != 0) return 1;
    ::sleep(12);
    return 0;
  });
  ::usleep(500000);
  const Outcome r = Kit({"-ef", (Install().parent_path() / "busy.exp").string(), "-ns", "-nd"});
  ExpectResult(r, 102);
  EXPECT_NE(ResultLog().find("他のバックアップリストアコマンドが処理中のため終了します"), std::string::npos);
  EXPECT_EQ(korv::test::WaitChild(holder), 0);
}

TEST_F(BackupkitTest, TheSafetyBackupExportIsTheWholeTreeWithItsHeaderAndItsImportCopy) {
  {
    TKorvStoreTurn turn548(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.ProxyPass = "safety-pw";
    o.Save();
  }
  CConsoleRun run;
  run.mode = Mode::Restore;
  run.stamp = "20261219120000";
  LoadProductInfo(&run.info, run.stamp);
  run.workFolder = GetWorkFolder(run.info);
  ASSERT_FALSE(run.workFolder.empty());
  run.log = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logFolder_}, "");
  ASSERT_EQ(KorCreateRegFile(run), 0);
  const std::string text = ReadFileBytes(fs::path(run.workFolder) / run.info.records[0].regFileName);
  EXPECT_EQ(text.rfind("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane]\r\n", 0), 0u)
      << text.substr(0, 100);
  EXPECT_EQ(text.substr(text.size() - 15), kSetMarker);
  EXPECT_EQ(run.importRegFile, run.workFolder + "/KorImport_20261219120000.reg");
  EXPECT_EQ(ReadFileBytes(run.importRegFile), text);
  EXPECT_NE(text.find("\"ProxyPass\"=\"~$~%~@~&"), std::string::npos);
  // The platform imports it as it stands (the marker is a comment line).
  EXPECT_EQ(korv::reg::ImportReg(run.importRegFile), korv::reg::Status::Ok);
}

}  // namespace
