// The patrol-lamp worker (type 29).
#include "linedaemon/lamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "commiolib.h"
#include "devcommon/lampprog.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korvnotify/shellcmd.h"
#include "logcore.h"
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

// What a command wrote on its error output, read to its end (bounded).
std::string ReadAll(int fd) {
  std::string out;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > 8192) out.erase(0, out.size() - 4096);
  }
  return out;
}

void PublicLine(const std::string& line) {
  if (KorvLogHandle log = LogOpen("Message", nullptr)) {
    LogPut(log, line.c_str());
    LogClose(log);
  }
}

std::string EndCause(const std::string& program, const std::string& said, const korv::ExitStatus* st) {
  std::string cause = korv::dev::CauseFromErrorOutput(program, said);
  std::string code = !st                ? "終了コードがわかりません"
                     : st->Signaled()   ? "シグナル " + std::to_string(st->signal) + " で終了"
                                        : "終了コード " + std::to_string(st->code);
  return cause.empty() ? code : cause + " " + code;
}

// Starts argv with the input on its standard input; waits when asked, with
// the cause of a failed end from its error output. One not waited for is
// reaped in the background and, when it fails, named in Message.log.
LampRun RunWithInput(const std::vector<std::string>& argv, const std::string& input, bool wait,
                     const std::string& head) {
  static const char* fn = "bel_shell_exec_sysranp";
  LampRun run;
  run.target = korv::dev::SignalTarget(argv);
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    run.cause = "パイプを作れませんでした。(エラーコード " + std::to_string(errno) + ")";
    return run;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.cause = "パイプを作れませんでした。(エラーコード " + std::to_string(errno) + ")";
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  korv::SpawnOptions opt;
  opt.stdinSpec = korv::StdioSpec::FromFd(in[0]);
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::FromFd(err[1]);
  std::vector<std::string> started = argv;
  std::string why;
  std::unique_ptr<korv::Process> proc = korv::notify::StartCommand(started, opt, &why);
  ::close(in[0]);
  ::close(err[1]);
  if (!proc) {
    ::close(in[1]);
    ::close(err[0]);
    Log("%s:CreateProcess error.[%s] %s", fn, argv[0].c_str(), why.c_str());
    run.cause = why;
    return run;
  }
  const std::string line = input + "\n";
  size_t off = 0;
  while (!input.empty() && off < line.size()) {
    const ssize_t n = ::write(in[1], line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(in[1]);
  if (!wait) {
    std::thread([p = std::shared_ptr<korv::Process>(std::move(proc)), fd = err[0], program = argv[0], head,
                 target = run.target] {
      const std::string said = ReadAll(fd);
      ::close(fd);
      const auto st = p->Wait();
      if (st && st->Exited() && st->code == 0) return;
      PublicLine(korv::dev::SignalNotReachedLine(head, program, target, EndCause(program, said, st ? &*st : nullptr)));
    }).detach();
    run.end = LampRun::End::Started;
    return run;
  }
  const std::string said = ReadAll(err[0]);
  ::close(err[0]);
  const auto st = proc->Wait();
  const int code = st ? st->ShellCode() : -1;
  Log("%s:end. exitcode=%d", fn, code);
  if (st && st->Exited() && st->code == 0) {
    run.end = LampRun::End::Done;
  } else {
    run.cause = EndCause(argv[0], said, st ? &*st : nullptr);
  }
  return run;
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

LampRun RunLampCommand(const std::vector<std::string>& args, bool wait, const std::string& input,
                       const std::string& head) {
  static const char* fn = "bel_shell_exec_sysranp";
  LampRun run;
  if (args.empty()) return run;
  // Where the program is installed: the lookup the command receiver checks too.
  std::string folder = korv::dev::SignalProgramFolder(args[0]);
  if (folder.empty()) folder = ProgramFolder();
  std::vector<std::string> argv = args;
  argv[0] = korv::path::Join(folder, args[0]);
  run.target = korv::dev::SignalTarget(argv);
  Log("%s:start. exec shell=[%s]", fn, korv::notify::GetCommandLineBuffer({}, argv).c_str());
  if (!wait && input.empty()) {
    korv::notify::DmState& svc = *Dm().svc;
    svc.dm_log = Dm().dm_log;
    int status = 1;
    std::string refusal;
    if (korv::notify::bel_shell_exec_sysranp(svc, folder, args, &status, 0, &refusal) != 0 && status == 0)
      run.end = LampRun::End::Queued;
    else
      run.cause = "コマンドキューが受け付けませんでした: " + refusal;
    return run;
  }
  if (input.empty() && (args[0] == "lampmancmd" || args[0] == "netlampcmd")) {
    // The lamp libraries in-process, through their argument vector entry.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size());
    const int code = args[0] == "lampmancmd" ? Lampmanlib_Main(argc, cargv.data()) : Netlampdrv_Main(argc, cargv.data());
    Log("%s:end. exitcode=%d", fn, code);
    if (code == 0) {
      run.end = LampRun::End::Done;
    } else {
      const std::string said = Lampdrv_LastConsoleText();
      run.cause = (said.empty() ? std::string() : said + " ") + "終了コード " + std::to_string(code);
    }
    return run;
  }
  return RunWithInput(argv, input, wait, head);
}

namespace {

// The outcome of a request's runs: its result, and the note the service
// writes beside the result line.
struct Outcome {
  bool ok = false;
  int detail = 0;    // KORV_MRB_NOT_WAITED_*
  std::string note;  // the failure's cause in words
};

// How runs that were not waited for read: queued, or started here.
int NotWaitedDetail(const std::vector<LampRun>& runs) {
  for (const LampRun& r : runs)
    if (r.end == LampRun::End::Queued) return KORV_MRB_NOT_WAITED_QUEUED;
  return KORV_MRB_NOT_WAITED_STARTED;
}

Outcome OfOne(const LampRun& r) {
  Outcome o;
  o.ok = r.ok();
  if (r.end == LampRun::End::Queued) o.detail = KORV_MRB_NOT_WAITED_QUEUED;
  if (r.end == LampRun::End::Started) o.detail = KORV_MRB_NOT_WAITED_STARTED;
  if (!o.ok) o.note = "(パトライト[" + r.target + "]: " + r.cause + ")";
  return o;
}

// One run per location, in parallel: every lamp not reached gets its own
// public line with the cause; one reached (or handed over, when not waited
// for) makes the request succeed.
Outcome RunLocations(const std::vector<std::vector<std::string>>& runs, bool wait, const std::string& input,
                     const std::string& head) {
  Outcome out;
  if (runs.empty()) return out;
  std::vector<LampRun> results(runs.size());
  std::vector<std::thread> threads;
  size_t started = 0;
  for (; started < runs.size(); ++started) {
    try {
      threads.emplace_back([&, i = started] { results[i] = RunLampCommand(runs[i], wait, input, head); });
    } catch (const std::system_error& e) {
      Log("%s: beginthreadex( Addr[%s] ) error. errno=%d", "mdmn_thd_sysranp_mconv", runs[started].back().c_str(),
          e.code().value());
      break;
    }
  }
  for (auto& t : threads) t.join();
  size_t reached = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    LampRun& r = results[i];
    if (i >= started) {
      r.target = korv::dev::SignalTarget(runs[i]);
      r.cause = "スレッドを起動できませんでした";
    }
    if (r.ok()) {
      ++reached;
      continue;
    }
    PublicLine(korv::dev::SignalNotReachedLine(head, runs[i][0], r.target, r.cause));
  }
  out.ok = reached > 0 && started == runs.size();
  if (out.ok && !wait) out.detail = NotWaitedDetail(results);
  if (reached == 0) out.note = "(" + std::to_string(runs.size()) + "台のパトライトのどれにも通知できませんでした)";
  else if (!out.ok) out.note = "(パトライトの一部にスレッドを起動できませんでした)";
  return out;
}

// One location of a list: a host and its own port ("host", "host:port",
// "[v6]:port"; an address with more colons is a host alone).
std::pair<std::string, std::string> SplitLocation(const std::string& loc, const std::string& fallbackPort) {
  if (!loc.empty() && loc[0] == '[') {
    const size_t close = loc.find(']');
    if (close != std::string::npos) {
      const std::string host = loc.substr(1, close - 1);
      if (close + 1 < loc.size() && loc[close + 1] == ':') return {host, loc.substr(close + 2)};
      return {host, fallbackPort};
    }
  }
  const size_t colon = loc.find(':');
  if (colon != std::string::npos && loc.find(':', colon + 1) == std::string::npos)
    return {loc.substr(0, colon), loc.substr(colon + 1)};
  return {loc, fallbackPort};
}

struct Located {
  std::vector<std::pair<std::string, std::string>> at;  // host, port
  std::string why;                                      // when there are none
};

// The locations of a text: a location file (one a line), a list joined by
// '+' (each piece whole with its own port), or one host with a port. ISA
// units take each '+' piece as their whole address.
Located Locations(const char* fn, const std::string& text, bool file, bool isa) {
  Located out;
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) {
    Log("%s: Korv_StringList() error. errno=%d", fn, errno);
    out.why = "メモリーが足りません";
    return out;
  }
  const bool plus = !file && text.find('+') != std::string::npos;
  std::string port;
  const int r = ParseLocationStrings(text, file ? 1 : 0, isa || plus ? 1 : 0, list, port);
  if (r == 1019) {
    Log("%s: No valid location string specified.", fn);
    out.why = file ? "場所のファイル[" + text + "]に場所がありません" : "場所[" + text + "]にパトライトがありません";
  } else if (r != 0) {
    Log("%s: Failed to parse location strings. (MPC:%d)", fn, r);
    out.why = file ? "場所のファイル[" + text + "]を読めません(エラーコード " + std::to_string(r) + ")"
                   : "場所[" + text + "]を読めません(エラーコード " + std::to_string(r) + ")";
  } else {
    for (int i = 0; i < Korv_StringList_Count(list); ++i) {
      const std::string loc = Korv_StringList_GetString(list, i);
      if (isa) {
        out.at.emplace_back(loc, "");
        continue;
      }
      if (file && loc.size() > 256) {
        Log("%s: The address is too long; ignored. (addr:%s)", fn, loc.c_str());
        continue;
      }
      out.at.push_back(file || plus ? SplitLocation(loc, port) : std::make_pair(loc, port));
    }
    if (out.at.empty()) out.why = "場所のファイル[" + text + "]に使える場所がありません";
  }
  Delete_Korv_StringList(list);
  return out;
}

// The bound of one request: the lamps past it are named, not lit.
void KeepWithinMaximum(std::vector<std::vector<std::string>>& runs, const std::string& head) {
  const int max = IniInt("ROOT\\Setting", "NotifyPLampMaxCount", 50);
  const size_t keep = static_cast<size_t>(std::max(0, max));
  for (size_t i = keep; i < runs.size(); ++i)
    PublicLine(korv::dev::SignalNotReachedLine(
        head, runs[i][0], korv::dev::SignalTarget(runs[i]),
        "一度に通知できるパトライトはNotifyPLampMaxCountの" + std::to_string(max) + "台までです"));
  if (runs.size() > keep) runs.resize(keep);
}

Outcome NoLocations(const std::string& why) {
  Outcome o;
  o.note = "(" + why + ")";
  return o;
}

Outcome NetworkList(const LampSettings& s, const LampOptions& o, const std::string& head) {
  static const char* fn = "mdmn_thd_sysranp_mconv";
  const Located locs = Locations(fn, s.address, s.listFile != 0, false);
  if (locs.at.empty()) return NoLocations(locs.why);
  std::vector<std::vector<std::string>> runs;
  for (const auto& [host, port] : locs.at) {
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
  KeepWithinMaximum(runs, head);
  return RunLocations(runs, s.noWait == 0, "", head);
}

// NH-series lamps and ISA relay units: one run per location, bounded like
// the network list.
Outcome DeviceList(const LampSettings& s, int nstkid, bool isa, const std::string& head) {
  const char* fn = isa ? "mdmn_thd_sysranp_isadrv" : "mdmn_thd_sysranp_nhdrv";
  const Located locs = Locations(fn, s.address, !isa && s.listFile != 0, isa);
  if (locs.at.empty()) return NoLocations(locs.why);
  const std::string autoOff = s.autoOff && s.autoOffSec > 0 ? Fmt("-o %u", static_cast<unsigned>(s.autoOffSec)) : "";
  const std::string id = Fmt("-i %d", nstkid);
  std::vector<std::vector<std::string>> runs;
  for (const auto& [host, port] : locs.at) {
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
  KeepWithinMaximum(runs, head);
  return RunLocations(runs, s.noWait == 0, isa ? s.password : "", head);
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
  const std::string head = NotificationHead(m);
  Outcome out;
  int failure = 215;
  // A lamp on the network whose address is not set lights nothing: it
  // fails with that cause, also when it is not waited for.
  const bool remote = s.network != 0 || s.kind == 3 || s.kind == 4;
  if (remote && s.address.find_first_not_of(" \t") == std::string::npos) {
    Log("%s: no lamp address set. NSTKID=<%d>", fn, m.mrb_nstkid);
    out = NoLocations("パトライトのアドレスが設定されていません");
  } else if (s.kind == 3 || s.kind == 4) {
    out = DeviceList(s, m.mrb_nstkid, s.kind == 4, head);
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
      out = OfOne(RunLampCommand(argv, s.noWait == 0, "", head));
    } else if (s.connKind == 2 && s.convCorp == 0 && converterCorp == 3) {
      std::vector<std::string> argv{"isalampcmd"};
      for (const auto* t : {&o.action, &o.autoOff, &o.relays}) AddOption(argv, *t);
      argv.insert(argv.end(), {"-l", host});
      if (colon != std::string::npos) argv.insert(argv.end(), {"-u", colonRest});
      // The converter password goes on standard input.
      if (!s.password.empty()) argv.insert(argv.end(), {"-p", "-"});
      AddOption(argv, o.id);
      out = OfOne(RunLampCommand(argv, s.noWait == 0, s.password, head));
    } else if (s.connKind == 2) {
      if (s.listFile == 1 || s.address.find('+') != std::string::npos) {
        out = NetworkList(s, o, head);
      } else {
        std::vector<std::string> argv{"netlampcmd"};
        for (const auto* t : {&o.action, &o.autoOff, &o.relays}) AddOption(argv, *t);
        argv.insert(argv.end(), {"-l", host});
        if (colon != std::string::npos) argv.insert(argv.end(), {"-p", colonRest});
        for (const auto* t : {&o.channel, &o.maker, &o.converter, &o.id}) AddOption(argv, *t);
        out = OfOne(RunLampCommand(argv, s.noWait == 0, "", head));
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
        out.ok = mdmn_msgagent_sendn(s.address, tmpl, s.password, nullptr, s.noWait == 0 ? 1 : 0, m, ctx) == 0;
      } else if (d.dm_portno == 0) {
        Log("%s:Remote Patramp not execute. Because no send modem.", fn);
      } else {
        Letter() = ctx;
        out.ok = mdmn_msgagent(s.address, tmpl, s.password, nullptr) == 0;
        m.mrb_dialerr = d.dm_callin_busy;
        if (!out.ok && d.dm_line_lost) failure = 231;
      }
    }
  }
  std::fill(s.password.begin(), s.password.end(), '\0');
  m.mrb_rcode = out.ok ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = out.ok ? 0 : failure;
  m.mrb_detail = out.ok ? out.detail : 0;
  // The service writes the note beside the result line.
  if (!out.ok && !out.note.empty()) SetMrbText(m, '\x1e' + out.note);
  WriteWorkerResult(m, fn);
  if (d.dm_portno != 0 && !TakeServiceEcho(fn)) return -1;
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return out.ok ? 0 : -1;
}

}  // namespace

int mdmn_sysranp() { return StartWorker("mdmn_sysranp", "mdmn_thd_sysranp", Body, true); }

}  // namespace korv::linedaemon
