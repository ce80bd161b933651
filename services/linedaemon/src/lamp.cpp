// The patrol-lamp worker (type 29).
#include "linedaemon/lamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korvnotify/shellcmd.h"
#include "lampdrv/lampdrv.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/msgharbor.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "strcipher.h"
#include "strlistlib.h"

namespace korv::linedaemon {

namespace {

std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

std::string ProgramFolder() { return InstFile("program"); }

// Starts argv with the input on its standard input; waits when asked.
bool RunWithInput(const std::vector<std::string>& argv, const std::string& input, bool wait, int* code) {
  static const char* fn = "bel_shell_exec_sysranp";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  std::vector<std::string> run = argv;
  std::string why;
  std::unique_ptr<korv::Process> proc = korv::notify::StartCommand(run, opt, &why);
  ::close(fds[0]);
  if (!proc) {
    ::close(fds[1]);
    Log("%s:CreateProcess error.[%s] %s", fn, argv[0].c_str(), why.c_str());
    korv::notify::CommandNotRun({"", "回転灯のコマンド"}, korv::notify::GetCommandLineBuffer({}, argv), why);
    return false;
  }
  const std::string line = input + "\n";
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t n = ::write(fds[1], line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  if (!wait) {
    // Reaped in the background; the request does not wait for it.
    std::thread([p = std::shared_ptr<korv::Process>(std::move(proc))] { p->Wait(); }).detach();
    *code = 0;
    return true;
  }
  const auto st = proc->Wait();
  *code = st ? st->ShellCode() : -1;
  return true;
}

// Joins the option texts into words: "-a on" becomes "-a", "on".
void AddOption(std::vector<std::string>& argv, const std::string& text) {
  if (text.empty()) return;
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    argv.push_back(text);
  } else {
    argv.push_back(text.substr(0, blank));
    argv.push_back(text.substr(blank + 1));
  }
}

std::string LampSettingFolder(const char* key) {
  const std::string f = IniString("ROOT\\Setting\\Other", key, "", 520);
  return f.empty() ? std::string() : korv::path::MapWindowsPath(f);
}

}  // namespace

LampOptions BuildLampOptions(const LampSettings& s, int nstkid) {
  LampOptions o;
  std::string pattern(16, '0');
  bool all = false;
  {
    size_t start = 0;
    for (;;) {
      const size_t comma = s.relays.find(',', start);
      const std::string piece = s.relays.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const int n = std::atoi(piece.c_str());
      if (n == 0) {
        all = true;
        break;
      }
      if (n >= 1 && n <= 16) pattern[static_cast<size_t>(16 - n)] = '1';
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::string colon = s.relays;
  for (char& c : colon)
    if (c == ',') c = ':';
  if (s.action == 1) o.action = "-a on";
  else if (s.action == 0) o.action = "-a off";
  if (s.action == 0 || s.action == 1) {
    o.relays = all ? "-s all" : "-s " + colon;
  } else if (s.action == 2) {
    if (all) {
      o.action = "-a on";
      o.relays = "-s all";
    } else {
      o.relays = "-w " + pattern;
    }
  } else {
    o.relays = "-s " + pattern;
  }
  if (s.comport != 0) o.com = Fmt("-l COM%d", s.comport);
  if (s.action == 1 && s.autoOff != 0) o.autoOff = Fmt("-o %d", s.autoOffSec);
  if (s.channel >= 1) o.channel = Fmt("-c %d", s.channel - 1);
  if (s.kind == 1 || s.kind == 2) o.maker = Fmt("-x %d", s.kind);
  if (s.convCorp != 0) o.converter = Fmt("-y %d", s.convCorp);
  o.id = Fmt("-i %d", nstkid);
  return o;
}

LampSettings LampOfRequest(const KorvMrb& m) {
  const auto& r = m.mrb_dest.direct.u.Relay;
  LampSettings s;
  s.action = r.Action;
  s.relays = MRB_STR(r.RelayNo);
  s.comport = r.ComNo;
  s.network = r.Remote;
  s.address = MRB_STR(r.Addr);
  s.connKind = r.LampType;
  const std::string pass = MRB_STR(r.Pass);
  if (!pass.empty() && korv::strcipher::Decode(pass, s.password) != 0) s.password.clear();
  s.autoOff = r.AutoOff;
  s.autoOffSec = r.AutoOffInterval;
  s.channel = r.ChannelNo;
  s.kind = r.Corp;
  s.convCorp = r.ConvType;
  return s;
}

bool RunLampCommand(const std::string& folderIn, const std::vector<std::string>& args, bool wait,
                    const std::string& input) {
  static const char* fn = "bel_shell_exec_sysranp";
  if (args.empty()) return false;
  const std::string folder = folderIn.empty() ? ProgramFolder() : folderIn;
  std::vector<std::string> argv = args;
  argv[0] = korv::path::Join(folder, args[0]);
  Log("%s:start. exec shell=[%s]", fn, korv::notify::GetCommandLineBuffer({}, argv).c_str());
  int code = -1;
  if (!wait && input.empty()) {
    korv::notify::DmState& svc = *Dm().svc;
    svc.dm_log = Dm().dm_log;
    int status = 1;
    return korv::notify::bel_shell_exec_sysranp(svc, folder, args, &status, 0) != 0 && status == 0;
  }
  if (input.empty() && (args[0] == "lampmancmd" || args[0] == "netlampcmd")) {
    // The lamp libraries in-process, through their argument vector entry.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size());
    code = args[0] == "lampmancmd" ? Lampmanlib_Main(argc, cargv.data()) : Netlampdrv_Main(argc, cargv.data());
  } else if (!RunWithInput(argv, input, wait, &code)) {
    return false;
  }
  Log("%s:end. exitcode=%d", fn, code);
  return code == 0;
}

namespace {

// One location's run of a list, NH or ISA request.
bool RunLocations(const std::vector<std::vector<std::string>>& runs, const std::string& folder, bool wait,
                  const std::string& input) {
  if (runs.empty()) return false;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (const auto& argv : runs) {
    try {
      threads.emplace_back([&, argv] {
        if (RunLampCommand(folder, argv, wait, input)) ++ok;
      });
    } catch (const std::system_error& e) {
      Log("%s: beginthreadex( Addr[%s] ) error. errno=%d", "mdmn_thd_sysranp_mconv", argv.back().c_str(),
          e.code().value());
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (threads.size() < runs.size()) return false;
  return !wait || ok > 0;
}

// The locations of a text; empty with a logged reason when there are none.
std::vector<std::pair<std::string, std::string>> Locations(const char* fn, const std::string& text, int fileMode,
                                                           int listMode) {
  std::vector<std::pair<std::string, std::string>> out;
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) {
    Log("%s: Korv_StringList() error. errno=%d", fn, errno);
    return out;
  }
  std::string port;
  const int r = ParseLocationStrings(text, fileMode, listMode, list, port);
  if (r == 1019) {
    Log("%s: No valid location string specified.", fn);
  } else if (r != 0) {
    Log("%s: Failed to parse location strings. (MPC:%d)", fn, r);
  } else {
    for (int i = 0; i < Korv_StringList_Count(list); ++i) {
      std::string loc = Korv_StringList_GetString(list, i);
      std::string p = port;
      if (fileMode && !listMode) {
        if (loc.size() > 256) {
          Log("%s: The address is too long; ignored. (addr:%s)", fn, loc.c_str());
          continue;
        }
        const size_t colon = loc.find(':');
        if (colon != std::string::npos) {
          p = loc.substr(colon + 1);
          loc.resize(colon);
        }
      }
      if (listMode) p.clear();
      out.emplace_back(loc, p);
    }
  }
  Delete_Korv_StringList(list);
  return out;
}

bool NetworkList(const LampSettings& s, const LampOptions& o, const std::string& folder) {
  static const char* fn = "mdmn_thd_sysranp_mconv";
  const int max = IniInt("ROOT\\Setting", "NotifyPLampMaxCount", 50);
  auto locs = Locations(fn, s.address, s.listFile ? 1 : 0, 0);
  if (static_cast<int>(locs.size()) > max) locs.resize(static_cast<size_t>(std::max(0, max)));
  std::vector<std::vector<std::string>> runs;
  for (const auto& [host, port] : locs) {
    std::vector<std::string> argv{"netlampcmd"};
    AddOption(argv, o.action);
    AddOption(argv, o.autoOff);
    AddOption(argv, o.relays);
    if (!port.empty()) argv.insert(argv.end(), {"-p", port});
    AddOption(argv, o.channel);
    AddOption(argv, o.maker);
    AddOption(argv, o.converter);
    AddOption(argv, o.id);
    argv.insert(argv.end(), {"-l", host});
    runs.push_back(std::move(argv));
  }
  return RunLocations(runs, folder, s.noWait == 0, "");
}

// NH-series lamps and ISA relay units: one run per location, bounded like
// the network list.
bool DeviceList(const LampSettings& s, int nstkid, bool isa) {
  const char* fn = isa ? "mdmn_thd_sysranp_isadrv" : "mdmn_thd_sysranp_nhdrv";
  const int max = IniInt("ROOT\\Setting", "NotifyPLampMaxCount", 50);
  auto locs = Locations(fn, s.address, isa ? 0 : (s.listFile ? 1 : 0), isa ? 1 : 0);
  if (static_cast<int>(locs.size()) > max) locs.resize(static_cast<size_t>(std::max(0, max)));
  const std::string autoOff = s.autoOff && s.autoOffSec > 0 ? Fmt("-o %u", static_cast<unsigned>(s.autoOffSec)) : "";
  const std::string id = Fmt("-i %d", nstkid);
  std::vector<std::vector<std::string>> runs;
  for (const auto& [host, port] : locs) {
    std::vector<std::string> argv;
    if (!isa) {
      argv.push_back("nhlampdrv");
      AddOption(argv, autoOff);
      if (!port.empty()) argv.insert(argv.end(), {"-p", port});
      static const char* kNames[] = {"-red", "-yellow", "-green", "-blue", "-white"};
      static const char* kStates[] = {"off", "on", "blink1", "blink2"};
      for (size_t i = 0; i < 5 && i < s.colors.size(); ++i) {
        const char c = s.colors[i];
        if (c >= '1' && c <= '4') argv.insert(argv.end(), {kNames[i], kStates[c - '1']});
      }
      static const char* kBuzzer[] = {"off", "1", "2", "3", "4"};
      if (!s.buzzer.empty() && s.buzzer[0] >= '1' && s.buzzer[0] <= '5')
        argv.insert(argv.end(), {"-buzzer", kBuzzer[s.buzzer[0] - '1']});
      AddOption(argv, id);
      argv.insert(argv.end(), {"-l", host});
    } else {
      argv = {"isarelaycmd", "-l", host};
      if (!port.empty()) argv.insert(argv.end(), {"-p", port});
      if (!s.user.empty()) argv.insert(argv.end(), {"-u", s.user});
      // The unit password travels on standard input, never in argv.
      if (!s.password.empty()) argv.insert(argv.end(), {"-pw", "-"});
      AddOption(argv, autoOff);
      if (!s.colors.empty()) argv.insert(argv.end(), {"-lamp", s.colors});
      if (!s.buzzer.empty()) argv.insert(argv.end(), {"-buzzer", s.buzzer});
      if (s.sound[0] == 1 || s.sound[0] == 2)
        argv.insert(argv.end(), {"-sound", Fmt("%d:%d:%d", s.sound[0], s.sound[1], s.sound[2])});
      AddOption(argv, id);
    }
    runs.push_back(std::move(argv));
  }
  return RunLocations(runs, ProgramFolder(), s.noWait == 0, isa ? s.password : "");
}

int Body(MrbPtr copy) {
  static const char* fn = "mdmn_thd_sysranp";
  LdState& d = Dm();
  KorvMrb m = *copy;
  copy.reset();
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  LampSettings s;
  if (m.mrb_direct == 0) {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    const bool ok = RequestGroupEntry(m, KOR_GRPKIND_PLAMP, *prop, *entry, fn);
    if (!ok) {
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(213, m, 213);
      if (d.dm_portno != 0 && mdmn_nstk_cntchk() != 0) d.dm_fatal = 1;
      return -1;
    }
    const KorGrpPLamp& p = entry->u.PLamp;
    s.action = p.Action;
    s.relays = p.RelayNo[0] ? p.RelayNo : "1";
    s.comport = p.SerialPort;
    s.network = p.IsRemote;
    s.address = p.Location;
    s.connKind = p.RemoteType;
    s.password = p.Password;
    s.autoOff = p.EnableAutoOff;
    s.autoOffSec = p.EnableAutoOff ? p.AutoOffTime : 0;
    s.channel = p.ChannelNo;
    s.kind = p.PLampType;
    s.noWait = p.NoWaitOfAction;
    s.listFile = p.LocationFileSpecify;
    s.colors = p.NHLamp[0] ? p.NHLamp : "20000";
    s.buzzer = p.NHBuzzer[0] ? p.NHBuzzer : "0";
    s.user = p.UserName;
    s.sound[0] = p.SoundAction;
    s.sound[1] = p.SoundFileNo;
    s.sound[2] = p.SoundCount;
  } else {
    s = LampOfRequest(m);
  }
  bool ok = false;
  int failure = 215;
  if (s.kind == 3 || s.kind == 4) {
    ok = DeviceList(s, m.mrb_nstkid, s.kind == 4);
  } else {
    const LampOptions o = BuildLampOptions(s, m.mrb_nstkid);
    const int converterCorp = IniInt("ROOT\\Setting", "ConverterCorp", 1);
    std::string colonRest, host = s.address;
    const size_t colon = s.address.find(':');
    if (colon != std::string::npos) {
      host = s.address.substr(0, colon);
      colonRest = s.address.substr(colon + 1);
    }
    if (s.network == 0) {
      std::vector<std::string> argv{"lampmancmd"};
      for (const auto* t : {&o.com, &o.action, &o.autoOff, &o.relays, &o.channel, &o.maker, &o.id}) AddOption(argv, *t);
      ok = RunLampCommand(LampSettingFolder("LampmanlibPath"), argv, s.noWait == 0);
    } else if (s.connKind == 2 && s.convCorp == 0 && converterCorp == 3) {
      std::vector<std::string> argv{"isalampcmd"};
      for (const auto* t : {&o.action, &o.autoOff, &o.relays}) AddOption(argv, *t);
      argv.insert(argv.end(), {"-l", host});
      if (colon != std::string::npos) argv.insert(argv.end(), {"-u", colonRest});
      // The converter password goes on standard input.
      if (!s.password.empty()) argv.insert(argv.end(), {"-p", "-"});
      AddOption(argv, o.id);
      ok = RunLampCommand(ProgramFolder(), argv, s.noWait == 0, s.password);
    } else if (s.connKind == 2) {
      const std::string folder = LampSettingFolder("NetlampdrvPath");
      if (s.listFile == 1 || s.address.find('+') != std::string::npos) {
        ok = NetworkList(s, o, folder);
      } else {
        std::vector<std::string> argv{"netlampcmd"};
        for (const auto* t : {&o.action, &o.autoOff, &o.relays}) AddOption(argv, *t);
        argv.insert(argv.end(), {"-l", host});
        if (colon != std::string::npos) argv.insert(argv.end(), {"-p", colonRest});
        for (const auto* t : {&o.channel, &o.maker, &o.converter, &o.id}) AddOption(argv, *t);
        ok = RunLampCommand(folder, argv, s.noWait == 0);
      }
    } else {
      // The lamp of a MsgHarbor computer: a letter asks it to run the
      // serial lamp command there.
      std::string line = "\"~KorvInstPath~\\program\\lampmancmd\"";
      for (const auto* t : {&o.com, &o.action, &o.autoOff, &o.relays, &o.channel, &o.maker}) line += " " + *t;
      LetterTransContext ctx = ContextOf(m, "\r\n");
      ctx.extra.push_back({"~KorvRequestCommand~", line});
      const std::string tmpl = InstFile("data/Template/$execagnt.txt");
      if (s.connKind == 0) {
        ok = mdmn_msgagent_sendn(s.address, tmpl, s.password, nullptr, s.noWait == 0 ? 1 : 0, m, ctx) == 0;
      } else if (d.dm_portno == 0) {
        Log("%s:Remote Patramp not execute. Because no send modem.", fn);
      } else {
        Letter() = ctx;
        ok = mdmn_msgagent(s.address, tmpl, s.password, nullptr) == 0;
        m.mrb_dialerr = d.dm_callin_busy;
        if (!ok && d.dm_line_lost) failure = 231;
      }
    }
  }
  std::fill(s.password.begin(), s.password.end(), '\0');
  m.mrb_rcode = ok ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = ok ? 0 : failure;
  WriteWorkerResult(m, fn);
  if (d.dm_portno != 0 && !TakeServiceEcho(fn)) return -1;
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return ok ? 0 : -1;
}

}  // namespace

int mdmn_sysranp() { return StartWorker("mdmn_sysranp", "mdmn_thd_sysranp", Body, true); }

}  // namespace korv::linedaemon
