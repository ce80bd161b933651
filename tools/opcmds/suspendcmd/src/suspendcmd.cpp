// suspendcmd: holds notifications (the hold file) and device-monitor and
// camera call-outs (registry values), releases them, or lists them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "korv/front.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/filemode.h"
#include "korv/storeguard.h"
#include "korvdat.h"
#include "korvhelpers/korvhelpers.h"
#include "logcore.h"
#include "camsvcstate.h"
#include "msglib.h"
#include "opdata/NotifyHold.h"
#include "korv/keyroad.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using korv::helpers::CKorvProfile;

namespace {

constexpr int kOk = 37, kBadArgs = 8, kWriteFailed = 21, kLoginFailed = 34;
const std::string kBase = "SOFTWARE\\Vantora soft\\Korvane\\";
const std::string kInhibit = std::string(kKorvRootKey) + "\\Service\\DevMon\\Inhibit\\";
// The motion detector's root; its monitor reads this key before it notifies.
const std::string kCameraKey = kBase + "Kinewatch\\Inhibit";

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}
bool IEq(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
bool Digits(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
std::vector<std::string> Pieces(const std::string& v) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(':', start);
    if (end == std::string::npos) end = v.size();
    if (end > start) out.push_back(v.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string ReadValue(const std::string& key, const char* name) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(key)) return {};
  try {
    return reg.ValueExists(name) ? reg.ReadString(name) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool ServiceState(int* state) {
  KorvServiceStatus st{};
  uint32_t err = 0;
  if (!KorvGetSrvcStatus(&st, &err)) return false;
  *state = static_cast<int>(st.dwCurrentState);
  return true;
}

struct Medium {
  const char* word;
  const char* key;
  const char* label;
};
constexpr Medium kMedia[] = {
    {"tel", "Tel", "電話"},         {"pager", "PBel", "SMS"},        {"lamp", "PLamp", "パトランプ"},
    {"cmd", "Commd", "コマンド"},   {"fax", "Fax", "FAX"},           {"mail", "Mail", "メール"},
    {"agent", "Agent", "エージェント"}, {"web", "Web", "Web通知"},   {"board", "Board", "表示ボード"},
    {"desktop", "Desktop", "デスクトップ"}, {"all", "All", "全て"},
};

// One device kind: its key, the value names of its targets and their data.
struct DeviceKind {
  const char* option;
  std::string key;
  uint32_t data;
  bool given = false, all = false;
  std::vector<std::string> names;
};

struct Run {
  std::string product, motion, holdPath;
  bool modelKnown = false;
  uint32_t model = 3;
  std::vector<std::string> ids, nets, media;
  std::string user;
  DeviceKind kinds[5] = {
      {"-c", kCameraKey, 1},
      {"-ds", kInhibit + "Service", 3},
      {"-dp", kInhibit + "Plamp", 3},
      {"-dm", kInhibit + "MServ", 3},
      {"-dc", kInhibit + "Modem", 3},
  };
};

std::string DevMonFile(const Run& r) {
  int state = 0;
  const bool running = ServiceState(&state) && (state == KORV_SERVICE_START_PENDING || state == KORV_SERVICE_RUNNING);
  return korv::path::Join(r.product, running ? "service/lib/DevMon/DevMon.dat" : "lib/DevMon/DevMon.dat");
}

// The configured targets of a kind for "all"; false on an unusable MSERV entry.
bool ReadAll(const Run& r, int kind, std::vector<std::string>& out) {
  static const char* kSections[] = {"", "SERVICE", "PLAMP", "MSERV", "MODEM"};
  CKorvProfile prof(DevMonFile(r));
  const int count = prof.GetInt(kSections[kind], "EntryCount", 0);
  for (int i = 0; i < count; ++i) {
    const std::string entry = prof.GetString(kSections[kind], "Entry_" + std::to_string(i), "");
    if (entry.empty()) continue;
    korv::helpers::CKorvTokenArray f(entry, ',');
    switch (kind) {
      case 1:
        out.push_back(f.At(0) + "_" + f.At(1));
        break;
      case 2: {
        const std::string k = f.At(0);
        std::string lamp = k == "0" ? "COM" + std::to_string(std::atoi(f.At(1).c_str())) : k == "1" ? f.At(3) : "";
        const std::string ch = f.At(2).empty() ? "0" : f.At(2);
        out.push_back(lamp + "_CH" + ch);
        break;
      }
      case 3: {
        const std::string k = f.At(0);
        const std::string server = k == "1" ? f.At(2) : k == "2" ? f.At(9) : "";
        if (server.empty()) return false;
        out.push_back((k == "1" ? "S_" : "P_") + server);
        break;
      }
      case 4:
        if (!f.At(2).empty()) out.push_back(f.At(2));
        break;
    }
  }
  return true;
}

std::vector<std::string> Cameras(const Run& r) {
  std::vector<std::string> out;
  if (r.motion.empty()) return out;
  KorvServiceStatus st{};
  uint32_t err = 0;
  const bool running = QMDGetMDSrvcStatus(&st, &err) && st.dwCurrentState == KORV_SERVICE_RUNNING;
  const fs::path dir = korv::path::Join(r.motion, running ? "service/lib/mdetect" : "lib/mdetect");
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Matched as the old platform's file search does, without regard to
    // case: the motion monitor's own files are MDMonDat_<n>.dat.
    const std::string n = Lower(it->path().filename().string());
    if (n.rfind("mdmon", 0) == 0 && n.size() >= 9 && n.substr(n.size() - 4) == ".dat") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const std::string a = CKorvProfile(f.string()).GetString("Camera", "NetworkCameraAddress", "");
    if (!a.empty()) out.push_back(a);
  }
  return out;
}

// Value names of one device option; false when the value is invalid.
bool ParseDevice(const Run& r, int kind, const std::string& v, DeviceKind& d) {
  d.given = true;
  if (IEq(v, "all")) {
    d.all = true;
    return kind == 0 || ReadAll(r, kind, d.names);
  }
  for (const std::string& p : Pieces(v)) {
    const size_t us = p.find('_');
    switch (kind) {
      case 0: d.names.push_back(p); break;
      case 1:
        if (us == std::string::npos) return false;
        d.names.push_back(p);
        break;
      case 2:
        d.names.push_back(us == std::string::npos ? p + "_CH0" : p.substr(0, us) + "_CH" + p.substr(us + 1));
        break;
      case 3:
        if (p.size() < 2 || p[1] != '_' || (p[0] != 'S' && p[0] != 'P')) return false;
        d.names.push_back(p);
        break;
      case 4: d.names.push_back(p.rfind("COM", 0) == 0 ? p : "IP4_" + p); break;
    }
  }
  return true;
}

bool SuspendDevice(const Run& r, int kind, DeviceKind& d) {
  if (kind == 0 && d.all) d.names = Cameras(r);
  TRegistryEx reg;
  if (!reg.OpenKey(d.key, true)) return false;
  try {
    for (const std::string& n : d.names) reg.WriteInteger(n, static_cast<int>(d.data));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void ReleaseDevice(DeviceKind& d) {
  TRegistryEx reg;
  if (!reg.OpenKey(d.key, false)) return;
  try {
    if (d.all) {
      for (const std::string& n : reg.GetValueNames()) reg.DeleteValue(n);
      return;
    }
    // A target that is not held counts as released; the rest still go.
    for (const std::string& n : d.names) reg.DeleteValue(n);
  } catch (const std::exception&) {
  }
}

void ListDevices() {
  auto names = [](const std::string& key) {
    TRegistryEx reg;
    std::vector<std::string> out;
    if (reg.OpenKeyReadOnly(key)) {
      try {
        out = reg.GetValueNames();
      } catch (const std::exception&) {
      }
    }
    return out;
  };
  auto block = [](const char* header, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::cout << header << "\n";
    for (const std::string& l : lines) std::cout << l << "\n";
  };
  std::vector<std::string> lines;
  for (const std::string& n : names(kInhibit + "Service")) {
    const size_t us = n.find('_');
    lines.push_back(us == std::string::npos ? n.substr(0) + ":" : n.substr(0, us) + ":" + n.substr(us + 1));
  }
  block("[機器稼働監視:Korvaneサービスの場所]", lines);
  lines.clear();
  for (const std::string& n : names(kInhibit + "Plamp")) {
    const size_t us = n.find('_');
    if (us == std::string::npos) { lines.push_back(n); continue; }
    const std::string lamp = n.substr(0, us), rest = n.substr(us + 1);
    const int ch = rest.empty() ? 0 : (rest.back() >= '0' && rest.back() <= '9' ? rest.back() - '0' : 0);
    if (IEq(rest, "CH0") || ch == 0) lines.push_back(lamp);
    else lines.push_back(lamp + " (チャンネル番号:" + std::to_string(ch) + ")");
  }
  block("[機器稼働監視:パトランプの場所]", lines);
  lines.clear();
  for (const std::string& n : names(kInhibit + "MServ")) {
    if (n.rfind("S_", 0) == 0) lines.push_back(n.substr(2) + " (種別:SMTP)");
    else if (n.rfind("P_", 0) == 0) lines.push_back(n.substr(2) + " (種別:POP3)");
  }
  block("[機器稼働監視:メールサーバの場所]", lines);
  lines.clear();
  for (const std::string& n : names(kInhibit + "Modem")) lines.push_back(n.rfind("IP4_", 0) == 0 ? n.substr(4) : n);
  block("[機器稼働監視:モデムの場所]", lines);
}

void ListHolds(const Run& r) {
  if (r.modelKnown && r.model != 3 && fs::exists(r.holdPath)) {
    auto section = [&](const char* name, const char* header, size_t limit, auto&& show) {
      const std::vector<std::string> keys = korv::profile::KeyNames(r.holdPath, name);
      if (keys.empty()) return;
      std::cout << header << "\n";
      for (const std::string& k : keys) {
        if (korv::codec::Cp932Size(k) > limit) break;
        const std::string s = show(k);
        if (!s.empty()) std::cout << s << "\n";
      }
    };
    section("Media", "[通知メディア]", 127, [](const std::string& k) {
      for (const Medium& m : kMedia)
        if (IEq(k, m.key)) return std::string(m.label);
      return std::string();
    });
    section("NotifyId", "[通知ID]", 127, [](const std::string& k) { return IEq(k, "All") ? std::string("全て") : k; });
    section("NetId", "[連絡網ID]", 127, [](const std::string& k) {
      if (IEq(k, "All")) return std::string("全て");
      const size_t sl = k.find('/');
      if (sl == std::string::npos) return k;
      const std::string after = k.substr(sl + 1);
      return k.substr(0, sl) + "/" + (IEq(after, "All") ? std::string("全て") : after);
    });
    section("User", "[ユーザ]", 20, [](const std::string& k) { return k; });
  }
  ListDevices();
}

void LogLine(const std::string& text) {
  KorvLogHandle log = LogOpen("dialcmd", nullptr);
  if (!log) return;
  LogPrintf(log, "%s", text.c_str());
  LogClose(log);
}

// A hold file without the current format marker is set aside, not dropped.
// False when it cannot be written (the store layer said why on standard
// error when it refused; the log gets it too).
bool EnsureFormat(const std::string& path) {
  TKorvStoreTurn turn(kHoldRecord);  // the console may be converting it too
  if (CKorvProfile(path).GetBool("_$NotifyHoldCommon", "NewFormat", 0)) return true;
  std::error_code ec;
  int err = 0;
  if (fs::exists(path, ec)) {
    err = korv::files::Rename(path, path + ".bak");
    if (err == 0) LogLine("kvnnthld.ini without its format marker kept as " + path + ".bak");
  }
  if (err == 0 && !CKorvProfile(path).WriteBool("_$NotifyHoldCommon", "NewFormat", 1)) err = errno ? errno : EIO;
  if (err != 0) LogLine("kvnnthld.ini: " + korv::pending::ErrorText(err));
  return err == 0;
}

bool ValidUser(const std::string& utf8) {
  // At most 20 bytes of the user's CP932 form; in UTF-8 no byte of a
  // character is one of the refused ASCII ones.
  if (utf8.empty() || !korv::codec::IsValidUtf8(utf8) || korv::codec::Cp932Size(utf8) > 20) return false;
  static const std::string kBad = " !\"$%&'*/;<=>?[\\]";
  for (const char c : utf8)
    if (kBad.find(c) != std::string::npos) return false;
  return true;
}

std::string Rendered(const std::vector<std::string>& args, int lastP) {
  std::string out;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = static_cast<int>(i) == lastP + 1 ? "****" : args[i];
    if (a.find(' ') != std::string::npos) a = "\"" + a + "\"";
    out += a + " ";
  }
  return out;
}

void WriteLog(int number, bool ok, const std::string& cmdline) {
  char text[1024];
  KorvMsgLoad(number, text, sizeof text);
  KorvLogHandle log = LogOpen("dialcmd", nullptr);
  if (!log) return;
  // The texts of 8 and 21 take the command line as well; it is shown with
  // the PIN masked, so failures say what was refused.
  (void)ok;
  LogPrintf(log, text, cmdline.c_str());
  LogClose(log);
}

bool Login(const Run& r, const std::string& userId, const std::string& pin) {
  int state = 0;
  const bool service = !ServiceState(&state) || state == KORV_SERVICE_RUNNING;
  const std::string file =
      korv::path::Join(r.product, service ? "service/lib/group/userlib.dat" : "lib/group/userlib.dat");
  std::string stored = CKorvProfile(file).GetString(userId, "password", "");
  if (stored.size() > 256) stored.resize(256);
  if (!Digits(pin, 4) || stored.empty()) return false;
  // Checked by the key road: an operator's account may not read the key.
  const std::optional<bool> passes = korv::keyroad::Passes(stored, pin);
  if (!passes) {
    const std::string why = korv::keyroad::Why();
    std::fprintf(stderr, "suspendcmd: the PIN cannot be checked: %s\n", why.c_str());
    KorvLogHandle log = LogOpen("dialcmd", nullptr);
    if (log) {
      LogPrintf(log, "suspendcmd: PIN を確かめられません: %s", why.c_str());
      LogClose(log);
    }
    return false;
  }
  return *passes;
}

int Main(const std::vector<std::string>& args) {
  Run r;
  r.product = ReadValue(std::string(kKorvRootKey) + "\\0100\\PathName", "PATH00");
  r.motion = ReadValue(std::string(kKorvKinewatchKey), "InstallPath");
  {
    TRegistryEx reg;
    if (reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\ProductsInfo")) {
      try {
        if (reg.ValueExists("ProductModel")) {
          r.model = static_cast<uint32_t>(reg.ReadInteger("ProductModel"));
          r.modelKnown = true;
        }
      } catch (const std::exception&) {
      }
    }
  }
  r.holdPath = r.product.empty() ? std::string() : korv::path::Join(r.product, "lib/kvnnthld.ini");

  static const char* kOpts[] = {"-t", "-u", "-p", "-i", "-n", "-m", "-user", "-c", "-ds", "-dp", "-dm", "-dc"};
  auto isOpt = [](const std::string& a) {
    for (const char* o : kOpts)
      if (a == o) return true;
    return false;
  };
  int at[12];
  std::fill(std::begin(at), std::end(at), -1);
  for (size_t i = 1; i < args.size(); ++i)
    for (int k = 0; k < 12; ++k)
      if (args[i] == kOpts[k] && i + 1 < args.size() && !isOpt(args[i + 1])) at[k] = static_cast<int>(i);
  auto value = [&](int k) { return args[at[k] + 1]; };
  const std::string cmdline = Rendered(args, at[2]);
  auto fail = [&](int n) {
    WriteLog(n, false, cmdline);
    return 255;
  };

  int mode = 0;
  if (at[0] >= 0) {
    const std::string t = Lower(value(0));
    if (t == "release") mode = 1;
    else if (t == "list") mode = 2;
    else if (t != "suspend") return fail(kBadArgs);
  }
  if (mode == 2) {
    ListHolds(r);  // a list stores nothing
    return 0;
  }
  // The first store of a hold or release: refused as a whole while a
  // restore is pending (its settling would undo it).
  if (!r.holdPath.empty() && !EnsureFormat(r.holdPath)) return 255;
  // A PIN comes only from standard input: a command line is visible to every user.
  std::string pin;
  if (at[2] >= 0) {
    if (value(2) != "-") return fail(kBadArgs);
    std::getline(std::cin, pin);
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  }
  // An unknown model is treated as one that needs the login.
  const bool loginNeeded = !r.product.empty() && !IEq(r.product, r.motion) && !(r.modelKnown && r.model == 3);
  if (loginNeeded) {
    if (at[1] < 0 || at[2] < 0 || !Login(r, value(1), pin)) return fail(kLoginFailed);
  }
  bool given = false;
  if (at[3] >= 0) {
    given = true;
    if (IEq(value(3), "all")) r.ids = {"All"};
    else
      for (const std::string& p : Pieces(value(3))) {
        if (!Digits(p, 4) || std::find(r.ids.begin(), r.ids.end(), p) != r.ids.end()) return fail(kBadArgs);
        r.ids.push_back(p);
      }
  }
  if (at[4] >= 0) {
    given = true;
    if (IEq(value(4), "all")) r.nets = {"All"};
    else
      for (const std::string& p : Pieces(value(4))) {
        const size_t sl = p.find('/');
        std::string group, net = p;
        if (sl != std::string::npos && sl + 1 != p.size()) {
          group = p.substr(0, sl);
          net = p.substr(sl + 1);
        }
        if (!group.empty() && (!Digits(group, 3) || group == "000" || group == "999")) return fail(kBadArgs);
        if (!IEq(net, "all") && (!Digits(net, 4) || net == "0000" || net == "9999")) return fail(kBadArgs);
        if (std::find(r.nets.begin(), r.nets.end(), p) != r.nets.end()) return fail(kBadArgs);
        r.nets.push_back(p);
      }
  }
  if (at[5] >= 0) {
    given = true;
    if (IEq(value(5), "all")) r.media = {"All"};
    else
      for (const std::string& p : Pieces(value(5))) {
        const Medium* m = nullptr;
        for (const Medium& x : kMedia)
          if (IEq(p, x.word)) m = &x;
        if (!m) return fail(kBadArgs);
        r.media.push_back(m->key);
      }
  }
  if (at[6] >= 0) {
    given = true;
    if (!ValidUser(value(6))) return fail(kBadArgs);
    r.user = value(6);
  }
  for (int k = 0; k < 5; ++k)
    if (at[7 + k] >= 0) {
      given = true;
      if (!ParseDevice(r, k, value(7 + k), r.kinds[k])) return fail(kBadArgs);
    }
  if (!given || r.holdPath.empty()) return fail(kBadArgs);

  // The holds' store turn: the operation console's writes and this run's
  // never interleave.
  TKorvStoreTurn turn(kHoldRecord);
  CKorvProfile hold(r.holdPath);
  if (mode == 0) {
    for (const std::string& id : r.ids)
      if (!hold.WriteString("NotifyId", id, "1")) return fail(kWriteFailed);
    for (const std::string& n : r.nets)
      if (!hold.WriteString("NetId", n, "1")) return fail(kWriteFailed);
    for (const std::string& m : r.media)
      if (!hold.WriteString("Media", m, "1")) return fail(kWriteFailed);
    if (!r.user.empty() && !hold.WriteString("User", r.user, "1")) return fail(kWriteFailed);
    for (int k = 0; k < 5; ++k)
      if (r.kinds[k].given && !SuspendDevice(r, k, r.kinds[k])) return fail(kWriteFailed);
  } else {
    auto del = [&](const char* section, const std::string& key) {
      return key == "All" ? korv::profile::EraseSection(r.holdPath, section) : hold.DeleteKey(section, key);
    };
    for (const std::string& id : r.ids)
      if (!del("NotifyId", id)) return fail(kWriteFailed);
    for (const std::string& n : r.nets) {
      const size_t sl = n.find('/');
      if (sl != std::string::npos && sl + 1 != n.size() && IEq(n.substr(sl + 1), "all")) {
        const std::string group = Lower(n.substr(0, sl));
        std::vector<std::string> keys;
        hold.GetKeyNames("NetId", keys);
        for (const std::string& k : keys)
          if (Lower(k.substr(0, 3)) == group && !hold.DeleteKey("NetId", k)) return fail(kWriteFailed);
      } else if (!del("NetId", n)) {
        return fail(kWriteFailed);
      }
    }
    for (const std::string& m : r.media)
      if (!del("Media", m)) return fail(kWriteFailed);
    if (!r.user.empty() && !hold.DeleteKey("User", r.user)) return fail(kWriteFailed);
    for (int k = 0; k < 5; ++k)
      if (r.kinds[k].given) ReleaseDevice(r.kinds[k]);
  }
  WriteLog(kOk, true, cmdline);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"suspendcmd", "usage: suspendcmd [-t suspend|release|list] -u <user> -p - [-i <IDs>|all] [-n <nets>]\n"
    "                  [-m <monitors>] [-user <users>] [-c <comment>] [-ds <...>] [-dp <...>]\n"
    "                  [-dm <...>] [-dc <...>]\n"
    "Holds notifications and device-monitor and camera call-outs, releases them or\n"
    "lists them; the PIN (-p -) is read from standard input.\n"
    "Exit code 0 done, 255 (-1) refused or failed.", 255})) return *end;
  std::vector<std::string> args(argv, argv + argc);
  return Main(args);
}
