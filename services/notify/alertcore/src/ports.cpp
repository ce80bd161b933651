// The port table and the line daemons: one daemon per configured port,
// started once, waited for until it reports its start, taken out of service
// (never restarted) when its line hangs or fails.
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alertcore/hooks.h"
#include "alertcore/service.h"
#include "commiolib.h"
#include "eventlib.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korvnotify/children.h"
#include "korvnotify/mrb.h"
#include "logcore.h"

namespace korv::notify {

namespace {

constexpr const char* kPortPrefix = "ROOT\\Setting\\Port\\";
constexpr size_t kPortPrefixLen = 18;

std::array<std::unique_ptr<korv::Process>, kMaxLineDaemons + 1> g_daemons;
// Daemons that left the table before they ended: kept so that they are
// reaped and not killed by the destructor.
std::vector<std::unique_ptr<korv::Process>> g_retired;
std::string g_programOverride;
bool g_canSend = false;
bool g_canReceive = false;

pattr* First(DmState& st) { return static_cast<pattr*>(ChainFirst(&st.dm_ports)); }
pattr* Next(DmState& st) { return static_cast<pattr*>(ChainNext(&st.dm_ports)); }

std::vector<pattr*> Ports(DmState& st) {
  std::vector<pattr*> out;
  for (pattr* p = First(st); p; p = Next(st)) out.push_back(p);
  return out;
}

void InsertByPriority(DmState& st, pattr* pa) {
  for (pattr* p = First(st); p; p = Next(st))
    if (p->pa_priority > pa->pa_priority) break;
  ChainInsertBefore(pa, &st.dm_ports);
}

const char* LineName(const pattr* pa) {
  return (pa->ModemType == 4 && pa->ConnectType != 0) ? pa->pa_linename : pa->pa_device;
}

void RemovePort(DmState& st, pattr* pa) {
  ChainSeek(pa, &st.dm_ports);
  ChainUnlink(&st.dm_ports);
  delete pa;
}

// Closes the daemon's pipe and forgets its process.
void ForgetDaemon(DmState& st, int number) {
  auto n = static_cast<size_t>(number);
  KORClosePipe(st.dm_pipe_modem[n]);
  st.dm_pipe_modem[n] = -1;
  st.dm_daemon_pid[n] = -1;
  st.dm_daemon_pidfd[n] = -1;
  if (g_daemons[n]) g_retired.push_back(std::move(g_daemons[n]));
}

bool IsComLine(const pattr* pa) { return pa->pa_port != 0; }

// "line daemon No.1 (NO_MODEM) pid=4242 ended by signal 9 (Killed)."
std::string DaemonEndText(const pattr* pa, pid_t pid, const korv::ExitStatus& s) {
  char buf[256];
  if (s.Signaled())
    std::snprintf(buf, sizeof buf, "line daemon No.%d (%s) pid=%d ended by signal %d (%s).", pa->pa_number,
                  pa->pa_device, static_cast<int>(pid), s.signal, ::strsignal(s.signal));
  else
    std::snprintf(buf, sizeof buf, "line daemon No.%d (%s) pid=%d ended with exit code %d.", pa->pa_number,
                  pa->pa_device, static_cast<int>(pid), s.code);
  return buf;
}

// Message.log's 324 for a line daemon whose end stops the service.
void SayDaemonEnd(DmState& st, const pattr* pa, const korv::ExitStatus& s) {
  const std::string name = "linedaemon No." + std::to_string(pa->pa_number) + " (" + pa->pa_device + ")";
  dmain_msg(st, 324, name.c_str(), children::ChildEndText(s).c_str());
}

}  // namespace

std::string RegIniString(const DmState& st, const std::string& section, const std::string& key,
                         const std::string& def, size_t maxBytes) {
  auto r = korv::profile::GetString(st.dm_regini, section, key, def, static_cast<uint32_t>(maxBytes + 1));
  return r.text;
}

int32_t RegIniInt(const DmState& st, const std::string& section, const std::string& key, int32_t def) {
  return korv::profile::ReadInt(st.dm_regini, section, key, def);
}

pattr* FindPort(DmState& st, int number) {
  for (pattr* p : Ports(st))
    if (p->pa_number == number) return p;
  return nullptr;
}

pid_t DaemonPid(int number) {
  if (number < 1 || number > kMaxLineDaemons) return -1;
  auto& p = g_daemons[static_cast<size_t>(number)];
  return p ? p->Pid() : -1;
}

void SetLineDaemonProgram(const std::string& path) { g_programOverride = path; }

bool PortCanSend() { return g_canSend; }
bool PortCanReceive() { return g_canReceive; }

void dmain_count_ports(DmState& st) {
  st.dm_portcnt = 0;
  st.dm_psndmax = 0;
  st.dm_tplines = 0;
  st.dm_tpbelllines = 0;
  st.dm_voicelines = 0;
  g_canSend = g_canReceive = false;
  for (pattr* p : Ports(st)) {
    ++st.dm_portcnt;
    if (p->PortType == 1 || p->PortType == 2) g_canSend = true;
    if (p->PortType == 0 || p->PortType == 2) g_canReceive = true;
    if ((p->PortType == 1 || p->PortType == 2) && IsComLine(p)) {
      ++st.dm_psndmax;
      if (p->ModemType == 2 || p->ModemType == 4) {
        ++st.dm_tplines;
        if (p->pa_lineinfo == 2) ++st.dm_tpbelllines;
      }
      if (p->ModemType == 0) ++st.dm_voicelines;
    }
  }
  st.dm_callin = g_canReceive ? 1 : 0;
}

void dmain_get_cominfo(DmState& st) {
  static const char* const kMe = "dmain_get_cominfo";
  (void)RegIniInt(st, "ROOT\\Setting\\Port", "MailPort", 0);  // kept for the main loop
  auto names = korv::profile::GetNames(st.dm_regini, std::nullopt, 1u << 24);
  if (names.error != 0) {
    LogPrintf(st.dm_log, "%s:GlobalAlloc() error.:%d", kMe, names.error);
    dmain_fatal(st, "malloc", 10, 10);
  }
  int32_t maxPriority = 0;
  int provisionalSend = 0, provisionalTp = 0;
  for (const std::string& section : names.names) {
    if (section.size() <= kPortPrefixLen || strncasecmp(section.c_str(), kPortPrefix, kPortPrefixLen) != 0)
      continue;
    const std::string key = section.substr(kPortPrefixLen);
    if (key.find('\\') != std::string::npos) continue;  // only the ports themselves
    auto* pa = new (std::nothrow) pattr{};
    if (!pa) {
      LogPrintf(st.dm_log, "%s:GlobalAlloc() error.:%d", kMe, ENOMEM);
      dmain_fatal(st, "malloc", 10, 10);
    }
    pa->PortType = RegIniInt(st, section, "PortType", 2);
    pa->ModemType = RegIniInt(st, section, "ModemType", 0);
    std::string number = RegIniString(st, section, "LineNumber", "", 256);
    pa->ConnectType = pa->ModemType == 4 ? RegIniInt(st, section, "ConnectType", 0) : 0;
    pa->pa_priority = RegIniInt(st, section, "Priorty", -1);
    if (pa->PortType == 1 || pa->PortType == 2) ++provisionalSend;
    if (pa->ModemType == 2 || pa->ModemType == 4) ++provisionalTp;
    number.erase(std::remove(number.begin(), number.end(), '-'), number.end());
    std::snprintf(pa->pa_linenumber, sizeof pa->pa_linenumber, "%s", number.c_str());
    if (pa->ModemType == 4 && pa->ConnectType != 0) {
      std::snprintf(pa->pa_device, sizeof pa->pa_device, "%.63s", key.c_str());
      pa->pa_port = 99;
      std::snprintf(pa->pa_linename, sizeof pa->pa_linename, "%s",
                    key.size() > 4 ? key.c_str() + 4 : "");
    } else {
      pa->pa_port = static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10));
      std::snprintf(pa->pa_device, sizeof pa->pa_device, "COM%d", pa->pa_port);
      std::snprintf(pa->pa_linename, sizeof pa->pa_linename, "%s", pa->pa_device);
    }
    LogPrintf(st.dm_log, "%s:pattr->linenumber = [%s]", pa->pa_device, pa->pa_linenumber);
    maxPriority = std::max(maxPriority, pa->pa_priority);
    InsertByPriority(st, pa);
  }
  st.dm_psndmax = provisionalSend;
  st.dm_tplines = provisionalTp;

  auto* nm = new (std::nothrow) pattr{};
  if (!nm) {
    LogPrintf(st.dm_log, "%s:GlobalAlloc() error.:%d", kMe, ENOMEM);
    dmain_fatal(st, "malloc", 10, 10);
  }
  std::snprintf(nm->pa_device, sizeof nm->pa_device, "NO_MODEM");
  std::snprintf(nm->pa_linename, sizeof nm->pa_linename, "NO_MODEM");
  nm->PortType = 1;
  nm->ModemType = 1;
  nm->pa_priority = maxPriority + 1;
  InsertByPriority(st, nm);

  int n = 0;
  for (pattr* p : Ports(st)) p->pa_number = ++n;
  if (n > kMaxLineDaemons) {
    // The state holds at most 32 daemons.
    LogPrintf(st.dm_log, "%s:too many ports (%d).", kMe, n);
    dmain_fatal(st, "malloc", 10, 10);
  }
  st.dm_portcnt = n;
  g_canSend = g_canReceive = false;
  bool receiveOnly = false;
  for (pattr* p : Ports(st)) {
    if (p->PortType == 1 || p->PortType == 2) g_canSend = true;
    if (p->PortType == 0 || p->PortType == 2) g_canReceive = true;
    if (p->PortType == 0) receiveOnly = true;
  }
  st.dm_callin = g_canReceive ? 1 : 0;
  if (st.setting) {
    SETTING& s = *st.setting;
    if (!g_canReceive && s.UseNotify == 0) s.Notify = 0;
    if (!g_canReceive) s.Notifytime = 0;
    if (receiveOnly && s.UseNotify == 0) s.Notify = 0;
  }
}

void dmain_exec_modem_d(DmState& st) {
  static const char* const kMe = "dmain_exec_modem_d";
  std::string program = g_programOverride;
  if (program.empty()) program = korv::FindProgram("linedaemon");
  if (program.empty()) program = (korv::SelfExeDir() / "linedaemon").string();
  for (pattr* pa : Ports(st)) {
    std::vector<std::string> argv = {program, st.dm_groupid, pa->pa_device, std::to_string(pa->pa_number),
                                     g_canSend ? "1" : "0"};
    korv::SpawnOptions opt;
    // The daemons share the service's process group: the console control
    // event of the stop reaches them with everything else.
    opt.group = korv::SpawnOptions::Group::Inherit;
    korv::SpawnError err;
    auto proc = korv::Process::Spawn(argv, opt, &err);
    if (!proc) {
      LogPrintf(st.dm_log, "%s:CreateProcess() error.:%d", kMe, err.code);
      dmain_fatal(st, "CreateProcess", 84);
    }
    auto n = static_cast<size_t>(pa->pa_number);
    st.dm_daemon_pid[n] = proc->Pid();
    st.dm_daemon_pidfd[n] = proc->PidFd();
    LogPrintf(st.dm_log, "exec_modem_d:CreateProcess.ProcessID=%d is pa_number=%d pa_port=%d",
              static_cast<int>(proc->Pid()), pa->pa_number, pa->pa_port);
    g_daemons[n] = std::move(proc);
  }

  for (pattr* pa : Ports(st)) {
    const auto n = static_cast<size_t>(pa->pa_number);
    korv::Process* proc = g_daemons[n].get();
    const int pipe = st.dm_pipe_modem[n];
    const int procCh = proc && proc->PidFd() >= 0 ? KORInitEvent(proc->PidFd()) : -1;
    bool got = false;
    while (!got) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(st.dm_ev_stop, &set);
      if (procCh >= 0) KOR_SIM_FD_SET(procCh, &set);
      KOR_SIM_FD_SET(pipe, &set);
      // Without a pidfd the process is looked at between short selects.
      timeval tv{0, 200000};
      int r = KOR_SIM_SELECT(3, &set, nullptr, nullptr, procCh >= 0 ? nullptr : &tv);
      if (r < 0) {
        LogPrintf(st.dm_log, "%s:SELECT() error. [%s][%s][%d]", kMe, KORGetSELECTErrorName(&set),
                  KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
        dmain_fatal(st, "select", 24);
      }
      if (r > 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
        if (procCh >= 0) KORCloseEvent(procCh);
        dmain_sigck(st, nullptr, 0);
      }
      const bool ended = (r > 0 && procCh >= 0 && KOR_SIM_FD_ISSET(procCh, &set)) ||
                         (procCh < 0 && proc && !proc->IsRunning());
      if (r > 0 && KOR_SIM_FD_ISSET(pipe, &set)) {
        KorvMrb& m = st.dm_mrb;
        if (MrbRead(pipe, m) != 0) {
          LogPrintf(st.dm_log, "%s:READ(MRB[%d]) error.[%d][%s][%d]", kMe, pa->pa_number - 1, -1,
                    KORGetIOErrorFunc(pipe), KORGetIOErrorCode(pipe));
          LogPrintf(st.dm_log, "%s:READ(MRB) error.:%d", kMe, KORGetIOErrorCode(pipe));
          dmain_fatal(st, "read", 21);
        }
        got = true;
        if (m.mrb_type != KORV_MRB_SETUP) {
          // Only the start report is expected now; anything else counts as a
          // failed start rather than a silent ready line.
          LogPrintf(st.dm_log, "%s:unexpected mrb_type=%d from MDMN[%d].", kMe, m.mrb_type, pa->pa_number - 1);
          m.mrb_rcode = -1;
        }
        if (m.mrb_rcode == 0) {
          pa->pa_ready = 1;
          LogPrintf(st.dm_log, "%s:%s", st.dm_progname, MrbText(m).c_str());
          if (pa->pa_port != 0 && m.mrb_detail == KORV_MRB_SETUP_NOVOICE) dmain_msg(st, 331, LineName(pa));
          if (pa->ModemType == 2 || pa->ModemType == 4) {
            pa->pa_lineinfo = m.mrb_lineinfo;
            if (m.mrb_lineinfo == 1) pa->PortType = 1;
          }
        } else {
          if (pa->pa_port == 0) {
            // The daemon without a line carries mail, commands and every other
            // item that needs no line: while it cannot run no request could
            // go out, so none is taken (the requester is told why).
            LogPrintf(st.dm_log, "%s:%s", st.dm_progname, MrbText(m).c_str());
            dmain_msg(st, 343, MrbText(m).c_str());
            CloseIntake("メールなどを通知する回線デーモンの準備に失敗しました");
            children::NoteNotRunning("linedaemon " + std::string(pa->pa_device),
                                     "its set-up failed (Message.log says why); no request is taken");
          }
          if (pa->pa_port != 0) {
            LogPrintf(st.dm_log, "%s:%s", st.dm_progname, MrbText(m).c_str());
            const bool tp = pa->ModemType == 2 || pa->ModemType == 4;
            dmain_msg(st, tp ? 326 : 325, LineName(pa));
            // Warning entry of the system log (event ID 0x80000005 / 0x80000008).
            const std::string line = LineName(pa);
            const char* texts[] = {line.c_str()};
            if (!EventLog_Report(EVENTLOG_TYPE_WARNING, tp ? 0x80000008u : 0x80000005u, 1, texts))
              LogPrintf(st.dm_log, "%s:event log warning 0x%08x [%s] not written.%d", kMe,
                        tp ? 0x80000008u : 0x80000005u, line.c_str(), errno);
          }
          ForgetDaemon(st, pa->pa_number);
          RemovePort(st, pa);
        }
      } else if (ended) {
        LogPrintf(st.dm_log, "%s:MDMN[%d] Terminated.", kMe, pa->pa_number - 1);
        if (auto s = proc->Wait(0)) {
          LogPrintf(st.dm_log, "%s:MDMN[%d] rc=[%d]", kMe, pa->pa_number - 1, s->ShellCode());
          LogPrintf(st.dm_log, "%s:%s", kMe, DaemonEndText(pa, proc->Pid(), *s).c_str());
          SayDaemonEnd(st, pa, *s);
        }
        if (procCh >= 0) KORCloseEvent(procCh);
        dmain_sigck(st, program.c_str(), pa->pa_number - 1);
      }
    }
    if (procCh >= 0) KORCloseEvent(procCh);
  }
  dmain_count_ports(st);
}

void dmain_start_voice(DmState& st) {
  static const char* const kMe = "dmain_start_voice";
  pattr* voice = nullptr;
  for (pattr* p : Ports(st))
    if (p->ModemType == 0) {
      voice = p;
      break;
    }
  if (!voice) return;
  const int pipe = st.dm_pipe_modem[static_cast<size_t>(voice->pa_number)];
  MrbBuildVoiceStart(st.dm_mrb);
  if (MrbWrite(pipe, st.dm_mrb) != 0) {
    LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error.[%d][%s][%d]", kMe, voice->pa_number - 1, -1,
              KORGetIOErrorFunc(pipe), KORGetIOErrorCode(pipe));
    dmain_fatal(st, "write", 22);
  }
  if (MrbRead(pipe, st.dm_mrb) != 0) {
    LogPrintf(st.dm_log, "%s:READ(MRB[%d]) error.[%d][%s][%d]", kMe, voice->pa_number - 1, -1,
              KORGetIOErrorFunc(pipe), KORGetIOErrorCode(pipe));
    dmain_fatal(st, "read", 21);
  }
}

int dmain_at(DmState& st) {
  static const char* const kMe = "dmain_at";
  KorvMrb& m = st.dm_mrb;
  MrbBuildAtCommand(m, st.dm_crb);
  for (pattr* p : Ports(st)) {
    const int pipe = st.dm_pipe_modem[static_cast<size_t>(p->pa_number)];
    if (MrbWrite(pipe, m) != 0) {
      LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error.[%d][%s][%d]", kMe, p->pa_number - 1, -1,
                KORGetIOErrorFunc(pipe), KORGetIOErrorCode(pipe));
      st.dm_fatal = 1;
      return -1;
    }
  }
  return 0;
}

int dmain_merrp(DmState& st, pattr* pa) {
  static const char* const kMe = "dmain_merrp";
  LogPrintf(st.dm_log, "%s:started.", kMe);
  if (pa->pa_stop == 0) return 0;
  if (pa->PortType == 1 || pa->PortType == 2) dmain_suspend_line_entry(st, pa);
  if (pa->ModemType == 2 || pa->ModemType == 4) {
    bool other = false;
    for (pattr* p : Ports(st))
      if (p != pa && IsComLine(p) && (p->PortType == 1 || p->PortType == 2)) other = true;
    if (!other) {
      LogPrintf(st.dm_log, "%s:None. Other Notification Modem/TP.", kMe);
      pa->pa_stop = 0;
      pa->pa_busy = 0;
      pa->pa_sendtime = 0;
      pa->pa_numberinuse[0] = '\0';
      return 0;
    }
  }
  pa->pa_ready = 0;
  const std::string evName = std::string("KorvaneServiceServiceModemForceStopEvent") + pa->pa_device;
  int ev = KOROpenEvent(evName.c_str(), 0);
  if (ev >= 0) {
    KORSetEvent(ev);
    KORCloseEvent(ev);
    LogPrintf(st.dm_log, "%s:SetEvent(FORCE_STOP) to kormdmn[%d]. port=%d", kMe, pa->pa_number - 1, pa->pa_port);
  }
  dmain_mclos(st, pa);
  return 0;
}

int dmain_mclos(DmState& st, pattr* pa) {
  static const char* const kMe = "dmain_mclos";
  LogPrintf(st.dm_log, "%s:kormdmn[%d] port=[%d] terminated.", kMe, pa->pa_number, pa->pa_port);
  // A line lost without a forced stop first (its COM line gone, a failed
  // reset) may still have a call out: it is answered for as well.
  if (pa->PortType == 1 || pa->PortType == 2) dmain_suspend_line_entry(st, pa);
  const auto n = static_cast<size_t>(pa->pa_number);
  if (korv::Process* proc = g_daemons[n].get()) {
    const int procCh = proc->PidFd() >= 0 ? KORInitEvent(proc->PidFd()) : -1;
    bool ended = false;
    if (procCh >= 0) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(st.dm_ev_stop, &set);
      KOR_SIM_FD_SET(procCh, &set);
      timeval tv{60, 0};
      int r = KOR_SIM_SELECT(2, &set, nullptr, nullptr, &tv);
      if (r > 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set)) {
        KORCloseEvent(procCh);
        dmain_sigck(st, nullptr, 0);
      }
      ended = r > 0 && KOR_SIM_FD_ISSET(procCh, &set);
      KORCloseEvent(procCh);
    } else {
      ended = proc->Wait(60000).has_value();
    }
    if (!ended) proc->Kill(SIGKILL);  // the daemon did not end in time
    proc->Wait(5000);
  }
  ForgetDaemon(st, pa->pa_number);
  switch (pa->pa_stop) {
    case 3: dmain_msg(st, 214, LineName(pa)); break;
    case 4: dmain_msg(st, 215, LineName(pa)); break;
    case 5: dmain_msg(st, 216, LineName(pa)); break;
    default: dmain_msg(st, 209, LineName(pa)); break;
  }
  RemovePort(st, pa);
  dmain_count_ports(st);
  if (st.dm_linewait.first != nullptr) belnotify(st, 2);
  dmain_event_command(st, "ModemError");
  return 0;
}

void dmain_check_hung_lines(DmState& st, time_t now) {
  const int32_t watch = st.config ? st.config->filewatch : 0;
  for (pattr* p : Ports(st)) {
    if (p->pa_busy == 1 && p->pa_sendtime != 0 &&
        p->pa_sendtime + static_cast<time_t>(watch) * 60 <= now) {
      p->pa_stop = 2;
      dmain_merrp(st, p);
    }
  }
}

int dmain_log_ended_daemons(DmState& st, const char* caller, uint32_t waitMs) {
  // A daemon's pipe reports its end a moment before its process does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::vector<pattr*> left = Ports(st);
  int count = 0;
  for (;;) {
    for (auto it = left.begin(); it != left.end();) {
      korv::Process* proc = g_daemons[static_cast<size_t>((*it)->pa_number)].get();
      const std::optional<korv::ExitStatus> s = proc ? proc->Wait(0) : std::nullopt;
      if (!s) {
        ++it;
        continue;
      }
      LogPrintf(st.dm_log, "%s:%s", caller, DaemonEndText(*it, proc->Pid(), *s).c_str());
      SayDaemonEnd(st, *it, *s);
      ++count;
      it = left.erase(it);
    }
    if (count > 0 || left.empty() || std::chrono::steady_clock::now() >= deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<StopTarget> DaemonStopTargets(DmState& st) {
  std::vector<StopTarget> out;
  for (pattr* p : Ports(st)) {
    auto& proc = g_daemons[static_cast<size_t>(p->pa_number)];
    if (proc) out.push_back({"kormdmn.exe", p->pa_number - 1, proc.get()});
  }
  return out;
}

}  // namespace korv::notify
