// Start-up of the service: command line, settings, folders, events, pipes,
// request thread, line daemons and children, then the main loop.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "iplib.h"
#include "kobjlib.h"
#include "lineneed.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/resident.h"
#include "korv/restorepending.h"
#include "korv/rtturn.h"
#include "korv/sync.h"
#include "korv/startcheck.h"
#include "korv/sysroot.h"
#include "korvfilewrite.h"
#include "korvnotify/belconf.h"
#include "korvnotify/children.h"
#include "korvnotify/direct.h"
#include "korvnotify/drecb.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "regreadlib.h"
#include "strlistlib.h"
#include "svcctllib.h"

namespace korv::notify {

namespace fs = std::filesystem;

namespace {

KorvIpLogTarget g_ipLog{};
char g_pagerDevice = 'T';

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<korv::reg::Key> OpenProductKey(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> key;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\" + sub;
  if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok) return nullptr;
  return key;
}

// A folder of the service (and its missing parents) by the installation's
// rule of folders (korv/filemode.h). A folder of ours that exists with
// another mode or group is brought in line. False with errno when it cannot
// be had.
bool MakeServiceFolder(const fs::path& dir) {
  korv::EnsureDir(dir);
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) return false;
  if (!S_ISDIR(sb.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  const long gid = korv::KorvaneGid();
  if (sb.st_uid == ::geteuid() &&
      ((sb.st_mode & 07777) != korv::files::kFolderMode || (gid >= 0 && sb.st_gid != static_cast<gid_t>(gid))))
    (void)korv::files::AdoptFolder(dir);  // what it cannot change, the mode still keeps others out of
  return true;
}

// Who owns path, for a line that says why the service cannot replace it.
std::string OwnerOf(const fs::path& path) {
  struct stat sb {};
  if (::lstat(path.c_str(), &sb) != 0) return "?";
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  if (getpwuid_r(sb.st_uid, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr) return res->pw_name;
  return std::to_string(sb.st_uid);
}

// One file of the copy written anew beside its place and renamed over it:
// the copy is the service account's whatever made the one before (a start
// by hand as root), keeps a read-only source's mode, and is never written
// through a link. 0 or an errno value.
int CopyOneFile(const fs::path& from, const fs::path& to) {
  const fs::path tmp = to.parent_path() / ("." + to.filename().string() + ".copy." + std::to_string(::getpid()));
  (void)korv::files::Remove(tmp);
  int err = korv::pending::CopyFileKeepingTimes(from.string(), tmp.string());
  if (err == 0) err = korv::files::Rename(tmp, to);
  if (err != 0) (void)korv::files::Remove(tmp);
  return err;
}

// The list of what the last start copied into a tree: a file of the list
// the source no longer holds was removed by the operator and goes from the
// copy too; what the service writes there of its own (a monitor's status)
// is on no list and stays.
fs::path CopiesList(const fs::path& target) {
  return target.parent_path() / (target.filename().string() + ".copied");
}

std::vector<std::string> ReadCopiesList(const fs::path& list) {
  std::vector<std::string> out;
  std::string text;
  const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  const bool read = korv::path::ReadWholeFd(fd, text);
  ::close(fd);
  if (!read) return out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The data trees the service reads are its own copies: the source tree is
// copied over the target, each file made anew (CopyOneFile), links never
// followed, and a file an earlier start copied that the source no longer
// holds removed. A missing source tree leaves an empty target. Where the
// copy holds a folder for a file of the source, or a file for a folder,
// that goes aside first (said in Message.log): the copy is what the source
// holds. A file the service account cannot replace is named with its owner
// and the cure.
bool CopyDataTree(DmState& st, const fs::path& source, const fs::path& target, std::string& errorText) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return true;
  auto fail = [&](const std::error_code& e, const fs::path& at) {
    errorText = e.message() + " (" + at.string() + ")";
    errno = e.value();
    return false;
  };
  auto kindOf = [](const fs::path& p) {
    std::error_code e;
    return fs::symlink_status(p, e).type();
  };
  auto clear = [&](const fs::path& at, fs::file_type want) {
    const fs::file_type have = kindOf(at);
    if (have == fs::file_type::not_found || have == want) return true;
    korv::startcheck::Finding f;
    f.damage = want == fs::file_type::directory ? korv::startcheck::Damage::NotAFolder
                                                : korv::startcheck::Damage::NotAFile;
    f.err = have == fs::file_type::directory ? EISDIR : EINVAL;
    return korv::startcheck::MoveAside(st.dm_msglog, st.dm_instpath, at.string(), f);
  };
  if (!clear(target, fs::file_type::directory)) return fail(std::error_code(errno, std::generic_category()), target);
  fs::create_directories(target, ec);
  if (ec) return fail(ec, target);
  std::set<std::string> copied;
  for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return fail(ec, it->path());
    if (type == fs::file_type::symlink) continue;
    const fs::path rel = it->path().lexically_relative(source);
    const fs::path to = target / rel;
    if (type == fs::file_type::directory) {
      if (!clear(to, fs::file_type::directory)) return fail(std::error_code(errno, std::generic_category()), to);
      fs::create_directory(to, ec);
    } else if (type == fs::file_type::regular) {
      if (!clear(to, fs::file_type::regular)) return fail(std::error_code(errno, std::generic_category()), to);
      if (const int e = CopyOneFile(it->path(), to); e != 0) {
        const bool denied = e == EACCES || e == EPERM;
        const fs::path where = denied ? to.parent_path() : to;
        errorText = std::string(std::strerror(e)) + " (" + to.string() + ")";
        if (denied)
          errorText += ": " + where.string() + " は " + OwnerOf(where) + " の所有で、サービスのアカウントは書き換えられません。" +
                       "chown -R korvane:korvane " + target.parent_path().string() + " で直してください";
        errno = e;
        return false;
      }
      copied.insert(rel.string());
    }
    if (ec) return fail(ec, to);
  }
  if (ec) return fail(ec, source);
  // What the last start copied and the source no longer holds: gone from
  // the copy too, but a setting the service cannot run without (one of a
  // fixed name, the default user file, the group it runs) ends the start,
  // named.
  const fs::path list = CopiesList(target);
  if (!clear(list, fs::file_type::regular)) return fail(std::error_code(errno, std::generic_category()), list);
  for (const std::string& rel : ReadCopiesList(list)) {
    if (copied.count(rel) != 0 || rel.empty() || rel.find("..") != std::string::npos || rel[0] == '/') continue;
    const fs::path gone = target / rel;
    if (kindOf(gone) != fs::file_type::regular) continue;
    const std::string sourceRel = source.filename().string() + "/" + rel;
    const korv::startcheck::Row* row = korv::startcheck::RowOf(korv::startcheck::Base::Install, sourceRel);
    if (row && row->meaning == korv::startcheck::Meaning::Needed &&
        (row->pattern.find('*') == std::string_view::npos || sourceRel == "lib/group/userlib.dat" ||
         (st.dm_groupid[0] != '\0' && sourceRel == "lib/group/group." + std::string(st.dm_groupid, 3)))) {
      korv::startcheck::Finding f;
      f.damage = korv::startcheck::Damage::Missing;
      korv::startcheck::SayRefused(st.dm_msglog, st.dm_progname, (source / rel).string(), f, row->means);
      dmain_fatal(st, "startcheck", 208);
    }
    const int e = korv::files::Remove(gone);
    if (e != 0 && e != ENOENT) return fail(std::error_code(e, std::generic_category()), gone);
  }
  std::string names;
  for (const std::string& rel : copied) names += rel + "\n";
  if (const int e = korv::files::Replace(list, names, korv::files::Kind::File, false); e != 0)
    return fail(std::error_code(e, std::generic_category()), list);
  // The copy made its folders under the umask: the folder rule for them.
  for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory() && !it->is_symlink()) (void)korv::files::AdoptFolder(it->path());
  return true;
}

void CopyTree(DmState& st, const char* from, const char* to, const char* tag) {
  static const char* const kMe = "dmain_init_sysinfo";
  const fs::path inst(st.dm_instpath);
  const fs::path source = inst / from, target = inst / to;
  if (!MakeServiceFolder(target)) {
    LogPrintf(st.dm_log, "%s:CreateDirectoryEx(%s) error.:%d", kMe, tag, errno);
    dmain_fatal(st, "CreateDirectpry", 83);
  }
  std::string errorText;
  if (!CopyDataTree(st, source, target, errorText)) {
    LogPrintf(st.dm_log, "%s:KORCopyDataFiles(%s) error.:%d[%s]", kMe, tag, errno, errorText.c_str());
    // The public line names the file and the cure, not only the step.
    LogPrintf(st.dm_msglog, "サービスの開始で %s を service/%s にコピーできません: %s", tag, tag, errorText.c_str());
    dmain_fatal(st, "KorvCopyDataFiles", 208);
  }
}

// One service process per system root, held by the main thread for the
// process's life: a second start ends at once, before it opens anything a
// running one uses (its pipes, the stop event it would set on its failure).
std::unique_ptr<korv::NamedMutex> g_instance;

bool TakeInstance() {
  try {
    g_instance = korv::NamedMutex::Create(KORV_SERVICE_INSTANCE_MUTEX);
  } catch (const std::exception&) {
    return false;
  }
  if (!g_instance) return false;
  const korv::WaitResult r = g_instance->Lock(0);
  return r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned;
}

// The wrapper names itself in the environment. Its death stops the service
// as a requested stop; a wrapper already gone before the death signal was
// armed is seen through the parent's PID.
bool ArmWrapperDeath() {
  const char* v = std::getenv(KORV_SERVICE_WRAPPER_PID_ENV);
  if (!v || !*v) return true;
  char* end = nullptr;
  const long pid = std::strtol(v, &end, 10);
  if (!end || *end != '\0' || pid <= 1) return true;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
  return ::getppid() == static_cast<pid_t>(pid);
}

// SIGTERM (the wrapper's death, or a supervisor's stop) becomes the stop
// event: the service then ends as on a requested stop.
// A thread under the real-time turn ran past its bound without blocking
// (the kernel's SIGXCPU): the whole service goes back to the fair policy,
// where a thread caught in a loop shares its CPU with ordinary work.
void LeaveRealtimeTurnOverrun(DmState& st) {
  const int moved = korv::LeaveRealtimeTurn();
  if (moved <= 0) return;
  rlimit rl{};
  const std::string bound = ::getrlimit(RLIMIT_RTTIME, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                                ? std::to_string(rl.rlim_cur / 1000) + " ミリ秒"
                                : std::string("上限");
  LogPrintf(st.dm_log, "%s:SIGXCPU received. %d threads left the real-time policy.", st.dm_progname, moved);
  LogPrintf(st.dm_msglog,
            "サービス（alertcore）のスレッドがリアルタイム優先度のまま %sを超えて CPU を使い続けたため、"
            "サービスのすべてのスレッドを通常の優先度に戻しました。サービスは通常の優先度で動作を続けます。",
            bound.c_str());
}

void StartStopSignalThread(DmState& st) {
  std::thread([&st] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGXCPU);
    int sig = 0;
    bool stopping = false;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGXCPU) {
        LeaveRealtimeTurnOverrun(st);
        continue;
      }
      if (sig != SIGTERM) continue;
      // One stop however many come: a killed wrapper with a second thread
      // alive sends its death signal once per thread it ends.
      if (!stopping) LogPrintf(st.dm_log, "%s:SIGTERM received. Service Termination Start.", st.dm_progname);
      stopping = true;
      KORSetEvent(st.dm_ev_stop);
    }
  }).detach();
}

// run/korvanesvc.parts: a line for each part the start left out (none: no
// file), read by the wrapper when the start event comes.
void TellPartsNotRunning(DmState& st) {
  const fs::path file = korv::SysRoot() / "run" / "korvanesvc.parts";
  const std::vector<std::string> parts = children::PartsNotRunning();
  if (parts.empty()) {
    (void)korv::files::Remove(file);
    return;
  }
  std::string text;
  for (const std::string& p : parts) {
    text += p + "\n";
    LogPrintf(st.dm_log, "%s:not running: %s", st.dm_progname, p.c_str());
  }
  if (const auto r = korv::files::ReplaceFileDurably(file.string(), text); !r)
    LogPrintf(st.dm_log, "%s:%s not written.%d", st.dm_progname, file.c_str(), r.err);
}

}  // namespace

char PagerDeviceLetter() { return g_pagerDevice; }

void dmain_parse_args(DmState& st, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    if (a[0] == '/') {
      if (std::strcmp(a, "/PrvCmdRun") == 0) st.dm_prvcmdrun = 1;
      else if (std::strcmp(a, "/CanAllStack") == 0) st.dm_canallstack = 1;
    } else if (isValidGroupId(a)) {
      std::snprintf(st.dm_groupid, sizeof st.dm_groupid, "%s", a);
    }
  }
}

void PickOwnAddress(const std::vector<std::string>& list, std::string& out, int kind) {
  for (const std::string& a : list) {
    const bool v6 = a.find(':') != std::string::npos;
    // A host name often resolves to loopback (127.0.1.1 too): never offered.
    if (KorvIP_IsLoopbackAddr(a.c_str())) continue;
    bool take = false;
    switch (kind) {
      case 1: take = v6 && a.rfind("fe80:", 0) != 0; break;
      case 2: take = v6 && a.rfind("fe80:", 0) == 0; break;
      case 3: take = !v6; break;
      default: break;
    }
    if (take) {
      out = a;
      return;
    }
  }
}

void UpdateOwnIPAddressInformation(DmState& st, std::string* out) {
  static const char* const kMe = "UpdateOwnIPAddressInformation";
  std::string addr;
  if (st.dm_hostname[0] != '\0') {
    KORV_STRINGLIST* list = Korv_StringList();
    if (!list) {
      LogPrintf(st.dm_log, "%s:Korv_StringList() error. errno=%d", kMe, errno);
      dmain_fatal(st, "malloc", 10);
    }
    if (KorvIP_SOCK_GetIPAddrFromHost(st.dm_hostname, list, 0, &g_ipLog)) {
      std::vector<std::string> all;
      for (int i = 0, n = Korv_StringList_Count(list); i < n; ++i)
        if (const char* s = Korv_StringList_GetString(list, i)) all.emplace_back(s);
      PickOwnAddress(all, addr, 1);
      if (addr.empty()) PickOwnAddress(all, addr, 2);
      if (addr.empty()) PickOwnAddress(all, addr, 3);
    }
    Delete_Korv_StringList(list);
  }
  // The name gave loopback alone: an interface address; only a host with
  // no other address is reached on loopback.
  if (addr.empty()) {
    char iface[KORVIP_ADDR_MAX] = {};
    if (KorvIP_GetInterfaceAddr(iface)) {
      addr = iface;
    } else {
      addr = "::1";
      static bool told = false;
      if (!told) LogPrintf(st.dm_log, "%s:no address but loopback; the own address is %s.", kMe, addr.c_str());
      told = true;
    }
  }
  if (!KorvIP_SetOwnIPAddr(addr.c_str()))
    LogPrintf(st.dm_log, "%s:KorvIP_SetOwnIPAddr() error.(%d)", kMe, errno);
  if (out) *out = addr;
}

void dmain_init_sysinfo(DmState& st) {
  static const char* const kMe = "dmain_init_sysinfo";
  // The logs first: the start check names in Message.log what it finds.
  st.dm_log = LogOpen("smain", nullptr);
  st.dm_msglog = LogOpen("Message", nullptr);
  dmain_start_check(st);
  const int64_t t0 = NowMs();
  if (!KORWriteServiceIniFile()) dmain_fatal(st, "belregini", 207);
  const int64_t regMs = NowMs() - t0;
  if (!MakeInstallPaths()) dmain_fatal(st, "belregini", 207);
  if (KORGetInstallPath(st.dm_instpath, sizeof st.dm_instpath) != 0 ||
      !KORGetServiceIniPathName(st.dm_regini, sizeof st.dm_regini))
    dmain_fatal(st, "belregini", 207);

  g_ipLog = KorvIpLogTarget{};
  g_ipLog.hLog = st.dm_log;
  st.dm_ipsettings[0] = reinterpret_cast<intptr_t>(st.dm_log);
  if (!KorvIP_SOCK_Startup(0, &g_ipLog)) dmain_fatal(st, "WSAStartup", 0);

  const std::string version = RegIniString(st, "ROOT\\ProductsInfo", "VersionHist", "01-02", 63);
  const std::string installed =
      RegIniString(st, "ROOT\\ProductsInfo", "InstallDateHist", "mm-dd-yyyy HH:MM:SS", 63);
  LogPrintf(st.dm_log, "%s:main(%s %s) process started.PID=%d", st.dm_progname, version.c_str(),
            installed.c_str(), static_cast<int>(::getpid()));
  LogPrintf(st.dm_log, "RegToIni:Time=%d", static_cast<int>(regMs));

  const int64_t t1 = NowMs();
  char host[256] = {};
  // The name must fit whole: a cut name could resolve to another host.
  if (::gethostname(host, sizeof host) == 0 && std::strlen(host) < sizeof st.dm_hostname) {
    std::memcpy(st.dm_hostname, host, std::strlen(host) + 1);
  } else {
    LogPrintf(st.dm_log, "%s: Failed to gethostname().(SLE:%d)", kMe, errno ? errno : ENAMETOOLONG);
    st.dm_hostname[0] = '\0';
  }
  std::string own;
  if (st.dm_hostname[0] != '\0') UpdateOwnIPAddressInformation(st, &own);
  {
    const std::string netdat = (fs::path(st.dm_instpath) / "lib" / "Network" / "network.dat").string();
    const std::string addr = korv::profile::GetString(netdat, "Own", "Addr", "", 1025).text;
    if (addr.empty() || KorvIP_IsLoopbackAddr(addr.c_str())) {
      // Loopback names this machine to itself alone: another PC's console
      // would send its cancel to itself.
      if (!own.empty() && !KorvIP_IsLoopbackAddr(own.c_str())) {
        std::error_code ec;
        ec = korv::files::MakeFolder(fs::path(netdat).parent_path()) ? std::error_code() : std::error_code(errno, std::generic_category());
        korv::profile::WriteString(netdat, "Own", "Addr", own);
      } else {
        LogPrintf(st.dm_log, "init:Own-IPAddr unknown...");
      }
    }
  }
  if (dmain_migrate_callscripts(st) != 0) dmain_fatal(st, "Migration", 0);

  std::error_code ec;
  fs::remove(InstallPathOf(ProductPath::CmdDef), ec);
  fs::remove(InstallPathOf(ProductPath::CmdDef1), ec);

  CopyTree(st, "data", "service/data", "data");
  CopyTree(st, "lib", "service/lib", "lib");

  {
    auto other = OpenProductKey("Setting\\Other");
    if (!other) {
      LogPrintf(st.dm_log, "%s:RegOpenKeyEx(SETTING\\OTHER) error.code=%d", kMe, 2);
      dmain_fatal(st, "belregini", 207);
    }
    other->DeleteValue("$NotAllowedSynchronize");
  }
  LogPrintf(st.dm_log, "init:Time=%d", static_cast<int>(NowMs() - t1));

  for (const char* sub : {"Temp", "NoticeStatus", "NoticeInfo", "ServMsg"}) {
    const fs::path dir = fs::path(st.dm_instpath) / "service" / sub;
    if (!MakeServiceFolder(dir)) {
      LogPrintf(st.dm_log, "%s:CreateDirectory(%s) error.:%d", kMe, sub, errno);
      dmain_fatal(st, "CreateDirectpry", 83);
    }
  }
  {
    const std::string boxRoot = RegIniString(st, "ROOT\\Mail\\Path", "MsgBoxPath", "", 520);
    const std::string errBox =
        RegIniString(st, "ROOT\\Mail\\Path\\MsgBoxFile\\SendErrMail", "FolderName", "SendErrMail", 520);
    fs::path root = boxRoot.empty() ? fs::path(st.dm_instpath) : fs::path(boxRoot);
    if (root.is_relative()) root = fs::path(st.dm_instpath) / root;
    for (const fs::path& dir : {fs::path(st.dm_instpath) / "MCONF" / "SUBJECT", root / errBox}) {
      if (!MakeServiceFolder(dir)) {
        LogPrintf(st.dm_log, "%s:KORMakeDirectry(%s) error.:%d", kMe, dir.c_str(), errno);
        dmain_fatal(st, "CreateDirectpry", 83);
      }
    }
  }

  if (!belconf4(st.config, st.setting, st.dm_log)) {
    LogPrintf(st.dm_log, "%s:belconf4() error.:errno=%d:%d", kMe, errno, 0);
    dmain_fatal(st, "belconf4", 206, 1);
  }
  if (st.dm_groupid[0] == '\0' && isValidGroupId(st.setting->DefaultGroup))
    std::snprintf(st.dm_groupid, sizeof st.dm_groupid, "%.3s", st.setting->DefaultGroup);
  if (st.dm_groupid[0] == '\0') {
    LogPrintf(st.dm_log, "%s:Default GroupNo.Undefined.", kMe);
    dmain_fatal(st, "belregini", 207, 32);
  }
  {
    std::unique_ptr<korv::reg::Key> config;
    const std::string path = std::string(korv::reg::kProductRoot) + "\\Config";
    if (korv::reg::Key::Create(path, config) != korv::reg::Status::Ok || !config) {
      LogPrintf(st.dm_log, "%s:RegOpenKeyEx(CONFIG) error.code=%d", kMe, 2);
      dmain_fatal(st, "belregini", 207);
    }
    // Stored as 4 bytes: the ID and its zero byte (SetString adds the zero).
    if (config->SetString("CurrentGroupID", std::string(st.dm_groupid, 3)) !=
        korv::reg::Status::Ok) {
      LogPrintf(st.dm_log, "%s:RegSetValueEx(CONFIG/CurrentGroupID) error.code=%d", kMe, 5);
      dmain_fatal(st, "belregini", 207);
    }
    if (config->SetDword("PrvCmdRun", static_cast<uint32_t>(st.dm_prvcmdrun)) != korv::reg::Status::Ok) {
      LogPrintf(st.dm_log, "%s:RegSetValueEx(CONFIG/%s) error.code=%d", kMe, "PrvCmdRun", 5);
      dmain_fatal(st, "belregini", 207);
    }
  }
  ReadPagerDevice(st);
  g_pagerDevice = st.dm_pagerdevice;
  st.UseNotifyFIFO = RegIniInt(st, "ROOT\\Setting", "UseNotifyFIFO", 0);
  st.NotifyMaxCount = RegIniInt(st, "ROOT\\Setting", "NotifyMaxCount", 50);
  // Mails in flight to the relay at once, as a mail server's concurrency
  // per destination; at least one.
  st.MailRelayConcurrency = std::max(1, RegIniInt(st, "ROOT\\Setting", "MailRelayConcurrency", 20));
  st.ConverterCorp = RegIniInt(st, "ROOT\\Setting", "ConverterCorp", 1);
  fs::remove(fs::path(st.dm_instpath) / "service" / "DevMon_ModemInfo.dat", ec);
}

void dmain_exec_cdaemon(DmState& st) {
  static const char* const kMe = "dmain_exec_cdaemon";
  std::thread uplink, ring;
  try {
    // Korvusnt.ini is left alone: it holds the reception users that the
    // settings programs wrote, and nothing here would write it again.
    uplink = std::thread([&st] {
      if (dmain_uplink_entry(st, 1)) dmain_uplink_entry(st, 2);
    });
  } catch (const std::exception&) {
    LogPrintf(st.dm_log, "%s:beginthreadex(...uplink) error.errno=%d", kMe, errno);
    dmain_fatal(st, "CreateThread", 86);
  }
  if (PortCanReceive()) {
    try {
      ring = std::thread([&st] {
        if (st.setting && st.setting->CertifyNumberID != 0) dmain_uplink_entry(st, 3);
      });
    } catch (const std::exception&) {
      LogPrintf(st.dm_log, "%s:beginthreadex(...ring) error.errno=%d", kMe, errno);
      uplink.join();
      dmain_fatal(st, "CreateThread", 86);
    }
  }
  dmain_exec_modem_d(st);
  dmain_exec_children(st);
  if (uplink.joinable()) uplink.join();
  if (ring.joinable()) ring.join();
}

void dmain_main(DmState& st, int argc, char** argv) {
  {
    const char* slash = argc > 0 && argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    std::snprintf(st.dm_progname, sizeof st.dm_progname, "%s",
                  slash ? slash + 1 : (argc > 0 && argv[0] ? argv[0] : "alertcore"));
  }
  dmain_parse_args(st, argc, argv);

  // Blocked in every thread; the signal thread takes it (children start
  // with the default mask).
  {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // The real-time bound's signal too (its default would dump the process).
    sigaddset(&set, SIGXCPU);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  if (!ArmWrapperDeath()) {
    std::fprintf(stderr, "%s: the service wrapper has ended; not started.\n", st.dm_progname);
    std::exit(1);
  }
  if (!TakeInstance()) {
    std::fprintf(stderr, "%s: the service already runs; not started.\n", st.dm_progname);
    std::exit(1);
  }

  st.dm_ev_stop = KOROpenEvent("KorvaneServiceStopEvent", 0);
  if (st.dm_ev_stop < 0) dmain_fatal(st, "CreateEvent", 85);
  StartStopSignalThread(st);

  dmain_init_sysinfo(st);
  dmain_get_cominfo(st);
  dmain_install_handlers(st);
  dmain_get_monitor_flags(st);
  dmain_open_fifo(st);

  const int startEv = KOROpenEvent("KorvaneServiceStartEvent", 0);
  if (startEv < 0) dmain_fatal(st, "CreateEvent", 85);
  for (int i = 1; i < argc; ++i) LogPrintf(st.dm_log, "argv[%d]=[%s]", i, argv[i]);
  {
    const std::string version = RegIniString(st, "ROOT\\ProductsInfo", "VersionNumber", "01-02", 63);
    dmain_msg(st, 300, st.dm_groupid, version.c_str());
  }

  {
    static const char* const kMtaEvent = "Korvane_MTA_Notify_Event_ServiceStart";
    KOR_SECURITY_ATTRIBUTES sa{};
    if (InitFreeSa(&sa)) {
      KorvSecurityAttributes ksa{sa.nLength, sa.lpSecurityDescriptor, sa.bInheritHandle};
      KorvHandle ev = KorvXPCreateEvent(&ksa, 0, 0, kMtaEvent);
      if (ev) {
        KorvSetEvent(ev);
        KorvCloseHandle(ev);
      } else {
        LogPrintf(st.dm_log, "alertcore.exe: CreateEvent(%s) error. Code=%u", kMtaEvent, KorvGetLastError());
      }
      std::free(sa.lpSecurityDescriptor);
    } else {
      LogPrintf(st.dm_log, "alertcore.exe: InitFreeSa(For %s Event) error. Code=%d", kMtaEvent, errno);
    }
  }

  st.dm_ev_reqq = KOROpenEvent(nullptr, 1);
  st.dm_ev_getreq_end = KOROpenEvent(nullptr, 1);
  if (st.dm_ev_reqq < 0 || st.dm_ev_getreq_end < 0) dmain_fatal(st, "CreateEvent", 85);

  // The stack keeps its own durability: numbers are taken in blocks, and
  // entry files are synced in groups (the journal can make them again).
  KORSetNotifyNumberReserve(1000);
  korv::reg::PinInstallPath(true);
  KORSetNotifyStackSync(0);
  // What the service writes to an entry's files it reads back many times
  // while it dispatches the entry: kept in memory while unchanged on disk.
  // Entries are dispatched soon after they are made (intake holds back at
  // 64 queued requests), so a thousand files cover them; each kept file
  // costs a kilobyte or two of memory.
  KORSetNotifyStackCache(1024);
  // New status and entry files are made from files a thread keeps ready:
  // making a file can take long on a file system that frees many.
  KORSetNotifyStackSpareFiles(128);
  // Only the current layout writes the journal and the number book: where
  // they stood before this start, a sequence file without its FormatType
  // line was cut short.
  bool currentLayout = false;
  for (const std::string& p : {JournalPath(), NumberBookPath()}) {
    struct stat sb {};
    if (!p.empty() && ::lstat(p.c_str(), &sb) == 0) currentLayout = true;
  }
  // The journal is read before the request thread appends to it.
  if (!JournalOpen(st)) dmain_fatal(st, "CreateFile", 208);
  // Before anything is numbered in this start: a lost or spoilt sequence
  // file is made anew after the last number the journal and book know.
  dmain_check_sequence(st, JournalKnownNumbers(), currentLayout);
  JournalStartFlusher();
  // The saved queue goes into the journal before anyone has a receipt of
  // this start: a stop of this start writes a file of its own.
  dmain_take_nrbdat(st);
  if (!StartRequestThread(st)) {
    LogPrintf(st.dm_log, "%s:_beginthreadex(GetReq) error. errno=%d", st.dm_progname, errno);
    dmain_fatal(st, "beginthread", 89);
  }

  dmain_exec_cdaemon(st);
  dmain_start_voice(st);
  // The wrapper says the service runs once every part the installation
  // configures runs and holds its ports: named, those that do not.
  TellPartsNotRunning(st);
  KORSetEvent(startEv);
  KORCloseEvent(startEv);
  // Only the line-less daemon: worth a word only where a net needs a line.
  if (st.dm_portcnt == 1 && korv::alertcore::AnyNetItemNeedsLine()) dmain_msg(st, 204);
  {
    const std::string version = RegIniString(st, "ROOT\\ProductsInfo", "VersionHist", "01-02", 63);
    const std::string installed =
        RegIniString(st, "ROOT\\ProductsInfo", "InstallDateHist", "mm-dd-yyyy HH:MM:SS", 63);
    LogPrintf(st.dm_log, "%s:service started.(%s %s)", st.dm_progname, version.c_str(), installed.c_str());
  }
  dmain_event_command(st, "SvcStart");
  {
    const int count = RegIniInt(st, "ROOT\\Setting\\Other", "$StartupCommandCount", 0);
    for (int n = 1; n <= count; ++n) {
      const std::string cmd =
          RegIniString(st, "ROOT\\Setting\\Other", "StartupCommand" + std::to_string(n), "", 1054);
      if (!cmd.empty()) bel_shell_create_process(st, cmd, false, "起動時コマンド" + std::to_string(n));
    }
  }
  dmain_stack_recovery(st);
  // From now on the committers make the entries of the requests they store:
  // before, the recovery could still clear or reload the stored stack.
  MakeEntriesAhead();
  LogPrintf(st.dm_log, "%s:recovery stack.dm_nstkcnt=%d dm_mnstkcnt=%d dm_rnstkcnt=%d", st.dm_progname,
            st.dm_nstkcnt, st.dm_mnstkcnt, st.dm_rnstkcnt);
  st.dm_next_admin_notice = ::time(nullptr) - 1;
  dmain_check_notify_admin(st);
  LogPrintf(st.dm_log, "%s:main loop start.", st.dm_progname);
  dmain_loop_init(st);
  korv::resident::Settle();
  for (;;) dmain_pass(st);
}

}  // namespace korv::notify
