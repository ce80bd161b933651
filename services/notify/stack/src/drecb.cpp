#include "korvnotify/drecb.h"
#include "korvrecords/textfield.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korvnotify/mrb.h"
#include "korvnotify/netwalk.h"
#include "korvnotify/reqpath.h"

namespace korv::notify {

namespace {

DrecbHooks& Hooks() {
  static DrecbHooks hooks;
  return hooks;
}

std::string Field(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Field(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

// Outside text for a log line: control characters would break the line.
std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

int NotifyIdNumber(const KorNotifyContents& c) {
  std::string id = Field(c.NotifyId, sizeof c.NotifyId);
  return id.empty() ? -1 : std::atoi(id.c_str());
}

// nrb_time (when not 0) replaces the entry's date and time.
void TakeRequestTime(NSTK* e, int32_t nrbTime) {
  if (nrbTime == 0) return;
  KorNotifyDateTime t = NstkLocalTime(nrbTime);
  e->nstktime.wYear = t.wYear;
  e->nstktime.wMonth = t.wMonth;
  e->nstktime.wDay = t.wDay;
  e->nstktime.wHour = t.wHour;
  e->nstktime.wMinute = t.wMinute;
  e->nstktime.wSecond = t.wSecond;
  e->ns_time = NstkLocalSeconds(e->nstktime);
}

// Writes a debug line now, or keeps it for the making's chaining (a making
// ahead of the main loop keeps its lines in the order they had there).
void Note(DmState& st, MadeEntry* m, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Note(DmState& st, MadeEntry* m, const char* format, ...) {
  char line[LOGCORE_MAX_LINE];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (m)
    m->lines.emplace_back(line);
  else
    LogPrintf(st.dm_log, "%s", line);
}

// What of a request could not be stored, for the public line.
constexpr const char* kPartCore = "通知情報";
constexpr const char* kPartDest = "通知先";
constexpr const char* kPartContents = "通知内容";
constexpr const char* kPartTime = "通知日時";

// Writes one numbered operation message (on the main loop: the entry's
// notification text reads the settings there).
void WriteMessage(DmState& st, const MadeMessage& msg, NSTK* e) {
  if (!msg.text2.empty())
    dmain_msg(st, msg.number, msg.value, msg.text.c_str(), msg.text2.c_str());
  else if (msg.notifyIdText && e)
    dmain_msg(st, msg.number, msg.value, MakeNotifyIdText(st, e).c_str());
  else if (msg.notifyIdText || !msg.text.empty())
    dmain_msg(st, msg.number, msg.value, msg.text.c_str());
  else
    dmain_msg(st, msg.number, msg.value);
}

// A numbered operation message now, or kept as the lines are.
void Message(DmState& st, MadeEntry* m, MadeMessage msg, NSTK* e = nullptr) {
  if (m)
    m->messages.push_back(std::move(msg));
  else
    WriteMessage(st, msg, e);
}
void Message(DmState& st, MadeEntry* m, int number, int value = 0) { Message(st, m, MadeMessage{number, value, {}, false, {}}); }

NSTK* AllocForRequest(DmState& st, const KorvNrb& nrb, MadeEntry* m) {
  NSTK* e = bel_NSTK_alloc(st, nrb.nrb_nstkid > 0);
  if (!e) {
    Message(st, m, 510);
    return nullptr;
  }
  if (nrb.nrb_nstkid > 0) {
    e->NSTKID = nrb.nrb_nstkid;
    // The number came with the request; the time is now unless it says otherwise.
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    e->nstktime = NstkLocalTime(ts.tv_sec);
    e->ns_time = NstkLocalSeconds(e->nstktime);
  }
  TakeRequestTime(e, nrb.nrb_time);
  return e;
}

int SaveCore(NSTK* e, const KorNetGroup* net) {
  return KORSaveNotifyCoreInfo(e->NSTKID, &e->ns_seq, &e->nstktime, e->ns_contents, e->DirecNotify,
                               e->ns_value3, e->ns_value4, e->ns_delfiles, e->ns_status,
                               e->ns_parallel, e->ns_value8, e->ns_parcount, net, 0, e->ap);
}

// A direct entry that could not be stored whole is taken back out of the
// store so that no half entry is found at the next start; the request was
// accepted, so the operation log says it is not notified.
int GiveUpDirect(DmState& st, NSTK* e, MadeEntry* m, const char* part) {
  Message(st, m, MadeMessage{596, e->NSTKID, part, false, {}});
  // A record still waiting for its batch is dropped, its files with it.
  if (e->ns_seq != 0 || KORNotifyCorePending(e->NSTKID)) KORDeleteNotifyInfo(e->NSTKID, e->ns_seq);
  bel_NSTK_free(e);
  return -1;
}

// Direct or indirect request (nrb_direct set): the entry, stored; null (and
// -1 in *result) when it cannot be stored whole.
NSTK* MakeDirect(DmState& st, const KorvNrb& nrb, MadeEntry* m, int* result) {
  const KorNotifyContents* contents = nrb.nrb_hascontents ? &nrb.nrb_contents : nullptr;
  const char* fn = "beldrecb";
  *result = -1;
  NSTK* e = AllocForRequest(st, nrb, m);
  if (!e) return nullptr;
  e->ns_contents = nrb.nrb_hascontents;
  e->DirecNotify = 1;
  e->ns_status = nrb.nrb_type == KORV_NRB_TYPE_INDIRECT ? kNsIndirect : kNsDirect;
  e->ns_value3 = 0;
  e->ns_value4 = nrb.nrb_value4;
  e->ns_delfiles = nrb.nrb_delfiles;
  e->ns_netno = 0;
  e->ns_notifyid = (nrb.nrb_hascontents && contents) ? NotifyIdNumber(*contents) : -1;
  e->ap = nrb.nrb_ap == 0 ? 3 : nrb.nrb_ap;

  if (!SaveCore(e, nullptr)) {
    Note(st, m, "%s:KORSaveNotifyCoreInfo() error.%d", fn, errno);
    GiveUpDirect(st, e, m, kPartCore);
    return nullptr;
  }
  if (e->ns_status == kNsDirect) {
    KorNotifyDirect d{};
    std::memcpy(&d, &nrb.nrb_dest.direct, sizeof d);  // records keep CP932 texts
    if (!KORSaveNotifyDirectNumber(e->NSTKID, &d)) {
      Note(st, m, "%s:KORSaveNotifyDirectNumber() error.%d", fn, errno);
      GiveUpDirect(st, e, m, kPartDest);
      return nullptr;
    }
  } else {
    KorNotifyIndirect ind{};
    std::memcpy(&ind, &nrb.nrb_dest.indirect, sizeof ind);
    if (!KORSaveNotifyIndirectInfo(e->NSTKID, &ind)) {
      Note(st, m, "%s:KORSaveNotifyIndirectInfo(%d) error.Code=%d", fn, e->NSTKID, errno);
      GiveUpDirect(st, e, m, kPartDest);
      return nullptr;
    }
  }
  if (nrb.nrb_hascontents == 1 && contents) {
    if (!KORSaveNotifyAddInfo(e->NSTKID, contents)) {
      Note(st, m, "%s:KORSaveNotifyAddInfo() error.%d", fn, errno);
      GiveUpDirect(st, e, m, kPartContents);
      return nullptr;
    }
  }
  e->ns_spectime = nrb.nrb_spectime;
  if (e->ns_spectime >= 0) {
    time_t when = e->ns_spectime;
    if (!KORSaveNotifyTimeInfo(e->NSTKID, &when)) {
      Note(st, m, "%s:KORSaveNotifyTimeInfo() error.%d", fn, errno);
      GiveUpDirect(st, e, m, kPartTime);
      return nullptr;
    }
  }
  *result = 0;
  return e;
}

// What CheckNet found wrong with a request's group and net: the operation
// message (0 none), written with the entry's notification number once it
// has one.
struct NetRefusal {
  int code = 1;     // 1 the net can be notified, 4 refused, -1 out of memory
  int message = 0;  // 560 no such group, 506 no such net, 507 no items
};

// Whether net t is a net of group g with items.
NetRefusal CheckNet(DmState& st, MadeEntry* m, const char* g, const char* t) {
  if (!KORGroupExists(g)) return {4, 560};
  int32_t length = 0;
  if (!KOREnumGroupId(g, nullptr, &length)) return {4, 506};
  size_t size = static_cast<size_t>(length > 0 ? length : 0) + 2;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size]());
  if (!buf) {
    Message(st, m, 510);
    return {-1, 0};
  }
  int32_t got = static_cast<int32_t>(size);
  KOREnumGroupId(g, buf.get(), &got);
  bool found = false;
  for (const char* p = buf.get(); p < buf.get() + size && *p; p += std::strlen(p) + 1)
    if (std::strcmp(p, t) == 0) {
      found = true;
      break;
    }
  if (!found) return {4, 506};
  auto prop = std::make_unique_for_overwrite<KorGroupProperty>();
  if (KORGetGroupProperty(g, t, prop.get()) && prop->Count > 0) return {1, 0};
  return {4, 507};
}

// The refusal's line names the notification number, the group and the net.
void SayRefusal(DmState& st, MadeEntry* m, const NetRefusal& r, int number, const std::string& g, const char* t) {
  if (r.message == 0) return;
  Message(st, m, MadeMessage{r.message, number, Printable(g), false, t});
}

// A new net entry of net t ("%04d") with status code, stored; null when it
// cannot be allocated or its specified time not stored (nothing stays).
NSTK* MakeNet(DmState& st, const KorvNrb& nrb, const char* t, int code, MadeEntry* m) {
  const char* fn = "drecb_create_nstk";
  KorNetGroup net{};
  std::unique_ptr<KorNotifyContents> contents;
  NSTK* e = AllocForRequest(st, nrb, m);
  if (!e) return nullptr;
  e->DirecNotify = 0;
  e->ns_contents = nrb.nrb_hascontents;
  e->ns_value3 = 0;
  e->ns_value4 = nrb.nrb_value4;
  e->ns_delfiles = nrb.nrb_delfiles;
  e->ns_parallel = nrb.nrb_parallel;
  e->ns_value8 = nrb.nrb_value8;
  e->ns_parcount = nrb.nrb_parcount;
  if (nrb.nrb_hascontents) {
    contents = std::make_unique<KorNotifyContents>();
    std::memcpy(contents.get(), &nrb.nrb_contents, sizeof *contents);
    e->ns_notifyid = NotifyIdNumber(*contents);
  } else {
    e->ns_notifyid = -1;
  }
  std::snprintf(net.NetId, sizeof net.NetId, "%.4s", t);
  e->ns_status = code;
  e->ns_requester = nrb.nrb_reqid;
  std::string g = Field(nrb.nrb_groupid, sizeof nrb.nrb_groupid);
  if (!g.empty()) {
    std::snprintf(e->ns_group, sizeof e->ns_group, "%s", g.c_str());
    e->ns_groupno = 1;
  } else {
    std::snprintf(e->ns_group, sizeof e->ns_group, "%s", st.dm_groupid);
    e->ns_groupno = 0;
  }
  std::snprintf(net.GroupId, sizeof net.GroupId, "%s", e->ns_group);
  net.GroupNo = e->ns_groupno;
  e->ns_spectime = nrb.nrb_spectime;
  e->ap = nrb.nrb_ap;

  {
    auto prop = std::make_unique_for_overwrite<KorGroupProperty>();
    int ok = KORGetGroupProperty(e->ns_group, t, prop.get());
    if (e->ns_value4 == 0 && ok) e->ns_value4 = prop->NoConfirm;
  }

  // The contents before the core record: a stop between the two never
  // leaves a stored entry that claims contents it lacks.
  if (contents && !KORSaveNotifyAddInfo(e->NSTKID, contents.get())) {
    Note(st, m, "%s:KORSaveNotifyAddInfo() error.%d", fn, errno);
    // The net is notified all the same, with its own texts: said when it is chained.
    e->ns_contents = 0;
    e->ns_netno = std::atoi(t);
    Message(st, m, MadeMessage{597, e->NSTKID, {}, true, {}}, e);
  }
  if (!SaveCore(e, &net)) Note(st, m, "%s:KORSaveNotifyCoreInfo() error.%d", fn, errno);
  if (e->ns_spectime >= 0) {
    time_t when = e->ns_spectime;
    if (!KORSaveNotifyTimeInfo(e->NSTKID, &when)) {
      Note(st, m, "%s:KORSaveNotifyTimeInfo() error.%d", fn, errno);
      Message(st, m, MadeMessage{596, e->NSTKID, kPartTime, false, {}});
      // Nothing of the entry may stay behind in the store.
      KORDeleteNotifyInfo(e->NSTKID, e->ns_seq);
      bel_NSTK_free(e);
      return nullptr;
    }
  }
  e->ns_netno = std::atoi(t);
  return e;
}

// Chains a stored entry by its status (or re-stacks or deletes it) and,
// with wake, wakes idle line daemons: drecb_create_nstk's end.
int ChainEntry(DmState& st, NSTK* e, bool wake) {
  const char* fn = "drecb_create_nstk";
  switch (e->ns_status) {
    case kNsNet:
    case kNsVoiceMail:
    case kNsDialback:
    case kNsNiftyFax:
    case kNsDirect:
    case kNsIndirect:
      InsertRequestByPriority(e, &st.dm_stack);
      if (e->ns_status == kNsNet)
        ++st.dm_nstkcnt;
      else
        ++st.dm_mnstkcnt;
      break;
    default: {
      const bool ring = st.config && st.setting &&
                        (st.config->ring1 != 0 || st.config->ring2 != 0 || st.config->ring3 != 0);
      if (st.dm_callin && ring && e->ns_value4 == 0) {
        InsertRequestByPriority(e, &st.dm_restack);
        ++st.dm_rnstkcnt;
      } else {
        LogPrintf(st.dm_log, "%s:delete NSTK ID[%d] DATE[%02d/%02d/%02d.%02d:%02d:%02d]", fn,
                  e->NSTKID, e->nstktime.wYear - 1900, e->nstktime.wMonth, e->nstktime.wDay,
                  e->nstktime.wHour, e->nstktime.wMinute, e->nstktime.wSecond);
        bel_NSTK_delete_contents(st, e);
        if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
          LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", fn, e->NSTKID, errno);
        bel_NSTK_free(e);
      }
      break;
    }
  }

  if (wake && Hooks().ports) {
    std::vector<WakePort> ports = Hooks().ports(st);
    if (drecb_wakeup(st, ports) != 0) return -1;
  }
  return 0;
}

}  // namespace

void drecb_set_hooks(DrecbHooks hooks) { Hooks() = std::move(hooks); }

int isValidGroupId(const char* text) {
  if (!text || std::strlen(text) != 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  int v = std::atoi(text);
  return v >= 1 && v < 999 ? 1 : 0;
}

namespace {

// The checks of a new request's entry: false (logged) when it is refused.
bool RequestAllowed(DmState& st, const KorvNrb& nrb, MadeEntry* m) {
  const char* fn = "beldrecb";
  // Files named by a request are used only inside the temporary folders.
  if (nrb.nrb_hascontents) {
    std::string bad = FirstRefusedContentsFile(nrb.nrb_contents);
    if (!bad.empty()) {
      Note(st, m, "%s:request refused. file not allowed.(%s)", fn, Printable(bad).c_str());
      Message(st, m, MadeMessage{595, nrb.nrb_nstkid, Printable(bad), false, {}});
      return false;
    }
  }
  std::string group = Field(nrb.nrb_groupid, sizeof nrb.nrb_groupid);
  if (!group.empty() && !isValidGroupId(group.c_str())) {
    Note(st, m, "%s:request refused. invalid group ID.(%s)", fn, Printable(group).c_str());
    Message(st, m, MadeMessage{594, nrb.nrb_nstkid, Printable(group), false, {}});
    return false;
  }
  return true;
}

// The entry of a checked direct or net request, stored (out.e; null when
// none is to be chained); what beldrecb gives for it.
int MakeChecked(DmState& st, const KorvNrb& nrb, int netno, MadeEntry& out, MadeEntry* m) {
  if (nrb.nrb_direct) {
    int result = 0;
    out.e = MakeDirect(st, nrb, m, &result);
    out.direct = true;
    return result;
  }
  char t[16];
  std::snprintf(t, sizeof t, "%04d", netno);
  std::string g = !nrb.nrb_groupid.empty() ? Field(nrb.nrb_groupid, sizeof nrb.nrb_groupid) : std::string(st.dm_groupid);
  const NetRefusal check = CheckNet(st, m, g.c_str(), t);
  if (check.code < 0) return -1;
  out.e = MakeNet(st, nrb, t, check.code, m);
  SayRefusal(st, m, check, out.e ? out.e->NSTKID : nrb.nrb_nstkid, g, t);
  return 0;
}

}  // namespace

bool drecb_can_make_ahead(const KorvNrb& nrb) {
  return (nrb.nrb_type == KORV_NRB_TYPE_NOTIFY || nrb.nrb_type == KORV_NRB_TYPE_INDIRECT) && !nrb.nrb_byhost &&
         !nrb.nrb_byaddr;
}

bool drecb_net_held(DmState& st, const KorvNrb& nrb) {
  if (!drecb_can_make_ahead(nrb) || nrb.nrb_direct) return true;
  char t[16];
  std::snprintf(t, sizeof t, "%04d", nrb.nrb_netid);
  const std::string g = !nrb.nrb_groupid.empty() ? Field(nrb.nrb_groupid, sizeof nrb.nrb_groupid) : std::string(st.dm_groupid);
  if (!KORGroupExists(g.c_str())) return false;
  int32_t length = 0;
  if (!KOREnumGroupId(g.c_str(), nullptr, &length)) return false;
  std::string buf(static_cast<size_t>(length > 0 ? length : 0) + 2, '\0');
  int32_t got = static_cast<int32_t>(buf.size());
  KOREnumGroupId(g.c_str(), buf.data(), &got);
  for (const char* p = buf.data(); p < buf.data() + buf.size() && *p; p += std::strlen(p) + 1)
    if (std::strcmp(p, t) == 0) return true;
  return false;
}

MadeEntry::~MadeEntry() { bel_NSTK_free(e); }

void drecb_make(DmState& st, const KorvNrb& nrb, int netno, MadeEntry& out) {
  out.result = RequestAllowed(st, nrb, &out) ? MakeChecked(st, nrb, netno, out, &out) : 0;
}

void drecb_make_batch(DmState& st, std::span<const MakeItem> items) {
  KORBeginNotifyCoreBatch();
  for (const MakeItem& it : items) drecb_make(st, *it.nrb, it.netno, *it.out);
  const int failed = KOREndNotifyCoreBatch();
  if (failed == 0) return;
  const int err = errno;
  // A record the batch could not store fails its entry as a failed save
  // of that one entry would have.
  for (const MakeItem& it : items) {
    MadeEntry& m = *it.out;
    NSTK* e = m.e;
    if (!e || e->ns_seq != 0) continue;
    if (m.direct) {
      Note(st, &m, "%s:KORSaveNotifyCoreInfo() error.%d", "beldrecb", err);
      m.e = nullptr;
      m.result = -1;
      // Its other files were written before the batch's end: they go too.
      KORDeleteNotifyInfo(e->NSTKID, 0);
      GiveUpDirect(st, e, &m, kPartCore);
    } else {
      Note(st, &m, "%s:KORSaveNotifyCoreInfo() error.%d", "drecb_create_nstk", err);
    }
  }
}

int drecb_chain_made(DmState& st, MadeEntry& made) {
  for (const std::string& line : made.lines) LogPrintf(st.dm_log, "%s", line.c_str());
  for (const MadeMessage& msg : made.messages) WriteMessage(st, msg, made.e);
  made.lines.clear();
  made.messages.clear();
  NSTK* e = made.e;
  made.e = nullptr;
  if (e) {
    // A direct entry wakes no line daemon; a net entry's wake-up result is
    // the request's own business (as it always was).
    if (made.direct)
      ChainEntry(st, e, false);
    else
      (void)ChainEntry(st, e, true);
  }
  return made.result;
}

int beldrecb(DmState& st, int netno, NSTK* e) {
  const char* fn = "beldrecb";
  KorvNrb& nrb = st.dm_nrb;

  if (!e) {
    if (!RequestAllowed(st, nrb, nullptr)) return 0;
    if (nrb.nrb_byhost || nrb.nrb_byaddr) {
      if (!Hooks().analyzeHost) {
        LogPrintf(st.dm_log, "%s:host request not served.", fn);
        return 0;
      }
      return Hooks().analyzeHost(st);
    }
  }
  if (nrb.nrb_type == KORV_NRB_TYPE_FILE) {
    std::string path = Field(nrb.nrb_dest.path);
    if (!RequestPathAllowed(path)) {
      LogPrintf(st.dm_log, "%s:request refused. file not allowed.(%s)", fn,
                Printable(path).c_str());
      dmain_msg(st, 595, nrb.nrb_nstkid, Printable(path).c_str());
      return 0;
    }
    if (!Hooks().nifRequest) {
      LogPrintf(st.dm_log, "%s:request file not served.(%s)", fn, Printable(path).c_str());
      return 0;
    }
    return Hooks().nifRequest(st, path);
  }
  if (!e) {
    MadeEntry made;
    made.result = MakeChecked(st, nrb, netno, made, nullptr);
    return drecb_chain_made(st, made);
  }

  char t[16];
  std::snprintf(t, sizeof t, "%04d", netno);
  if (e->ns_status != kNsNet && e->ns_status != kNsRestack) {
    drecb_create_nstk(st, t, e->ns_status, e);
    return 0;
  }
  std::string g = st.dm_groupid;
  if (e->ns_group[0]) g = Field(e->ns_group, sizeof e->ns_group);
  const NetRefusal check = CheckNet(st, nullptr, g.c_str(), t);
  if (check.code < 0) return -1;
  SayRefusal(st, nullptr, check, e->NSTKID, g, t);
  drecb_create_nstk(st, t, check.code == 1 ? e->ns_status : check.code, e);
  return 0;
}

int drecb_create_nstk(DmState& st, const char* t, int code, NSTK* e) {
  if (!e) {
    e = MakeNet(st, st.dm_nrb, t, code, nullptr);
    if (!e) return -1;
    return ChainEntry(st, e, true);
  }
  if (code != kNsRestack && code != kNsDelete) {
    e->ns_notified = 0;
    e->ns_hold = 0;
    e->ns_port = 0;
    NstkSendableChanged(e);
  }
  e->ns_notifyid = -2;
  e->ns_status = code;
  if (e->DirecNotify == 0) {
    auto prop = std::make_unique_for_overwrite<KorGroupProperty>();
    (void)KORGetGroupProperty(e->ns_group, t, prop.get());
  }
  return ChainEntry(st, e, true);
}

int drecb_wakeup(DmState& st, std::span<const WakePort> ports) {
  for (const WakePort& p : ports) {
    if (st.dm_nstkcnt + st.dm_rnstkcnt != 1) break;
    if (p.pa_port == 0 || p.ModemType == 3 || p.busy) continue;
    if (p.pa_number < 1 || p.pa_number > kMaxLineDaemons) continue;
    MrbBuildStackNotice(st.dm_mrb, true);
    st.dm_mrb.mrb_nstkrealcnt = 1;
    int ch = st.dm_pipe_modem[p.pa_number];
    int n = KOR_SIM_WRITE(ch, &st.dm_mrb, KORV_MRB_SIZE);
    if (n != KORV_MRB_SIZE) {
      const char* func = KORGetIOErrorFunc(ch);
      LogPrintf(st.dm_log, "%s:WRITE(MRB[%d]) error. [%d][%s][%d]", "drecb_create_nstk",
                p.pa_number, n, func ? func : "", KORGetIOErrorCode(ch));
      st.dm_fatal = 1;
      return -1;
    }
  }
  return 0;
}

}  // namespace korv::notify
