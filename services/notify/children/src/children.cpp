// Monitor services and auxiliary programs: run conditions, start, watch and
// the rule per program when one ends, and the end of them all at stop.
#include "korvnotify/children.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commiolib.h"
#include "kobjlib.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korvnotify/belconf.h"
#include "korvnotify/mrb.h"
#include "korvrecords/irb.h"
#include "logcore.h"
#include "svcctllib.h"

namespace korv::notify::children {

namespace fs = std::filesystem;

namespace {

// Where the program is found.
enum class Where {
  Program,   // <installation folder>/program/<name> (product path table)
  Beside,    // beside the service's executable (or the test folder)
  Korvaned,  // <installation folder>/V2/bin/korvaned
};

struct Spec {
  const char* name;
  const char* exe;
  Where where;
  ProductPath path;  // Where::Program only
};

constexpr std::array<Spec, kChildCount> kSpecs = {{
    {"netmonsvc", "netmonsvc.exe", Where::Program, ProductPath::NetMonSvc},
    {"agentsvc", "agentsvc.exe", Where::Program, ProductPath::AgentSvc},
    {"contactmonsvc", "contactmonsvc.exe", Where::Program, ProductPath::ContactMonSvc},
    {"procmonsvc", "procmonsvc.exe", Where::Program, ProductPath::ProcMonSvc},
    {"filemonsvc", "filemonsvc.exe", Where::Program, ProductPath::FileMonSvc},
    {"linkmaker", "linkmaker.exe", Where::Program, ProductPath::LinkMaker},
    {"msgmonsvc", "msgmonsvc.exe", Where::Program, ProductPath::MsgMonSvc},
    {"gpsmonsvc", "gpsmonsvc.exe", Where::Program, ProductPath::GpsMonSvc},
    {"drvmonsvc", "drvmonsvc.exe", Where::Program, ProductPath::DrvMonSvc},
    {"mncmdsvc", "mncmdsvc.exe", Where::Program, ProductPath::MnCmdSvc},
    {"devmonsvc", "devmonsvc.exe", Where::Program, ProductPath::DevMonSvc},
    {"svcmonsvc", "svcmonsvc.exe", Where::Program, ProductPath::SvcMonSvc},
    {"trapmonsvc", "trapmonsvc.exe", Where::Program, ProductPath::TrapMonSvc},
    {"diskmonsvc", "diskmonsvc.exe", Where::Program, ProductPath::DiskMonSvc},
    {"pbdetect", "pbdetect.exe", Where::Program, ProductPath::PbDetect},
    {"mdnmonsvc", "mdnmonsvc.exe", Where::Beside, ProductPath::Install},
    {"mailmonsvc", "mailmonsvc.exe", Where::Beside, ProductPath::Install},
    {"mailxfermgr", "mailxfermgr.exe", Where::Beside, ProductPath::Install},
    {"pop3recv", "pop3recv.exe", Where::Beside, ProductPath::Install},
    {"webmonmgr", "webmonmgr.exe", Where::Beside, ProductPath::Install},
    {"ipphonesvc", "ipphonesvc.exe", Where::Beside, ProductPath::Install},
    {"powermonsvc", "powermonsvc.exe", Where::Beside, ProductPath::Install},
    {"korvaned", "korvaned.exe", Where::Korvaned, ProductPath::Install},
}};

constexpr const char* kMlmKillEvent = "Korvane_MLM_Kill_Event";
constexpr size_t kIrbSize = sizeof(KorvIrb);
constexpr size_t kIrbStatus = offsetof(KorvIrb, irb_status), kIrbCode = offsetof(KorvIrb, irb_code),
                 kIrbResult = offsetof(KorvIrb, irb_result), kIrbResultSize = sizeof(KorvIrb::irb_result);

struct Slot {
  bool run = false;
  std::unique_ptr<korv::Process> proc;
  int channel = -1;
  bool endSaid = false;  // Message.log has named this run's end
};

struct Table {
  std::array<Slot, kChildCount> slots;
  // Programs no longer watched that may still run (a set-up that failed,
  // mailmonsvc told to stop): reaped, never killed.
  std::vector<std::unique_ptr<korv::Process>> retired;
  Hooks hooks;
  std::string programFolder;
  bool skipAbsent = false;
  std::array<bool, kChildCount> absentLogged{};
  // The service's start: the programs that hold ports are waited for (a
  // restart later in the main loop is not).
  bool starting = false;
};

Table& T() {
  static Table t;
  return t;
}

Slot& S(Child c) { return T().slots[static_cast<size_t>(c)]; }
const Spec& Sp(Child c) { return kSpecs[static_cast<size_t>(c)]; }

// The state record shows the same as the table (run flag, process, channel).
void Sync(DmState& st, Child c) {
  if (st.dm_children.size() != static_cast<size_t>(kChildCount))
    st.dm_children.resize(static_cast<size_t>(kChildCount));
  DmChildSlot& d = st.dm_children[static_cast<size_t>(c)];
  const Slot& s = S(c);
  d.run = s.run ? 1 : 0;
  d.pid = s.proc ? s.proc->Pid() : -1;
  d.pidfd = s.proc ? s.proc->PidFd() : -1;
  d.endChannel = s.channel;
  if (c == Child::NetMonSvc) {
    st.dm_netmon_pid = d.pid;
    st.dm_netmon_pidfd = d.pidfd;
  }
}

// Calls that end the service. When a test's hook returns, the caller stops.
void Fatal(DmState& st, const char* function, int code, int selector = 0) {
  const int saved = errno;
  if (T().hooks.fatal) {
    errno = saved;
    T().hooks.fatal(st, function, code, selector);
    return;
  }
  dmain_set_errinfo(st, function, code, selector);
  LogPrintf(st.dm_log, "%s:func=%s, errno=%d LastError=%d", "dmain_errp", st.dm_errinfo.function, saved, saved);
  LogClose(st.dm_log);
  st.dm_log = nullptr;
  std::_Exit(0);
}

void Sigck(DmState& st, const char* name, int number) {
  if (T().hooks.sigck) {
    T().hooks.sigck(st, name, number);
    return;
  }
  if (!name)
    LogPrintf(st.dm_log, "dmain_sigck:start.Service Process Termination Start.");
  else
    LogPrintf(st.dm_log, "dmain_sigck:%s[%d] Terminated. Service Termination Start.", name, number);
  LogClose(st.dm_log);
  st.dm_log = nullptr;
  std::_Exit(0);
}

// ---- reading the settings ----------------------------------------------------

std::string DefFile(const DmState& st, const char* folder, const char* file) {
  return (fs::path(st.dm_instpath) / "service" / "lib" / folder / file).string();
}

std::vector<std::string> Sections(const std::string& file) {
  return korv::profile::GetNames(file, std::nullopt, 4096).names;
}

int32_t IniInt(const std::string& file, const char* section, const char* key, int32_t def = 0) {
  return korv::profile::ReadInt(file, section, key, def);
}

int32_t RegInt(const DmState& st, const char* section, const char* key, int32_t def = 0) {
  return korv::profile::ReadInt(st.dm_regini, section, key, def);
}

std::string RegString(const DmState& st, const char* section, const char* key, uint32_t maxBytes) {
  return korv::profile::GetString(st.dm_regini, section, key, "", maxBytes + 1).text;
}

// Some section that is not one of the common sections.
bool HasGroupSection(const std::string& file, const char* common, const char* commonPrefix = nullptr) {
  for (const std::string& s : Sections(file)) {
    if (s == common) continue;
    if (commonPrefix && s.compare(0, std::strlen(commonPrefix), commonPrefix) == 0) continue;
    return true;
  }
  return false;
}

// A leading decimal number (after blanks and a sign) of a text, 0 when none.
long LeadingNumber(const std::string& field) {
  return std::strtol(field.c_str(), nullptr, 10);
}

bool DevMonInUse(const std::string& file) {
  for (const char* section : {"SERVICE", "PLAMP", "MSERV"})
    if (IniInt(file, section, "EntryCount") > 0) return true;
  const int32_t modems = IniInt(file, "MODEM", "EntryCount");
  for (int32_t i = 0; i < modems; ++i) {
    const std::string entry = korv::profile::ReadString(file, "MODEM", "Entry_" + std::to_string(i), "");
    if (LeadingNumber(entry.substr(0, entry.find(','))) > 0) return true;
  }
  return false;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Mail-monitor account files "MAL*.dat": how many are POP3 receivers and
// how many are transfers. Stops once both are above 0.
void GetExistMailMonDefInfo(DmState& st, int& pop3, int& other) {
  static const char* const kMe = "GetExistMailMonDefInfo";
  pop3 = other = 0;
  const fs::path folder = fs::path(st.dm_instpath) / "service" / "lib" / "mailchk";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // no folder: no definitions
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 7 && EqualsNoCase(std::string_view(name).substr(0, 3), "MAL") &&
        EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".dat")) {
      if (IniInt(it->path().string(), "Own", "MonitorType") == 1)
        ++pop3;
      else
        ++other;
      if (pop3 > 0 && other > 0) return;
    }
  }
  if (ec) {
    LogPrintf(st.dm_log, "%s: FindNextFile(%s) error.(%d)", kMe, folder.c_str(), ec.value());
    pop3 = other = 0;
  }
}

// An IP telephone line is set up: the CT box chosen as the device, or a
// SIP server entry (the single one of older settings, or the first of the
// list). Without one the IP telephone service has nothing to serve, and
// its items end with their dial error.
bool IpPhoneConfigured(const DmState& st) {
  return IpPhoneSetUpIn([&](const char* key, const char* value) {
    const std::string section = std::string("ROOT\\") + key;
    return RegString(st, section.c_str(), value, 1024);
  });
}

// Mail confirmation is set up: a mailbox the confirmations come to, or the
// web page they are given on. Without either the MDN monitor has no mail
// to watch and no confirmation records come to clean up.
bool MailConfirmConfigured(const DmState& st) {
  const std::string net = DefFile(st, "Network", "network.dat");
  return IniInt(net, "Mail_Confirm", "RecvMailAddrEntryCount") > 0 ||
         !korv::profile::ReadString(net, "Mail_Confirm", "Web_DomainName", "").empty();
}

// Records of mail confirmation are kept and their automatic deletion is
// on (the default): the MDN monitor runs for its cleanup alone, as it does
// without a mailbox, so that records written while a mailbox was set go
// once it is removed.
bool MailConfirmCleanupDue(const DmState& st) {
  const std::string net = DefFile(st, "Network", "network.dat");
  if (IniInt(net, "Mail_Confirm", "AutoDeleteMConfRec", 1) == 0) return false;
  return T().hooks.mailConfRecords && T().hooks.mailConfRecords();
}

bool DefaultNetMonLoader(DmState&, const std::string& path, NetMonSummary& out) {
  out = {};
  for (const std::string& s : Sections(path)) {
    ++out.groups;
    if (IniInt(path, s.c_str(), "ParentCount") > 0) out.anyParent = true;
  }
  return true;
}

// A folder named in the settings: Windows form mapped, relative to the
// installation folder.
fs::path SettingFolder(const DmState& st, const std::string& text) {
  fs::path p(korv::path::MapWindowsPath(text));
  if (p.is_relative()) p = fs::path(st.dm_instpath) / p;
  return p;
}

void DecideNetMon(DmState& st) {
  const int32_t type = RegInt(st, "ROOT\\Setting\\NetMon", "NetMonType");
  const int32_t action = RegInt(st, "ROOT\\Setting\\NetMon", "NetMonAction");
  const int32_t cycle = RegInt(st, "ROOT\\Setting\\Record\\network", "CycleType");
  const std::string file = DefFile(st, "NetMon", type != 0 ? "netmon_p.dat" : "netmon_o.dat");
  NetMonSummary sum;
  const bool loaded = T().hooks.loadNetMon ? T().hooks.loadNetMon(st, file, sum) : DefaultNetMonLoader(st, file, sum);
  bool use = loaded && sum.groups > 0;
  if (use && action != 0 && cycle == 0 && !sum.anyParent) use = false;
  S(Child::NetMonSvc).run = use;
  st.dm_netmon_off = use ? 0 : 1;
  if (!use) {
    const std::string logFolder = RegString(st, "ROOT\\Setting\\Log", "LogFolder", 520);
    if (!logFolder.empty()) {
      std::error_code ec;
      fs::remove(SettingFolder(st, logFolder) / "netwatch.dat", ec);
    }
  }
  Sync(st, Child::NetMonSvc);
}

// ---- starting ----------------------------------------------------------------

std::string ProgramPath(const DmState& st, Child c) {
  const Spec& sp = Sp(c);
  switch (sp.where) {
    case Where::Program: {
      std::string p = InstallPathOf(sp.path);
      if (p.empty()) p = (fs::path(st.dm_instpath) / "program" / sp.name).string();
      return p;
    }
    case Where::Beside: {
      if (!T().programFolder.empty()) return (fs::path(T().programFolder) / sp.name).string();
      std::string p = korv::FindProgram(sp.exe);
      // Not found: the start fails on the path beside the executable.
      return p.empty() ? (korv::SelfExeDir() / sp.name).string() : p;
    }
    case Where::Korvaned:
      return (fs::path(st.dm_instpath) / "V2" / "bin" / "korvaned").string();
  }
  return {};
}

// The name the start logs show for the program.
std::string ShownName(const DmState& st, Child c) {
  return Sp(c).where == Where::Program ? ProgramPath(st, c) : std::string(Sp(c).exe);
}

std::vector<std::string> Argv(const DmState& st, Child c, bool restart) {
  std::vector<std::string> argv{ProgramPath(st, c)};
  if (c == Child::DevMonSvc && restart) argv.emplace_back("-R");
  if (c == Child::MailXferMgr) argv.emplace_back("-t");
  if (c == Child::Korvaned) {
    const int32_t port = RegInt(st, "ROOT\\Setting", "NewDesktopServicePort", 36000);
    argv.emplace_back("-port");
    argv.emplace_back(std::to_string(static_cast<uint32_t>(port) & 0xFFFFu));
  }
  return argv;
}

void CloseChannel(Slot& s) {
  if (s.channel >= 0) KORCloseEvent(s.channel);
  s.channel = -1;
}

// Stops watching: channel closed, process forgotten (kept to be reaped when
// it may still run), run flag cleared.
void Unwatch(DmState& st, Child c) {
  Slot& s = S(c);
  CloseChannel(s);
  if (s.proc) {
    if (s.proc->IsRunning()) T().retired.push_back(std::move(s.proc));
    s.proc.reset();
  }
  s.run = false;
  Sync(st, c);
}

void LogNotExecuted(DmState& st, Child c) {
  if (c == Child::NetMonSvc)
    LogPrintf(st.dm_log, "%s:koridmn not executed.", st.dm_progname);
  else if (c == Child::AgentSvc)
    LogPrintf(st.dm_log, "%s:agentsvc not executed.", st.dm_progname);
  else if (c == Child::Korvaned)
    LogPrintf(st.dm_log, "%s:%s disable.", st.dm_progname, Sp(c).exe);
  else
    LogPrintf(st.dm_log, "%s:%s not executed.", st.dm_progname, Sp(c).exe);
}

// Creates the process and its end channel. False when the service is being
// ended (the hook returned in a test).
bool Spawn(DmState& st, Child c, bool restart) {
  Slot& s = S(c);
  CloseChannel(s);
  s.proc.reset();
  const std::vector<std::string> argv = Argv(st, c, restart);
  if (T().skipAbsent) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(argv[0], ec))) {
      bool& logged = T().absentLogged[static_cast<size_t>(c)];
      if (!logged)
        LogPrintf(st.dm_log, "%s:%s not installed. Not executed.(%s)", st.dm_progname, Sp(c).exe, argv[0].c_str());
      logged = true;
      Unwatch(st, c);
      return false;
    }
  }
  korv::SpawnOptions opt;
  // The children share the service's process group: the console control
  // event of the stop reaches them all.
  opt.group = korv::SpawnOptions::Group::Inherit;
  // None outlives a killed service: each holds what the next start's copy
  // needs (a port, a pipe name, a lock, its status files). SIGTERM ends
  // them as a crash would, or as a stop where they take it as one; the
  // line daemons are not among them (they finish the blocks in hand).
  opt.parentDeathSignal = SIGTERM;
  // Tells a child the service it belongs to (it may look at its parent).
  opt.env = {{KORV_SERVICE_PID_ENV, std::to_string(::getpid())}};
  korv::SpawnError err;
  std::unique_ptr<korv::Process> proc = korv::Process::Spawn(argv, opt, &err);
  if (!proc) {
    if (c == Child::Korvaned)
      LogPrintf(st.dm_log, "%s:CreateProcess(%s) failed.(LE:%d)", st.dm_progname, argv[0].c_str(), err.code);
    LogPrintf(st.dm_log, "%s:CreateProcess(%s) error.(%s)", st.dm_progname, ShownName(st, c).c_str(),
              err.Message().c_str());
    errno = err.code;
    Fatal(st, "execl", 51);
    return false;
  }
  LogPrintf(st.dm_log, "%s:CreateProcess(%s) successful.pid=%d(%08x)", st.dm_progname, ShownName(st, c).c_str(),
            static_cast<int>(proc->Pid()), static_cast<unsigned>(proc->PidFd()));
  const int ch = proc->PidFd() >= 0 ? KORInitEvent(proc->PidFd()) : -1;
  s.proc = std::move(proc);
  if (ch < 0) {
    const int e = errno;
    LogPrintf(st.dm_log, c == Child::GpsMonSvc ? "%s:KORInitEvent() error:%d" : "%s:KORInitEvent) error:%d",
              st.dm_progname, e);
    Sync(st, c);
    errno = e;
    Fatal(st, "CreateEvent", 85);
    return false;
  }
  s.channel = ch;
  s.endSaid = false;
  Sync(st, c);
  return true;
}

// A program that holds ports says when it holds them (its ready event);
// the event is made and cleared before the program starts.
std::unique_ptr<korv::NamedEvent> ReadyEvent(Child c) {
  std::unique_ptr<korv::NamedEvent> ev;
  try {
    ev = korv::NamedEvent::Create(std::string(KORV_CHILD_READY_EVENT_PREFIX) + Sp(c).name, true, false);
  } catch (const std::exception&) {
  }
  if (ev) ev->Reset();
  return ev;
}

struct NotRunning {
  std::mutex mu;
  std::vector<std::string> parts;
};
NotRunning& Parts() {
  static NotRunning n;
  return n;
}

// The programs that listen on a port of the network: each says when it
// holds its ports (or needs none this run), and the start waits for that.
// The IP telephone service says it with its set-up block instead.
bool HoldsPorts(Child c) {
  switch (c) {
    case Child::AgentSvc:
    case Child::ContactMonSvc:
    case Child::TrapMonSvc:
    case Child::MailXferMgr:
      return true;
    default:
      return false;
  }
}

// The program ended on a port another process holds: it alone is left out.
void PortHeldEnd(DmState& st, Child c) {
  LogPrintf(st.dm_log, "%s:%s ended: its port is held by another process. The service runs on without it.",
            st.dm_progname, Sp(c).exe);
  NoteNotRunning(Sp(c).name, "its port is held by another process (Message.log names it)");
}

// The start waits (bounded) until the program holds its ports, or ends: an
// end now is handled by its rule before the service says it runs, and a
// program its rule leaves out is named as not running.
void WaitReady(DmState& st, Child c, korv::NamedEvent* ready) {
  constexpr auto kBound = std::chrono::seconds(20);
  Slot& s = S(c);
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < until) {
    if (ready && ready->IsSet()) return;
    if (!s.proc) return;
    if (!s.proc->IsRunning()) {
      const std::optional<korv::ExitStatus> status = s.proc->Wait(1000);
      dmain_child_ended(st, s.channel);
      const bool portHeld = status && status->Exited() && status->code == KORV_CHILD_PORT_IN_USE;
      if (!s.run && !portHeld && (st.dm_ev_stop < 0 || KORWaitEvent(st.dm_ev_stop, 0) != 0))
        NoteNotRunning(Sp(c).name, "ended at its start with exit code " +
                                       std::to_string(status ? status->ShellCode() : -1) + " (its log names why)");
      return;
    }
    if (st.dm_ev_stop >= 0 && KORWaitEvent(st.dm_ev_stop, 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LogPrintf(st.dm_log, "%s:%s did not say within %d s that it holds its ports.", st.dm_progname, Sp(c).exe,
            static_cast<int>(kBound.count()));
}

// The common start: the run flag decides.
void StartIfRun(DmState& st, Child c, bool restart = false) {
  if (!S(c).run) {
    LogNotExecuted(st, c);
    return;
  }
  if (!T().starting || !HoldsPorts(c)) {
    Spawn(st, c, restart);
    return;
  }
  auto ready = ReadyEvent(c);
  if (!Spawn(st, c, restart)) return;
  WaitReady(st, c, ready.get());
}

// ---- the public line of an end that stops the service ------------------------------

// Message.log names the program and how it ended, once for its run,
// whichever path (its end channel, its pipe) notices the end first.
void SayEnd(DmState& st, Child c, const std::optional<korv::ExitStatus>& status) {
  Slot& s = S(c);
  if (s.endSaid) return;
  s.endSaid = true;
  dmain_msg(st, 324, Sp(c).name, ChildEndText(status).c_str());
}

// ---- the IP telephone service's set-up -----------------------------------------

const char* LanguageName(const std::string& code) {
  if (code == "ja") return "日本語";
  if (code == "en") return "英語";
  if (code == "zh") return "中国語";
  return "";
}

void WaitIpPhoneSetup(DmState& st) {
  static const char* const kMe = "dmain_exec_ipphonesvc";
  Slot& s = S(Child::IpPhoneSvc);
  const int pipe = st.dm_pipe_iptel;
  if (pipe < 0) return;  // no pipe: no set-up can arrive
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    if (st.dm_ev_stop >= 0) KOR_SIM_FD_SET(st.dm_ev_stop, &set);
    KOR_SIM_FD_SET(s.channel, &set);
    KOR_SIM_FD_SET(pipe, &set);
    const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, nullptr);
    if (r < 0) {
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, KORGetSELECTErrorName(&set),
                KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
      Fatal(st, "select", 24);
      return;
    }
    if (st.dm_ev_stop >= 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
      Sigck(st, nullptr, 0);
      return;
    }
    if (KOR_SIM_FD_ISSET(pipe, &set)) {
      std::array<uint8_t, KORV_MRB_SIZE> buf{};
      const int n = KOR_SIM_READ(pipe, buf.data(), KORV_MRB_SIZE);
      KorvMrb& m = st.dm_mrb;
      if (n != KORV_MRB_SIZE || !MrbFromBytes(buf, m)) {
        LogPrintf(st.dm_log, "%s:READ(MRBforIPTEL) error. [%d][%s][%d] (%d)", kMe, n, KORGetIOErrorFunc(pipe),
                  KORGetIOErrorCode(pipe), KORV_MRB_SIZE);
        dmain_child_pipe_lost(st, Child::IpPhoneSvc, 1000);
        Fatal(st, "read", 21);
        return;
      }
      if (m.mrb_type == KORV_MRB_IPTEL_SETUP_NOTICE) {
        const char* lang = LanguageName(MrbText(m));
        if (m.mrb_result == 311)
          dmain_msg(st, 680, lang);
        else if (m.mrb_result == 312)
          dmain_msg(st, 681, lang);
        else
          dmain_msg(st, 682);
        continue;
      }
      if (m.mrb_rcode != 0) {
        LogPrintf(st.dm_log, "%s:ipphonesvc.exe start rc=%d", kMe, m.mrb_rcode);
        Fatal(st, "ipphonesvc.exe", ChildEndErrorNumber(Child::IpPhoneSvc));
        return;
      }
      st.dm_iptel_up = 1;
      return;
    }
    if (KOR_SIM_FD_ISSET(s.channel, &set)) {
      LogPrintf(st.dm_log, "%s:%s Terminated.", kMe, "ipphonesvc.exe");
      const std::optional<korv::ExitStatus> status = s.proc->Wait(1000);
      if (status) LogPrintf(st.dm_log, "%s:%s rc=[%d]", kMe, "ipphonesvc.exe", status->ShellCode());
      SayEnd(st, Child::IpPhoneSvc, status);
      Fatal(st, "ipphonesvc.exe", ChildEndErrorNumber(Child::IpPhoneSvc));
      return;
    }
  }
}

// ---- rules when a program ends ----------------------------------------------------

enum class Action { Unwatch, Restart, End };

Action Rule(Child c, int code) {
  switch (c) {
    case Child::AgentSvc:
      // Its port held by another process: the agent alone ends, said.
      return code == 1 || code == KORV_CHILD_PORT_IN_USE ? Action::Unwatch : Action::End;
    case Child::GpsMonSvc:
    case Child::MdnMonSvc:
      return code == 1 ? Action::Unwatch : Action::End;
    case Child::DevMonSvc:
    case Child::Pop3Recv:
      return code == 1 ? Action::Restart : Action::End;
    case Child::TrapMonSvc:
      if (code == 1) return Action::Restart;
      if (code == 0 || code == 2) return Action::Unwatch;
      return Action::End;
    case Child::PbDetect:
      return code == 2 ? Action::Unwatch : Action::End;
    case Child::MailXferMgr:
      // 13: its receiver cannot listen on its port (another process holds
      // it, often the machine's own mail server): the transfer alone ends,
      // said by the receiver and the manager.
      return code == 12 || code == 13 ? Action::Unwatch : Action::End;
    default:
      return Action::End;
  }
}

void Restart(DmState& st, Child c) {
  switch (c) {
    case Child::DevMonSvc:
      LogPrintf(st.dm_log, "alertcore:Restart devmonsvc.exe.");
      dmain_exec_devmon(st, true);
      break;
    case Child::TrapMonSvc:
      LogPrintf(st.dm_log, "alertcore:Restart trapmonsvc.exe.");
      dmain_exec_snmpmon(st);
      break;
    case Child::Pop3Recv:
      LogPrintf(st.dm_log, "alertcore:Restart %s.", Sp(c).exe);
      dmain_exec_pop3recv(st);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- public --------------------------------------------------------------------------

void NoteNotRunning(const std::string& part, const std::string& why) {
  std::lock_guard<std::mutex> g(Parts().mu);
  Parts().parts.push_back(part + ": " + why);
}
std::vector<std::string> PartsNotRunning() {
  std::lock_guard<std::mutex> g(Parts().mu);
  return Parts().parts;
}

const char* ChildExeName(Child c) { return Sp(c).exe; }
const char* ChildName(Child c) { return Sp(c).name; }
int ChildEndErrorNumber(Child c) { return 410 + static_cast<int>(c); }

void SetHooks(Hooks hooks) { T().hooks = std::move(hooks); }
void SetProgramFolder(const std::string& folder) { T().programFolder = folder; }
std::string ChildProgramPath(const DmState& st, Child c) { return ProgramPath(st, c); }
void SetSkipAbsentPrograms(bool skip) { T().skipAbsent = skip; }

bool RunFlag(Child c) { return S(c).run; }
void SetRunFlag(Child c, bool run) { S(c).run = run; }
korv::Process* ChildProcess(Child c) { return S(c).proc.get(); }

void dmain_get_monitor_flags(DmState& st) {
  DecideNetMon(st);
  auto set = [&](Child c, bool run) {
    S(c).run = run;
    Sync(st, c);
  };
  set(Child::AgentSvc, true);
  set(Child::ContactMonSvc, !Sections(DefFile(st, "inputchk", "rincn.dat")).empty());
  set(Child::ProcMonSvc, HasGroupSection(DefFile(st, "ProcMon", "ProcMon.dat"), "_$ProcMonCmn"));
  set(Child::FileMonSvc, HasGroupSection(DefFile(st, "FileMon", "FileMon.dat"), "_$FileMonCmn"));
  set(Child::LinkMaker, false);  // decided when filemonsvc starts
  set(Child::MsgMonSvc, HasGroupSection(DefFile(st, "MsgMon", "MsgMon.dat"), "_$MsgMonCmn", "_$MsgMonStr"));
  set(Child::GpsMonSvc, RegInt(st, "ROOT\\Setting\\GPSreader", "GPSused") != 0);
  set(Child::DrvMonSvc, HasGroupSection(DefFile(st, "DrvMon", "DrvMon.dat"), "_$DrvMonCmn"));
  set(Child::MnCmdSvc, true);
  set(Child::DevMonSvc, DevMonInUse(DefFile(st, "DevMon", "DevMon.dat")));
  set(Child::SvcMonSvc, IniInt(DefFile(st, "SrvcMon", "SrvMon.dat"), "_$SrvMonCmn", "MonGroupCount") != 0);
  set(Child::TrapMonSvc, IniInt(DefFile(st, "SnmpMon", "SnmpMon.dat"), "_$SnmpMonCmn", "MonGroupCount") != 0);
  set(Child::DiskMonSvc,
      IniInt(DefFile(st, "DiskcapMon", "DiskcapMon.dat"), "_$DiskcapMonCmn", "MonGroupCount") != 0);
  set(Child::PbDetect, RegInt(st, "ROOT\\Setting\\CTLine", "CTcardNumber") != 0 &&
                           RegInt(st, "ROOT\\Setting\\CTLine", "ChannelNumber") != 0);
  set(Child::MdnMonSvc, MailConfirmConfigured(st) || MailConfirmCleanupDue(st));
  int pop3 = 0, other = 0;
  GetExistMailMonDefInfo(st, pop3, other);
  set(Child::MailMonSvc, pop3 + other > 0);
  set(Child::MailXferMgr, other > 0);
  set(Child::Pop3Recv, pop3 > 0);
  set(Child::WebMonMgr,
      IniInt(DefFile(st, "WebSrvMon", "websrvmon.dat"), "_$WebSrvMonCmn", "MonGroupCount") >= 1);
  set(Child::IpPhoneSvc, IpPhoneConfigured(st));
  set(Child::PowerMonSvc, IniInt(DefFile(st, "PowerMon", "powermon.dat"), "_$PowerMonCmn", "MonGroupCount") >= 1);
  set(Child::Korvaned, true);
}

void dmain_exec_ipsta_mon_d(DmState& st) {
  static const char* const kMe = "dmain_exec_ipsta_mon_d";
  Slot& s = S(Child::NetMonSvc);
  if (!s.run) {
    LogNotExecuted(st, Child::NetMonSvc);
    KORClosePipe(st.dm_pipe_isd);
    st.dm_pipe_isd = -1;
    st.dm_netmon_off = 1;
    return;
  }
  if (!Spawn(st, Child::NetMonSvc, false)) {
    if (!s.run) {
      // Not installed: the service runs on without the network monitor.
      KORClosePipe(st.dm_pipe_isd);
      st.dm_pipe_isd = -1;
      st.dm_netmon_off = 1;
    }
    return;
  }
  const std::string path = ProgramPath(st, Child::NetMonSvc);
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    if (st.dm_ev_stop >= 0) KOR_SIM_FD_SET(st.dm_ev_stop, &set);
    KOR_SIM_FD_SET(s.channel, &set);
    if (st.dm_pipe_isd >= 0) KOR_SIM_FD_SET(st.dm_pipe_isd, &set);
    const int r = KOR_SIM_SELECT(set.count, &set, nullptr, nullptr, nullptr);
    if (r < 0) {
      LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, KORGetSELECTErrorName(&set),
                KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
      Fatal(st, "select", 24);
      return;
    }
    if (st.dm_ev_stop >= 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
      Sigck(st, nullptr, 0);
      return;
    }
    if (st.dm_pipe_isd >= 0 && KOR_SIM_FD_ISSET(st.dm_pipe_isd, &set)) {
      std::array<unsigned char, kIrbSize> irb{};
      const int n = KOR_SIM_READ(st.dm_pipe_isd, irb.data(), static_cast<int>(kIrbSize));
      if (n != static_cast<int>(kIrbSize)) {
        LogPrintf(st.dm_log, "%s:READ(IRB) error. [%d][%s][%d]", kMe, n, KORGetIOErrorFunc(st.dm_pipe_isd),
                  KORGetIOErrorCode(st.dm_pipe_isd));
        dmain_child_pipe_lost(st, Child::NetMonSvc, 1000);
        Fatal(st, "read", 21);
        return;
      }
      std::copy(irb.begin(), irb.end(), st.dm_irb.begin());
      int32_t status = 0, code = 0;
      std::memcpy(&status, irb.data() + kIrbStatus, 4);
      std::memcpy(&code, irb.data() + kIrbCode, 4);
      if (status == 0) {
        const char* text = reinterpret_cast<const char*>(irb.data() + kIrbResult);
        LogPrintf(st.dm_log, "%s:%.*s", st.dm_progname, static_cast<int>(strnlen(text, kIrbResultSize)), text);
        st.dm_netmon_off = 0;
        return;
      }
      if (code != 36 && code != 37) {
        Fatal(st, "koridmn", 405, code);
        return;
      }
      // Nothing to monitor: the service runs on without the network monitor.
      dmain_msg(st, code == 36 ? 328 : 327);
      KORClosePipe(st.dm_pipe_isd);
      st.dm_pipe_isd = -1;
      st.dm_netmon_off = 1;
      Unwatch(st, Child::NetMonSvc);
      LogPrintf(st.dm_log, "%s:koridmn not executed.", st.dm_progname);
      return;
    }
    if (KOR_SIM_FD_ISSET(s.channel, &set)) {
      LogPrintf(st.dm_log, "%s:IDMN Terminated.", kMe);
      if (auto status = s.proc->Wait(1000))
        LogPrintf(st.dm_log, "%s:IDMN rc=[%d]", kMe, status->ShellCode());
      Sigck(st, path.c_str(), 0);
      return;
    }
  }
}

void dmain_exec_agentd(DmState& st) {
  if (!S(Child::AgentSvc).run) {
    LogNotExecuted(st, Child::AgentSvc);
    return;
  }
  // The agent needs its mail box folder; without one it is not started (the
  // run flag stays, nothing is watched).
  const std::string box = RegString(st, "ROOT\\Mail\\Path", "MsgBoxPath", 520);
  if (box.empty()) {
    LogPrintf(st.dm_log, "%s:agentsvc not executed. MsgBox path none.", st.dm_progname);
    return;
  }
  const fs::path dir = SettingFolder(st, box);
  std::error_code ec;
  const fs::file_status fst = fs::status(dir, ec);
  if (ec) {
    LogPrintf(st.dm_log, "%s:Fail in Get MsgBox Attr. Code[%d] MsgBox[%s]", st.dm_progname, ec.value(), box.c_str());
    return;
  }
  if (!fs::is_directory(fst)) {
    LogPrintf(st.dm_log, "%s:MsgBox is Not Directory. MsgBox[%s]", st.dm_progname, box.c_str());
    return;
  }
  auto ready = ReadyEvent(Child::AgentSvc);
  if (!Spawn(st, Child::AgentSvc, false)) return;
  WaitReady(st, Child::AgentSvc, ready.get());
}

void dmain_exec_rmond(DmState& st) { StartIfRun(st, Child::ContactMonSvc); }
void dmain_exec_prmon(DmState& st) { StartIfRun(st, Child::ProcMonSvc); }

void dmain_exec_flmon(DmState& st) {
  StartIfRun(st, Child::FileMonSvc);
  uint32_t make = 0;
  if (S(Child::FileMonSvc).run) {
    std::unique_ptr<korv::reg::Key> key;
    const auto code = [](korv::reg::Status s) {
      switch (s) {
        case korv::reg::Status::NotFound: return 2;
        case korv::reg::Status::WrongType: return 13;
        case korv::reg::Status::BadArg: return 87;
        default: return 1;
      }
    };
    auto rs = korv::reg::Key::Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\QELOS", key);
    if (rs != korv::reg::Status::Ok || !key) {
      LogPrintf(st.dm_log, "%s:RegOpenKeyEx(QELOS) error.code=%d", st.dm_progname, code(rs));
    } else if ((rs = key->GetDword("MakeShortCut", make)) != korv::reg::Status::Ok) {
      LogPrintf(st.dm_log, "%s:RegQueryValueEx(QELOS/MakeShortCut) error.code=%d", st.dm_progname, code(rs));
      make = 0;
    }
  }
  S(Child::LinkMaker).run = make != 0;
  Sync(st, Child::LinkMaker);
  StartIfRun(st, Child::LinkMaker);
}

void dmain_exec_msmon(DmState& st) { StartIfRun(st, Child::MsgMonSvc); }
void dmain_exec_gpsmon(DmState& st) { StartIfRun(st, Child::GpsMonSvc); }
void dmain_exec_drvmon(DmState& st) { StartIfRun(st, Child::DrvMonSvc); }
void dmain_exec_mncmd(DmState& st) { StartIfRun(st, Child::MnCmdSvc); }
void dmain_exec_devmon(DmState& st, bool restart) { StartIfRun(st, Child::DevMonSvc, restart); }
void dmain_exec_srvmon(DmState& st) { StartIfRun(st, Child::SvcMonSvc); }
void dmain_exec_snmpmon(DmState& st) { StartIfRun(st, Child::TrapMonSvc); }
void dmain_exec_dskmon(DmState& st) { StartIfRun(st, Child::DiskMonSvc); }
void dmain_exec_ctcard(DmState& st) { StartIfRun(st, Child::PbDetect); }

void dmain_exec_mdmnmon(DmState& st) {
  // The status file is converted for its other readers too, the monitor
  // started or not.
  const int ok = T().hooks.mailConfConvert ? T().hooks.mailConfConvert() : 1;
  if (!ok) {
    const int e = errno;
    LogPrintf(st.dm_log, "failed to convert the file.(LE:%d, file:%s)", e, "Mlcffile.dat");
    errno = e;
    Fatal(st, "read", 21);
    return;
  }
  if (!S(Child::MdnMonSvc).run) {
    LogNotExecuted(st, Child::MdnMonSvc);
    return;
  }
  Spawn(st, Child::MdnMonSvc, false);
}

void dmain_exec_mlmn(DmState& st) { StartIfRun(st, Child::MailMonSvc); }
void dmain_exec_mta(DmState& st) { StartIfRun(st, Child::MailXferMgr); }
void dmain_exec_pop3recv(DmState& st) { StartIfRun(st, Child::Pop3Recv); }
void dmain_exec_webmon(DmState& st) { StartIfRun(st, Child::WebMonMgr); }

void dmain_exec_ipphonesvc(DmState& st) {
  st.dm_iptel_unset = S(Child::IpPhoneSvc).run ? 0 : 1;
  if (!S(Child::IpPhoneSvc).run) {
    LogNotExecuted(st, Child::IpPhoneSvc);
    return;
  }
  if (!Spawn(st, Child::IpPhoneSvc, false)) return;
  WaitIpPhoneSetup(st);
}

void dmain_exec_pwcmn(DmState& st) { StartIfRun(st, Child::PowerMonSvc); }
void dmain_exec_korvaned(DmState& st) { StartIfRun(st, Child::Korvaned); }

void dmain_exec_children(DmState& st) {
  struct Starting {
    Starting() { T().starting = true; }
    ~Starting() { T().starting = false; }
  } starting;
  dmain_exec_ipsta_mon_d(st);
  dmain_exec_agentd(st);
  dmain_exec_rmond(st);
  dmain_exec_prmon(st);
  dmain_exec_flmon(st);
  dmain_exec_msmon(st);
  dmain_exec_gpsmon(st);
  dmain_exec_drvmon(st);
  dmain_exec_mncmd(st);
  dmain_exec_devmon(st, false);
  dmain_exec_srvmon(st);
  dmain_exec_snmpmon(st);
  dmain_exec_dskmon(st);
  dmain_exec_ctcard(st);
  dmain_exec_mdmnmon(st);
  dmain_exec_mlmn(st);
  dmain_exec_mta(st);
  dmain_exec_pop3recv(st);
  dmain_exec_webmon(st);
  dmain_exec_ipphonesvc(st);
  dmain_exec_pwcmn(st);
  dmain_exec_korvaned(st);
}

std::vector<int> dmain_child_channels(DmState&) {
  // Programs no longer watched that have ended are reaped here.
  auto& r = T().retired;
  r.erase(std::remove_if(r.begin(), r.end(), [](const auto& p) { return !p->IsRunning(); }), r.end());
  std::vector<int> out;
  for (int i = static_cast<int>(Child::AgentSvc); i < kChildCount; ++i) {
    const Slot& s = T().slots[static_cast<size_t>(i)];
    if (s.run && s.proc && s.channel >= 0) out.push_back(s.channel);
  }
  return out;
}

void dmain_child_ended(DmState& st, int channel) {
  if (channel < 0) return;
  Child c = Child::Count;
  for (int i = static_cast<int>(Child::AgentSvc); i < kChildCount; ++i)
    if (T().slots[static_cast<size_t>(i)].channel == channel) c = static_cast<Child>(i);
  if (c == Child::Count) return;
  Slot& s = S(c);
  LogPrintf(st.dm_log, "alertcore:%s terminated.(%08x)", Sp(c).exe, static_cast<unsigned>(s.proc ? s.proc->PidFd() : -1));
  std::optional<korv::ExitStatus> status;
  if (s.proc) status = s.proc->Wait(1000);
  Action action;
  if (!status) {
    LogPrintf(st.dm_log, "alertcore:GetExitCodeProcess(%s) error. %d", Sp(c).exe, errno);
    action = Action::End;
  } else {
    LogPrintf(st.dm_log, "alertcore:%s rc=[%d]", Sp(c).exe, status->ShellCode());
    action = Rule(c, status->ShellCode());
  }
  switch (action) {
    case Action::Unwatch: {
      const bool portHeld = status && status->Exited() && status->code == KORV_CHILD_PORT_IN_USE;
      if (portHeld) PortHeldEnd(st, c);
      Unwatch(st, c);
      // Without its programs the transfer's mail monitors have nothing;
      // without its receiver's port, POP3 accounts still go on.
      if (c == Child::MailXferMgr && status && status->ShellCode() == 12) KillMailMonSrvc(st);
      break;
    }
    case Action::Restart:
      CloseChannel(s);
      Sync(st, c);
      Restart(st, c);
      break;
    case Action::End:
      SayEnd(st, c, status);
      Fatal(st, Sp(c).name, ChildEndErrorNumber(c));
      break;
  }
}

std::string ChildEndText(const std::optional<korv::ExitStatus>& status) {
  if (!status || (!status->Exited() && !status->Signaled())) return "終了の仕方は不明";
  // Said only of an end that stops the service: a program that returns 0
  // there (the agent and the monitors of the "1 = normal end" rule return 0
  // when they give up) ended on an error all the same, and "exit code 0"
  // would read as success.
  if (status->Exited() && status->code == 0) return "異常終了（戻り値 0）";
  if (status->Exited()) return "終了コード " + std::to_string(status->code);
  const char* abbrev = ::sigabbrev_np(status->signal);
  return "シグナル " + std::to_string(status->signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
}

bool dmain_child_pipe_lost(DmState& st, Child c, uint32_t waitMs) {
  Slot& s = S(c);
  if (!s.proc) return false;
  const std::optional<korv::ExitStatus> status = s.proc->Wait(waitMs);
  if (!status) return false;
  LogPrintf(st.dm_log, "alertcore:%s rc=[%d]", Sp(c).exe, status->ShellCode());
  SayEnd(st, c, status);
  return true;
}

void KillMailMonSrvc(DmState& st) {
  static const char* const kMe = "KillMailMonSrvc";
  KorvHandle ev = KorvXPCreateEvent(nullptr, 1, 0, kMlmKillEvent);
  if (!ev) {
    LogPrintf(st.dm_log, "%s: CreateEvent(%s) error. Code=%d", kMe, kMlmKillEvent,
              static_cast<int>(KorvGetLastError()));
    return;
  }
  LogPrintf(st.dm_log, "%s: Set mailmonsvc.exe stop event.", kMe);
  KorvSetEvent(ev);
  KorvCloseHandle(ev);
  Unwatch(st, Child::MailMonSvc);
}

std::vector<StopEntry> dmain_netmon_stop_target(DmState&) {
  Slot& s = S(Child::NetMonSvc);
  if (s.proc) return {{"koridmn.exe", 0, s.proc.get()}};
  return {};
}

std::vector<StopEntry> dmain_child_stop_targets(DmState&) {
  std::vector<StopEntry> out;
  for (int i = static_cast<int>(Child::AgentSvc); i < kChildCount; ++i) {
    Slot& s = T().slots[static_cast<size_t>(i)];
    if (s.run && s.proc) out.push_back({kSpecs[static_cast<size_t>(i)].exe, 0, s.proc.get()});
  }
  return out;
}

int dmain_stop_processes(DmState& st, const std::vector<StopEntry>& listIn, bool stopWasSet, uint32_t boundMs,
                         const std::function<void()>& saveQueue) {
  static const char* const kMe = "dmain_term";
  std::vector<StopEntry> list;
  for (const StopEntry& e : listIn)
    if (e.proc && list.size() < 64) list.push_back(e);

  // The children see the stop event first when it came from outside.
  if (stopWasSet) std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The console control event: every process of our group gets SIGINT; we
  // ignore our own.
  ::signal(SIGINT, SIG_IGN);
  ::kill(0, SIGINT);
  LogPrintf(st.dm_log, "%s:GenerateConsoleCtrlEvent(CTRL_C)", kMe);

  if (!stopWasSet && st.dm_ev_stop >= 0) {
    KORSetEvent(st.dm_ev_stop);
    LogPrintf(st.dm_log, "%s:SetEvent(KORV_EVENT_STOPSRVC)", kMe);
  }

  if (saveQueue) saveQueue();

  int killed = 0;
  if (!list.empty()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (const StopEntry& e : list) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      e.proc->Wait(static_cast<uint32_t>(std::max<int64_t>(0, left)));
    }
    for (const StopEntry& e : list) {
      if (!e.proc->IsRunning()) continue;
      e.proc->Kill(SIGKILL);
      e.proc->Wait(5000);
      LogPrintf(st.dm_log, "%s:TeminateProcess(%s:%d)", kMe, e.name.c_str(), e.number);
      ++killed;
    }
  }
  return killed;
}

void dmain_close_children(DmState& st) {
  for (int i = 0; i < kChildCount; ++i) {
    Slot& s = T().slots[static_cast<size_t>(i)];
    CloseChannel(s);
    if (s.proc && s.proc->IsRunning()) T().retired.push_back(std::move(s.proc));
    s.proc.reset();
    Sync(st, static_cast<Child>(i));
  }
}

}  // namespace korv::notify::children
