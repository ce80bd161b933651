// The MsgHarbor message worker (type 28) and the letter transfers to
// MsgHarbor over a modem data connection and over the network.
#include "linedaemon/msgharbor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "commiolib.h"
#include "groupinfolib.h"
#include "iplib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/mail.h"
#include "linedaemon/modem.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mediatext/mediatext.h"
#include "sendnotify.h"
#include "strcipher.h"
#include "strlistlib.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

// The network password of the installation (models 2, 3, 4, 12).
std::string NetworkPassword() {
  const int model = Dm().ProductModel;
  if (model != 2 && model != 3 && model != 4 && model != 12) return {};
  return NetworkDatPassword();
}

}  // namespace

int MsgHarborLetter(const std::string& files, const std::string& passwordIn, const LetterTransContext& ctx,
                    const char* lineEnd, bool dotted, const std::string* attachments, std::string& out) {
  static const char* fn = "belmscsnd";
  out.clear();
  const std::string password = passwordIn.empty() ? NetworkPassword() : passwordIn;
  // The receiver reads CP932: a password it cannot be given exactly is
  // not sent changed.
  if (!password.empty() && !korv::codec::FitsCp932(password)) {
    Log("%s:the password holds a character CP932 cannot hold: the letter is not sent.", fn);
    return 207;
  }
  if (!password.empty()) out += password + lineEnd;
  const bool attach = attachments && !attachments->empty();
  std::string boundary;
  if (attach) {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    boundary = Fmt("------=_%04d%02d%02d.%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
    out += std::string("Content-Type: multipart/mixed;") + lineEnd + " boundary=\"" + boundary + "\"" + lineEnd;
  }
  auto set = bel_letter_trans_init(ctx);
  set->SetMode(KORV_VARMODE_BODY);
  for (const std::string& file : SplitPlus(files)) {
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines, 4096)) {
      const int e = errno;
      Log("%s:fopen(%s) error.errno=%d", fn, file.c_str(), e);
      return e == ENOENT ? 220 : 219;
    }
    for (std::string line : lines) {
      if (line.compare(0, 4, "SUB:") == 0) line = "Subject:" + line.substr(4);
      if (!line.empty()) {
        std::string x;
        if (bel_letter_trans2(line, x, ctx, set.get()) == 0) line = x;
      }
      if (dotted && !line.empty() && line[0] == '.') line = "." + line;
      out += line + lineEnd;
    }
  }
  if (attach) {
    std::string parts;
    mdmn_email_affixfile(parts, boundary, *attachments);
    for (char c : parts) {
      if (c == '\n') out += lineEnd;
      else out += c;
    }
  }
  return 0;
}

int mdmn_msgagent_sendn(const std::string& host, const std::string& files, const std::string& password,
                        const std::string* attachments, int flag, const KorvMrb& block,
                        const LetterTransContext& ctx) {
  static const char* fn = "belmscsndn";
  Log("%s:start. Host=[%s] NSTKID=[%d] TIME=[%s]", "mdmn_msgagent_sendn", host.c_str(), block.mrb_nstkid,
      TimeOf(block).c_str());
  LetterTransContext lctx = ctx;
  lctx.separator = "\n";
  std::string text;
  const int r = MsgHarborLetter(files, password, lctx, "\n", false, attachments, text);
  if (r != 0) return r;
  const std::string path = MakeTempFile("MCP");
  if (path.empty()) return 213;
  // The receiver reads CP932: a character it lacks goes as the mark,
  // counted in Message.log.
  const std::string stored = korv::mediatext::ToCp932(text, block.mrb_nstkid, "MsgHarborLetter");
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, stored.data(), stored.size()) == static_cast<ssize_t>(stored.size());
  if (fd >= 0) ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return 219;
  }
  KORV_STRINGLIST* list = Korv_StringList();
  if (!list) {
    Log("%s:Korv_StringList() error. errno=%d", fn, errno);
    ::unlink(path.c_str());
    return 201;
  }
  char portText[KORVIP_PORT_TEXT_MAX] = {};
  int port = 0, defaultUsed = 0;
  KorvIP_SplitAddrPort(host.c_str(), list, portText, &port, 0, &defaultUsed);
  std::string addrs;
  for (int i = 0; i < Korv_StringList_Count(list); ++i) addrs += std::string(Korv_StringList_GetString(list, i)) + "+";
  Delete_Korv_StringList(list);
  std::string portUse = !defaultUsed && portText[0] ? std::string(portText) : std::string();
  if (portUse.empty() && (Dm().ProductModel == 2 || Dm().ProductModel == 3 || Dm().ProductModel == 4 ||
                          Dm().ProductModel == 12))
    portUse = korv::profile::GetString(NetworkDat(), "Common", "PortNo", "", 256).text;
  Log("%s:KormSendn_To_MsgHarbor() start.[%s][%s]", fn, addrs.c_str(), path.c_str());
  // The agent's addresses in turn until one takes it; each one that did not
  // is named with what the sender saw.
  const std::string head = NotificationHead(block);
  auto each = [](void* c, const char* dest, int outcome, const char* reply) {
    Log("%s:agent [%s] outcome %d [%s]", "belmscsndn", dest, outcome, reply);
    if (outcome != KORMSENDN_DELIVERED)
      KormSendn_LogNotReached(*static_cast<const std::string*>(c), "メッセージエージェント", dest, outcome, reply);
  };
  (void)flag;
  const int s = KormSendn_To_Each(addrs.c_str(), path.c_str(), 0, portUse.empty() ? nullptr : portUse.c_str(), 0, each,
                                  const_cast<std::string*>(&head));
  Log("%s:KormSendn_To_MsgHarbor() rtn=%d", fn, s);
  if (s != 0) {
    ::unlink(path.c_str());
    return 207;
  }
  return 0;
}

int mdmn_msgagent(const std::string& number, const std::string& files, const std::string& password,
                  const std::string* attachments) {
  static const char* fn = "mdmn_msgagent";
  LdState& d = Dm();
  Log("%s:Dial start. No=[%s], NSTKID=[%d] TIME=[%s]", fn, number.c_str(), d.dm_mrb.mrb_nstkid,
      TimeOf(d.dm_mrb).c_str());
  d.dm_nstkcnt = d.dm_mrb.mrb_nstkrealcnt;
  d.rcbuf.clear();
  if (d.dm_ringset_no) {
    d.dm_callin_busy = 1;
    return 2;
  }
  const int ch = d.dm_mdfd;
  if (bel_modem_dialback(number) != 0) {
    LineSetDtr(ch, false);
    SleepMs(2000);
    LineSetDtr(ch, true);
    SleepMs(2000);
    return d.dm_mderr;
  }
  d.dm_dataconn = 1;
  mdmn_put_modem_status(1, 0, nullptr);
  if (bel_modem_com_start(ch, 0) != 0) {
    d.dm_dataconn = 0;
    bel_modem_com_end(ch);
    bel_modem_ath(ch);
    return d.dm_mderr;
  }
  // The letter, its end text, then MsgHarbor's "bye".
  int result = 0;
  std::string text;
  result = MsgHarborLetter(files, password, Letter(), "\r\n", true, attachments, text);
  if (result == 0) {
    SleepMs(3000);
    if (bel_nifty_write(ch, text + "\r\n" + Cfg().tcatch_eof) != 0) result = 202;
  }
  if (result == 0) {
    // MsgHarbor's answer is a text line, not a modem result: read raw lines
    // until "bye", within the login time as a whole.
    const time_t until = std::time(nullptr) + Cfg().pc_login_limittime;
    for (;;) {
      const long left = static_cast<long>(until - std::time(nullptr));
      std::string rc;
      const int r = left > 0 ? bel_nifty_getrc(ch, rc, static_cast<int>(left), "bye") : -2;
      if (r == -2) {
        Log("%s:bel_nifty_getrc timeout.", "belmscsnd");
        result = 216;
        break;
      }
      if (r == -3) {
        Log("%s:bel_nifty_getrc NO CARRIER.", "belmscsnd");
        result = 24;
        break;
      }
      if (r != 0) {
        Log("%s:bel_nifty_getrc error.errno=%d", "belmscsnd", errno);
        result = 213;
        break;
      }
      Log("[%s]", rc.c_str());
      if (rc == "bye") break;
    }
    Log("%s:return to caller(%d)", "belmscsnd", result);
    SleepMs(Cfg().pc_offsleep * 1000L);
  }
  bel_modem_put_escape2(ch);
  d.dm_dataconn = 0;
  bel_modem_com_end(ch);
  if (result != 0) {
    bel_modem_ath(ch);
    return result;
  }
  bel_modem_dialpc_end(5);
  bel_modem_dial_end();
  d.dm_calling = 0;
  return 0;
}

namespace {

int Body(MrbPtr copy) {
  static const char* fn = "mdmn_thd_catch";
  LdState& d = Dm();
  KorvMrb m = *copy;
  copy.reset();
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  std::string number, host, stored;
  std::string files;
  {
    const std::string name = IniString("ROOT\\Setting\\CustomFile\\LetterHarbor", "CustomFileName", "", 520);
    if (!name.empty()) files = InstFile(name);
  }
  auto user = std::make_unique<KorUserProperty>();
  if (!m.mrb_direct) {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    bool ok = RequestGroupEntry(m, KOR_GRPKIND_MSGHARBOR, *prop, *entry, fn);
    if (ok && !KORGetUserProperty(entry->Dest, user.get())) {
      Log("%s:KORGetUserProperty() error.%d", fn, errno);
      ok = false;
    }
    if (!ok) {
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(213, m, 213);
      if (d.dm_portno != 0 && mdmn_nstk_cntchk() != 0) d.dm_fatal = 1;
      return -1;
    }
    number = user->MsgHarborLineNum;
    host = user->MsgHarborNAddr;
  } else if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
    const std::string name = MRB_STR(m.mrb_dest.indirect.UserId);
    if (!KORGetUserProperty(name.c_str(), user.get())) {
      Log("%s:KORGetUserTelProperty() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(213, m, 213);
      if (d.dm_portno != 0 && mdmn_nstk_cntchk() != 0) d.dm_fatal = 1;
      return -1;
    }
    number = user->MsgHarborLineNum;
    host = user->MsgHarborNAddr;
  } else {
    number = MRB_STR(m.mrb_dest.direct.u.MsgHarbor.LineNum);
    host = MRB_STR(m.mrb_dest.direct.u.MsgHarbor.NAddr);
  }
  std::string attach;
  if (m.mrb_addinfo) {
    const std::string f = MRB_STR(m.mrb_notifyinfo.MailFile);
    if (!f.empty()) files = f;
    const std::string p = MRB_STR(m.mrb_notifyinfo.CatchPass);
    if (!p.empty()) stored = p;
    attach = MRB_STR(m.mrb_notifyinfo.MailAtach);
  }
  const LetterTransContext ctx = ContextOf(m, "\r\n");
  std::string password;
  if (!stored.empty() && korv::strcipher::Decode(stored, password) != 0) password.clear();
  if (d.dm_portno != 0) d.dm_callin_busy = 0;
  int okCount = 0, tried = 0, last = 0;
  if (!number.empty()) {
    ++tried;
    int r;
    if (d.dm_portno != 0) {
      Letter() = ctx;
      d.dm_mrb = m;
      r = mdmn_msgagent(number, files, password, attach.empty() ? nullptr : &attach);
    } else {
      Log("%s:NO SEND MODEM.", fn);
      r = 207;
    }
    if (r == 0) ++okCount;
    else last = r;
  }
  if (!host.empty()) {
    ++tried;
    const int r = mdmn_msgagent_sendn(host, files, password, attach.empty() ? nullptr : &attach, 1, m, ctx);
    if (r == 0) ++okCount;
    else last = r;
  }
  std::fill(password.begin(), password.end(), '\0');
  const bool ok = tried == 0 || okCount > 0;
  m.mrb_rcode = ok ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = ok ? 0 : (last == 219 || last == 220 ? last : 207);
  if (!ok && host.empty() && d.dm_line_lost) m.mrb_result = 231;
  m.mrb_dialerr = d.dm_portno != 0 ? d.dm_callin_busy : 0;
  if (ok) m.mrb_dialerr = 0;
  d.dm_callin_busy = 0;
  WriteWorkerResult(m, fn);
  if (d.dm_portno != 0 && !TakeServiceEcho(fn)) return -1;
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return ok ? 0 : -1;
}

}  // namespace

int mdmn_catch() { return StartWorker("mdmn_catch", "mdmn_thd_catch", Body, true); }

}  // namespace korv::linedaemon
