// Relay attempts: through the configured servers, then by MX.
#include <unistd.h>

#include "iplib.h"
#include "mailxfer/boxfile.h"
#include "mailxfer/dnsresolve.h"
#include "mailxfer/sender.h"
#include "mailxfer/texts.h"

namespace korv::mxfer::send {

namespace {

StringList Resolve(const std::string& host, bool* ok) {
  StringList out;
  KORV_STRINGLIST* l = Korv_StringList();
  *ok = false;
  if (l == nullptr) return out;
  if (KorvIP_SOCK_GetIPAddrFromHost(host.c_str(), l, 0, nullptr)) {
    *ok = true;
    for (int i = 0; i < Korv_StringList_Count(l); ++i) out.emplace_back(Korv_StringList_GetString(l, i));
  }
  Delete_Korv_StringList(l);
  return out;
}

// Attempts on one target, up to SendRetryCnt + 1: true when the last
// transaction succeeded. stillOpen: whether the attempts should go on.
template <typename Tx, typename Open>
bool Attempts(WorkerRecord& w, RelayLists& l, Tx transaction, Open stillOpen, const char* failText) {
  static const char* const kTag = "TSmtp";
  bool lastOk = false;
  for (int counter = 0; counter <= w.settings->SendRetryCnt; ) {
    if (w.run && w.run->abort.IsSet()) break;
    int c = KorSmtp_Sock_Connect(w, &l.transcript);
    if (c != 1) {
      LogPrintf(w.debugLog, "%s :KorSmtp_Sock_Connect() Failed. RtnCode=%d. [%s]", kTag, c, w.connectCause.c_str());
      l.cause = w.connectCause;
      ++counter;
      lastOk = false;
      continue;
    }
    int rc = transaction();
    lastOk = rc == 1;
    if (!lastOk) {
      LogPrintf(w.debugLog, failText, kTag, rc);
      if (w.session && !w.session->cause.empty()) l.cause = w.session->cause;
      ++counter;
    }
    SmtpCloseSession(w, lastOk, &l.transcript);
    if (lastOk) break;
    if (!stillOpen()) break;
  }
  return lastOk;
}

}  // namespace

void CheckOwnServers(const WorkerRecord& w, StringList& own, const LogTarget* log) {
  static const char* const kTag = "TCkSv";
  LogPrintf(log, "%s :Start.", kTag);
  const std::vector<ListEntry> servers = w.settings->SmtpServers->Snapshot();
  if (servers.empty()) return;
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) {
    LogPrintf(log, "%s :gethostname() Failed. RtnCode=%d", kTag, -1);
    return;
  }
  if (!KorSmtp_Sock_Startup(log)) {
    LogPrintf(log, "%s :KorSmtp_Sock_Startup() Failed. ErrCode=%d", kTag, static_cast<int>(KorvGetLastError()));
    return;
  }
  bool ok = false;
  const StringList mine = Resolve(host, &ok);
  if (!ok) {
    LogPrintf(log, "%s :KorvIP_SOCK_GetIPAddrFromHost() Failed. ErrCode=%d. HostName[%s]", kTag,
              static_cast<int>(KorvGetLastError()), host);
    KorSmtp_Sock_Cleanup();
    return;
  }
  for (const ListEntry& e : servers) {
    if (e.text1.empty()) continue;
    bool resolved = false;
    const StringList addrs = Resolve(e.text1, &resolved);
    if (!resolved) {
      // A name that does not resolve (a resolver down for a while) is a
      // server not reached, tried again and named so: never this machine,
      // which would finish its mail into the backup box.
      LogPrintf(log, "%s :KorvIP_SOCK_GetIPAddrFromHost() Failed. ErrCode=%d. HostName[%s] not taken for this machine.",
                kTag, static_cast<int>(KorvGetLastError()), e.text1.c_str());
      continue;
    }
    for (const std::string& a : addrs) {
      bool match = a == "127.0.0.1" || a == "::1";
      for (const std::string& m : mine) {
        if (EqualNoCase(a, m)) {
          LogPrintf(log, "%s :★SvrHost[%s]. SvrAddr[%s]=OwnAddr[%s]", kTag, e.text1.c_str(), a.c_str(), m.c_str());
          match = true;
        }
      }
      if (match) {
        own.push_back(e.text1);
        break;
      }
    }
  }
  KorSmtp_Sock_Cleanup();
  LogPrintf(log, "%s :End.", kTag);
}

bool IsOwnServer(const StringList& own, const std::string& name) {
  for (const std::string& o : own)
    if (EqualNoCase(o, name)) return true;
  return false;
}

bool HaveUsableServer(const WorkerRecord& w, const StringList& own) {
  for (const ListEntry& e : w.settings->SmtpServers->Snapshot())
    if (!IsOwnServer(own, e.text1)) return true;
  return false;
}

bool RelayServerStage(WorkerRecord& w, RelayLists& l, const StringList& own) {
  static const char* const kTag = "TSmtp";
  bool done = false;
  for (const ListEntry& e : w.settings->SmtpServers->Snapshot()) {
    if (e.text1.empty() && e.text2.empty()) continue;
    LogPrintf(w.debugLog, "%s :SMTP SERVER[%s, %s, %s, %d]", kTag, e.text1.c_str(), e.text2.c_str(), e.text3.c_str(),
              e.number);
    if (IsOwnServer(own, e.text1)) {
      LogPrintf(w.debugLog, "%s :This SMTP Server is Own Machine. [%s]", kTag, e.text1.c_str());
      continue;
    }
    const std::string domain = e.text3;
    if (!domain.empty() && !ExistsSendRcptToByDomain(l.recipients, l.sent, domain)) {
      LogPrintf(w.debugLog, "%s :ExistsSendRcptToByDomain(). RtnCode=FALSE.", kTag);
      continue;
    }
    w.server = e.text2.empty() ? e.text1 : e.text2;
    w.serverAddr = e.text2;
    w.port = e.number;
    const bool ok = Attempts(
        w, l,
        [&] {
          return domain.empty() ? SMTP_Send(w, l.sent, l.refused, l.recipients, l.transcript, &l.doubt)
                                : SMTP_SendBy(w, domain, l.sent, l.refused, l.recipients, l.transcript, &l.doubt);
        },
        [&] { return domain.empty() || ExistsSendRcptToByDomain(l.recipients, l.sent, domain); },
        domain.empty() ? "%s :SMTP_Send() Failed. RetCode=%d." : "%s :SMTP_SendByDomain() Failed. RetCode=%d.");
    if (ok && IsAllRcptSent(l.recipients, l.sent)) {
      done = true;
      break;
    }
  }
  for (const std::string& s : l.sent) LogPrintf(w.debugLog, "%s :SENT [%s]", kTag, s.c_str());
  return done || IsAllRcptSent(l.recipients, l.sent);
}

int RelayMxStage(WorkerRecord& w, RelayLists& l) {
  static const char* const kTag = "TSmtp";
  LogPrintf(w.debugLog, "%s :SMTP_SendByDomain Start.", kTag);
  StringList domains;
  std::string sender, msgId;
  ReadMailInfo(w, sender, domains, msgId, 0);
  if (sender.empty() && domains.empty()) return -1;
  const MailTransferSettings& s = *w.settings;
  for (const std::string& d : domains) {
    if (IsAllRcptSent(l.recipients, l.sent)) break;
    DnsCacheNode node;
    if (!ExistsSendRcptToByDomain(l.recipients, l.sent, d)) continue;
    const std::string query = d + ".";
    LogPrintf(w.debugLog, "%s :Domain[%s][%zu]", kTag, query.c_str(), query.size());
    const int rc = Dns_GetSmtp(s, query, query.size(), node, w.cache, &s.DnsLog, w.run ? &w.run->abort : nullptr);
    LogPrintf(w.debugLog, "%s :CKorSmtp_Dns_GetSmtpSvrInfo(). RtnCode=%d", kTag, rc);
    if (rc != 0 && rc != 11) continue;
    if (!KorSmtp_Sock_Startup(w.debugLog)) {
      LogPrintf(w.debugLog, "%s :KorSmtp_Sock_Startup() Failed.", kTag);
      return -1;
    }
    LogPrintf(w.debugLog, "%s :KorSmtp_Sock_Startup() Success.", kTag);
    for (const DnsMxRecord& mx : node.records) {
      if (IsAllRcptSent(l.recipients, l.sent)) break;
      w.server = mx.SvrAddr;
      w.serverAddr = mx.SvrAddr.substr(0, 31);
      w.port = 25;
      const bool ok = Attempts(
          w, l, [&] { return SMTP_SendBy(w, d, l.sent, l.refused, l.recipients, l.transcript, &l.doubt); },
          [&] { return ExistsSendRcptToByDomain(l.recipients, l.sent, d); },
          "%s :SMTP_SendByDomain() Failed. RtnCode=%d.");
      if (!ok) DNS_CacheList_DeleteByDomain(w.cache, &node);
    }
    KorSmtp_Sock_Cleanup();
  }
  return 0;
}

}  // namespace korv::mxfer::send
