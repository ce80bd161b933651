// Pager call-out (type 2): a telephone call to the pager or its paging
// centre through the modem or the TP1000 device, keying in the message as
// digit strings; or a mail to the company's internet service.
#include <fcntl.h>
#include "korvrecords/textfield.h"
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "korv/filemode.h"
#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "mediatext/mediatext.h"
#include "korv/path.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/mail.h"
#include "linedaemon/modem.h"
#include "linedaemon/nstk.h"
#include "linedaemon/pager.h"
#include "linedaemon/state.h"
#include "linedaemon/tpcallout.h"
#include "linedaemon/workers.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }
std::string Utf8(const char* f, size_t n) { return ::korv::records::ArrayText(f, n); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Utf8(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

// A net's or request's pager message: a text (kinds 1 and 2) is CP932, as
// the pager takes it, its mark counted here, once, in Message.log; kind 0
// names message files ("+"-joined paths), which stay whole.
std::string PagerMessage(const std::string& utf8, int kind, int32_t number) {
  if (kind == 0) return utf8;
  return korv::mediatext::ToCp932(utf8, number, "BellMessage");
}

// Names are compared byte for byte, so the caller has to pass the service name in the table's
// encoding. The pointer goes into the table that BellCorps() hands out and is good only while that
// table stays in place.
const BellCorpEntry* FindCorp(const std::string& name) {
  for (const auto& e : BellCorps())
    if (e.BellCorp == name) return &e;
  return nullptr;
}

// A user who names no SMS service uses the default one, as the user
// window shows it.
std::string CorpOrDefault(const std::string& corp) {
  if (!corp.empty()) return corp;
  return korv::codec::TextToCp932(IniString("ROOT\\Setting\\PokeBell", "DefaultUse", "", 68));
}

// Sends a string in pieces of the line's part size.
int SendPieces(bool modem, const std::string& s) {
  const size_t part = modem ? 32 : 512;
  for (size_t off = 0; off < s.size(); off += part)
    if (mdmn_bell_sendmsg(modem, s.substr(off, part)) != 0) return -1;
  return 0;
}

// Errors here are only logged: the message has gone out by now, so the call still counts as done.
void HangUp(bool modem) {
  static const char* fn = "mdmn_bell";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  std::string rc;
  if (modem) {
    bel_modem_ath(d.dm_mdfd);
    SleepMs(c.PokebellLineCutTime * 1000L);
    // The order matters: ATZ loads the modem's stored profile, which may turn echo on again, and
    // ATE0 then turns it off.
    for (const char* cmd : {"ATZ", "ATE0"}) {
      if (bel_modem_write(d.dm_mdfd, cmd) != 0) {
        Log("%s:bel_modem_write error.", fn);
      } else if (bel_modem_getrc(d.dm_mdfd, rc, 1) != 0) {
        Log("%s:bel_modem_getrc error.", fn);
      } else if (rc != "OK") {
        Log("%s:%s error.", fn, cmd);
      }
    }
  } else {
    bel_tp_disconnect(d.dm_mdfd);
  }
  if (c.lcdoff[0]) {
    if (bel_modem_write(d.dm_mdfd, std::string("AT") + c.lcdoff) != 0)
      Log("%s:bel_modem_write error.", fn);
    else if (bel_modem_getrc_noring(d.dm_mdfd, rc, 1) != 0)
      Log("%s:bel_modem_getrc_noring error.", fn);
  }
}

// The first line worth sending of a message file (relative names are the
// installation's): the subject of its header part, else its first line of
// text. UTF-8; empty when it has none or cannot be read.
std::string FirstText(const std::string& list) {
  // Only the first of the joined files is looked at. An empty first name reads as a zero character
  // here and so counts as relative.
  const std::vector<std::string> files = SplitPlus(list);
  if (files.empty()) return {};
  const std::string full = files[0][0] == '/' ? files[0] : InstFile(files[0]);
  std::vector<std::string> lines;
  if (!ReadTextLines(full, lines)) {
    Log("mdmn_bell:fopen(%s) error.errno=%d", full.c_str(), errno);
    return {};
  }
  auto trim = [](const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
  };
  size_t i = 0;
  // A header part is assumed only if the first line is an unindented field and an empty line
  // follows somewhere. That empty line is also what stops the loop below, which has no other
  // bound.
  const bool header = !lines.empty() && IsHeaderField(lines[0]) && lines[0][0] != ' ' && lines[0][0] != '\t' &&
                      std::find(lines.begin(), lines.end(), std::string()) != lines.end();
  if (header) {
    for (; !lines[i].empty(); ++i) {
      const std::string& l = lines[i];
      for (const char* key : {"Subject:", "Sub:"}) {
        const size_t n = std::strlen(key);
        // The key is matched in any case, so "SUBJECT: Disk full" gives "Disk full". A blank
        // subject is passed over and the search goes on.
        if (l.size() >= n && ::strncasecmp(l.c_str(), key, n) == 0 && !trim(l.substr(n)).empty())
          return trim(l.substr(n));
      }
    }
  }
  // Here i is 0 without a header part, otherwise it stands on the empty line that ends it, so
  // header fields are not taken for text.
  for (; i < lines.size(); ++i)
    if (!trim(lines[i]).empty()) return trim(lines[i]);
  return {};
}

// What an SMS by mail says when its net gives no text: the request's
// message (its mail file, else its user information), else the net's mail
// file. UTF-8; empty when there is none.
std::string RequestSmsText(const KorvMrb& m, const std::string& netMailFile) {
  if (m.mrb_addinfo) {
    const KorNotifyContents& c = m.mrb_notifyinfo;
    std::string t = FirstText(MRB_STR(c.MailFile));
    if (t.empty()) {
      const std::string info = MRB_STR(c.UserInfo);
      // Type 1 user information names a file; in any other type it is the text itself, of which
      // just the first line counts. With "  \r\nFan failed" that line is blank, so t is cleared
      // and the net's mail file is tried.
      if (c.UserInfoType == 1) {
        t = FirstText(info);
      } else {
        const size_t end = info.find_first_of("\r\n");
        t = info.substr(0, end);
        if (t.find_first_not_of(" \t") == std::string::npos) t.clear();
      }
    }
    if (!t.empty()) return t;
  }
  return FirstText(netMailFile);
}

// A text (CP932) cut to what the service takes beside the header, in
// characters or bytes as the service counts (0: no bound), on a
// character's boundary.
std::string CutToService(const BellCorpEntry& e, const std::string& header, const std::string& text) {
  // With a limit of 10 and a 4-byte ASCII header, 6 remain. Of four two-byte characters three fit
  // when bytes count, and all four when characters count (type 1). A header that uses up the limit
  // leaves an empty text.
  if (e.MaxMessageLength <= 0) return text;
  const bool chars = e.MaxMsgLenType == 1;
  auto width = [](const std::string& s, size_t i) -> size_t {
    // A lead byte with nothing after it counts as one byte, so the index cannot run past the end.
    return korv::codec::IsCp932LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
  };
  auto cost = [&](const std::string& s, size_t i) { return chars ? 1L : static_cast<long>(width(s, i)); };
  long room = e.MaxMessageLength;
  for (size_t i = 0; i < header.size(); i += width(header, i)) room -= cost(header, i);
  size_t i = 0;
  for (; i < text.size() && cost(text, i) <= room; i += width(text, i)) room -= cost(text, i);
  return text.substr(0, i);
}

}  // namespace

// Builds the mail as a temporary file: To line, perhaps a Subject line, an empty line, then the
// body. On success the caller owns the file behind the returned path and has to delete it. On
// failure the path is empty, result is set to a non-zero code and no file stays behind.
std::string BellInetMail(const BellCorpEntry& e, const std::string& pager, int kind, const std::string& message,
                         const std::string& header, int& result) {
  static const char* fn = "mdmn_thd_bell_inet";
  result = 0;
  // The pager string is the number, then optionally a colon and a key: "12-34:56" gives number
  // 1234 and key 56.
  const size_t colon = pager.find(':');
  std::string number;
  for (char c : pager.substr(0, colon))
    if (c != '-') number += c;
  const std::string key = colon == std::string::npos ? std::string() : pager.substr(colon + 1);
  (void)korv::files::MkDir(TempFolder());  // the standard folder, when missing
  std::string path = korv::path::Join(TempFolder(), "BEPXXXXXX");
  // mkstemp writes the name it chose over the X's in path, so path is the real file name from here
  // on.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    Log("%s:GetTempFileName(HEADER+BODY) error.code=%d", fn, errno);
    result = 219;
    return {};
  }
  // From here the stream owns fd, and fclose closes both; only when fdopen fails must fd be closed
  // directly.
  FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    Log("%s:fopen(szMailFileName) error.errno=%d", fn, errno);
    ::close(fd);
    ::unlink(path.c_str());
    result = 219;
    return {};
  }
  // The texts are CP932 bytes; header values never carry a line end.
  auto clean = [](std::string s) {
    // Working byte by byte cannot damage a two-byte character, since no CP932 trail byte lies
    // below 0x20.
    for (char& c : s)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
  };
  std::string head;
  // For number 1234 and key 56, type 3 addresses "1234_56" followed by CenterAddr. The other types
  // address "1234.0" followed by CenterAddr and carry the key as "Subject: #56". CenterAddr is
  // added as it stands.
  if (e.MediaType == 3) {
    head = key.empty() ? "To: " + clean(number) + e.CenterAddr + "\n"
                       : "To: " + clean(number) + "_" + clean(key) + e.CenterAddr + "\n";
  } else {
    head = "To: " + clean(number) + ".0" + e.CenterAddr + "\n";
    if (!key.empty()) head += "Subject: #" + clean(key) + "\n";
  }
  head += "\n";
  // This header is the notice's ID and not a mail header: it comes after the empty line and so
  // opens the body. No line end follows it, so "NET1" and "Disk full" become "NET1Disk full".
  if (!header.empty()) head += header;
  std::fputs(head.c_str(), f);
  if (kind == 0) {
    size_t start = 0;
    for (;;) {
      // The named files are written one after another: "a.txt+/tmp/b.txt" gives the installation's
      // a.txt, then /tmp/b.txt.
      const size_t p = message.find('+', start);
      const std::string name = message.substr(start, p == std::string::npos ? std::string::npos : p - start);
      // The names are paths (UTF-8), whole: only a text is marked for the pager.
      const std::string& file = name;
      const std::string full = !file.empty() && file[0] == '/' ? file : InstFile(file);
      // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
      // O_CLOEXEC keeps the descriptor out of programs the daemon starts.
      const int in = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      FILE* inf = in >= 0 ? ::fdopen(in, "rb") : nullptr;
      if (!inf) {
        Log("%s:fopen(%s) error.errno=%d", fn, full.c_str(), errno);
        result = errno == ENOENT ? 220 : 219;
        if (in >= 0) ::close(in);
        // One file that cannot be opened fails the whole mail; what was written so far is deleted
        // below and not sent in part.
        break;
      }
      char buf[4096];
      while (std::fgets(buf, sizeof buf, inf)) std::fputs(buf, f);
      if (std::ferror(inf)) Log("%s:fgets(%s) error.errno=%d", fn, full.c_str(), errno);
      std::fclose(inf);
      if (p == std::string::npos) break;
      start = p + 1;
    }
  } else {
    std::fputs((message + "\n").c_str(), f);
  }
  // Buffered output may reach the disk only at fclose, so a full disk can show up here first. An
  // earlier error code is kept.
  if (std::fclose(f) != 0 && result == 0) result = 219;
  if (result != 0) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// Reports a call that failed after preparation: it fills in the request block, writes it and waits
// for the service's echo. With kind 2, code is translated into dm_mderr; with kind 1, dm_mderr is
// used as it is, so it has to be set before the call. The return value tells only whether the echo
// came.
int mdmn_bell_errp(int code, int kind) {
  static const char* fn = "mdmn_bell_errp";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  Log("%s:This dial canceled. code=%d", fn, code);
  if (kind == 2) {
    switch (code) {
      case -5: d.dm_mderr = 102; break;
      case -4: d.dm_mderr = 107; break;
      case -3: d.dm_mderr = 108; break;
      case -2: d.dm_mderr = 105; break;
      case -1: d.dm_mderr = 4; break;
      default: break;
    }
  }
  // The busy mark moves into the block and is cleared, so that it is not reported again with the
  // next call.
  m.mrb_dialerr = d.dm_callin_busy;
  d.dm_callin_busy = 0;
  // Codes 74 and 75 are both reported as 9; the rest go out unchanged.
  m.mrb_result = (d.dm_mderr == 74 || d.dm_mderr == 75) ? 9 : d.dm_mderr;
  Log("%s:result code(int)= %d", fn, m.mrb_result);
  // A lost line overrides whatever code was worked out above, and the modem is not addressed any
  // more. dm_calling is left alone in this case; mdmn_bell clears it after a failed call.
  if (d.dm_line_lost) {
    m.mrb_result = 231;
  } else if (IsModemLine()) {
    std::string rc;
    if (d.rcbuf == "RING") {
      Log("%s:RING error.", fn);
      bel_modem_getrc_noring(d.dm_mdfd, rc, 1);
    }
    if (d.rcbuf == "VCON") bel_modem_ath3(d.dm_mdfd);
    bel_modem_dial_end();
    d.dm_calling = 0;
  }
  m.mrb_rcode = KORV_MRB_RC_FAIL;
  SetMrbText(m, Fmt("%s:ATD abnormal ended.", fn));
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE)
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
  if (!TakeServiceEcho(fn)) return -1;
  return 0;
}

// Sends one piece of digits on a call that is already up. On failure it sets dm_mderr and reports
// through mdmn_bell_errp itself, so a caller that gets -1 must not report again.
int mdmn_bell_sendmsg(bool modem, const std::string& digits) {
  static const char* fn = "mdmn_bell_sendmsg";
  LdState& d = Dm();
  std::string rc;
  if (modem) {
    // The digits 123 go out as "ATX1DT123,;". X1 dials without waiting for a dial tone, which an
    // open call does not have. The comma adds a pause, and the semicolon returns the modem to
    // command mode with the call still up, so that another piece can follow.
    const int w = bel_modem_write(d.dm_mdfd, Fmt("ATX1DT%s,;", digits.c_str()));
    if (w != 0) {
      Log("%s:bel_modem_write error.", fn);
      d.dm_mderr = 202;
      mdmn_bell_errp(w, 1);
      return -1;
    }
    // On a modem it is enough that an answer was read; its text is not compared with "OK" as it is
    // on the TP line below.
    if (bel_modem_getrc(d.dm_mdfd, rc, 4) != 0) {
      d.dm_mderr = 203;
      mdmn_bell_errp(6, 1);
      return -1;
    }
    return 0;
  }
  // The command has to go before the digits; if writing it fails, the digits are not written.
  if (bel_tp_write(d.dm_mdfd, TpCommand(6008), 1) != 0 || bel_tp_write(d.dm_mdfd, digits, 1) != 0) {
    Log("%s:bel_tp_write error.", fn);
    d.dm_mderr = 202;
    mdmn_bell_errp(-1, 1);
    return -1;
  }
  if (bel_tp_getrc(d.dm_mdfd, rc, 11) != 0) {
    d.dm_mderr = 203;
    mdmn_bell_errp(6, 1);
    return -1;
  }
  if (rc != "OK") {
    d.dm_mderr = bel_modem_rcode(rc);
    mdmn_bell_errp(6, 1);
    return -1;
  }
  return 0;
}

// Works in stages: find the pager and its service, settle the message and the ID before it, then
// either hand over to mdmn_bell_inet or make one call for each part of the message. Errors up to
// dialling are reported with mdmn_tel_errp, those within a call with mdmn_bell_errp.
int mdmn_bell() {
  static const char* fn = "mdmn_bell";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  const std::string timeText = TimeOf(m);
  // Without a port a mail can still go out; a telephone service is refused further down with 217.
  const bool hasLine = d.dm_portno != 0;
  if (hasLine && IsTpLine() && d.dm_mdfd < 0 && mdmn_tp_reopen() != 0) {
    d.dm_mderr = 231;
    mdmn_tel_errp(231);
    return -1;
  }
  // Texts below are CP932 (the pager conversion works on those bytes).
  std::string pager, corp, message, header, netMailFile;
  int kind = 1;
  auto user = std::make_unique<KorUserProperty>();
  std::memset(user.get(), 0, sizeof *user);
  bool directNumber = false;
  std::string lookedUp;  // the name the user record was found by
  if (m.mrb_direct) {
    if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
      const std::string name = Utf8(m.mrb_dest.indirect.UserId, sizeof m.mrb_dest.indirect.UserId);
      lookedUp = name;
      if (!KORGetUserProperty(name.c_str(), user.get())) {
        Log("%s:KORGetUserTelProperty() error.%d", fn, errno);
        d.dm_mderr = 213;
        mdmn_tel_errp(213);
        return -1;
      }
      pager = korv::codec::TextToCp932(user->PokebellNumber);
      corp = CorpOrDefault(korv::codec::TextToCp932(user->PokebellCorp));
    } else {
      // A number given directly brings its own service name. The default service is not filled in
      // here, so an empty name is looked up as it is.
      directNumber = true;
      // The pager's side is CP932.
      pager = korv::mediatext::ToCp932(MRB_STR(m.mrb_dest.direct.u.Bell.Number), m.mrb_nstkid, "PokebellNumber");
      corp = korv::mediatext::ToCp932(MRB_STR(m.mrb_dest.direct.u.Bell.Corp), m.mrb_nstkid, "PokebellCorp");
    }
  } else {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    bool ok = RequestGroupEntry(m, KOR_GRPKIND_BELL, *prop, *entry, fn);
    if (ok) {
      // A net's pager entry holds a user name and not a number; number and service come from that
      // user's record.
      lookedUp = entry->Dest;
      if (!KORGetUserProperty(entry->Dest, user.get())) {
        Log("%s:KORGetUserBellProperty() error.%d", fn, errno);
        ok = false;
      }
    }
    if (!ok) {
      d.dm_mderr = 213;
      mdmn_tel_errp(213);
      return -1;
    }
    pager = korv::codec::TextToCp932(user->PokebellNumber);
    corp = CorpOrDefault(korv::codec::TextToCp932(user->PokebellCorp));
    kind = prop->BellMessageType;
    message = PagerMessage(prop->BellMessage, kind, m.mrb_nstkid);
    netMailFile = prop->MailFile;
    if (!prop->NoNotifyID) header = korv::mediatext::ToCp932(MRB_STR(m.mrb_netid), m.mrb_nstkid, "NetId");
  }
  if (m.mrb_addinfo) {
    // The order matters: the flag drops only the net's ID, and the request's own ID is set after
    // it. With net ID "NET1", the flag set and request ID "A7", the header is "A7".
    if (m.mrb_notifyinfo.NoNotifyId) header.clear();
    const std::string text = MRB_STR(m.mrb_notifyinfo.BellMessage);
    // Kind and message change together or not at all; an empty request text must not put its kind
    // on the net's message.
    if (!text.empty()) {
      kind = m.mrb_notifyinfo.BellMessageType;
      message = PagerMessage(text, kind, m.mrb_nstkid);
    }
    const std::string id = korv::mediatext::ToCp932(MRB_STR(m.mrb_notifyinfo.NotifyId), m.mrb_nstkid, "NotifyId");
    if (!id.empty()) header = id;
  }
  Log("%s:Dial start. No=[%s], NSTKID=[%d] TIME=[%s]", fn, korv::codec::TextFromCp932(pager).c_str(), m.mrb_nstkid,
      timeText.c_str());
  d.dm_dialing = 2;
  ClearChain(&d.dm_callchain);
  d.dm_outgoing = 0;
  d.dm_nstkcnt = m.mrb_nstkrealcnt;
  d.rcbuf.clear();
  const BellCorpEntry* found = FindCorp(corp);
  if (!found) {
    Log("%s:BellCorp [%s] not found.", fn, korv::codec::TextFromCp932(corp).c_str());
    d.dm_callin_busy = 0;
    d.dm_mderr = 227;
    mdmn_tel_errp(227);
    return -1;
  }
  // This is the table's own entry and no copy: a change made through e would stay for later calls.
  BellCorpEntry& e = const_cast<BellCorpEntry&>(*found);
  // Type 1 dials the pager's number itself. Type 2 dials the service's CenterNumber and keys in
  // the pager's number as digits. Any other type goes by mail.
  const bool telephone = e.MediaType == 1 || e.MediaType == 2;
  if (telephone && !hasLine) {
    d.dm_mderr = 217;
    mdmn_tel_errp(217);
    return -1;
  }
  // An SMS by mail whose net and request give no SMS text sends the
  // request's message, cut to the service's length below; without one it
  // fails rather than send an empty mail.
  const bool fromRequest = !telephone && message.empty();
  if (fromRequest) {
    // The pager's text is CP932: a character it lacks goes as the mark,
    // and Message.log says so.
    message = korv::mediatext::ToCp932(RequestSmsText(m, netMailFile), m.mrb_nstkid, "SMS");
    // The text found is literal. Had kind stayed 0, BellInetMail would take it for file names.
    kind = 2;
    if (!message.empty()) Log("%s:no SMS text: the request's message is sent.", fn);
  }
  std::string number, key;
  if (telephone) {
    const size_t colon = pager.find(':');
    number = pager.substr(0, colon);
    if (colon != std::string::npos) key = pager.substr(colon + 1);
    // Type 2 sends the number as keyed digits, so its hyphens are dropped: "12-34" becomes 1234.
    // Type 1 passes the number on to the dialler as written.
    if (e.MediaType == 2) {
      std::string n;
      for (char c : number)
        if (c != '-') n += c;
      number = n;
    }
  }
  // ctx refers to the shared context, which mdmn_bell_inet copies, so it has to be complete before
  // that call.
  LetterTransContext& ctx = Letter();
  ctx = ContextOf(m, "");
  if (!directNumber && user->UserName[0]) {
    ctx.userName = WholeUserName(user->UserName, lookedUp);
    ctx.userExplanation = user->Explanation;
  }

  const bool modem = IsModemLine();
  const std::string expanded = [&] {
    if (kind != 2) return std::string();
    std::string out;
    auto set = bel_letter_trans_init(ctx);
    // The replacement works on UTF-8, so the text is converted there and back. If it fails, the
    // message goes out with nothing replaced.
    if (bel_letter_trans2(korv::codec::TextFromCp932(message), out, ctx, set.get()) != 0)
      return message;
    return korv::mediatext::ToCp932(out, m.mrb_nstkid, "BellMessage");
  }();
  std::string rest = expanded;  // kind 2: what is still to convert
  bool first = true;
  // Kind 0 on the telephone: the code file, where its next message begins
  // and whether the daemon made it (then it is deleted after sending).
  std::string fileInUse;
  long fileOffset = 0;
  bool fileConverted = false;
  // Each pass is one complete telephone call, from dialling to hanging up. A mail leaves the
  // function in the first pass.
  for (;;) {
    // The text of this part.
    std::string text, codeFile;
    bool converted = false, more = false;
    int partKind = kind;
    if (kind == 2) {
      if (!telephone) {
        text = rest;
      } else {
        std::string work = rest;
        size_t size = 0, cont = std::string::npos;
        // work is a copy that the conversion may alter, and cont is an offset into it, so the
        // remainder is cut from work and not from rest. If the conversion fails, text is emptied
        // and the call is still made, sending at most header and suffix.
        const int r = bellfreewd(work, text, 0, &size, false, corp, BellCorps(), !header.empty(), &cont);
        if (r != 0) {
          Log("%s:bellfreewd() error.%d", fn, r);
          text.clear();
        } else if (cont != std::string::npos && cont < work.size()) {
          rest = work.substr(cont);
          more = true;
        }
      }
    } else if (kind == 1) {
      text = message;
      if (e.MaxMessageLength > 0 && header.size() + text.size() > static_cast<size_t>(e.MaxMessageLength)) {
        // With a limit of 20 and a header of 6, an 18-byte text keeps its first 14. A header as
        // long as the limit or longer leaves no text.
        const long keep = static_cast<long>(e.MaxMessageLength) - static_cast<long>(header.size());
        text = keep > 0 ? text.substr(0, static_cast<size_t>(keep)) : std::string();
      }
    } else if (message.empty()) {
      partKind = 1;
    } else if (!telephone) {
      text = message;
    } else if (first) {
      // The files are converted in the first pass only; later passes read on in the same code
      // file. On failure the part becomes kind 1 with an empty text.
      if (FwordToBellFile(message, codeFile, converted, e, !header.empty()) != 1) {
        Log("%s:FwordToBellFile() error. Message is default.", fn);
        partKind = 1;
        codeFile.clear();
      }
    }
    if (!telephone) return mdmn_bell_inet(e, pager, kind, fromRequest ? CutToService(e, header, text) : text, header);
    if (kind == 0 && !message.empty() && first && partKind == 0) {
      fileInUse = codeFile;
      fileConverted = converted;
    }
    if (kind == 0 && !fileInUse.empty()) partKind = 0;

    // With a prefix number the first wait is the prefix's own, and connectWait moves to after the
    // prefix has been sent. Without one, connectWait is the first wait.
    const int prefixWait = e.PrefixDialNo.empty() ? 0 : e.PrefixDialWaitTime;
    const int connectWait = e.MediaType == 2 ? (modem ? e.WaitNo : Cfg().tp_WaitNo)
                                             : (modem ? e.WaitTime : Cfg().tp_WaitTime);
    d.dm_calling = 1;
    if (number == "0000000000") {
      d.dm_callin_busy = 0;
      d.dm_mderr = 210;
      mdmn_tel_errp(210);
      return -1;
    }
    const std::string dialed = e.MediaType == 2 ? e.CenterNumber : number;
    bool ok = false, fileMore = false;
    // Every return in here leaves ok false and leads to the one cleanup below; ok becomes true
    // only after the line has been hung up.
    [&] {
      if (d.dm_ringset_no == 1) {
        // mdmn_bell_errp copies this mark into the block's mrb_dialerr and clears it, so it has to
        // be set first.
        d.dm_callin_busy = 1;
        d.dm_mderr = modem ? 2 : 9;
        mdmn_bell_errp(d.dm_mderr, 1);
        return;
      }
      if (modem) {
        std::string rc;
        const int w = bel_modem_write(d.dm_mdfd, std::string("AT") + Cfg().PokeResetCmd);
        if (w != 0) {
          Log("%s:bel_modem_write error.", fn);
          d.dm_mderr = 202;
          mdmn_bell_errp(w, 1);
          return;
        }
        if (bel_modem_getrc(d.dm_mdfd, rc, 4) != 0) {
          d.dm_mderr = 203;
          mdmn_bell_errp(6, 1);
          return;
        }
        // With common modem settings a drop of DTR ends any call still up. The waits give the
        // modem time to notice each change.
        LineSetDtr(d.dm_mdfd, false);
        SleepMs(2000);
        LineSetDtr(d.dm_mdfd, true);
        SleepMs(2000);
        const int r = bel_modem_dialb(dialed);
        if (r != 0) {
          mdmn_bell_errp(r, 1);
          return;
        }
      } else {
        d.dm_dialsec = 0;
        const time_t before = std::time(nullptr);
        const int r = bel_tp_dialb(dialed);
        if (r != 0) {
          // Only an answer of 1 lets the call go on after a failed dial; the two states are then
          // set again.
          if (TpDialFailed(r, [](int code) { return mdmn_bell_errp(code, 1); }) != 1) return;
          d.dm_dialing = 2;
          d.dm_calling = 1;
        }
        d.dm_dialsec = static_cast<int32_t>(std::time(nullptr) - before);
      }
      mdmn_put_modem_status(1, 0, nullptr);
      // Time already spent dialling counts towards the wait: with a wait of 20 seconds and 8
      // spent, 12 remain. Zero or less means no wait.
      const int stime = (e.PrefixDialNo.empty() ? connectWait : prefixWait) - d.dm_dialsec;
      Log("%s:stime=%d", fn, stime);
      if (modem) {
        if (stime > 0) {
          const int a = bel_modem_dleget_bell(d.dm_mdfd, stime);
          Log("%s:bel_modem_dleget_bell rcode=%d", fn, a);
          if (a >= -5 && a <= -1) {
            mdmn_bell_errp(a, 2);
            return;
          }
        }
      } else if (stime > 0) {
        SleepMs(stime * 1000L);
      }
      if (!e.PrefixDialNo.empty()) {
        if (mdmn_bell_sendmsg(modem, e.PrefixDialNo) != 0) return;
        SleepMs(connectWait * 1000L);
      }
      if (e.MediaType == 2 && mdmn_bell_sendmsg(modem, number) != 0) return;
      // For type 2 the order is number, WaitPass, key, WaitTime; without a key just WaitTime
      // follows the number. For type 1 the key goes first and WaitPass follows it.
      if (!key.empty()) {
        if (e.MediaType == 2) {
          SleepMs(e.WaitPass * 1000L);
          if (mdmn_bell_sendmsg(modem, key) != 0) return;
          SleepMs(e.WaitTime * 1000L);
        } else {
          if (mdmn_bell_sendmsg(modem, key) != 0) return;
          SleepMs(e.WaitPass * 1000L);
        }
      } else if (e.MediaType == 2) {
        SleepMs(e.WaitTime * 1000L);
      }
      if (partKind == 0) {
        bool cont = false;
        const int r = mdmn_bell_file(d.dm_mdfd, e, header, fileInUse, cont, fileOffset, fileConverted);
        // The code file is finished when sending failed or nothing remains in it. It is deleted
        // only if it was made by conversion; a user's own file stays. Clearing the name keeps the
        // cleanup below from handling it twice.
        if (r != 0 || !cont) {
          if (fileConverted) ::unlink(fileInUse.c_str());
          fileInUse.clear();
        }
        if (r != 0) return;
        fileMore = cont;
        if (!e.Suffix.empty() && SendPieces(modem, e.Suffix) != 0) return;
      } else {
        std::string s;
        // The header goes out only together with a text or a suffix; if both are empty, nothing is
        // sent after the dialling steps.
        if (!text.empty()) s = header + text + e.Suffix;
        else if (!e.Suffix.empty()) s = header + e.Suffix;
        if (!s.empty() && SendPieces(modem, s) != 0) return;
      }
      HangUp(modem);
      ok = true;
    }();
    if (!ok) {
      if (!modem && d.dm_mdfd >= 0 && !isTPDisconnected(d.dm_mdfd)) bel_tp_disconnect(d.dm_mdfd);
      // Reached with a name still set when the call failed before mdmn_bell_file ran, for instance
      // while dialling.
      if (!fileInUse.empty()) {
        if (fileConverted) ::unlink(fileInUse.c_str());
        fileInUse.clear();
      }
      d.dm_calling = 0;
      d.dm_dialing = 0;
      return -1;
    }
    if (!(more || fileMore)) break;
    Log("%s:BellMessage is split. sleep(%d) sec.", fn, Cfg().PokeRestartIval);
    SleepMs(Cfg().PokeRestartIval * 1000L);
    Log("%s:next messsage send restart.", fn);
    // The ID goes out with the first call only. The next conversion sees the empty header too and
    // is told that none precedes the text.
    header.clear();
    first = false;
    if (d.dm_ringset_no) bel_modem_ringchk();
  }
  // Success is recorded once, after the last part; if a later call fails, the whole request is
  // reported as failed.
  AnswerDone(m, "mdmn_bell:ATD normal ended.", fn);
  if (!TakeServiceEcho(fn)) return -1;
  if (modem) bel_modem_dial_end();
  d.dm_calling = 0;
  d.dm_dialing = 0;
  return 0;
}

}  // namespace korv::linedaemon

namespace korv::linedaemon {

// Sends the notice by mail within the calling process and returns 0, or -1 once the error has been
// reported. The result is set in a copy of the request block, so the shared block keeps its
// values.
int mdmn_bell_inet(const BellCorpEntry& entry, const std::string& pager, int kind, const std::string& message,
                   const std::string& header) {
  static const char* fn = "mdmn_thd_bell_inet";
  LdState& d = Dm();
  // A private copy of the block and the context, as a worker has.
  KorvMrb m = d.dm_mrb;
  const LetterTransContext ctx = Letter();
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  int result = 0;
  // For kind 0 the message is a list of file names, so this check shows only that files are named,
  // not that they hold text.
  std::string note;
  // A mail without a text is no notice: it is never sent as one.
  const bool noText = message.find_first_not_of(" \t\r\n") == std::string::npos;
  if (noText) {
    Log("%s:neither the net nor the request gives a text for the SMS; nothing is sent. NSTKID=<%d>", fn,
        m.mrb_nstkid);
    result = KORV_MRB_RES_NO_SMS_TEXT;
  }
  const std::string path = noText ? std::string() : BellInetMail(entry, pager, kind, message, header, result);
  if (!path.empty()) {
    // The file carries its own To: line; the sender takes the recipient from it.
    MailAddressSet addrs;
    addrs.to.push_back(korv::codec::TextFromCp932(pager));
    // The sender's result replaces the one from building the file, and the file is deleted whether
    // or not the mail went out.
    result = mdmn_email_sub(addrs, path, false, nullptr, ctx, nullptr, nullptr, nullptr, &note);
    ::unlink(path.c_str());
  }
  // Three cases meet here: no text, a mail file that could not be built, and a failed sending.
  if (result != 0) {
    mdmn_thd_tel_errp(result, m, result, note);
    if (mdmn_nstk_cntchk() != 0) {
      Log("%s:mdmn_nstk_cntchk error", fn);
      d.dm_fatal = 1;
    }
    return -1;
  }
  m.mrb_rcode = KORV_MRB_RC_OK;
  m.mrb_result = 0;
  SetMrbText(m, "mdmn_bell:ATD normal ended.");
  WriteWorkerResult(m, fn);
  if (!TakeServiceEcho(fn)) return -1;
  return 0;
}

}  // namespace korv::linedaemon
