#include <net/if.h>

#include <chrono>
#include <cstdio>

#include "korv/text.h"
#include "clibutil/errcode.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"

namespace korv::devmon {

const char* MServKind::LoadReason() const { return "メールサーバ稼動監視定義の読み込み失敗"; }
const char* MServKind::FirstCheckReason() const { return "メールサーバ稼動状態の取得失敗"; }

std::unique_ptr<MServEntry> ParseMServEntry(const std::string& line, int connectMs, int ioMs) {
  const auto f = SplitEntry(line);
  auto e = std::make_unique<MServEntry>();
  e->serverType = FieldInt(f, 0, 1);
  e->firstNotify = FieldInt(f, 1, 0);
  e->smtpServer = Cut(Field(f, 2), 259, "MSERV", "SMTPServerName");
  e->smtpPort = FieldInt(f, 3, 25);
  e->popBeforeSmtp = FieldInt(f, 4, 0);
  e->pbsServer = Cut(Field(f, 5), 259, "MSERV", "CertPOP3ServerName");
  e->pbsPort = FieldInt(f, 6, 110);
  // Logins whole: a cut one fails at the server as a wrong one.
  e->pbsAccount = Field(f, 7);
  e->pbsPassword = Decipher(Field(f, 8));
  e->pop3Server = Cut(Field(f, 9), 257, "MSERV", "POP3ServerName");
  e->pop3Port = FieldInt(f, 10, 110);
  e->pop3Account = Field(f, 11);
  e->pop3Password = Decipher(Field(f, 12));
  e->comment = Cut(Field(f, 13), 103, "MSERV", "Comment");
  e->pop3Security = FieldInt(f, 14, 1);
  e->pop3CertCheck = FieldInt(f, 15, 1);
  e->smtpSecurity = FieldInt(f, 16, 1);
  e->smtpCertCheck = FieldInt(f, 17, 1);
  e->prev = e->cur = -1;
  if (e->serverType == 1)
    e->smtp = std::make_unique<CSmtpCtrl>(e->smtpServer, e->smtpPort, connectMs, ioMs, e->smtpSecurity != 1,
                                          e->smtpCertCheck == 1);
  else if (e->serverType == 2)
    e->pop3 = std::make_unique<CPop3Ctrl>(e->pop3Server, e->pop3Account, e->pop3Password, e->pop3Port, connectMs,
                                          ioMs, e->pop3Security != 1, e->pop3CertCheck == 1);
  return e;
}

const char* MServErrorText(int d) {
  switch (d) {
    case 11: return "SMTP接続エラー";
    case 12: return "SMTP認証エラー";
    case 13: return "SMTP動作エラー";
    case 21: return "POP3接続エラー";
    case 22: return "POP3認証エラー";
    case 23: return "POP3動作エラー";
    case 24: return "POP3接続エラー(証明書エラー)";
    default: return "システムエラー";
  }
}

namespace {
void ServerWord(const MServEntry& e, std::string& word, std::string& server) {
  if (e.serverType == 1) {
    word = "SMTP";
    server = e.smtpServer;
  } else if (e.serverType == 2) {
    word = "POP3";
    server = e.pop3Server;
  } else {
    word = "****";
    server = "********************";
  }
}
std::string Seconds(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(ms) * 0.001);
  return buf;
}
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string DescribeMServ(const MServEntry& e) {
  std::string word, server;
  ServerWord(e, word, server);
  if (e.cur == 0) return word + "," + server + "," + Seconds(e.checkMs) + "," + e.comment;
  if (e.cur == 1)
    return word + "," + server + "," + MServErrorText(e.detail) + "," + Seconds(e.checkMs) + "," + e.comment;
  return word + "," + server + "," + e.comment;
}

// This system has no dial-up connections of its own to enumerate: the
// answer is no. Counting every point-to-point interface instead would take
// any VPN or tunnel for a dial-up link and stop every server check.
bool Check_RasConnections() { return false; }

int MServKind::Load() {
  static const char* const kMe = "Get_MServCheck_Parm";
  DevmonDebugLog("%s: Start.", kMe);
  if (LoadKindParm(DevMonDat(), Section(), parm) != 0) {
    DevmonDebugLog("%s: Monitering Mail Server Entry None.", kMe);
    return 1;
  }
  uint32_t v = 0;
  connectMs = RegReadDword("Setting\\DevMon", "ConnectTimeout", v) == 0 ? static_cast<int>(v) : 60000;
  ioMs = RegReadDword("Setting\\DevMon", "IOTimeout", v) == 0 ? static_cast<int>(v) : 60000;
  entries.clear();
  for (const auto& l : parm.entryLines) entries.push_back(ParseMServEntry(l, connectMs, ioMs));
  return entries.empty() ? 1 : 0;
}

bool MServKind::POP_Before_SMTP(const MServEntry& e, int connectMs, int ioMs) {
  static const char* const kMe = "POP_Before_SMTP";
  CPop3Ctrl pop(e.pbsServer, e.pbsAccount, e.pbsPassword, e.pbsPort, connectMs, ioMs, false, false);
  if (pop.Connect(false) != 0) {
    DevmonDebugLog("%s: Fail in Connect to POP3(%s).", kMe, e.pbsServer.c_str());
    return false;
  }
  const int ok = pop.Login();
  if (!ok) DevmonDebugLog("%s: Fail in Login to POP3(%s). Account[%s]", kMe, e.pbsServer.c_str(), e.pbsAccount.c_str());
  pop.QuitPop3();
  pop.Close();
  return ok != 0;
}

int MServKind::Get_MServ_Status_SMTP(MServEntry& e, int connectMs, int ioMs) {
  const int64_t start = NowMs();
  if (e.popBeforeSmtp && !POP_Before_SMTP(e, connectMs, ioMs)) {
    e.checkMs = NowMs() - start;
    e.detail = 12;
    return -1;
  }
  if (!e.smtp->Connect(e.smtpSecurity == 2)) {
    DevmonDebugLog("%s: Fail in Connect to SMTP(%s).", "Get_MServ_Status_SMTP", e.smtpServer.c_str());
    e.checkMs = NowMs() - start;
    e.detail = 11;
    return -1;
  }
  const int ok = e.smtp->Greeting();
  if (!ok) e.detail = 13;
  e.smtp->Quit();
  e.smtp->Close();
  e.checkMs = NowMs() - start;
  return ok ? 0 : -1;
}

int MServKind::Get_MServ_Status_POP3(MServEntry& e) {
  static const char* const kMe = "Get_MServ_Status_POP3";
  const int64_t start = NowMs();
  int rc = e.pop3->Connect(e.pop3Security == 2);
  if (rc != 0) {
    DevmonDebugLog("%s: Fail in Connect to POP3(server:%s, RIR:%d=%s) %s", kMe, e.pop3Server.c_str(), rc,
                   KorvGetErrorName(rc), e.pop3->Cause().c_str());
    e.checkMs = NowMs() - start;
    e.detail = rc == 1020 ? 24 : 21;
    return -1;
  }
  if (e.pop3Security == 3) {
    rc = e.pop3->CheckSSL();
    if (rc != 0) {
      DevmonDebugLog("%s: Fail in Handshake to POP3+STLS(server:%s, RIR:%d=%s)", kMe, e.pop3Server.c_str(), rc,
                     KorvGetErrorName(rc));
      e.detail = rc == 1020 ? 24 : 21;
      e.pop3->QuitPop3();
      e.pop3->Close();
      e.checkMs = NowMs() - start;
      return -1;
    }
  }
  bool good = false;
  if (!e.pop3->Login()) {
    DevmonDebugLog("%s: Fail in Login to POP3(%s). Account[%s] %s", kMe, e.pop3Server.c_str(), e.pop3Account.c_str(),
                   e.pop3->Cause().c_str());
    e.detail = 22;
  } else if (!e.pop3->Verify()) {
    DevmonDebugLog("%s: Fail in Verify POP3(%s). %s", kMe, e.pop3Server.c_str(), e.pop3->Cause().c_str());
    e.detail = 23;
  } else {
    good = true;
  }
  e.pop3->QuitPop3();
  e.pop3->Close();
  e.checkMs = NowMs() - start;
  return good ? 0 : -1;
}

int MServKind::Status(MServEntry& e) {
  static const char* const kMe = "Get_MServ_Status";
  if (e.serverType != 1 && e.serverType != 2) {
    DevmonDebugLog("%s: Invalid MServType. (%d)", kMe, e.serverType);
    e.cur = -1;
    return -256;
  }
  const std::string& server = e.serverType == 1 ? e.smtpServer : e.pop3Server;
  DevmonDebugLog("%s: Start. TYPE[%d] SERVER[%s]", kMe, e.serverType, server.c_str());
  e.detail = 0;
  if (Check_RasConnections()) {
    DevmonDebugLog("%s: Skip Get Status. RAS Connections Active.", kMe);
    return kQuerySkipped;
  }
  const int r = e.serverType == 1 ? Get_MServ_Status_SMTP(e, connectMs, ioMs) : Get_MServ_Status_POP3(e);
  e.cur = r == 0 ? 0 : 1;
  DevmonDebugLog("%s: Completed. Time[%lld] Type[%d] Server[%s] Status[%d - %d]", kMe,
                 static_cast<long long>(e.checkMs), e.serverType, server.c_str(), e.cur, e.detail);
  return 0;
}

int MServKind::Query(size_t i, const StopSignal&) { return Status(*entries[i]); }

int MServKind::Parallel(const StopSignal& term) {
  static const char* const kMe = "MServMon_Parallel";
  DevmonDebugLog("%s: Start. Count = %d", kMe, parm.monitorCount);
  ParallelHooks h;
  h.tag = "Check_Exit_MServMonThread";
  h.waitAtTerm = true;
  h.start = [&](size_t i, Job& job) {
    MServEntry* e = entries[i].get();
    if (!job.StartWorker([this, e] {
          const int r = Status(*e);
          return r == 0 ? 0 : r == kQuerySkipped ? kQuerySkipped : 256;
        })) {
      DevmonDebugLog("%s: Fail in _beginthreadex(). errno(%d) LastError(%d)", "Execute_MServMonThread", errno, errno);
      return false;
    }
    DevmonDebugLog("%s: Start Get Status Thread. ID[%zu]", "Execute_MServMonThread", i);
    return true;
  };
  h.ended = [&](Job& job) {
    MServEntry& e = *entries[job.entry];
    DevmonDebugLog("%s: Find End Thread. Handle[%08zx], Comment[%s]", h.tag, job.entry, e.comment.c_str());
    if (job.exitCode == 0) {
      HandleStateChange(*this, job.entry);
      return 0;
    }
    if (job.exitCode == 1) {
      DevmonDebugLog("%s: Term Event Signaled. ", h.tag);
      return 1;
    }
    if (job.exitCode == kQuerySkipped) return 0;
    // A refused entry is skipped for this pass; the others go on.
    DevmonDebugLog("%s: Fail in Get MailServer Status.", h.tag);
    return 0;
  };
  const int rc = RunParallelPass(entries.size(), parm.monitorCount, term, h);
  DevmonDebugLog("%s: End of Get MServ Status. Code = %d", kMe, rc);
  return rc;
}

std::string MServKind::StatusKey(size_t i) const {
  auto base = [this](size_t n) {
    const MServEntry& e = *entries[n];
    return e.serverType == 1 ? "S_" + e.smtpServer : "P_" + e.pop3Server + "_" + e.pop3Account;
  };
  const std::string key = base(i);
  // Entries on the same server (and account) each keep a state of their
  // own: the first has the plain key, the later ones a number after it.
  size_t same = 0;
  for (size_t n = 0; n < i; ++n)
    if (text::EqualNoCase(base(n), key)) ++same;
  return same == 0 ? key : key + "_" + std::to_string(same + 1);
}

std::string MServKind::InhibitKey(size_t i) const {
  const MServEntry& e = *entries[i];
  return e.serverType == 1 ? "S_" + e.smtpServer : "P_" + e.pop3Server;
}

void MServKind::MessageLine(size_t i) {
  const MServEntry& e = *entries[i];
  const std::string d = DescribeMServ(e);
  DevmonMessageLog(e.cur == 0 ? 1120 : e.cur == 1 ? 1121 : 1122, d.c_str());
}

void MServKind::Record(size_t i) {
  const MServEntry& e = *entries[i];
  std::string word, server;
  ServerWord(e, word, server);
  int err = 0;
  if (!WriteDevRecord("DevMn_MailServer",
                      {StateMark(e.cur), word, server, e.cur == 1 ? MServErrorText(e.detail) : "", Seconds(e.checkMs),
                       e.comment},
                      1u << 4, &err))
    DevmonDebugLog("%s: Fail in Write MServ Record. Code = %d", "Write_MServRecord", err);
}

std::string MServKind::Observation(size_t i) const {
  const MServEntry& e = *entries[i];
  const char* mark = e.cur == 0 ? "○" : e.cur == 1 ? "×" : "";
  return std::string(mark) + ",MailServer," + DescribeMServ(e);
}

void MServKind::NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const {
  const MServEntry& e = *entries[i];
  DevmonDebugLog("%s: Start. SMTP[%s], POP3[%s], NetID[%s], File[%s]", NotifyTag(), e.smtpServer.c_str(),
                 e.pop3Server.c_str(), b.netId.c_str(), tmpl.c_str());
}

}  // namespace korv::devmon
