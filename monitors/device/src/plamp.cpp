#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "isarelaylib/isarelaylib.h"
#include "korv/path.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"
#include "lampdrv/lampdrv.h"

namespace korv::devmon {

const char* PlampKind::LoadReason() const { return "パトランプ稼動監視定義の読み込み失敗"; }
const char* PlampKind::FirstCheckReason() const { return "パトランプ稼動状態の取得失敗"; }

PlampEntry ParsePlampEntry(const std::string& line) {
  const auto f = SplitEntry(line);
  PlampEntry e;
  e.prev = e.cur = 0;
  e.lampType = FieldInt(f, 0, 0);
  e.comPort = FieldInt(f, 1, 0);
  e.channel = FieldInt(f, 2, 0);
  e.address = Cut(Field(f, 3), 256, "PLAMP", "IPAddress");
  e.port = Cut(Field(f, 4), 256, "PLAMP", "PortNo");
  e.model = FieldInt(f, 5, 1);
  e.relayType = FieldInt(f, 6, 1);
  e.checkContact = FieldInt(f, 7, 1);
  e.comment = Cut(Field(f, 8), 103, "PLAMP", "Comment");
  e.firstNotify = FieldInt(f, 9, 0);
  // Taken whole: the lamp's driver refuses a value longer than it takes
  // (the state is then not obtained), which Load names in the message log.
  e.user = Field(f, 10);
  e.password = Decipher(Field(f, 11));
  if (e.lampType == 1 && e.model == 3) e.port = "***";
  return e;
}

namespace {
std::string Where(const PlampEntry& e) { return e.lampType == 0 ? "COM" + std::to_string(e.comPort) : e.address; }
const char* KindOf(const PlampEntry& e) { return e.lampType == 0 ? "Local" : "Converter"; }
}  // namespace


std::string PlampKind::LampName(const PlampEntry& e) {
  if (e.lampType == 0) return "<" + std::to_string(e.channel) + ">COM" + std::to_string(e.comPort);
  if (e.lampType == 1) return e.address + ":" + e.port;
  return {};
}

std::vector<std::string> PlampKind::CheckArgv(const PlampEntry& e, bool forChild) {
  const std::string program = korv::path::Join(Proc().installPath, "program");
  if (e.lampType == 1 && e.model == 3) {
    std::vector<std::string> a = {program + "/isarelaylib", "-k"};
    if (!e.address.empty()) a.insert(a.end(), {"-l", e.address});
    if (!e.user.empty()) a.insert(a.end(), {"-u", e.user});
    if (!e.password.empty()) a.insert(a.end(), {"-pw", forChild ? "-" : e.password});
    return a;
  }
  std::vector<std::string> a;
  if (e.lampType == 1) a.push_back(program + "/netlampcmd");
  else if (e.lampType == 0) a.push_back(program + "/lampmancmd");
  else return {};
  a.insert(a.end(), {"-a", "keepalive"});
  auto relay = [&] {
    if (e.relayType == 2) a.insert(a.end(), {"-x", "2", "-r", std::to_string(e.checkContact)});
    else a.insert(a.end(), {"-x", std::to_string(e.relayType)});
  };
  if (e.lampType == 1) {
    a.insert(a.end(), {"-l", e.address});
    if (!e.port.empty()) a.insert(a.end(), {"-p", e.port});
    a.insert(a.end(), {"-y", std::to_string(e.model)});
    if (e.model == 1) {
      if (e.channel > 0) a.insert(a.end(), {"-c", std::to_string(e.channel - 1)});
      relay();
    }
  } else {
    if (e.comPort > 0) a.insert(a.end(), {"-l", "COM" + std::to_string(e.comPort)});
    if (e.channel > 0) a.insert(a.end(), {"-c", std::to_string(e.channel - 1)});
    relay();
  }
  return a;
}

int PlampKind::Load() {
  if (LoadKindParm(DevMonDat(), Section(), parm) != 0) {
    DevmonDebugLog("%s: Monitering Plamp Entry None.", "Get_PlampCheck_Parm");
    return 1;
  }
  entries.clear();
  for (const auto& l : parm.entryLines) {
    entries.push_back(ParsePlampEntry(l));
    const PlampEntry& e = entries.back();
    if (e.lampType != 1 || e.model != 3) continue;
    const std::string where = Where(e) + "," + KindOf(e);
    if (e.user.size() > ISA_USER_MAX) DevmonMessageLog(1118, where.c_str(), e.comment.c_str(), "ユーザ名", ISA_USER_MAX);
    if (e.password.size() > ISA_PASSWORD_MAX)
      DevmonMessageLog(1118, where.c_str(), e.comment.c_str(), "パスワード", ISA_PASSWORD_MAX);
  }
  return entries.empty() ? 1 : 0;
}

int PlampKind::Query(size_t i, const StopSignal&) {
  static const char* const kMe = "Get_Plamp_Status";
  PlampEntry& e = entries[i];
  const std::string name = LampName(e);
  DevmonDebugLog("%s: Start. Plamp[%s]", kMe, name.c_str());
  std::vector<std::string> argv = CheckArgv(e, false);
  int result = -1;
  if (!argv.empty()) {
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    const int argc = static_cast<int>(argv.size());
    if (e.lampType == 0) result = Lampmanlib_Main(argc, v.data());
    else if (e.model == 3) result = Isarelaylib_main(argc, v.data());
    else result = Netlampdrv_Main(argc, v.data());
  }
  e.cur = StateOfResult(result);
  DevmonDebugLog("%s: Completed. Plamp[%s], Status[%d]", kMe, name.c_str(), e.cur);
  return 0;
}

int PlampKind::Parallel(const StopSignal& term) {
  ParallelHooks h;
  h.tag = "Check_ExitProcess";
  h.waitAtTerm = false;
  h.start = [&](size_t i, Job& job) {
    static const char* const kMe = "Execute_Process";
    PlampEntry& e = entries[i];
    DevmonDebugLog("%s: Start. Plamp[%s]", kMe, LampName(e).c_str());
    const auto argv = CheckArgv(e, true);
    const std::string shown = ShowArgv(argv);
    if (argv.empty()) {
      DevmonDebugLog("%s: Fail in Create Process.(%d) Cmd[%s]", kMe, 2, shown.c_str());
      return false;
    }
    korv::SpawnOptions o;
    o.group = korv::SpawnOptions::Group::NewSession;
    // The ISA lamp's password goes on standard input, never on the command line.
    int fds[2] = {-1, -1};
    const bool viaStdin = e.lampType == 1 && e.model == 3 && !e.password.empty();
    if (viaStdin) {
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      o.stdinSpec = korv::StdioSpec::FromFd(fds[0]);
    }
    korv::SpawnError err;
    job.proc = korv::Process::Spawn(argv, o, &err);
    if (viaStdin) {
      ::close(fds[0]);
      if (job.proc) {
        const std::string line = e.password + "\n";
        (void)!::write(fds[1], line.data(), line.size());
      }
      ::close(fds[1]);
    }
    if (!job.proc) {
      DevmonDebugLog("%s: Fail in Create Process.(%d) Cmd[%s]", kMe, err.code, shown.c_str());
      return false;
    }
    DevmonDebugLog("%s: Succeed in Create Process. PID = %d CMD[%s]", kMe, static_cast<int>(job.proc->Pid()),
                   shown.c_str());
    return true;
  };
  h.ended = [&](Job& job) {
    PlampEntry& e = entries[job.entry];
    DevmonDebugLog("%s: Plamp(%s) Check Process Ended. Status = %d", h.tag, LampName(e).c_str(), job.exitCode);
    e.cur = StateOfResult(job.exitCode);
    HandleStateChange(*this, job.entry);
    return 0;
  };
  return RunParallelPass(entries.size(), parm.monitorCount, term, h);
}

std::string PlampKind::StatusKey(size_t i) const {
  const PlampEntry& e = entries[i];
  if (e.lampType == 0) return "COM" + std::to_string(e.comPort) + "_CH" + std::to_string(e.channel);
  return e.address + "_CH" + std::to_string(e.channel);
}

std::string PlampKind::EntryText(size_t i) const {
  const PlampEntry& e = entries[i];
  return Where(e) + "," + KindOf(e);
}

void PlampKind::MessageLine(size_t i) {
  const PlampEntry& e = entries[i];
  const std::string t = EntryText(i);
  DevmonMessageLog(e.cur == 0 ? 1110 : e.cur == 1 ? 1111 : 1112, t.c_str(), e.comment.c_str());
}

void PlampKind::Record(size_t i) {
  const PlampEntry& e = entries[i];
  int err = 0;
  if (!WriteDevRecord("DevMn_PLamp", {StateMark(e.cur), Where(e), KindOf(e), e.comment}, 0, &err))
    DevmonDebugLog("%s: Fail in Write MServ Record. Code = %d", "Check_Status_Notify", err);
}

std::string PlampKind::Observation(size_t i) const {
  const PlampEntry& e = entries[i];
  return std::string(StateMark(e.cur)) + ",Signal," + Where(e) + "," + KindOf(e) + "," + e.comment;
}

void PlampKind::NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const {
  DevmonDebugLog("%s: Start. Plamp[%s], NetID[%s], File[%s]", NotifyTag(), LampName(entries[i]).c_str(),
                 b.netId.c_str(), tmpl.c_str());
}

}  // namespace korv::devmon
