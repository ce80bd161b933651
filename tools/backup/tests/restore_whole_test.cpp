// The whole installation through a backup and a restore onto another one:
// installation A filled through the real stores (the web console's
// commands, the desktop agent's settings, the mail confirmation viewers'
// users), every other registry value and settings file then given a value
// of its own (generated, not listed), backed up by the real backupkit and
// restored by it into installation B under another system root, on ext4 and
// on tmpfs (each in a private mount namespace). Every value and file of B
// must be A's with A's folders read as B's, but for paths and the stored
// passwords, which decipher in B to A's texts. Then B's own programs run on
// what came back: its service starts, its desktop agent takes a console
// request, the viewer logs in, and a modem line finds its set-up files.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/deskenv.h"
#include "desktop/dtopregdat.h"
#include "korv/codec.h"
#include "korv/mailconfvw/env.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/restorepending.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"
#include "korv/test/modemsim.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "restore_test_support.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backuptest::ByValue;
using backuptest::RunProg;
using backuptest::Tree;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

constexpr const char* kTop = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane";
// Every password the fill stores begins so: a text deciphered into this is
// one of them, whoever stored it and wherever.
constexpr const char* kPasswordMark = "rt-pw-";

enum class FileSystem { Ext4, Tmpfs };

std::string Export(const fs::path& scratch, const std::string& key) {
  const std::string f = (scratch / "export.reg").string();
  EXPECT_EQ(korv::reg::ExportReg(key, f), korv::reg::Status::Ok);
  const std::string t = ReadFileBytes(f);
  fs::remove(f);
  return t;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// The installation's own folders and the product's identity: what a
// restore never takes from another installation.
bool IdentityOrPathKey(const std::string& key) {
  return key.find("\\ProductsInfo") != std::string::npos || key.ends_with("\\PathName") || key.ends_with("\\PathName]");
}

// Values that name folders of the installation by a name of their own (the
// mail boxes below the box folder): paths, which stay as korvinit made them.
bool NamesFolders(const std::string& key) { return key.find("\\Mail\\Path\\MsgBoxFile") != std::string::npos; }

// Values the restore's filters leave as the installation has them, by the
// console's rules: the product's own display names, orders and windows of
// its kinds, its "$" values and keys, and the CT line card values it sets
// for the machine it runs on. They keep korvinit's values on both sides.
bool LeftByTheRestoresRules(const std::string& key, const std::string& name) {
  std::string n;
  for (const char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* p : {"index", "dispname", "showlogviewer", "showwindows", "headerline"})
    if (n.rfind(p, 0) == 0) return true;
  return name.starts_with("$") || key.find("\\$") != std::string::npos || key.ends_with("\\Setting\\CTLine");
}

// The data of a registry value as the conversion of a restore sees a path.
bool PathLike(const std::string& text) {
  return text.starts_with("/") || text.starts_with("~") || text.find(":\\") != std::string::npos ||
         text.find(":/") != std::string::npos;
}

// Deciphered under the key file, or empty.
std::string DecodedWith(const fs::path& key, const std::string& stored) {
  std::string plain;
  if (stored.size() < 2 || korv::strcipher::DecodeWithKey(key, stored, plain) != 0) return {};
  return plain;
}

// Each value (a registry value's data, an INI value, or a comma field of
// one) that deciphers under key into one of the fill's passwords replaced by
// "<password:plain>": two texts alike this way hold the same passwords.
std::string PasswordsShown(std::string text, const fs::path& key, std::set<std::string>* found = nullptr) {
  std::string out, token;
  auto flush = [&] {
    const std::string plain = DecodedWith(key, token);
    if (plain.rfind(kPasswordMark, 0) == 0) {
      out += "<password:" + plain + ">";
      if (found) found->insert(plain);
    } else {
      out += token;
    }
    token.clear();
  };
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      token += c;
      continue;
    }
    flush();
    out += c;
  }
  flush();
  return out;
}

// Every value below the key, depth first: key path, value name, value.
void EachValue(const std::string& key,
               const std::function<void(const std::string&, const std::string&, korv::reg::Value&)>& visit) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok) return;
  for (const auto& n : k->ValueNames()) {
    korv::reg::Value v;
    if (k->Query(n, v) == korv::reg::Status::Ok) visit(key, n, v);
  }
  for (const auto& s : k->SubKeys()) EachValue(key + "\\" + s, visit);
}

std::string Text(const korv::reg::Value& v) {
  std::string t(v.data.begin(), v.data.end());
  while (!t.empty() && t.back() == '\0') t.pop_back();
  return t;
}

class RestoreWholeTest : public korv::test::KorvTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    // The whole test on the file system of the case: a private mount
    // namespace with the file system mounted over a folder that holds both
    // installations.
    std::string why;
    const bool own = OwnFileSystem(&why);
    KorvTest::SetUp();
    if (!own) GTEST_SKIP() << why;
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
    korv::desktop::TKorvDtopRegDat::Reset();
    defaultsA_ = ByValue(Export(home_, kTop));
    for (const char* d : {"lib", "data"}) defaultFilesA_[d] = Tree(Install() / d);
  }
  void TearDown() override {
    for (auto* p : {&deskwatch_, &viewer_, &service_})
      if (*p && (*p)->IsRunning()) (*p)->Terminate(30000, SIGTERM);
    modem_.Stop();
    // KORV_WHOLE_KEEP=<folder>: B's logs kept there, for a look at a failure.
    if (const char* keep = std::getenv("KORV_WHOLE_KEEP"); keep && b_) {
      std::error_code ec;
      fs::copy(b_->Base() / "KorvOther" / "log", fs::path(keep) / "log",
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    TKorvRegDat::Reset();
    korv::desktop::TKorvDtopRegDat::Reset();
    b_.reset();
    KorvTest::TearDown();
  }

  bool OwnFileSystem(std::string* why) {
    if (::unshare(CLONE_NEWNS) != 0) return *why = std::string("no mount namespace: ") + std::strerror(errno), false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return *why = "mounts stay shared", false;
    std::string templ = korv::test::TempTemplate("korvwhole-XXXXXX");
    if (!::mkdtemp(templ.data())) return *why = "no folder for the file system", false;
    top_ = templ;
    auto run = [](const std::vector<std::string>& argv) {
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::Null();
      o.stderrSpec = korv::StdioSpec::Null();
      auto p = korv::Process::Spawn(argv, o);
      return p ? korv::test::EndCode(*p, 120000) : -1;
    };
    if (GetParam() == FileSystem::Tmpfs) {
      if (::mount("korvwhole", top_.c_str(), "tmpfs", 0, "size=1g") != 0) return *why = "no tmpfs", false;
    } else {
      const fs::path image = top_.string() + ".img";
      const bool made = run({"truncate", "-s", "1G", image.string()}) == 0 && run({"mkfs.ext4", "-q", "-F", image.string()}) == 0 &&
                        run({"mount", "-o", "loop", image.string(), top_.string()}) == 0;
      fs::remove(image);  // a mounted image stays with its loop device until the namespace ends
      if (!made) return *why = "no ext4 image could be mounted", false;
    }
    ::setenv("TMPDIR", top_.c_str(), 1);
    return true;
  }

  korv::test::WebRun Web(const std::string& program, const std::string& code, const std::vector<std::string>& body) {
    return korv::test::RunWebProgram(
        Install(), program,
        korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                    "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                    "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                    "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                   body));
  }

  // A through the stores a person uses.
  void Fill() {
    struct Request {
      const char* program;
      const char* code;
      std::vector<std::string> body;
    };
    const std::vector<Request> requests = {
        {"wcuser", "UEntry",
         {"[Common]", "UserName=rtuser", "Comment=往復", "Password=rt-pw-pin", "MailPassword=rt-pw-mail",
          "MailAddress1=rtuser@example.test", "Telephone1=0312345678"}},
        // The message agent's password: the one the desktop agents take requests with.
        {"wcagent", "AgentSet", {"[Common]", "Password=rt-pw-agent"}},
        {"wcagent", "ExCmdSet",
         {"[AllowCommandExecution]", "/bin/true=1", "[AllowMailProtocolHeader]", "_$Command_Execution=1",
          "[AllowAgentProtocolHeader]", "_$Command_Execution=1"}},
        {"wcspeech", "SpeechSet", {"[Zoradozerez]", "Tone=2", "Volume=6", "Speed=8", "RepeatCount=2"}},
        {"wcenv", "SysEnvSet",
         {"[Common]", "MasterID=rt-pw-master", "[NIFTY]", "niftyUsed=1", "UserName=rtnifty", "Password=rt-pw-nifty"}},
        {"wcmailmon", "MMSet",
         {"[Own]", "FileKey=", "Account=rtmail", "Password=rt-pw-pop3", "POP3address=pop.example.test", "ReceivesMail=0"}},
        {"wcnetmon", "NMSet",
         {"[NetMon]", "Key=", "ID=rtnet", "Comment=往復", "CatcherPassword=rt-pw-catcher", "Count=1",
          "Host0=gw,127.0.0.2"}},
    };
    for (const auto& r : requests) {
      const auto run = Web(r.program, r.code, r.body);
      ASSERT_EQ(run.exitCode, 0) << r.program << " " << r.code << "\n" << ::testing::PrintToString(run.logLines);
    }
    // The desktop agent's password, as its console's settings window stores it.
    {
      korv::desktop::TKorvDeskTopEnv env;
      env.Load();
      env.AgentPassword = TKorvCrypt().Encode("rt-pw-agent");
      env.Save();
    }
    // The viewers' manager and one viewer user, as the manager program stores them.
    {
      korv::mailconfvw::TKorvVwMngInfo viewers;
      ASSERT_TRUE(viewers.ReadEnvironment());
      viewers.ManagerName = "rtadmin";
      viewers.ManagerPassword = "rt-pw-manager";
      ASSERT_TRUE(viewers.WriteManager());
      korv::mailconfvw::TKorvVwUserList users;
      viewers.ReadUsers(users);
      auto u = std::make_unique<korv::mailconfvw::TKorvVwUserInfo>();
      u->LoginName = "rtviewer";
      u->LoginPassword = "rt-pw-viewer";
      u->EditState = 1;
      users.Add(std::move(u));
      ASSERT_TRUE(viewers.WriteUsers(users));
    }
  }

  // Every registry value and settings file the fill left as korvinit made
  // it gets a value of its own: a restore that leaves one behind shows.
  // Paths stay (the restore gives B its own; a value naming a file or
  // folder of the installation is one), and so do the product's identity
  // and the stored passwords.
  void MakeEveryValueAndFileOwn() {
    const std::string hklm = "HKEY_LOCAL_MACHINE\\";
    size_t values = 0, files = 0;
    const auto now = ByValue(Export(home_, kTop));
    // The names of the installation's files and folders: a value that names
    // one is a path, as the programs read it.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Install())) names.insert(e.path().filename().string());
    auto namesEntry = [&](const std::string& t) {
      const size_t cut = t.find_last_of("/\\");
      return names.count(cut == std::string::npos ? t : t.substr(cut + 1)) > 0;
    };
    auto saysPassword = [](const std::string& name) {
      std::string upper;
      for (const unsigned char c : name) upper += static_cast<char>(std::toupper(c));
      return upper.find("PASS") != std::string::npos || upper.find("PWD") != std::string::npos;
    };
    EachValue(kTop, [&](const std::string& key, const std::string& name, korv::reg::Value& v) {
      if (IdentityOrPathKey(key) || NamesFolders(key) || LeftByTheRestoresRules(key, name)) return;
      // Only what is still korvinit's.
      const std::string id = "[" + key + "]\\\"" + name + "\"";
      if (!defaultsA_.count(id) || !now.count(id) || now.at(id) != defaultsA_.at(id)) return;
      korv::reg::Value own = v;
      switch (v.type) {
        case korv::reg::Type::Sz:
        case korv::reg::Type::ExpandSz: {
          const std::string t = Text(v);
          // Paths and stored passwords stay: the fill gives the passwords values of their own.
          if (PathLike(t) || namesEntry(t) || saysPassword(name) || !DecodedWith(korv::strcipher::KeyFile(), t).empty())
            return;
          const std::string changed = t + (t.empty() ? "rt" : "-rt");
          own.data.assign(changed.begin(), changed.end());
          own.data.push_back(0);
          break;
        }
        case korv::reg::Type::Dword: {
          uint32_t d = 0;
          std::memcpy(&d, v.data.data(), std::min<size_t>(4, v.data.size()));
          d = d == 0xFFFFFFFFu ? d - 1 : d + 1;
          own.data.assign(reinterpret_cast<const uint8_t*>(&d), reinterpret_cast<const uint8_t*>(&d) + 4);
          break;
        }
        default:
          own.data.push_back(0x5a);
          break;
      }
      std::unique_ptr<korv::reg::Key> k;
      ASSERT_EQ(korv::reg::Key::Open(key, k), korv::reg::Status::Ok) << key;
      ASSERT_EQ(k->Set(name, own), korv::reg::Status::Ok) << key << " " << name;
      ++values;
    });
    (void)hklm;
    for (const char* d : {"lib", "data"}) {
      for (const auto& [rel, bytes] : defaultFilesA_[d]) {
        const fs::path f = Install() / d / rel;
        if (!fs::is_regular_file(f) || ReadFileBytes(f) != bytes) continue;
        // The cabinet tool leaves the web monitor's filter template out of every set.
        if (f.filename() == "webmonfil.dat") continue;
        const std::string ext = f.extension().string();
        const std::string line = ext == ".html" || ext == ".htm" || ext == ".xml"
                                     ? "<!-- korv round trip: " + std::string(d) + "/" + rel + " -->"
                                     : "; korv round trip: " + std::string(d) + "/" + rel;
        WriteFileBytes(f, bytes + (bytes.empty() || bytes.back() == '\n' ? "" : "\r\n") + line + "\r\n");
        ++files;
      }
    }
    EXPECT_GT(values, 300u);
    EXPECT_GT(files, 100u);
  }

  // What a restore must bring back, with A's folders read as B's.
  struct State {
    std::map<std::string, std::string> reg;    // [key]\"name" -> data
    std::map<std::string, std::string> files;  // folder/relative -> bytes
  };
  State Take(const fs::path& install, const fs::path& sysroot, const fs::path& key, std::set<std::string>* found) {
    State s;
    std::string reg = Export(home_, kTop);
    ReplaceAll(reg, install.string(), "<install>");
    ReplaceAll(reg, sysroot.string(), "<sysroot>");
    for (auto& [name, data] : ByValue(reg)) {
      if (IdentityOrPathKey(name.substr(0, name.find(']') + 1))) continue;
      s.reg[name] = PasswordsShown(data, key, found);
    }
    for (const char* d : {"lib", "data", "launcher", "V3/etc", "MCONF"}) {
      if (!fs::is_directory(install / d)) continue;
      for (auto [rel, bytes] : Tree(install / d)) {
        // The cabinet tool leaves the web monitor's filter template out of every set.
        if (rel.ends_with("webmonfil.dat")) continue;
        ReplaceAll(bytes, install.string(), "<install>");
        ReplaceAll(bytes, sysroot.string(), "<sysroot>");
        s.files[std::string(d) + "/" + rel] = PasswordsShown(bytes, key, found);
      }
    }
    // The permission file: its sections of remote command permissions come
    // from the set, the rest is the installation's own.
    const fs::path ini = install / "program/korvane.ini";
    for (const char* section : {"AllowMsgProtocolHeader", "AllowMailProtocolHeader", "AllowAgentProtocolHeader",
                                "AllowCommandExecution"}) {
      for (const auto& k : korv::profile::GetNames(ini.string(), section, 65536).names)
        s.files["program/korvane.ini [" + std::string(section) + "] " + k] =
            korv::profile::GetString(ini.string(), section, k, "", 2048).text;
    }
    return s;
  }

  // Every log of the installation's log folder (their names are settings
  // of the set too), for a line.
  static std::string Logs(const fs::path& install) {
    std::string all;
    std::error_code ec;
    for (const fs::path& dir : {install / "log", install / "Consolier" / "Log"})
      for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().find(".log") != std::string::npos)
          all += korv::codec::TextFromCp932(ReadFileBytes(e.path())) + "\n";
    return all;
  }
  static bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  std::unique_ptr<korv::Process> Start(const std::vector<std::string>& argv, const std::string& out,
                                       std::vector<std::pair<std::string, std::string>> env = {}, int stdinFd = -1) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(home_ / out, true);
    o.stderrSpec = korv::StdioSpec::ToFile(home_ / out, true);
    if (stdinFd >= 0) o.stdinSpec = korv::StdioSpec::FromFd(stdinFd);
    o.env = std::move(env);
    korv::SpawnError e;
    auto p = korv::Process::Spawn(argv, o, &e);
    EXPECT_TRUE(p) << argv[0] << ": " << e.Message();
    return p;
  }

  // The service starts, the desktop agent takes a console request sent
  // with the message agent's password, the viewer logs its user in, and a
  // modem line finds its set-up files.
  void RunOn(const fs::path& install, const fs::path& key) {
    // Deliberately not as restored: ports of the test's own (tests run side
    // by side), and a modem line on the simulator (a new installation has
    // none).
    ASSERT_TRUE(korv::test::UseOwnAgentPort(install));
    const int deskPort = korv::test::FreePort();
    ASSERT_TRUE(korv::test::ChangeDesktopAgentValue("Setting", "NetworkPort", static_cast<uint32_t>(deskPort)));
    // The request comes from this machine: the agent's senders, which A's
    // generated value names as a host that does not exist, are loopback.
    ASSERT_TRUE(korv::test::ChangeDesktopAgentValue("Setting", "ServerAddress", ""));
    // The modem set-up files came back in data/, where the service copies
    // them from.
    for (const char* f : {"modeminf/modem.ini", "modeminf/msetup.ini", "script/script1/BOX0"})
      ASSERT_TRUE(fs::is_regular_file(install / "data" / f)) << f;
    {
      std::unique_ptr<korv::reg::Key> port;
      ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\3", port),
                korv::reg::Status::Ok);
      port->SetDword("ModemType", 0);
      port->SetDword("PortType", 2);
      port->SetString("LineNumber", "03-1111-0000");
      ASSERT_TRUE(modem_.Start(home_ / "modem", ""));
      ASSERT_TRUE(korv::test::SerialPortAt(3, (home_ / "modem" / "tty").string()));
    }
    service_ = Start({(install / "program" / "korvanesvc").string(), "001"}, "svc.out");
    ASSERT_TRUE(service_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return Logs(install).find("main loop start.") != std::string::npos; }, 120s))
        << Logs(install) << ReadFileBytes(home_ / "svc.out");
    EXPECT_TRUE(korv::test::WaitFor(
        [&] { return Logs(install).find("bel_modem_init:Normal ended.") != std::string::npos; }, 60s))
        << Logs(install);

    // The desktop agent: its receiver takes a request of the line daemon's
    // form, sent with the sending installation's agent password.
    deskwatch_ = Start({(install / "Consolier" / "Program" / "deskwatch").string()}, "deskwatch.out");
    ASSERT_TRUE(deskwatch_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return Listening(deskPort); }, 30s)) << ReadFileBytes(home_ / "deskwatch.out");
    const fs::path pkg = home_ / "pkg";
    fs::create_directories(pkg);
    const std::string data = "server_20261219_101500_0001_000_7-0000.dat";
    WriteFileBytes(pkg / data, "[Common]\n");
    ASSERT_EQ(RunProg({"gcab", "-c", (pkg / "p.cab").string(), data}, home_, pkg), 0) << ReadFileBytes(home_ / "err.txt");
    ASSERT_EQ(RunProg({"sh", "-c", "base64 p.cab > p.b64"}, home_, pkg), 0);
    const std::string b = "------=_20261219101500";
    WriteFileBytes(pkg / "req.txt", "Subject: _%Korvane_DESKTOPCLIENT_RequestMessage\nFrom: server#127.0.0.1\n"
                                    "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n[Request]\nRequestFile = " +
                                        data + "\n\n\n--" + b +
                                        "\nContent-Type: Application/octet-stream\nContent-Transfer-Encoding: base64\n"
                                        "Content-Disposition: filename=\"p.cab\"\n\n" + ReadFileBytes(pkg / "p.b64") +
                                        "\n--" + b + "--\n");
    EXPECT_EQ(RunProg({(install / "program" / "sendnotify").string(), "-c", "127.0.0.1", "-f", (pkg / "req.txt").string(),
                       "-i", std::to_string(deskPort), "-a"},
                      home_),
              0)
        << Logs(install);
    EXPECT_TRUE(korv::test::WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(install / "Consolier" / "MsgBox" / "InBox", ec)) (void)e;
          return !fs::is_empty(install / "Consolier" / "MsgBox" / "InBox", ec);
        },
        30s))
        << Logs(install);
    EXPECT_EQ(Logs(install).find("does not decipher"), std::string::npos) << Logs(install);

    // The viewer logs its user in with the password handed on its input,
    // enciphered under B's key as the manager program hands it.
    std::string handed;
    ASSERT_EQ(korv::strcipher::EncodeWithKey(key, "rt-pw-viewer", handed), 0);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    viewer_ = Start({(install / "program" / "mailconfview").string(), "-u", "rtviewer", "-p", "-"}, "viewer.out",
                    {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (home_ / ".config").string()}}, in[0]);
    ::close(in[0]);
    const std::string line = handed + "\n";
    EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(in[1]);
    ASSERT_TRUE(viewer_);
    EXPECT_TRUE(korv::test::WaitFor([&] { return Logs(install).find("mailconfview start.") != std::string::npos; }, 60s))
        << Logs(install) << ReadFileBytes(home_ / "viewer.out");
    // The service runs on all of it still.
    EXPECT_TRUE(service_->IsRunning()) << Logs(install);
    EXPECT_EQ(Logs(install).find("エラーが発生したため、サービスを停止しました"), std::string::npos) << Logs(install);
  }

  fs::path top_, home_;
  std::map<std::string, std::string> defaultsA_;
  std::map<std::string, std::map<std::string, std::string>> defaultFilesA_;
  std::unique_ptr<korv::test::TempInstallation> b_;
  std::unique_ptr<korv::Process> deskwatch_, viewer_, service_;
  korv::test::ModemSim modem_;
};

// What a restore sets for the machine it runs on, rather than taking from
// the set: the own address in network.dat and the web position.
void DropMachineValues(std::map<std::string, std::string>& files, std::map<std::string, std::string>& reg) {
  auto cut = [](std::string& text, const std::string& start) {
    for (size_t at; (at = text.find(start)) != std::string::npos;) {
      const size_t end = text.find('\n', at);
      text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
  };
  cut(files["lib/Network/network.dat"], "Addr=");
  for (auto it = reg.begin(); it != reg.end();)
    it = it->first.find("\"OwnWebPosition\"") != std::string::npos ? reg.erase(it) : std::next(it);
}

TEST_P(RestoreWholeTest, EveryValueAndFileComesBackAndBsProgramsRunOnThem) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_NO_FATAL_FAILURE(MakeEveryValueAndFileOwn());
  const fs::path set = home_ / "whole.exp";
  ASSERT_EQ(RunProg({korv::test::BuiltProgram("backupkit").string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"},
                    home_),
            0)
      << ReadFileBytes(home_ / "err.txt");
  const fs::path installA = Install(), sysA = SysRoot(), keyA = korv::strcipher::KeyFile();
  std::set<std::string> passwordsA;
  State a = Take(installA, sysA, keyA, &passwordsA);
  // Every store of the fill left its password where the restore must find it.
  for (const char* pw : {"rt-pw-pin", "rt-pw-mail", "rt-pw-agent", "rt-pw-catcher", "rt-pw-manager", "rt-pw-viewer",
                         "rt-pw-master", "rt-pw-nifty", "rt-pw-pop3"})
    EXPECT_TRUE(passwordsA.count(pw)) << pw << " is stored nowhere in A";
  const std::string transferKey = ReadFileBytes(korv::strcipher::TransferKeyFile());

  // B: its own system root, registry and key, under another folder; A's
  // transfer key given to it, as the README says.
  b_ = std::make_unique<korv::test::TempInstallation>(false);
  const fs::path installB = b_->Base() / "KorvOther", sysB = b_->SysRoot();
  ASSERT_TRUE(korv::test::KorvinitCreate(installB));
  ASSERT_TRUE(korv::test::OwnTransferKey(sysB, transferKey));
  TKorvRegDat::Reset();
  korv::desktop::TKorvDtopRegDat::Reset();
  std::string own;
  ASSERT_EQ(korv::strcipher::Encode("B's own", own), 0);  // B's key exists
  const fs::path keyB = korv::strcipher::KeyFile();
  ASSERT_NE(ReadFileBytes(keyB), ReadFileBytes(keyA));
  const int code = RunProg({(installB / "program" / "backupkit").string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"},
                           home_);
  const fs::path logB = installB / "log";
  auto log = [&](const char* name) { return korv::codec::TextFromCp932(ReadFileBytes(logB / name)); };
  ASSERT_EQ(code, 0) << log("restore.log") << log("DbgRestore.log");
  EXPECT_EQ(log("restore.log").find("★転送キーで復号できない"), std::string::npos) << log("restore.log");

  std::set<std::string> passwordsB;
  State b = Take(installB, sysB, keyB, &passwordsB);
  EXPECT_EQ(passwordsB, passwordsA);
  DropMachineValues(a.files, a.reg);
  DropMachineValues(b.files, b.reg);
  std::string differences;
  for (const auto& [name, data] : a.reg)
    if (!b.reg.count(name) || b.reg.at(name) != data)
      differences += "registry " + name + "\n  A: " + data + "\n  B: " + (b.reg.count(name) ? b.reg.at(name) : "<none>") + "\n";
  for (const auto& [name, data] : b.reg)
    if (!a.reg.count(name)) differences += "registry, B only: " + name + " = " + data + "\n";
  for (const auto& [name, bytes] : a.files)
    if (!b.files.count(name) || b.files.at(name) != bytes)
      differences += "file " + name + (b.files.count(name) ? " differs" : " missing") + "\n";
  for (const auto& [name, bytes] : b.files)
    if (!a.files.count(name)) differences += "file, B only: " + name + "\n";
  if (const char* keep = std::getenv("KORV_WHOLE_KEEP")) {
    WriteFileBytes(fs::path(keep) / "differences.txt", differences);
    WriteFileBytes(fs::path(keep) / "DbgRestore.log", log("DbgRestore.log"));
    WriteFileBytes(fs::path(keep) / "restore.log", log("restore.log"));
  }
  EXPECT_EQ(differences.substr(0, 6000), "") << log("restore.log");
  EXPECT_FALSE(fs::exists(installB / "temp" / "RestorePending"));
  for (const auto& e : fs::recursive_directory_iterator(installB))
    EXPECT_EQ(e.path().filename().string().find("_Back"), std::string::npos) << e.path();

  // B's programs on what came back.
  ASSERT_NO_FATAL_FAILURE(RunOn(installB, keyB));
}

// The same restore killed by kill -9 before each step it logs from its
// first durable record on (and inside its file phases): korvinit show, a
// backup and korvinit create name the restore that is pending, and the next
// run (every other time the service's start, else the next restore) leaves
// B as it was before, or, once the restore had done its last step, as the
// restore made it.
class RestoreWholeKillTest : public RestoreWholeTest {};

TEST_P(RestoreWholeKillTest, ARestoreKilledAtEachLoggedStepLeavesAsOrBsStateWhole) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  ASSERT_NO_FATAL_FAILURE(MakeEveryValueAndFileOwn());
  const fs::path sets = home_ / "sets", set = sets / "whole.exp";
  fs::create_directories(sets);
  ASSERT_EQ(RunProg({korv::test::BuiltProgram("backupkit").string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}, home_),
            0);
  const std::string transferKey = ReadFileBytes(korv::strcipher::TransferKeyFile());
  b_ = std::make_unique<korv::test::TempInstallation>(false);
  const fs::path installB = b_->Base() / "KorvOther", logB = installB / "log", kitB = installB / "program" / "backupkit";
  ASSERT_TRUE(korv::test::KorvinitCreate(installB));
  ASSERT_TRUE(korv::test::OwnTransferKey(b_->SysRoot(), transferKey));
  fs::create_directories(logB);
  const fs::path debugLog = logB / "DbgRestore.log";
  auto restore = [&](const fs::path& which, const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = before;
    for (const std::string& a : {kitB.string(), std::string("-m"), std::string("restore"), std::string("-if"), which.string(),
                                 std::string("-nd"), std::string("-ns")})
      argv.push_back(a);
    return RunProg(argv, home_);
  };
  // B as a restore leaves it: its files but the logs and the work folders,
  // and its registry by key.
  auto state = [&] {
    std::map<std::string, std::string> out;
    for (auto [rel, bytes] : backuptest::Tree(installB)) {
      if (rel.rfind("log/", 0) == 0 || rel.rfind("temp/", 0) == 0) continue;
      out[rel] = bytes;
    }
    // The cabinet tool counts its temporary files on every set it makes, the
    // safety backup of a restore too, in a section of its own.
    if (out.count("program/korvane.ini")) {
      std::string& ini = out["program/korvane.ini"];
      for (const std::string cut : {"FileSequenceNo=", "[FCI_TempFile_Counter]"})
        if (const size_t at = ini.find(cut); at != std::string::npos) ini.erase(at, ini.find('\n', at) + 1 - at);
      if (ini.empty()) out.erase("program/korvane.ini");
    }
    for (const auto& [key, lines] : backuptest::ByKey(Export(home_, kTop))) out["registry " + key] = lines;
    return out;
  };
  auto diff = [](const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    return backuptest::Differences(a, b);
  };
  // B kept aside, put back whole between the runs.
  const fs::path kept = home_ / "keptB";
  fs::copy(installB, kept, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ASSERT_TRUE(korv::pending::SaveRegistrySnapshot((home_ / "keptB.snap").string(), nullptr));
  auto putBack = [&] {
    for (const auto& e : fs::directory_iterator(installB)) fs::remove_all(e.path());
    fs::copy(kept, installB, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(korv::pending::RestoreRegistrySnapshot((home_ / "keptB.snap").string(), nullptr));
  };
  const auto before = state();
  std::map<std::string, std::string> restored;
  std::vector<std::string> lines;
  struct Point {
    std::string what;
    int when;
    bool finished;
  };
  std::vector<Point> points;
  // The traced whole run, made again whenever a killed run parts from it
  // (the host changed in between); it ends with B put back.
  auto trace = [&] {
    fs::remove(debugLog);
    ASSERT_EQ(restore(set), 0) << ReadFileBytes(logB / "restore.log");
    restored = state();
    ASSERT_NE(diff(before, restored), "");
    // The date of the restore is written once the run ends.
    for (auto& [k, v] : restored)
      if (k.rfind("registry ", 0) == 0)
        if (const size_t at = v.find("\"RestoreDate\"="); at != std::string::npos) v.erase(at, v.find('\n', at) + 1 - at);
    lines = backuptest::LogLines(korv::codec::TextFromCp932(ReadFileBytes(debugLog)));
    points.clear();
    // From the registry snapshot on, the restore's first durable record.
    const int first = backuptest::LineHolding(lines, "SaveRegistrySnapshot()=SUCCESS") + 1;
    const int last = backuptest::LineHolding(lines, "▼DefFile Backup Delete");
    ASSERT_GT(first, 1);
    ASSERT_GT(last, first);
    points.push_back({"after the snapshot", first, false});
    for (int i = first; i <= static_cast<int>(lines.size()); ++i)
      if (lines[static_cast<size_t>(i - 1)].find("▼") != std::string::npos)
        points.push_back({lines[static_cast<size_t>(i - 1)].substr(22), i, i >= last});
    points.push_back({"the first saved copy", backuptest::LineHolding(lines, "CopyFile()=SUCCESS", false, "WriteFilePlan()=SUCCESS"), false});
    points.push_back({"restoring the files",
                      backuptest::LineHolding(lines, "CopyFile()=SUCCESS", true, "▼DefFile Restore", "▼RegData Restore"), false});
    points.push_back({"dropping the saved copies",
                      backuptest::LineHolding(lines, "KorDeleteDirectory()=Start", true, "▼DefFile Backup Delete"), true});
    ASSERT_GT(points.size(), 8u);
    ASSERT_NO_FATAL_FAILURE(putBack());
    ASSERT_EQ(diff(before, state()), "");
  };
  // A first whole run leaves the safety set beside the set, which every
  // later run finds and logs: the trace is made as the killed runs go.
  ASSERT_EQ(restore(set), 0) << ReadFileBytes(logB / "restore.log");
  ASSERT_NO_FATAL_FAILURE(putBack());
  ASSERT_NO_FATAL_FAILURE(trace());
  const size_t count = points.size();
  const std::string pending = (installB / "temp" / "RestorePending").string();
  for (size_t i = 0; i < points.size(); ++i) {
    int code = 0, retraced = 0;
    std::string parted;
    for (;; ++retraced) {
      ASSERT_GT(points[i].when, 0) << points[i].what;
      code = restore(set, backuptest::KillAtOpening(debugLog, points[i].when));
      // Killed elsewhere than at its point: this point again on a new trace,
      // after a pause that grows, so that a host that changes by a beat is
      // not met in step.
      parted = backuptest::PartFromTrace(
          lines, backuptest::LogLines(korv::codec::TextFromCp932(ReadFileBytes(debugLog))), points[i].when);
      if (parted.empty() || retraced == 8) break;
      std::cerr << points[i].what << ": the killed run parted from its trace (" << parted << "); traced again\n";
      std::this_thread::sleep_for(std::chrono::seconds(retraced + 1));
      ASSERT_NO_FATAL_FAILURE(putBack());
      ASSERT_NO_FATAL_FAILURE(trace());
      ASSERT_EQ(points.size(), count);
    }
    const auto& p = points[i];
    SCOPED_TRACE(p.what);
    ASSERT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(parted, "") << "killed " << retraced << " times off its trace";
    ASSERT_TRUE(fs::exists(pending));
    // Killed before its copies were all saved (its plan without "S"), it had changed nothing.
    const bool saved = korv::test::ReadFileBytes(fs::path(pending) / "files.plan").find("\nS\n") != std::string::npos;
    // Until its plan stands the restore has changed nothing and nothing is
    // pending (its snapshot is only cleared away); from then on it is named.
    if (korv::pending::IsPending(installB.string()))
      backuptest::ExpectPendingNamed(installB, kitB, home_, sets, logB, p.what);
    else
      EXPECT_LT(p.when, backuptest::LineHolding(lines, "WriteFilePlan()=SUCCESS") + 2);
    if (i % 2 == 0) {
      const size_t said = backuptest::MessageLogs(logB).size();
      EXPECT_EQ(backuptest::StartServiceOnly(home_), 1) << ReadFileBytes(home_ / "err.txt");  // the stand-in ends at once
      EXPECT_NE(backuptest::MessageLogs(logB).substr(said).find(
                    (p.finished ? "中断されたリストアを完了しました。("
                     : saved    ? "中断されたリストアを検出し、リストア前の設定に戻しました。("
                                : "リストアを変更前に中断したあとの作業ファイルを削除しました。設定は変更されていません。(") +
                    pending + ")"),
                std::string::npos)
          << backuptest::MessageLogs(logB).substr(said);
    } else {
      WriteFileBytes(sets / "junk.exp", "not a cabinet");
      EXPECT_EQ(restore(sets / "junk.exp"), 412 & 0xff);
    }
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(diff(p.finished ? restored : before, state()), "");
    ASSERT_NO_FATAL_FAILURE(putBack());
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, RestoreWholeKillTest, ::testing::Values(FileSystem::Tmpfs), [](const auto&) { return "Tmpfs"; });

INSTANTIATE_TEST_SUITE_P(FileSystems, RestoreWholeTest, ::testing::Values(FileSystem::Ext4, FileSystem::Tmpfs),
                         [](const auto& info) { return info.param == FileSystem::Ext4 ? "Ext4" : "Tmpfs"; });

}  // namespace
