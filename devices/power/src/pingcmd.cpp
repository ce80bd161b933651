// pingcmd: confirms by ping that machines went off (die) or came on
// (alive), records the outcome per node in poweroff.dat / poweron.dat of
// the log folder and, when the state was reached, runs dialcmd with the
// node, its remark or a file listing every host that reached it.
#include <dlfcn.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "clibutil/prodtemp.h"
#include "dialcmdline.h"
#include "clibutil/splitcstring.h"
#include "iplib.h"
#include "kobjlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/trustedlib.h"
#include "korvrecords/monstatus.h"
#include "pingdll.h"
#include "powerhelpers/powerhelpers.h"

namespace fs = std::filesystem;

namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// The message hook of the original: shows nothing and reports success.
// Its texts are formed only with -o pingmsg.
bool g_pingmsg = false;
int Hook(const std::string&) { return 1; }
void Say(const std::string& text) {
  if (g_pingmsg) Hook(text);
  korv::front::Because(text);  // the reason a refused run gives on the terminal
}

bool NoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string RegString(const std::string& key, const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(kRoot + "\\" + key, k) != korv::reg::Status::Ok) return {};
  if (k->GetString(name, v) != korv::reg::Status::Ok) return {};
  return v;
}

std::string LogFolder() { return RegString("Setting\\Log", "LogFolder"); }

// ---- options ---------------------------------------------------------------------

enum class Rule { Once, Any, All };  // none, -n, -m

struct Options {
  std::string single, list, command;
  bool hasList = false, hasCommand = false, hasSingle = false;
  bool alive = false;
  Rule rule = Rule::Once;
  int count = 1, interval = 120;
  int number = 3;
  bool early = false, deleteList = false;
};

struct Entry {
  std::string given, node, remark;
};

Entry Split(const std::string& e) {
  Entry r;
  r.given = e;
  size_t open = e.find('[');
  size_t close = open == std::string::npos ? std::string::npos : e.find(']', open + 1);
  if (KorvIP_IsIPvSix() && open != std::string::npos && close != std::string::npos) {
    r.node = e.substr(open + 1, close - open - 1);
    size_t colon = e.find(':');
    if (colon != std::string::npos && colon > close) r.remark = e.substr(colon + 1);
    return r;
  }
  size_t colon = e.find(':');
  r.node = e.substr(0, colon);
  if (colon != std::string::npos) r.remark = e.substr(colon + 1);
  return r;
}

bool Digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// -1 on an error of the options.
int ReadOptions(const std::vector<std::string>& a, Options& o, std::vector<Entry>& entries) {
  const std::vector<std::string> names = {"-c", "-t", "-n", "-m", "-s", "-p", "-o", "-l", "-a"};
  const std::vector<std::string> noValue = {"-c", "-t", "-n", "-m", "-s", "-p", "-o"};
  long pos[9];
  std::fill(std::begin(pos), std::end(pos), -1L);
  for (size_t i = 1; i < a.size(); ++i)
    for (size_t k = 0; k < names.size(); ++k)
      if (a[i] == names[k]) pos[k] = static_cast<long>(i);
  auto at = [&](const char* name) { return pos[std::find(names.begin(), names.end(), std::string(name)) - names.begin()]; };
  bool missing = false;
  auto value = [&](const char* name) -> std::optional<std::string> {
    long p = at(name);
    if (p < 0) return std::nullopt;
    if (static_cast<size_t>(p) + 1 >= a.size() ||
        std::find(noValue.begin(), noValue.end(), a[p + 1]) != noValue.end()) {
      missing = true;
      return std::nullopt;
    }
    return a[p + 1];
  };
  auto c = value("-c"), t = value("-t"), n = value("-n"), m = value("-m"), s = value("-s"), p = value("-p"),
       w = value("-o"), l = value("-l");
  if (w) {
    size_t from = 0;
    while (from <= w->size()) {
      size_t comma = w->find(',', from);
      std::string word = w->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      if (!word.empty()) {
        if (NoCase(word, "pingmsg")) g_pingmsg = true;
        else if (NoCase(word, "delete")) o.deleteList = true;
        else return -1;
      }
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  if (missing) {
    Say("オプション指定の後に引数が指定されていません。");
    return -1;
  }
  o.early = at("-a") >= 0;
  if (l) {
    std::string name = *l;
    bool txt = name.size() >= 4 && NoCase(name.substr(name.size() - 4), ".txt");
    std::ifstream in(name, std::ios::binary);
    if (!txt || !in) {
      Say("-l の引数の指定が正しくありません。\n又はファイルを確認できません。");
      return -1;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
      std::fprintf(stderr, "ファイルの情報を取得できませんでした%s\n", std::strerror(errno));
    } else {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string text = korv::codec::TextFileToUtf8(bytes);
      size_t from = 0;
      while (from < text.size()) {
        size_t e = text.find('\n', from);
        std::string line = text.substr(from, e == std::string::npos ? std::string::npos : e - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') entries.push_back(Split(line));
        if (e == std::string::npos) break;
        from = e + 1;
      }
    }
    o.hasList = true;
    o.list = name;
  } else if (c) {
    entries.push_back(Split(*c));
    o.hasSingle = true;
  } else {
    Say("-c の指定がされていません。");
    return -1;
  }
  // -n and -m: the one that stands later counts.
  std::optional<std::string> rule = at("-n") > at("-m") ? n : m;
  if (rule) {
    const std::string& v = *rule;
    size_t colon = v.find(':');
    bool ok = colon == std::string::npos ? Digits(v)
                                         : colon > 0 && colon + 1 < v.size() && Digits(v.substr(0, colon)) &&
                                               Digits(v.substr(colon + 1));
    long long count = ok ? std::atoll(v.substr(0, colon).c_str()) : 1;
    if (!ok || count == 1 || v.size() > 12) {
      Say("-n,-m の引数の指定が正しくありません。");
      return -1;
    }
    o.rule = at("-n") > at("-m") ? Rule::Any : Rule::All;
    o.count = static_cast<int>(count);
    o.interval = colon == std::string::npos ? 120 : std::atoi(v.substr(colon + 1).c_str());
  }
  if (t) {
    if (!Digits(*t) || t->size() > 9) {
      Say("-t の引数の指定が正しくありません。\n引数は数字にして下さい。");
      return -1;
    }
    o.number = std::atoi(t->c_str());
  }
  if (s) {
    if (NoCase(*s, "die")) o.alive = false;
    else if (NoCase(*s, "alive")) o.alive = true;
    else {
      Say("-s の引数の指定が正しくありません。\n引数はdieかaliveにして下さい。");
      return -1;
    }
  }
  if (p) {
    o.command = *p;
    o.hasCommand = true;
  }
  return 0;
}

// ---- status files ---------------------------------------------------------------

class PowerMutex {
 public:
  PowerMutex() : h_(KorvXPCreateMutex(nullptr, 0, "Korvane PowerMutex()")) {
    if (h_) {
      uint32_t w = KorvWaitForSingleObject(h_.get(), KORV_INFINITE);
      held_ = w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED;
    }
  }
  ~PowerMutex() {
    if (held_) KorvReleaseMutex(h_.get());
  }

 private:
  korv::kobj::UniqueHandle h_;
  bool held_ = false;
};

std::string Now(bool date) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[16];
  if (date) std::snprintf(buf, sizeof buf, "%04u/%02u/%02u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  else std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string Record(const std::string& state, bool pinged, const std::string& remark, const std::string& text) {
  return korv::power::JoinCString({state, Now(true), Now(false), pinged ? "yes" : "no", remark, text}, ',');
}

void EnsureStatusFile(const std::string& file) {
  if (fs::exists(file)) return;
  // The monitor's log folder is the installation's: its rule of modes.
  const int fd = korv::files::Create(file, korv::files::Kind::File);
  if (fd < 0) return;
  static constexpr std::string_view kHead = "[TotalCount]\r\n";
  const bool ok = ::write(fd, kHead.data(), kHead.size()) == static_cast<ssize_t>(kHead.size());
  ::close(fd);
  if (!ok) ::unlink(file.c_str());  // made again on the next run
}

// The nodes left to ping; excluded nodes get their record rewritten.
std::vector<Entry> Targets(const std::vector<Entry>& entries, const Options& o) {
  std::vector<Entry> out;
  std::string folder = LogFolder();
  if (folder.empty()) return out;
  const char* section = o.alive ? "poweron" : "poweroff";
  std::string file = (fs::path(folder) / (o.alive ? "poweron.dat" : "poweroff.dat")).string();
  for (auto& e : entries) {
    auto r = korv::profile::GetString(file, section, e.node, "\x01", 4096);
    if (r.error) continue;
    if (r.text == "\x01") {
      out.push_back(e);
      continue;
    }
    std::vector<std::string> f;
    clibutil::SplitCString(f, r.text, ',');
    if (f.size() < 4) continue;
    if (NoCase(f[3], "no")) {
      PowerMutex lock;
      korv::profile::WriteString(file, section, e.node,
                                 Record("", false, e.remark, "pingcmdを行なわない設定になっています"));
      continue;
    }
    out.push_back(e);
  }
  return out;
}

void DeleteStatusFiles() {
  std::string folder = LogFolder();
  if (folder.empty()) return;
  fs::path on = fs::path(folder) / "poweron.dat", off = fs::path(folder) / "poweroff.dat";
  std::error_code ec;
  if (!fs::exists(on, ec)) return;
  fs::remove(on, ec);
  if (fs::exists(off, ec)) fs::remove(off, ec);
}

const char* OutcomeText(Rule rule, bool alive, bool reached) {
  static const char* const texts[3][2][2] = {
      {{"ping処理－off要求時にon", "die設定でping成功"}, {"ping処理－on要求時にoff", "alive設定でping成功"}},
      {{"-n指定のdie設定でずっとping応答", "-n指定のdie設定でping成功"},
       {"-n指定のalive設定でping応答なし", "-n指定のalive設定でping成功"}},
      {{"-m指定のdie設定でping応答ありがあった", "-m指定のdie設定でping成功"},
       {"-m指定のalive設定でping応答なしがあった", "-m指定のalive設定でping成功"}},
  };
  return texts[static_cast<int>(rule)][alive ? 1 : 0][reached ? 1 : 0];
}

// ---- pinging --------------------------------------------------------------------

struct Work {
  Entry entry;
  bool reached = false;
  // The name gave no address at any ping that decided: neither on nor off.
  bool unresolved = false;
  int answered = 0, pinged = 0;
};

void PingOne(DoPingOperationFn ping, const Options& o, Work& w) {
  int n = o.rule == Rule::Once ? 1 : o.count;
  // bad: pings the node did not answer; a name that gives no address is no
  // sign of either state.
  int ok = 0, bad = 0, unresolved = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(o.interval));
    PingDllResult result{};
    int r = ping(w.entry.node.c_str(), o.number, &result);
    ++w.pinged;
    if (r == 1) ++ok;
    else if (result.status == PINGDLL_UNRESOLVED) ++unresolved;
    else ++bad;
    if (o.early && o.rule != Rule::Once) {
      bool firstAnswer = (o.rule == Rule::Any && o.alive) || (o.rule == Rule::All && !o.alive);
      if (firstAnswer ? ok > 0 : bad > 0) break;
    }
  }
  w.answered = ok;
  switch (o.rule) {
    case Rule::Once: w.reached = o.alive ? ok == 1 : bad == 1; break;
    case Rule::Any: w.reached = o.alive ? ok > 0 : bad > 0; break;
    case Rule::All: w.reached = o.alive ? ok == n : bad == n; break;
  }
  w.unresolved = !w.reached && unresolved > 0 && ok + bad == 0;
  if (g_pingmsg && o.rule != Rule::Once) {
    char text[1024];
    if (o.alive)
      std::snprintf(text, sizeof text, "%sの接続確認\nPing 回数：%d/%d  （OK 回数／ping 回数）", w.entry.node.c_str(),
                    ok, n);
    else
      std::snprintf(text, sizeof text, "%sの未接続確認\nPing 回数：%d/%d  （NG 回数／ping 回数）", w.entry.node.c_str(),
                    bad, n);
    Say(text);
  }
}

void* LoadPingLibrary() {
  std::vector<fs::path> tries = {korv::SelfExeDir() / "libpingdll.so", korv::SelfExeDir() / ".." / "lib" / "libpingdll.so"};
  for (auto& p : tries) {
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    std::string why;
    if (void* h = korv::LoadTrustedLibrary(p, &why)) return h;
    // One that is there but refused is not passed over for another.
    std::fprintf(stderr, "pingcmd: %s\n", why.c_str());
    return nullptr;
  }
  return ::dlopen("libpingdll.so", RTLD_NOW | RTLD_LOCAL);
}

// ---- the notification command ----------------------------------------------------

std::string Replace(const std::string& word, const std::string& node, const std::string& remark,
                    const std::string& hostfile) {
  std::string out;
  size_t i = 0;
  while (i < word.size()) {
    size_t a = word.find('~', i);
    if (a == std::string::npos) {
      out += word.substr(i);
      break;
    }
    size_t b = word.find('~', a + 1);
    if (b == std::string::npos) {
      out += word.substr(i);
      break;
    }
    out += word.substr(i, a - i);
    std::string name = word.substr(a + 1, b - a - 1);
    if (name == "node" || name == "remark" || name == "hostfile") {
      out += name == "node" ? node : name == "remark" ? remark : hostfile;
      i = b + 1;
    } else {
      out += '~';
      i = a + 1;
    }
  }
  return out;
}

bool UsesHostfile(const std::string& command) {
  for (auto& w : korv::SplitCommandWords(command))
    if (Replace(w, "", "", "\x01").find('\x01') != std::string::npos) return true;
  return false;
}

void RunCommand(const Options& o, const std::string& node, const std::string& remark, const std::string& hostfile) {
  std::string install = korv::reg::InstallPath();
  if (RegString("0100\\PathName", "PATH00").empty() || install.empty()) return;
  std::vector<std::string> argv = {(fs::path(install) / "program" / "dialcmd").string()};
  for (auto& w : korv::SplitCommandWords(o.command)) argv.push_back(Replace(w, node, remark, hostfile));
  // dialcmd takes files from the temp folder only, and -d deletes what a
  // request names: the files of the command go as copies (the host file is
  // the request's own already).
  korv::dialcmdline::Copies copies;
  std::string why;
  std::vector<std::string> own;
  if (!hostfile.empty()) own.push_back(hostfile);
  if (!korv::dialcmdline::MakeCopies(argv, (fs::path(install) / "temp").string(), copies, why, own)) {
    Say("dialcmdに渡すファイルをコピーできませんでした。" + why);
    return;
  }
  korv::SpawnOptions so;
  so.stdinSpec = korv::StdioSpec::Null();
  so.stdoutSpec = korv::StdioSpec::Null();
  so.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, so);
  if (!p) {
    korv::dialcmdline::RemoveCopies(copies);
    Say("dialcmdコマンドを起動できませんでした。");
    return;
  }
  const auto st = p->Wait();
  const int code = st ? st->ShellCode() : -1;
  if (code != 0) {
    korv::dialcmdline::RemoveCopies(copies);
    Say("dialcmdは通知の要求を受け付けませんでした。終了コード = " + std::to_string(code));
  }
}

// The reached entries as given, one a line, then one zero byte.
std::string WriteHostFile(const std::vector<Work>& work) {
  std::string dir = clibutil::ProductTempPath();
  (void)korv::files::MakeFolder(dir);
  std::string path = (fs::path(dir) / "hosXXXXXX.tmp").string();
  int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return {};
  std::string given;
  for (auto& w : work)
    if (w.reached) given += w.entry.given + "\r\n";
  // A message file: every host as given, in CP932 while it holds them all.
  std::string text = korv::codec::MessageFileText(given);
  text.push_back('\0');
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

constexpr char kUsage[] =
    "usage: pingcmd (-c <node>[:<remark>] | -l <list file>.txt) [-s die|alive] [-n N[:M] | -m N[:M]]\n"
    "               [-t <number>] [-a] [-p <dialcmd options>] [-o pingmsg,delete]\n"
    "Confirms by ping that machines were switched off (die) or on (alive) and\n"
    "records it in poweroff.dat or poweron.dat of the log folder.\n"
    "With no arguments it deletes those status files.\n"
    "Exit code 0, 255 (-1) when the options are wrong.\n";

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"pingcmd", kUsage, 255})) return *end;
  if (KorvIP_SOCK_Startup(0, nullptr) != 1) return 0;
  std::vector<std::string> args(argv, argv + argc);
  if (argc <= 1) {
    DeleteStatusFiles();
    KorvIP_SOCK_Cleanup();
    return 0;
  }
  Options o;
  std::vector<Entry> entries;
  if (ReadOptions(args, o, entries) != 0) {
    KorvIP_SOCK_Cleanup();
    return -1;
  }
  std::vector<Entry> targets = Targets(entries, o);
  if (targets.empty()) {
    KorvIP_SOCK_Cleanup();
    return 0;
  }
  void* lib = LoadPingLibrary();
  auto ping = lib ? reinterpret_cast<DoPingOperationFn>(::dlsym(lib, "DoPingOperation")) : nullptr;
  if (!ping) {
    if (lib) ::dlclose(lib);
    KorvIP_SOCK_Cleanup();
    return 0;
  }
  std::vector<Work> work(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) work[i].entry = targets[i];
  if (o.hasList) {
    for (size_t from = 0; from < work.size(); from += 64) {
      std::vector<std::thread> batch;
      for (size_t i = from; i < work.size() && i < from + 64; ++i)
        batch.emplace_back([&, i] { PingOne(ping, o, work[i]); });
      for (auto& t : batch) t.join();
    }
    ::dlclose(lib);
    std::string hostfile = WriteHostFile(work);
    bool any = false;
    for (auto& w : work) any = any || w.reached;
    bool uses = o.hasCommand && UsesHostfile(o.command);
    if (!hostfile.empty() && !uses) ::unlink(hostfile.c_str());
    if (o.hasCommand && any) RunCommand(o, "", "", hostfile);
    else if (!hostfile.empty() && uses) ::unlink(hostfile.c_str());
  } else {
    PingOne(ping, o, work[0]);
    ::dlclose(lib);
    const Entry& e = work[0].entry;
    if (work[0].reached && o.hasCommand) RunCommand(o, e.node, e.remark.size() <= 40 ? e.remark : "", "");
  }
  if (o.deleteList && o.hasList) {
    std::error_code ec;
    fs::remove(o.list, ec);
  }
  std::string folder = LogFolder();
  if (!folder.empty()) {
    std::string file = (fs::path(folder) / (o.alive ? "poweron.dat" : "poweroff.dat")).string();
    const char* section = o.alive ? "poweron" : "poweroff";
    std::vector<korv::profile::Change> changes;
    for (auto& w : work) {
      // In list mode the remark is the text after the first ':' of the entry.
      size_t colon = w.entry.given.find(':');
      std::string remark = o.hasList ? (colon == std::string::npos ? "" : w.entry.given.substr(colon + 1)) : w.entry.remark;
      std::string state = w.reached == o.alive ? "4" : "0";
      if (w.unresolved) {
        // Neither on nor off: the state is not known.
        changes.push_back({section, w.entry.node, Record("", true, remark, KORV_UNRESOLVED_TEXT)});
        continue;
      }
      changes.push_back({section, w.entry.node,
                         Record(state, true, remark, OutcomeText(o.rule, o.alive, w.reached))});
    }
    PowerMutex lock;
    EnsureStatusFile(file);
    if (!korv::profile::WriteBatch(file, changes)) {
      // A node that cannot be a key (a line break, '=') is left out; the rest is written.
      for (auto& c : changes) korv::profile::WriteString(file, c.section, *c.key, *c.value);
    }
  }
  KorvIP_SOCK_Cleanup();
  return 0;
}
