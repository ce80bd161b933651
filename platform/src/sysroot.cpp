#include "korv/sysroot.h"

#include "korv/filemode.h"

#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A program linked whole (no loader) cannot load the name services'
// modules: the C library's static loading of one (systemd's, after the
// files, on Debian) kills the process at the first user, group or host the
// files do not hold. Such a program asks the services built into the C
// library alone: the files, and DNS for host names. The link of every such
// program names this function, so that it is never left out.
extern "C" void KorvStaticNameServices() {
  if (::getauxval(AT_BASE) != 0) return;  // a loader: the system's own configuration holds
  for (const char* db : {"passwd", "group", "initgroups", "shadow", "gshadow", "services", "protocols", "networks",
                         "ethers", "rpc", "netgroup", "aliases", "publickey"})
    (void)__nss_configure_lookup(db, "files");
  (void)__nss_configure_lookup("hosts", "files dns");
}

namespace {
// Before main and any other constructor's look-up.
[[gnu::constructor(101)]] void StaticNameServicesAtStart() { KorvStaticNameServices(); }
}  // namespace

namespace korv {

namespace fs = std::filesystem;

namespace {
std::atomic<void (*)()> g_defaultRootHook{nullptr};
}  // namespace

void detail::SetDefaultRootHook(void (*hook)()) { g_defaultRootHook = hook; }

namespace {
std::atomic<int> g_makingRoot{0};

fs::path Normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return n;
}
}  // namespace

bool detail::RootNotToBeMade(const fs::path& dir) {
  if (g_makingRoot.load() > 0) return false;
  const char* env = std::getenv("KORVANE_SYSROOT");
  const fs::path root = env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/var/lib/korvane");
  std::error_code ec;
  const fs::path a = Normal(fs::absolute(dir, ec)), b = Normal(fs::absolute(root, ec));
  return a == b;
}

bool MakeSysRoot() {
  ++g_makingRoot;
  const bool ok = files::MakeFolder(SysRoot());
  --g_makingRoot;
  return ok;
}

fs::path SysRoot() {
  const char* env = std::getenv("KORVANE_SYSROOT");
  if (env != nullptr && *env != '\0') return fs::path(env);
  if (auto hook = g_defaultRootHook.load()) hook();
  return fs::path("/var/lib/korvane");
}

long KorvaneGid() {
  // Asked for each file a program creates; the group database is read
  // again once the answer is a few seconds old.
  static std::mutex mu;
  static long cached = -1;
  static std::chrono::steady_clock::time_point when;
  static bool known = false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mu);
  if (known && now - when < std::chrono::seconds(5)) return cached;
  struct group gr {};
  struct group* res = nullptr;
  const std::unique_ptr<char[]> buf(new char[16384]);  // scratch: left unfilled
  cached = getgrnam_r("korvane", &gr, buf.get(), 16384, &res) == 0 && res != nullptr
               ? static_cast<long>(res->gr_gid)
               : -1;
  when = now;
  known = true;
  return cached;
}

long KorvaneUid() {
  struct passwd pw {};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r("korvane", &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr)
    return static_cast<long>(res->pw_uid);
  return -1;
}

fs::path UserSettingsDir() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {  // a relative value is invalid and ignored
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string h = home != nullptr ? home : "";
    if (h.empty() || h[0] != '/') {
      const passwd* pw = ::getpwuid(::geteuid());
      h = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
    }
    if (h.empty() || h[0] != '/') return {};
    base = fs::path(h) / ".config";
  }
  fs::path dir = base / "korvane";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(base, ec);
    if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700);
  }
  return dir;
}

void EnsureDir(const fs::path& dir) { (void)files::MakeFolder(dir); }

static fs::path SubDir(const char* name) {
  fs::path p = SysRoot() / name;
  EnsureDir(p);
  return p;
}

fs::path ObjectsDir() { return SubDir("objects"); }
fs::path PipesDir() { return SubDir("pipes"); }
fs::path MailslotsDir() { return SubDir("mailslots"); }
fs::path WindowsDir() { return SubDir("windows"); }
fs::path SystemDir() { return SubDir("system"); }

static bool InGroup(unsigned uid, unsigned gid, long korvGid) {
  if (korvGid < 0) return false;
  if (gid == static_cast<unsigned>(korvGid)) return true;
  struct passwd pw {};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || res == nullptr) return false;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(res->pw_name, res->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(res->pw_name, res->pw_gid, groups.data(), &n) < 0) return false;
  }
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == static_cast<gid_t>(korvGid)) return true;
  return false;
}

bool PeerAllowed(unsigned uid, unsigned gid, int /*pid*/) {
  if (uid == 0) return true;
  if (uid == static_cast<unsigned>(::geteuid())) return true;
  long svc = KorvaneUid();
  if (svc >= 0 && uid == static_cast<unsigned>(svc)) return true;
  return InGroup(uid, gid, KorvaneGid());
}

bool IsAdministrator(unsigned euid, const std::vector<unsigned>& groups, long korvaneGid,
                     bool sysRootWritable) {
  if (euid == 0) return true;
  if (korvaneGid < 0 || !sysRootWritable) return false;
  for (unsigned g : groups)
    if (g == static_cast<unsigned>(korvaneGid)) return true;
  return false;
}

bool HasAdminRights() {
  std::vector<unsigned> groups{static_cast<unsigned>(::getegid())};
  int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> more(static_cast<size_t>(n));
    n = ::getgroups(n, more.data());
    for (int i = 0; i < n; ++i) groups.push_back(static_cast<unsigned>(more[static_cast<size_t>(i)]));
  }
  const bool writable = ::access(SysRoot().c_str(), W_OK | X_OK) == 0;
  return IsAdministrator(static_cast<unsigned>(::geteuid()), groups, KorvaneGid(), writable);
}

std::string ObjectFileName(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') {
      out += '_';
    } else if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out == "." || out == "..") out = "%" + out;
  // file names are limited to 255 bytes; keep long names distinct with a hash
  if (out.size() > 200) {
    size_t h = std::hash<std::string_view>{}(name);
    out = out.substr(0, 180) + "%H" + std::to_string(h);
  }
  return out;
}

}  // namespace korv
