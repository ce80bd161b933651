// Letters (mail and fax) through the pager-mail service, and faxes sent
// directly by the fax library when the service cannot carry them.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "commiolib.h"
#include "faxlib/faxlib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nifty.h"
#include "linedaemon/state.h"
#include "linedaemon/util.h"
#include "linedaemon/workers.h"
#include "strcipher.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

constexpr unsigned kFaxBusy = 0x20009A14;
constexpr unsigned kFaxDelayed = 0x20009A12;
constexpr unsigned kFaxDelayedOver = 0x20009A16;

void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// The access points selected at the first letter, kept for the daemon's life.
AccessPointList& Selected() {
  static AccessPointList list;
  return list;
}

// Re-arms ring detection after a letter.
void RingSet(const char* fn) {
  LdState& d = Dm();
  if (bel_modem_ring_set2(d.dm_mdfd, RingCount()) != 0)
    Log("%s:bel_modem_ring_set2 error. errno=%d[%d]", fn, errno, d.dm_mderr);
}

// The destination code of a mail: the addresses joined by ",", "INET:"
// before each address with an at sign.
std::string MailDestination(const KorUserProperty& u, int select) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    if (select >= 0 && select <= 2 && i != select) continue;
    const std::string a = u.MailAddress[i];
    if (a.empty()) continue;
    if (!out.empty()) out += ",";
    out += (a.find('@') != std::string::npos ? "INET:" : "") + a;
  }
  return out;
}

// The letter through the service: 0 delivered, else -1 with dm_mderr.
int ThroughService(const std::string& destination, const std::string& messageFile) {
  static const char* fn = "mdmn_nifty";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  if (!c.nifty_uid[0] || Nifty().password.empty()) {
    Log("%s:NIFTY USER-ID[%s] or PASSWORD[????] NOT DEFINED.", fn, c.nifty_uid);
    d.dm_mderr = 221;
    return -1;
  }
  if (belniftytst() != 0) return -1;
  AccessPointList& aps = Selected();
  if (aps.empty()) {
    const int r = bel_nifty_teladdr(c.nifty_telmax, c.nifty_telprefix, &aps);
    if (r != 0 && r != -1) {
      Log("%s:nifty telephone addres error.", fn);
      d.dm_mderr = 204;
      return -1;
    }
    if (aps.empty()) {
      Log("%s:nifty telephone addres doesn't exist. prefix=[%s]", fn, c.nifty_telprefix);
      d.dm_mderr = 204;
      return -1;
    }
  }
  const int ch = d.dm_mdfd;
  bool first = true;
  int result = -1;
  for (const AccessPoint& ap : aps) {
    if (!first) SleepMs(5000);
    first = false;
    Log("%s:access point [%s] (%s).", fn, ap.number.c_str(), ap.area.c_str());
    if (bel_modem_nifty(ap.number) != 0) {
      bel_modem_put_escape2(ch);
    } else {
      d.dm_dataconn = 1;
      if (bel_modem_com_start(ch, 1) != 0) {
        bel_modem_com_end(ch);
      } else {
        bool checkpoint = false;
        const int r = belniftyml(destination, messageFile, ap.number, 1, ap.second, checkpoint);
        bel_modem_put_escape2(ch);
        d.dm_dataconn = 0;
        bel_modem_com_end(ch);
        if (r == 0) {
          result = 0;
        } else if (checkpoint) {
          Log("%s:belniftyml ended by fault(but, checkpoint passed)", fn);
          result = 0;
        } else {
          Log("%s:belniftyml ended by fault", fn);
          d.dm_mderr = 205;
        }
        if (result == 0) break;
      }
    }
    bel_modem_ath2(ch);
    d.dm_dataconn = 0;
  }
  return result;
}

// A fax sent directly by the fax library: 0, or -1 with dm_mderr.
int DirectFax(std::string number, const std::string& messageFile) {
  static const char* fn = "mdmn_nifty";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  std::string letter;
  if (mdmn_nifty_mkletter(messageFile, letter) != 1) {
    // No letter file is no busy line.
    Log("%s:mdmn_nifty_mkletter error.%d", fn, d.dm_mderr);
    d.dm_mderr = 219;
    d.dm_callin_busy = 0;
    return -1;
  }
  bool pbx = c.pbxdigit[0] != 0;
  if (!number.empty() && number[0] == '-') {
    pbx = false;
    number.erase(0, 1);
  }
  if (!number.empty() && number[0] == 'F') number.erase(0, 1);
  const char mode = c.linetype == 'P' ? 'P' : 'T';
  const std::string dial = pbx ? Fmt("ATD%c%s,%s", mode, c.pbxdigit, number.c_str())
                               : Fmt("ATD%c%s", mode, number.c_str());
  const int ch = d.dm_mdfd;
  int busy = 0, delayed = 0;
  unsigned rc = 0;
  for (;;) {
    {
      std::lock_guard<std::recursive_timed_mutex> g(d.lineLock);
      KORCancelIO_COM(ch);
      KSFaxSetComHandle(KORGetHandle(ch), d.dm_portno);
      KSFaxResetInitATCmd();
      KSFaxSetInitATCmd(c.prefix);
      mdmn_put_modem_status(1, 0, nullptr);
      char response[64] = {};
      rc = KSFaxSend(dial.c_str(), letter.c_str(), "", response, sizeof response);
      KORCancelIO_COM(ch);
    }
    if (rc == 0) {
      Log("%s:Fax completed normally.", fn);
      break;
    }
    Log("%s: KSFaxSend() error.ret=%d", fn, static_cast<int>(rc));
    {
      char text[4096] = {};
      KSFaxGetMessageText(text, sizeof text);
      Log("%s:%s", fn, text);
    }
    int pause = 0;
    if (rc == kFaxBusy) {
      if (Set().DRetry == 0) {
        Log("%s:dretry=0", fn);
        break;
      }
      if (++busy > Set().DRetry) break;
      delayed = 0;
      pause = c.dretrytime;
    } else if (rc == kFaxDelayed) {
      if (++delayed > c.delayed) {
        rc = kFaxDelayedOver;
        break;
      }
      busy = 0;
      pause = c.delayedtime;
    } else {
      break;
    }
    Log("%s:Dial retry started. sleep(%d)", fn, pause);
    SleepMs(pause * 1000L);
  }
  ::unlink(letter.c_str());
  if (rc == 0) return 0;
  d.dm_mderr = mdmn_nifty_rcode(rc);
  return -1;
}

}  // namespace

void LoadNiftySettings() {
  static const char* sec = "ROOT\\Setting\\NIFTY";
  CONFIG& c = Cfg();
  NiftySettings& n = Nifty();
  const bool first = !n.loaded;
  n.loaded = true;
  if (c.nifty_telprefix[0]) {
    if (!first) return;
    // The keyword configuration gave the area code: its password (stored
    // enciphered like the registry's) is used, the access point section
    // stays unset.
    if (c.nifty_pwd[0] && korv::strcipher::Decode(c.nifty_pwd, n.password) != 0) {
      Log("%s:nifty_pwd is not stored enciphered; ignored.", "mdmn_nifty");
      n.password.clear();
    }
    std::memset(c.nifty_pwd, 0, sizeof c.nifty_pwd);
    return;
  }
  std::snprintf(c.nifty_uid, sizeof c.nifty_uid, "%s", IniString(sec, "UserName", "", 15).c_str());
  std::string stored = IniString(sec, "Password", "", 127);
  Wipe(n.password);
  if (!stored.empty() && korv::strcipher::Decode(stored, n.password) != 0) {
    Log("%s:Password of NIFTY cannot be deciphered.", "mdmn_nifty");
    n.password.clear();
  }
  if (n.password.size() > 63) n.password.resize(63);
  Wipe(stored);
  std::snprintf(c.nifty_telprefix, sizeof c.nifty_telprefix, "%s", IniString(sec, "AreaCode", "", 7).c_str());
  c.nifty_telmax = IniInt(sec, "MaxAp", 1);
  const std::string road = IniString(sec, "RoadName", "", 520);
  n.road = road.empty() ? std::string() : std::string(sec) + "\\ROAD\\" + road;
}

int mdmn_nifty() {
  static const char* fn = "mdmn_nifty";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  if (d.dm_portno == 0) {
    d.dm_mderr = 217;
    mdmn_tel_errp(217);
    return -1;
  }
  const bool mail = m.mrb_type == KORV_MRB_MAIL;
  std::string messageFile = CustomFile(mail ? "LetterMail" : "LetterFax");
  // Read again while the area code is empty (settings may come later).
  if (!Nifty().loaded || !Cfg().nifty_telprefix[0]) LoadNiftySettings();

  std::string destination;
  bool ownFaxFile = false;
  auto user = std::make_unique<KorUserProperty>();
  std::memset(user.get(), 0, sizeof *user);
  bool haveUser = false;
  std::string lookedUp;  // the name the user record was found by
  auto fail = [&](int code) {
    d.dm_mderr = code;
    mdmn_tel_errp(code);
    return -1;
  };
  if (m.mrb_direct) {
    if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
      const std::string name = MRB_STR(m.mrb_dest.indirect.UserId);
      lookedUp = name;
      if (!KORGetUserProperty(name.c_str(), user.get())) {
        Log("%s:KORGetUserTelProperty() error.%d", fn, errno);
        return fail(213);
      }
      haveUser = true;
      destination = mail ? MailDestination(*user, -1) : std::string(user->FaxNumber);
    } else if (mail) {
      const std::string a = MRB_STR(m.mrb_dest.direct.u.Mail.Addr);
      destination = (a.find('@') != std::string::npos ? "INET:" : "") + a;
    } else {
      destination = MRB_STR(m.mrb_dest.direct.u.Fax.Number);
    }
  } else {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    std::memset(prop.get(), 0, sizeof *prop);
    std::memset(entry.get(), 0, sizeof *entry);
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), prop.get())) {
      Log("%s:KORGetGroupProperty() error.%d", fn, errno);
      return fail(213);
    }
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, entry.get())) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      return fail(213);
    }
    if (entry->Kind != (mail ? KOR_GRPKIND_MAIL : KOR_GRPKIND_FAX)) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, entry->Kind);
      return fail(213);
    }
    lookedUp = entry->Dest;
    if (!KORGetUserProperty(entry->Dest, user.get())) {
      Log("%s:KORGetUserProperty() error.%d", fn, errno);
      return fail(213);
    }
    haveUser = true;
    if (mail) {
      destination = MailDestination(*user, -1);
      if (prop->MailFile[0]) messageFile = prop->MailFile;
    } else {
      destination = user->FaxNumber;
    }
  }
  if (m.mrb_addinfo) {
    const std::string own = mail ? MRB_STR(m.mrb_notifyinfo.MailFile) : MRB_STR(m.mrb_notifyinfo.FaxFile);
    if (!own.empty()) {
      messageFile = own;
      ownFaxFile = !mail;
    }
  }
  if (destination.size() > 1023) destination.resize(1023);
  Log("%s:Dial start(%s). PrefixNo=[%s], FaxNo=[%s] NSTKID=[%d] TIME=[%s]", fn, mail ? "MAIL" : "FAX",
      Cfg().nifty_telprefix, destination.c_str(), m.mrb_nstkid, TimeOf(m).c_str());
  LetterTransContext& ctx = Letter();
  ctx = ContextOf(m, "\r\n");
  if (haveUser) {
    ctx.userName = WholeUserName(user->UserName, lookedUp);
    ctx.userExplanation = user->Explanation;
  }
  if (d.dm_ringset_no) {
    d.dm_callin_busy = 1;
    return fail(2);
  }
  d.dm_calling = 1;
  const bool serviceFax = destination.size() >= 2 && destination[0] == 'F' && Cfg().nifty_uid[0] &&
                          !Nifty().password.empty() && !Nifty().road.empty() && Cfg().nifty_telmax > 0;
  if (mail || serviceFax) {
    if (ThroughService(destination, messageFile) != 0) {
      mdmn_tel_errp(d.dm_mderr);
      return -1;
    }
  } else {
    if (!ownFaxFile) {
      const std::string f1 = CustomFile("LetterFax1");
      if (!f1.empty()) messageFile = f1;
    }
    if (DirectFax(destination, messageFile) != 0) {
      mdmn_tel_errp(d.dm_mderr);
      RingSet(fn);
      return -1;
    }
  }
  RingSet(fn);
  AnswerDone(m, "mdmn_bell:ATD normal ended.", fn);
  if (!TakeServiceEcho(fn)) return -1;
  bel_modem_dialpc_end(3);
  bel_modem_dial_end();
  d.dm_calling = 0;
  return 0;
}

}  // namespace korv::linedaemon
