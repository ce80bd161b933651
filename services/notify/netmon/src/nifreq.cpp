#include "korvnotify/nifreq.h"
#include "korvrecords/nifline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvnotify/agentfile.h"
#include "korvnotify/drecb.h"
#include "korvnotify/hostcheck.h"
#include "korvnotify/letter.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/reqpath.h"
#include "korvnotify/shellcmd.h"
#include "korvnotify/tempcopy.h"
#include "logcore.h"
#include "notifystacklib.h"
#include "regreadlib.h"

namespace korv::notify::netmon {

namespace {

constexpr size_t kLinePiece = 1022;

using Handler = void (*)(DmState&, const KorvNrb&, const std::string&, const NifFields&);

struct Word {
  const char* word;
  Handler handler;
  int media;   // indirect medium of a "!" user line
  int index;   // its medium index
};

const Word kWords[] = {
    {"tel", drecb_nif_telnoitfy, 0, -1},       {"tel1", drecb_nif_telnoitfy, 0, 0},
    {"tel2", drecb_nif_telnoitfy, 0, 1},       {"tel3", drecb_nif_telnoitfy, 0, 2},
    {"tel4", drecb_nif_telnoitfy, 0, 3},       {"IPphone", drecb_nif_iptelnoitfy, 0, -1},
    {"IPphone1", drecb_nif_iptelnoitfy, 0, 0}, {"IPphone2", drecb_nif_iptelnoitfy, 0, 1},
    {"IPphone3", drecb_nif_iptelnoitfy, 0, 2}, {"IPphone4", drecb_nif_iptelnoitfy, 0, 3},
    {"sms", drecb_nif_smsnootify, 1, 0},       {"mail", drecb_nif_mailnoitfy, 2, -1},
    {"mail1", drecb_nif_mailnoitfy, 2, 0},     {"mail2", drecb_nif_mailnoitfy, 2, 1},
    {"mail3", drecb_nif_mailnoitfy, 2, 2},     {"agent", drecb_nif_agentnootify, 5, 0},
    {"fax", drecb_nif_faxnootify, 3, 0},       {"net", drecb_nif_netnootify, -1, 0},
    {"lamp", drecb_nif_plampnotify, -1, 0},    {"lampD", drecb_nif_plampDnotify, -1, 0},
    {"agentD", drecb_nif_agentDnotify, -1, 0},
};

const Word* FindWord(const std::string& w) {
  for (const Word& x : kWords)
    if (w == x.word) return &x;
  return nullptr;
}

std::vector<std::string> SplitComma(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = line.find(',', i);
    if (j == std::string::npos) {
      out.push_back(line.substr(i));
      return out;
    }
    out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
}

// Every "P" of a number becomes "," (pauses); the text is UTF-8, whose
// other characters hold no ASCII byte.
std::string PausesToCommas(std::string s) {
  for (char& c : s)
    if (c == 'P') c = ',';
  return s;
}

// Bytes the text takes in a record's field in its stored form (the record
// library's count); more than any field holds when it is no text.
size_t FieldBytes(const std::string& utf8) {
  return codec::IsValidUtf8(utf8) ? records::FieldStoredSize(utf8) : SIZE_MAX;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// What one line is about while it is handled; the line's text and fields
// are UTF-8 (the file read as such, or as CP932).
struct Line {
  DmState& st;
  const KorvNrb& saved;
  const char* fn;
  std::string text;  // for the logs

  void Reject(const char* what) const {
    LogPrintf(st.dm_log, "%s:%s - %s...not accept.", fn, Printable(text).c_str(), what);
    // A line of a request taken: the operator reads which one is not notified.
    dmain_msg(st, 516, Printable(text).c_str());
  }
  void Accept() const { LogPrintf(st.dm_log, "%s:%s - accept.", fn, Printable(text).c_str()); }
};

// The line as the logs show it: a lamp password never reaches a log line.
Line MakeLine(DmState& st, const KorvNrb& saved, const char* fn, const std::string& raw) {
  return Line{st, saved, fn, korv::records::MaskNifLinePassword(raw)};
}

// The word a handler was called for, with the fields after the word.
const Word* LineWord(const NifFields& f) { return f.empty() ? nullptr : FindWord(f[0]); }

// Request record of a stack-entry line: the -nif request's times and, but
// for lamp lines, its contents; a new notification number.
bool BeginRecord(Line& l, bool withContents) {
  KorvNrb& n = l.st.dm_nrb;
  std::memset(&n, 0, sizeof n);
  n.nrb_netid = -1;
  n.nrb_time = l.saved.nrb_time;
  n.nrb_spectime = l.saved.nrb_spectime;
  n.nrb_ap = l.saved.nrb_ap;
  if (withContents) {
    n.nrb_hascontents = l.saved.nrb_hascontents;
    n.nrb_delfiles = l.saved.nrb_delfiles;
    n.nrb_value4 = l.saved.nrb_value4;
    if (l.saved.nrb_hascontents) {
      if (l.saved.nrb_delfiles) {
        // Each entry owns its copies and deletes them when it ends.
        CopyTempAddInfo(l.saved.nrb_contents, n.nrb_contents, l.st.dm_log);
      } else {
        std::memcpy(&n.nrb_contents, &l.saved.nrb_contents, sizeof n.nrb_contents);
        // The two files that go with the request even when they are not
        // temporary (the environment file and the desktop capture): each
        // entry gets its own copy, or they would be gone before it is sent.
        auto own = [&](auto& f, size_t size) {
          std::string name = FieldUtf8(f);
          if (name.empty()) return;
          std::string copy;
          if (CopyTempFile(name.c_str(), copy, l.st.dm_log))
            PutRaw(f, size, copy);
          else
            f.clear();
        };
        own(n.nrb_contents.DialcmdEnvFile, sizeof n.nrb_contents.DialcmdEnvFile);
        own(n.nrb_contents.DesktopCaptureFile, sizeof n.nrb_contents.DesktopCaptureFile);
      }
    }
  }
  n.nrb_nstkid = KORAllocNotifyNumber();
  return true;
}

// Description, operation message, accept line and the request itself.
void Finish(Line& l, const std::string& destUtf8, int mediumText, int netno, bool nameOnly = false) {
  std::string desc = nameOnly ? MessageText(mediumText) : FormatMessage2(4016, destUtf8, MessageText(mediumText));
  desc = codec::HeadForCp932(desc, 317);
  dmain_msg(l.st, 588, l.saved.nrb_nstkid, desc.c_str(), l.st.dm_nrb.nrb_nstkid);
  l.Accept();
  beldrecb(l.st, netno, nullptr);
}

// "!" and a user ID: an indirect request. False when rejected (logged).
bool TakeUser(Line& l, const std::string& dest, const Word& w, int mediumText) {
  std::string user = dest.substr(1);
  if (FieldBytes(user) > 20) {
    l.Reject("username len over");
    return false;
  }
  if (user.empty()) {
    l.Reject("format error");
    return false;
  }
  BeginRecord(l, true);
  KorvNrb& n = l.st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_INDIRECT;
  n.nrb_direct = 1;
  if (!PutExact(n.nrb_dest.indirect.UserId, sizeof n.nrb_dest.indirect.UserId, user)) {
    l.Reject("username not storable");
    return false;
  }
  n.nrb_dest.indirect.Media = w.media;
  n.nrb_dest.indirect.MediaIndex = w.index;
  Finish(l, user, mediumText, 0);
  return true;
}

void NumberLine(DmState& st, const KorvNrb& saved, const std::string& raw, const NifFields& f,
                const char* fn, int mediumText, int media, int telType) {
  Line l = MakeLine(st, saved, fn, raw);
  const Word* w = LineWord(f);
  if (!w || f.size() < 2 || f[1].empty()) return;
  const std::string& dest = f[1];
  if (dest[0] == '!') {
    TakeUser(l, dest, *w, mediumText);
    return;
  }
  if (dest.size() > 256) {
    l.Reject(media == KOR_MEDIA_BELL ? "bellno len over" : "telno len over");
    return;
  }
  std::string corp;
  if (media == KOR_MEDIA_BELL && f.size() >= 3) {
    corp = f[2];
    if (corp.size() > 64) {
      l.Reject("bellcorp len over");
      return;
    }
  }
  const std::string number = PausesToCommas(dest);
  BeginRecord(l, true);
  KorvNrb& n = st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_direct = 1;
  KorNotifyDirect& d = n.nrb_dest.direct;
  d.Media = media;
  bool stored = true;
  switch (media) {
    case KOR_MEDIA_TEL:
      stored = PutExact(d.u.Tel.Number, sizeof d.u.Tel.Number, number);
      d.u.Tel.TelType = telType;
      break;
    case KOR_MEDIA_BELL:
      stored = PutExact(d.u.Bell.Number, sizeof d.u.Bell.Number, number) &&
               PutExact(d.u.Bell.Corp, sizeof d.u.Bell.Corp, corp);
      break;
    case KOR_MEDIA_FAX:
      stored = PutExact(d.u.Fax.Number, sizeof d.u.Fax.Number, number);
      break;
    default:
      break;
  }
  if (!stored) {
    l.Reject("number not storable");
    return;
  }
  Finish(l, number, mediumText, 0);
}

// "all", or relay numbers 1 to 16 separated by ":"; gives them joined by
// "," (or "all"). False when rejected (logged).
bool TakeRelays(Line& l, const std::string& text, std::string& joined) {
  if (text.size() > 38) {
    l.Reject("RelayNo len over");
    return false;
  }
  if (text == "all") {
    joined = text;
    return true;
  }
  joined.clear();
  size_t i = 0;
  for (;;) {
    size_t j = text.find(':', i);
    std::string n = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(n.c_str()) < 1 || std::atoi(n.c_str()) > 16) {
      l.Reject("RelayNo format error");
      return false;
    }
    if (!joined.empty()) joined += ',';
    joined += n;
    if (j == std::string::npos) return true;
    i = j + 1;
  }
}

// A network address with an optional port (host[:port] syntax).
bool AddressValid(const std::string& raw) {
  std::string host, port;
  return SplitHostPort(raw, true, host, port);
}

std::string ServiceIni() {
  char buf[1024] = {};
  if (!KORGetServiceIniPathName(buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

int drecb_nifspecy_report(DmState& st) {
  const KorvNrb& nrb = st.dm_nrb;
  std::string path = FieldUtf8(nrb.nrb_dest.path, sizeof nrb.nrb_dest.path);
  if (!RequestPathAllowed(path)) {
    LogPrintf(st.dm_log, "%s:request refused. file not allowed.(%s)", "drecb_nifspecy_report",
              Printable(path).c_str());
    return -1;
  }
  return drecb_nifspecy_report(st, path::MapWindowsPath(path));
}

int drecb_nifspecy_report(DmState& st, const std::string& pathIn) {
  static const char* fn = "drecb_nifspecy_report";
  const std::string file = pathIn.find('\\') != std::string::npos ? path::MapWindowsPath(pathIn) : pathIn;
  auto saved = std::make_unique<KorvNrb>();
  std::memcpy(saved.get(), &st.dm_nrb, sizeof *saved);
  LogPrintf(st.dm_log, "%s:-nif %s analyze start.", fn, Printable(file).c_str());
  int result = 0;
  // The file as its writer wrote it: UTF-8, or CP932 (the mail monitor's
  // forward filter, an operator's editor); its lines handled in UTF-8.
  std::string bytes;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && path::ReadWholeFd(fd, bytes);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  errno = err;
  if (!read) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", fn, Printable(file).c_str(), errno);
    // The request was taken: its loss is said where the operator reads.
    dmain_msg(st, 593, saved->nrb_nstkid, Printable(file).c_str());
    ::unlink(file.c_str());
    return -1;
  }
  const std::string text = codec::TextFileToUtf8(bytes);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    // A longer line is read in pieces, each a line, cut at a character.
    const size_t piece = codec::CutUtf8(std::string_view(text).substr(at, end - at), kLinePiece);
    const std::string line = text.substr(at, piece);
    at = piece < end - at ? at + piece : end + 1;
    if (line.empty() || line[0] == ';') continue;
    NifFields fields = SplitComma(line);
    if (fields.size() < 2) continue;
    if (const Word* w = FindWord(fields[0]))
      w->handler(st, *saved, line, fields);
    else
      drecb_nif_other(st, *saved, line, fields);
  }
  ::unlink(file.c_str());
  if (saved->nrb_hascontents) KORDeleteAddInfoFile2(saved->nrb_delfiles, &saved->nrb_contents);
  LogPrintf(st.dm_log, "%s:-nif %s analyze ended.", fn, Printable(file).c_str());
  return result;
}

void drecb_nif_telnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  NumberLine(st, saved, line, f, "drecb_nif_telnoitfy", 4008, KOR_MEDIA_TEL, 1);
}

void drecb_nif_iptelnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  NumberLine(st, saved, line, f, "drecb_nif_iptelnoitfy", 4013, KOR_MEDIA_TEL, 2);
}

void drecb_nif_smsnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  NumberLine(st, saved, line, f, "drecb_nif_smsnootify", 4001, KOR_MEDIA_BELL, 0);
}

void drecb_nif_faxnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  NumberLine(st, saved, line, f, "drecb_nif_faxnootify", 4003, KOR_MEDIA_FAX, 0);
}

void drecb_nif_mailnoitfy(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  Line l = MakeLine(st, saved, "drecb_nif_mailnoitfy", line);
  const Word* w = LineWord(f);
  if (!w || f.size() < 2 || f[1].empty()) return;
  const std::string& dest = f[1];
  if (dest[0] == '!') {
    TakeUser(l, dest, *w, 4002);
    return;
  }
  if (dest.size() > 512) {
    l.Reject("mailaddr len over");
    return;
  }
  BeginRecord(l, true);
  KorvNrb& n = st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_direct = 1;
  n.nrb_dest.direct.Media = KOR_MEDIA_MAIL;
  if (!PutExact(n.nrb_dest.direct.u.Mail.Addr, sizeof n.nrb_dest.direct.u.Mail.Addr, dest)) {
    l.Reject("mailaddr not storable");
    return;
  }
  Finish(l, dest, 4002, 0);
}

void drecb_nif_agentnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  Line l = MakeLine(st, saved, "drecb_nif_agentnootify", line);
  const Word* w = LineWord(f);
  if (!w || f.size() < 2 || f[1].empty()) return;
  const std::string& dest = f[1];
  if (dest[0] == '!') {
    TakeUser(l, dest, *w, 4004);
    return;
  }
  std::string addr, number;
  if (StartsWith(dest, "NET:") || StartsWith(dest, "net:")) {
    if (dest.size() > 256) {
      l.Reject("nwaddr len over");
      return;
    }
    addr = dest.substr(4);
    if (!AddressValid(addr)) {
      l.Reject("nwaddr format error");
      return;
    }
  } else {
    if (dest.size() > 256) {
      l.Reject("telno len over");
      return;
    }
    number = PausesToCommas(dest);
  }
  BeginRecord(l, true);
  KorvNrb& n = st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_direct = 1;
  KorNotifyDirect& d = n.nrb_dest.direct;
  d.Media = KOR_MEDIA_MSGHARBOR;
  if (!PutExact(d.u.MsgHarbor.NAddr, sizeof d.u.MsgHarbor.NAddr, addr) ||
      !PutExact(d.u.MsgHarbor.LineNum, sizeof d.u.MsgHarbor.LineNum, number)) {
    l.Reject(addr.empty() ? "telno not storable" : "nwaddr not storable");
    return;
  }
  Finish(l, addr.empty() ? number : addr, 4004, 0);
}

void drecb_nif_netnootify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  Line l = MakeLine(st, saved, "drecb_nif_netnootify", line);
  if (f.size() < 2 || f[1].empty()) return;
  const std::string& dest = f[1];
  std::string group, net = dest;
  size_t slash = dest.find('/');
  if (slash != std::string::npos) {
    group = dest.substr(0, slash);
    net = dest.substr(slash + 1);
  }
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  const bool ok = dest.size() <= 8 && digits(net) && std::atoi(net.c_str()) >= 1 &&
                  std::atoi(net.c_str()) <= 9998 &&
                  (slash == std::string::npos || isValidGroupId(group.c_str()));
  if (!ok) {
    l.Reject("format error");
    return;
  }
  const int netno = std::atoi(net.c_str());
  BeginRecord(l, true);
  KorvNrb& n = st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_direct = 0;
  n.nrb_netid = netno;
  if (!group.empty()) PutRaw(n.nrb_groupid, sizeof n.nrb_groupid, group);
  Finish(l, dest, 4007, netno);
}

void drecb_nif_plampnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  Line l = MakeLine(st, saved, "drecb_nif_plampnotify", line);
  if (f.size() < 4) return;
  const std::string& target = f[1];
  const std::string& action = f[2];
  if (action != "on" && action != "off") {
    l.Reject("action format error");
    return;
  }
  std::string relays;
  if (!TakeRelays(l, f[3], relays)) return;
  const bool com = StartsWith(target, "COM");
  const bool netTarget = StartsWith(target, "NET:");
  if ((com && !IsComTarget(target, 0)) || (!com && !netTarget) ||
      (netTarget && (target.size() > 4 + 256 || !AddressValid(target.substr(4))))) {
    l.Reject("To format error");
    return;
  }
  BeginRecord(l, false);
  KorvNrb& n = st.dm_nrb;
  n.nrb_type = KORV_NRB_TYPE_NOTIFY;
  n.nrb_direct = 1;
  KorNotifyDirect& d = n.nrb_dest.direct;
  d.Media = KOR_MEDIA_RELAY;
  d.u.Relay.Action = action == "on" ? 1 : 0;
  PutRaw(d.u.Relay.RelayNo, sizeof d.u.Relay.RelayNo, relays);
  if (com) {
    d.u.Relay.ComNo = std::atoi(target.c_str() + 3);
    d.u.Relay.Remote = 0;
  } else {
    d.u.Relay.Remote = 1;
    if (!PutExact(d.u.Relay.Addr, sizeof d.u.Relay.Addr, target.substr(4))) {
      l.Reject("To not storable");
      return;
    }
    d.u.Relay.LampType = 2;
    d.u.Relay.ConvType = 0;
  }
  Finish(l, {}, 4006, 0, true);
}

void drecb_nif_plampDnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  Line l = MakeLine(st, saved, "drecb_nif_plampDnotify", line);
  if (f.size() < 4) return;
  const std::string& target = f[1];
  const std::string& action = f[2];
  if (action != "on" && action != "off") {
    l.Reject("action format error");
    return;
  }
  std::string ignored;
  if (!TakeRelays(l, f[3], ignored)) return;
  std::string kind, host;
  if (StartsWith(target, "COM")) {
    kind = "COM";
    host = target;
    if (!IsComTarget(target, 1)) {
      l.Reject("To format error");
      return;
    }
  } else {
    const size_t prefix = StartsWith(target, "NET:") ? 4 : StartsWith(target, "agent:") ? 6 : 0;
    if (prefix == 0) {
      l.Reject("To format error");
      return;
    }
    kind = prefix == 4 ? "NET" : "agent";
    // The address up to the first ":"; a password may follow. The network
    // lamp command has no password option, so it is never passed on.
    std::string rest = target.substr(prefix);
    host = rest.substr(0, rest.find(':'));
    if (!IsValidHostName(host)) {
      l.Reject("To format error");
      return;
    }
  }
  l.Accept();
  bel_exec_lamp_direct(st, kind, host, action, f[3]);
}

void drecb_nif_agentDnotify(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  static const char* fn = "drecb_nif_agentDnotify";
  Line l = MakeLine(st, saved, fn, line);
  if (f.size() < 2 || f[1].empty()) return;
  const std::string& dest = f[1];
  std::string address, port, number, user;
  auto splitAddress = [&](const std::string& text) {
    size_t colon = text.find(':');
    address = text.substr(0, colon);
    port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  };
  if (dest[0] == '!') {
    user = dest.substr(1);
    if (FieldBytes(user) > 20) {
      l.Reject("username len over");
      return;
    }
    NetUser u;
    if (user.empty() || !GetNetUserProperty(user, u)) {
      LogPrintf(st.dm_log, "%s:%s - KORGetUserProperty(%s) error. Code(%d).", fn, Printable(l.text).c_str(),
                Printable(user).c_str(), errno);
      return;
    }
    if (!u.MsgHarborNAddr.empty()) splitAddress(u.MsgHarborNAddr);
    number = u.MsgHarborLineNum;
  } else if (StartsWith(dest, "NET:") || StartsWith(dest, "net:")) {
    if (dest.size() > 256) {
      l.Reject("nwaddr len over");
      return;
    }
    splitAddress(dest.substr(4));
  } else {
    if (dest.size() > 256) {
      l.Reject("telno len over");
      return;
    }
    number = PausesToCommas(dest);
  }
  // Addresses and ports reach a sender's command line: plain syntax only.
  if (!address.empty() && (!IsValidHostName(address) || (!port.empty() && !IsValidPort(port)))) {
    l.Reject("nwaddr format error");
    return;
  }

  // The letter: the administrator's catcher letter, or the request's own
  // attachment when it names one.
  std::string letter;
  TextOrigin origin = TextOrigin::Admin;
  std::string attach = FieldUtf8(saved.nrb_contents.MailAtach, sizeof saved.nrb_contents.MailAtach);
  if (saved.nrb_hascontents && !attach.empty()) {
    letter = path::MapWindowsPath(attach.substr(0, attach.find('+')));
    origin = TextOrigin::Request;
  } else {
    std::string ini = ServiceIni();
    std::string name = ini.empty() ? std::string()
                                    : profile::GetString(ini, "ROOT\\Setting\\CustomFile\\LetterHarbor",
                                                         "CustomFileName", "", 521)
                                          .text;
    if (!name.empty()) {
      std::string mapped = path::MapWindowsPath(name);
      std::string inst = InstallFolder(st);
      letter = !mapped.empty() && mapped[0] == '/' ? mapped : path::Join(inst, mapped);
      if (!path::IsInside(inst, letter)) letter.clear();
    }
  }

  const std::string& userUtf8 = user;
  for (int pass = 0; pass < 2; ++pass) {
    const bool byNet = pass == 0;
    if (byNet ? address.empty() : number.empty()) continue;
    NotifyVarSet set;
    if (!drecb_init_varargs(st, set, userUtf8.empty() ? nullptr : userUtf8.c_str(), saved)) break;
    if (letter.empty()) {
      LogPrintf(st.dm_log, "%s:%s - no letter file.", fn, Printable(l.text).c_str());
      continue;
    }
    std::string sendFile;
    if (!MakeExeAgentSendFile(st, letter, sendFile, set, origin)) continue;
    if (byNet)
      SendnAgentFile(st, address, port, sendFile);
    else
      SendmAgentFile(st, number, sendFile);
  }
  l.Accept();
}

void drecb_nif_other(DmState& st, const KorvNrb& saved, const std::string& line, const NifFields& f) {
  static const char* fn = "drecb_nif_other";
  if (f.size() < 2) return;
  NifFields rest(f.begin() + 1, f.end());
  const Word* w = FindWord(rest[0]);
  if (!w) {
    LogPrintf(st.dm_log, "%s:%s - unknwon media. this line is ignore.", fn,
              Printable(line).c_str());
    return;
  }
  if (rest.size() < 2) return;
  w->handler(st, saved, line, rest);
}

}  // namespace korv::notify::netmon
