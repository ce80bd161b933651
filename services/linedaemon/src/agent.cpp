// Agent mails: notification mails written into the agent's OutBox (the
// agent service sends them), and the files an agent sent over the line.
#include "korv/filemode.h"
#include "linedaemon/agent.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "groupinfolib.h"
#include "korv/jis.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvmail/boxes.h"
#include "linedaemon/daemon.h"
#include "linedaemon/mail.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "logcore.h"
#include "mailnamelib.h"
#include "userinfolib.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

namespace fs = std::filesystem;

// The name with ".txt" in place of its last extension.
std::string TxtName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".txt";
  return path.substr(0, dot) + ".txt";
}

int mdmn_SendAgent_sub(const std::string& to, const std::string& files, bool toLine, const KorvMrb& m) {
  static const char* fn = "mdmn_SendAgent_sub";
  Log("%s:start.", fn);
  if (korv::profile::ReadInt(NetworkDat(), "MailServer", "Use", 0) == 0) {
    Log("%s:SMTP Configur0ation NotUse.", fn);
    return 223;
  }
  const auto outbox = korv::mail::BoxFolder("OutBox");
  char name[520] = {};
  if (!outbox || LF_CreateMailFileName(name, sizeof name, "KP", outbox->c_str()) != 0) {
    Log("%s:Create Send File Error.", fn);
    return 213;
  }
  const std::string file = name;
  FILE* f = korv::files::OpenStream(file.c_str(), korv::files::Kind::File, "wb");
  if (!f) {
    ::unlink(file.c_str());
    return 219;
  }
  std::vector<std::string> message;
  int rc = 0;
  LetterTransContext ctx = ContextOf(m, "\n");
  VarSetPtr set = bel_letter_trans_init(ctx);
  if (!set) rc = 201;
  for (const std::string& path : rc == 0 ? SplitPlus(files) : std::vector<std::string>{}) {
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines, 4095)) {
      const int e = errno;
      Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), e);
      rc = e == ENOENT ? 220 : 219;
      break;
    }
    for (std::string line : lines) {
      bool subject = false;
      if (line.rfind("Subject:", 0) == 0) {
        subject = true;
        if (line.size() == 8 || line[8] != ' ') line.insert(8, " ");
      } else if (line.rfind("SUB:", 0) == 0) {
        subject = true;
        std::string rest = line.substr(4);
        line = "Subject:" + std::string(rest.empty() || rest[0] != ' ' ? " " : "") + rest;
      }
      if (!line.empty()) {
        set->SetMode(subject ? KORV_VARMODE_HEADER : KORV_VARMODE_BODY);
        std::string x;
        if (bel_letter_trans2(line, x, ctx, set.get()) == 0) line = x;
      }
      message.push_back(std::move(line));
    }
  }
  // Message files without an empty line (a subject and its text, or plain
  // text) would leave the mail without a body: the agent's sender refuses
  // such a file. Its header part then ends at the first line that is no
  // header field. A file that begins with text has no header part at all,
  // even when an empty line comes later.
  const auto blank = std::find(message.begin(), message.end(), std::string());
  const auto body = std::find_if(message.begin(), message.end(), [](const std::string& l) { return !IsHeaderField(l); });
  if (blank == message.end() || (body == message.begin() && body != blank)) message.insert(body, std::string());
  std::string out;
  if (toLine) out += "To: " + to + "\n";
  for (const std::string& line : message) out += line + "\n";
  // The whole file as the agent reads it: a mail file, CR LF, every
  // character kept.
  const std::string cp = korv::codec::MailFileBytes(out);
  if (std::fwrite(cp.data(), 1, cp.size(), f) != cp.size() && rc == 0) rc = 219;
  if (std::fclose(f) != 0 && rc == 0) rc = 219;
  if (rc != 0) {
    // A mail that lacks its text is not handed to the agent.
    ::unlink(file.c_str());
    return rc;
  }
  // The move hands the mail to the agent.
  const std::string txt = TxtName(file);
  if (std::rename(file.c_str(), txt.c_str()) != 0) {
    Log("%s:MoveFile error. Code[%d], From[%s], To[%s]", fn, errno, file.c_str(), txt.c_str());
    ::unlink(file.c_str());
    return 219;
  }
  return 0;
}

int mdmn_thd_SendAgent(MrbPtr block) {
  static const char* fn = "mdmn_thd_SendAgent";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  std::string files = CustomFile("LetterMail");
  std::string to;
  if (m.mrb_direct && m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
    // A user's agent: the block names the user, not an address (its
    // destination area holds the user record, no mail address).
    const std::string name = MRB_STR(m.mrb_dest.indirect.UserId);
    KorUserProperty user;
    std::memset(&user, 0, sizeof user);
    if (!KORGetUserProperty(name.c_str(), &user)) {
      Log("%s:KORGetUserProperty() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    for (int i = 0; i < 3; ++i)
      if (user.MailAddress[i][0]) to += (to.empty() ? "" : ",") + std::string(user.MailAddress[i]);
  } else if (m.mrb_direct) {
    to = MRB_STR(m.mrb_dest.direct.u.Mail.Addr);
  } else {
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    KorGroupProperty g;
    std::memset(&g, 0, sizeof g);
    if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), &g)) {
      Log("%s:KORGetGroupProperty() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    KorGroupEntry e;
    std::memset(&e, 0, sizeof e);
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    if (e.Kind != KOR_GRPKIND_MAIL) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    KorUserProperty user;
    std::memset(&user, 0, sizeof user);
    if (!KORGetUserProperty(e.Dest, &user)) {
      Log("%s:KORGetUserProperty() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    for (int i = 0; i < 3; ++i)
      if (user.MailAddress[i][0]) to += (to.empty() ? "" : ",") + std::string(user.MailAddress[i]);
    if (g.MailFile[0]) files = g.MailFile;
  }
  if (m.mrb_addinfo) {
    const std::string f = MRB_STR(m.mrb_notifyinfo.MailFile);
    if (!f.empty()) files = f;
  }
  // A recipient list never adds a header line.
  for (char& c : to)
    if (c == '\r' || c == '\n') c = ' ';
  int rc = 0;
  if (!to.empty()) rc = mdmn_SendAgent_sub(to, files, true, m);
  m.mrb_rcode = rc == 0 ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = rc;
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int mdmn_SendAgent() { return StartWorker("mdmn_SendAgent", "mdmn_thd_SendAgent", mdmn_thd_SendAgent, false); }

int bel_agent_error_logput(int kind) {
  static const char* fn = "bel_agent_error_logput";
  const char* mutexName = kind == 1 ? "KorvaneKORVKeepAlivemLogMutex" : "KorvaneKORVErrorFilemLogMutex";
  const char* file = kind == 1 ? "keepalivem.log" : "errorfilem.log";
  std::unique_ptr<korv::NamedMutex> mutex = korv::NamedMutex::Create(mutexName);
  if (!mutex) {
    Log("%s:CreateMutex(%s) error.%d", fn, mutexName, errno);
    return 0;
  }
  const auto r = mutex->Lock(korv::kInfinite);
  if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) {
    Log("%s:WaitForSingleObject(%s) error.%d", fn, mutexName, errno);
    return 0;
  }
  int ok = 0;
  KorvLogHandle log = LogOpen("System", file);
  if (!log) {
    Log("%s:LogOpen(%s) error.%d", fn, file, errno);
  } else {
    LogPrintf(log, "%s", MsgText(kind == 1 ? 3700 : 3701).c_str());
    LogClose(log);
    ok = 1;
  }
  mutex->Unlock();
  return ok;
}

int belagent_recv_file(const std::string& path, int status) {
  static const char* fn = "belagent_recv_file";
  if (status == 2) {
    bel_agent_error_logput(2);
    Log("%s:ILLEGAL-Message Received!!!.Delete(%s)", fn, path.c_str());
    ::unlink(path.c_str());
    return 0;
  }
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return status;
  FILE* f = OpenNoFollow(path);
  if (!f) {
    Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
    return -1;
  }
  char first[1024] = {};
  const bool got = std::fgets(first, sizeof first, f) != nullptr;
  std::fclose(f);
  std::string line = got ? std::string(first) : std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line == "_$Keep~Alive~Check~Data") {
    Log("%s:KEEPALIVE-Message Received.Delete(%s)", fn, path.c_str());
    bel_agent_error_logput(1);
    ::unlink(path.c_str());
    return 0;
  }
  const std::string txt = TxtName(path);
  if (std::rename(path.c_str(), txt.c_str()) != 0) {
    Log("%s:MoveFile() error.%d", fn, errno);
    return -1;
  }
  Log("%s:Change FileName [%s]->[%s]", fn, path.c_str(), txt.c_str());
  return 0;
}

}  // namespace korv::linedaemon
