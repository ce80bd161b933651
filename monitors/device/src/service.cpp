#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include "korv/path.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"
#include "korvmon/reqqueue.h"
#include "logcore.h"
#include "sendnotify.h"

namespace korv::devmon {

namespace fs = std::filesystem;

namespace {
// The agent port a keep-alive goes to when the entry names none.
constexpr const char* kAgentPort = "35000";

// The first line of the check: the agent answers such a message as taken
// and keeps nothing of it.
constexpr std::string_view kAliveCheckMark = "X-Korvane-Alive-Check: device-monitor\n";

// sendnotify -w's exit codes, as the outcomes of KormSendn_To_MessCatchWhy.
int OutcomeOfExit(int code) {
  switch (code) {
    case 0:
      return KORMSENDN_DELIVERED;
    case 1:
      return KORMSENDN_REFUSED;
    case 3:
      return KORMSENDN_NO_LISTENER;
    case 4:
      return KORMSENDN_UNREACHABLE;
    case 5:
      return KORMSENDN_UNANSWERED;
    default:
      return -1;
  }
}

// Only an agent known to be down counts as down: one that read the check and
// refused it (a full port, an agent that wants the password) is running.
// Each outcome but a taken check is named in the message log when it begins,
// so a check that keeps meeting the same thing does not fill the log.
void ReadOutcome(ServEntry& e, const std::string& key, int outcome, int code) {
  if (outcome == KORMSENDN_DELIVERED || outcome == KORMSENDN_REFUSED) {
    e.cur = 0;
  } else if (outcome == KORMSENDN_NO_LISTENER || outcome == KORMSENDN_UNREACHABLE || outcome == KORMSENDN_UNANSWERED) {
    e.cur = 1;
  } else {
    e.cur = -1;
    e.errorCode = code;
  }
  static std::mutex m;
  static std::map<std::string, int> named;
  {
    std::lock_guard<std::mutex> l(m);
    auto [it, fresh] = named.try_emplace(key, KORMSENDN_DELIVERED);
    if (!fresh && it->second == outcome) return;
    if (fresh && outcome == KORMSENDN_DELIVERED) return;
    it->second = outcome;
  }
  const std::string where = e.host + "," + (e.port.empty() ? kAgentPort : e.port);
  std::string line;
  switch (outcome) {
    case KORMSENDN_DELIVERED:
      return;
    case KORMSENDN_REFUSED:
      line = "サービス稼動監視: " + where +
             " のエージェントが稼動確認を拒否しました(接続数の上限など)。稼動中とみなします";
      break;
    case KORMSENDN_NO_LISTENER:
      line = "サービス稼動監視: " + where + " で稼動確認を受けるエージェントがいません(接続拒否)。停止中とみなします";
      break;
    case KORMSENDN_UNREACHABLE:
      line = "サービス稼動監視: " + where + " に到達できません。停止中とみなします";
      break;
    case KORMSENDN_UNANSWERED:
      line = "サービス稼動監視: " + where + " が稼動確認に時間内に応答しません。停止中とみなします";
      break;
    default:
      line = "サービス稼動監視: " + where + " への稼動確認を送れませんでした(" + std::to_string(code) + ")";
      break;
  }
  std::lock_guard<std::mutex> lock(Proc().messageLock);
  LogPrintf(Proc().messageLog, "%s", line.c_str());
}
}  // namespace

const char* ServiceKind::LoadReason() const { return "サービス稼動監視定義の読み込み失敗"; }
const char* ServiceKind::FirstCheckReason() const { return "サービス稼動状態の取得失敗"; }

ServEntry ParseServEntry(const std::string& line) {
  const auto f = SplitEntry(line);
  ServEntry e;
  e.host = Cut(Field(f, 0), 256, "SERVICE", "Address");
  e.port = Cut(Field(f, 1), 256, "SERVICE", "PortNo");
  e.password = Decipher(Field(f, 2));  // whole: the receiving agent compares all of it
  e.comment = Cut(Field(f, 3), 100, "SERVICE", "Comment");
  e.firstNotify = FieldInt(f, 4, 0);
  return e;
}

int ServiceKind::Load() {
  if (LoadKindParm(DevMonDat(), Section(), parm) != 0) {
    DevmonDebugLog("%s: Monitering Service Entry None.", "Get_ServCheck_Parm");
    return 1;
  }
  entries.clear();
  for (const auto& l : parm.entryLines) entries.push_back(ParseServEntry(l));
  return entries.empty() ? 1 : 0;
}

bool ServiceKind::Make_KeepAlive_SendFile(const std::string& password, std::string& out) {
  static const char* const kMe = "Make_KeepAlive_SendFile";
  std::string file;
  if (!Create_TempFile(file, "TDV", ".tmp")) return false;
  const std::string tmpl = korv::path::Join(Proc().installPath, "service/data/Template/$alivechk.txt");
  std::string text;
  {
    std::ifstream in(tmpl, std::ios::binary);
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      DevmonDebugLog("%s: Fail in Copy File.(%d) [%s] => [%s]", kMe, errno, tmpl.c_str(), file.c_str());
      ::unlink(file.c_str());
      return false;
    }
  }
  std::error_code ec;
  {
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o << kAliveCheckMark << text;
    if (!o.flush()) {
      DevmonDebugLog("%s: File Open Error.(%d) File[%s]", kMe, errno, file.c_str());
      ::unlink(file.c_str());
      return false;
    }
  }
  // The copy keeps the temporary file's mode (0600): the password line below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (!password.empty()) {
    std::ofstream o(file, std::ios::binary | std::ios::app);
    if (!o) DevmonDebugLog("%s: File Open Error.(%d) File[%s]", kMe, errno, file.c_str());
    else o << password << "\n";
  }
  out = file;
  return true;
}

int ServiceKind::Query(size_t i, const StopSignal&) {
  static const char* const kMe = "Get_Service_Status";
  ServEntry& e = entries[i];
  DevmonDebugLog("%s: Start. Service[%s:%s]", kMe, e.host.c_str(), e.port.c_str());
  std::string file;
  if (!Make_KeepAlive_SendFile(e.password, file)) return -1;
  int why = -1;
  const int r = KormSendn_To_MessCatchWhy(e.host.c_str(), file.c_str(), e.port.empty() ? nullptr : e.port.c_str(), &why);
  // The file holds the password in the clear: it never outlives the call.
  ::unlink(file.c_str());
  ReadOutcome(e, StatusKey(i), r == 0 ? KORMSENDN_DELIVERED : r < 0 ? -1 : why, r);
  DevmonDebugLog("%s: Completed. Serv[%s:%s], Status[%d]", kMe, e.host.c_str(), e.port.c_str(), e.cur);
  return 0;
}

std::vector<std::string> ServiceKind::CheckArgv(const ServEntry& e, const std::string& file) const {
  return {korv::path::Join(Proc().installPath, "program/sendnotify"), "-c", e.host, "-f", file, "-i",
          e.port.empty() ? kAgentPort : e.port, "-d", "-w"};
}

int ServiceKind::Parallel(const StopSignal& term) {
  std::vector<std::string> files(entries.size());
  ParallelHooks h;
  h.tag = "Check_ExitProcess";
  h.waitAtTerm = false;
  h.start = [&](size_t i, Job& job) {
    static const char* const kMe = "Execute_Process";
    ServEntry& e = entries[i];
    DevmonDebugLog("%s: Start. Service[%s:%s]", kMe, e.host.c_str(), e.port.c_str());
    if (!Make_KeepAlive_SendFile(e.password, files[i])) return false;
    const auto argv = CheckArgv(e, files[i]);
    korv::SpawnOptions o;
    o.group = korv::SpawnOptions::Group::NewSession;
    korv::SpawnError err;
    job.proc = korv::Process::Spawn(argv, o, &err);
    if (!job.proc) {
      DevmonDebugLog("%s: Fail in Create Process.(%d) Cmd[%s]", kMe, err.code, korv::mon::DisplayCommand(argv).c_str());
      ::unlink(files[i].c_str());
      files[i].clear();
      return false;
    }
    DevmonDebugLog("%s: Succeed in Create Process. PID = %d CMD[%s]", kMe, static_cast<int>(job.proc->Pid()),
                   korv::mon::DisplayCommand(argv).c_str());
    return true;
  };
  h.ended = [&](Job& job) {
    ServEntry& e = entries[job.entry];
    DevmonDebugLog("%s: Serv(%s) Check Process Ended. Status = %d", "Check_ExitProcess", e.host.c_str(), job.exitCode);
    ReadOutcome(e, StatusKey(job.entry), OutcomeOfExit(job.exitCode), job.exitCode);
    // sendnotify removes its copy; a program that died first leaves it here.
    if (!files[job.entry].empty()) ::unlink(files[job.entry].c_str());
    files[job.entry].clear();
    HandleStateChange(*this, job.entry);
    return 0;
  };
  return RunParallelPass(entries.size(), parm.monitorCount, term, h);
}

std::string ServiceKind::StatusKey(size_t i) const { return entries[i].host + "_" + entries[i].port; }
std::string ServiceKind::EntryText(size_t i) const { return entries[i].host + "," + entries[i].port; }

void ServiceKind::MessageLine(size_t i) {
  const ServEntry& e = entries[i];
  const std::string t = EntryText(i);
  if (e.cur == 0) DevmonMessageLog(1100, t.c_str(), e.comment.c_str());
  else if (e.cur == 1) DevmonMessageLog(1101, t.c_str(), e.comment.c_str());
  else DevmonMessageLog(1102, t.c_str(), e.comment.c_str(), e.errorCode);
}

void ServiceKind::Record(size_t i) {
  const ServEntry& e = entries[i];
  int err = 0;
  if (!WriteDevRecord("DevMn_Service", {StateMark(e.cur), e.host, e.port, e.comment}, 0, &err))
    DevmonDebugLog("%s: Fail in Write MServ Record. Code = %d", "Check_Status_Notify", err);
}

std::string ServiceKind::Observation(size_t i) const {
  const ServEntry& e = entries[i];
  return std::string(StateMark(e.cur)) + ",Service," + e.host + "," + e.port + "," + e.comment;
}

void ServiceKind::NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const {
  DevmonDebugLog("%s: Start. Service[%s:%s], NetID[%s], File[%s]", NotifyTag(), entries[i].host.c_str(),
                 entries[i].port.c_str(), b.netId.c_str(), tmpl.c_str());
}

}  // namespace korv::devmon
