// Request reception and request blocks.
#include "ipphonesvc/reqblk.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "commiolib.h"
#include "cstrlib.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/service.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"

namespace korv::ipphone {

namespace {

constexpr int kMaxNumber = 256;
constexpr size_t kMaxUser = 20;  // characters, as the user window takes a name

size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The block goes in front of the first block that comes later in order.
bool ComesBefore(const KorvMrb& n, const KorvMrb& e) {
  if (e.mrb_ap > n.mrb_ap) return true;
  return e.mrb_ap == n.mrb_ap && e.mrb_nstktime >= n.mrb_nstktime && e.mrb_nstkid > n.mrb_nstkid;
}

void AddMember(IpTelGroup& g, ReqBlk* b) {
  b->group = &g;
  if (!g.first)
    g.first = b;
  else
    g.last->nextMember = b;
  g.last = b;
}

// Blocks of a group not yet in the list: deleted with the chain.
void DropMembers(IpTelGroup& g) {
  for (ReqBlk* b = g.first; b;) {
    ReqBlk* n = b->nextMember;
    delete b;
    b = n;
  }
  g.first = g.last = nullptr;
}

void MoveHeld(std::vector<std::unique_ptr<ReqBlk>>& held) {
  for (auto& b : held) {
    InsertReqBlk(std::move(b));
    Log("Accept notify from main. Count=%d", static_cast<int>(Requests().blocks.size()));
  }
  held.clear();
}

bool KnownRequest(int type) { return type >= KORV_MRB_IPTEL && type <= KORV_MRB_SIPIMGROUP; }

// Appends the members of the group to the list in chain order.
void InsertMembers(IpTelGroup& g, const char* what) {
  std::lock_guard<std::mutex> lk(Requests().mu);
  for (ReqBlk* b = g.first; b; b = b->nextMember) {
    InsertReqBlk(std::unique_ptr<ReqBlk>(b));
    Log("%s Count=%d", what, static_cast<int>(Requests().blocks.size()));
  }
}

IpTelGroup* KeepGroup(std::unique_ptr<IpTelGroup> g) {
  IpTelGroup* raw = g.get();
  Requests().groups.push_back(std::move(g));
  return raw;
}

}  // namespace

IpTelGroup::~IpTelGroup() {
  if (entryLoaded) KORFreeGroupEntryN(entry.get());
}

RequestList& Requests() {
  static RequestList r;
  return r;
}

void InsertReqBlk(std::unique_ptr<ReqBlk> b) {
  auto& l = Requests().blocks;
  for (auto it = l.begin(); it != l.end(); ++it) {
    if (ComesBefore(b->req, (*it)->req)) {
      l.insert(it, std::move(b));
      return;
    }
  }
  l.push_back(std::move(b));
}

int NotifReceptionThread() {
  static const char* const me = "NotifReceptionThread";
  IpSvc& s = Svc();
  std::vector<std::unique_ptr<ReqBlk>> held;
  const int stopCh = KORInitEvent(s.stop.Fd());
  const int abnCh = KORInitEvent(s.abnormalEnd.Fd());
  int code = 0;
  if (stopCh < 0 || abnCh < 0) {
    Log("%s: Failed to Create array.", me);
    code = 0;
  } else {
    for (;;) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(stopCh, &set);
      KOR_SIM_FD_SET(abnCh, &set);
      KOR_SIM_FD_SET(s.pipe, &set);
      timeval tv{0, 250000};
      const bool running = s.schedulerRunning;
      const int r = KOR_SIM_SELECT(3, &set, nullptr, nullptr, running ? nullptr : &tv);
      if (r < 0) {
        Log("%s:SELECT() error.[%s][%s][%d]", "ThreadGetRequest", KORGetSELECTErrorName(&set),
            KORGetSELECTErrorFunc(&set), KORGetSELECTErrorCode(&set));
        code = 1000;
        break;
      }
      if (r == 0) {
        if (s.schedulerRunning && !held.empty()) {
          {
            std::lock_guard<std::mutex> lk(Requests().mu);
            MoveHeld(held);
          }
          s.entry.Set();
        }
        continue;
      }
      if (KOR_SIM_FD_ISSET(stopCh, &set)) {
        code = 0;
        break;
      }
      if (KOR_SIM_FD_ISSET(abnCh, &set)) {
        code = 1016;
        break;
      }
      if (!KOR_SIM_FD_ISSET(s.pipe, &set)) continue;
      auto m = std::make_unique<KorvMrb>();
      const int n = KOR_SIM_READ(s.pipe, m.get(), KORV_MRB_SIZE);
      if (n != KORV_MRB_SIZE) {
        Log("%s:READ(MRB) error.[%d][%s][%d] (%d)", me, n, KORGetIOErrorFunc(s.pipe), KORGetIOErrorCode(s.pipe),
            KORV_MRB_SIZE);
        code = 1000;
        break;
      }
      if (!KnownRequest(m->mrb_type)) {
        // A block this service does not carry out: echoed once.
        Log("%s:Invalid mrb_type. type=%d", me, m->mrb_type);
        m->mrb_rcode = KORV_MRB_RC_FAIL;
        m->mrb_result = KORV_MRB_RES_UNKNOWN_TYPE;
        WriteToMain(*m);
        continue;
      }
      std::unique_ptr<ReqBlk> b(new (std::nothrow) ReqBlk);
      if (!b) {
        Log("%s: calloc(IPMNNOTIFYREQBLK) error. errno=%d", me, errno);
        m->mrb_result = 201;
        WriteToMain(*m);
        continue;
      }
      b->req = *m;
      if (s.schedulerRunning) {
        {
          std::lock_guard<std::mutex> lk(Requests().mu);
          MoveHeld(held);
          InsertReqBlk(std::move(b));
          Log("Accept notify from main. Count=%d", static_cast<int>(Requests().blocks.size()));
        }
        s.entry.Set();
      } else {
        held.push_back(std::move(b));
      }
    }
  }
  KORCancelIO(s.pipe, KOR_CANCEL_READ | KOR_CANCEL_WRITE | KOR_CANCEL_CONNECT);
  if (stopCh >= 0) KORCloseEvent(stopCh);
  if (abnCh >= 0) KORCloseEvent(abnCh);
  Log("%s: ended.(%d)", me, code);
  return code;
}

// ---- IP telephone groups -------------------------------------------------------------

namespace {

bool LoadIpTelGroupAddrReqBlk(IpTelGroup& g, const KorGrpAddressList& list, const std::string& netVoice) {
  for (int i = 0; i < list.Count; ++i) {
    const KorGrpAddressee& a = list.Items[i];
    auto* b = new (std::nothrow) ReqBlk;
    if (!b) {
      Log("%s: calloc(IPMNNOTIFYREQBLK) error. errno=%d", "LoadIpTelGroupAddrReqBlk", errno);
      DropMembers(g);
      return false;
    }
    b->req = g.req;
    KorvMrb& m = b->req;
    m.mrb_type = KORV_MRB_IPTEL;
    MrbDestGiven(m) = 1;
    m.mrb_entryno = 0;
    m.mrb_mediaindex = 0;
    if (a.Kind == 1) {
      if (!MrbSetNumberDest(m, a.Text)) {
        // Never a member without its destination: the item fails, named.
        Log("%s: the number [%s] of member %d does not fit the request block (CP932, 520 bytes).",
            "LoadIpTelGroupAddrReqBlk", a.Text, i);
        delete b;
        DropMembers(g);
        return false;
      }
    } else {
      MrbSetUserDest(m, a.Text, 0, a.Number);  // the field when it fits; the name whole beside it
      b->user = a.Text;
      if (a.Index == 0) {
        MrbOwnSettings(m) = 1;
        MrbNoCalendar(m) = 1;
      }
    }
    if (!netVoice.empty() && (MrbOwnSettings(m) == 0 || MrbVoice(m).empty())) {
      MrbSetVoice(m, netVoice);
      b->voice = netVoice;
      MrbOwnSettings(m) = 1;
    }
    AddMember(g, b);
    ++g.memberCount;
  }
  return true;
}

bool LoadIpTelListFileReqBlk(IpTelGroup& g) {
  std::string path = MrbNumber(g.req);
  if (path.find('\\') != std::string::npos) path = korv::path::MapWindowsPath(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Log("%s: fopen(%s) error. errno=%d", "LoadIpTelListFileReqBlk", path.c_str(), errno);
    return false;
  }
  // An operator's list: UTF-8 or CP932.
  std::ostringstream whole;
  whole << in.rdbuf();
  std::istringstream text(korv::codec::TextFileToUtf8(whole.str()));
  std::string raw;
  while (std::getline(text, raw)) {
    raw = korv::codec::HeadForCp932(raw, 1023);
    auto* b = new (std::nothrow) ReqBlk;
    if (!b) {
      Log("%s: calloc(IPMNNOTIFYREQBLK) error. errno=%d", "LoadIpTelListFileReqBlk", errno);
      DropMembers(g);
      g.memberCount = 0;
      return false;
    }
    if (!ListFileLineToBlock(raw, g.req, b->req, &b->user)) {
      delete b;
      continue;
    }
    AddMember(g, b);
    ++g.memberCount;
  }
  return true;
}

}  // namespace

bool ListFileLineToBlock(const std::string& text, const KorvMrb& groupReq, KorvMrb& m, std::string* whole) {
  std::string line = text;
  const size_t eol = line.find_first_of("\r\n");
  if (eol != std::string::npos) line.resize(eol);
  if (line.empty() || line[0] == '#') return false;
  CStrList* f = CStrSplit(line.c_str(), ',');
  if (!f) return false;
  auto field = [&](int i) -> std::string {
    const char* v = CStrGetItem(f, i);
    return v ? std::string(v) : std::string();
  };
  auto trim = [](std::string v) {
    const size_t b = v.find_first_not_of(" \t");
    const size_t e = v.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
  };
  const int count = CStrCount(f);
  const std::string kind = trim(field(0));
  bool ok = false;
  m = groupReq;
  m.mrb_type = KORV_MRB_IPTEL;
  m.mrb_entryno = 0;
  m.mrb_mediaindex = 0;
  MrbDestGiven(m) = 1;
  if (kind == "1") {
    const std::string number = trim(field(1));
    ok = count >= 2 && !number.empty() && number.size() <= kMaxNumber && MrbSetNumberDest(m, number);
  } else {
    const std::string user = trim(field(1));
    // A user's name as the user window takes it (20 characters), whole
    // beside the block when its 20-byte field cannot hold it.
    if (count >= 2 && !user.empty() && Characters(user) <= kMaxUser) {
      int index = 4;
      const std::string idx = trim(field(2));
      if (count >= 3 && idx.size() == 1 && idx[0] >= '0' && idx[0] <= '3') index = idx[0] - '0';
      const std::string cal = trim(field(3));
      if (!MrbSetUserDest(m, user, 0, index) && !whole) return false;
      if (whole) *whole = user;
      ok = true;
      if (count < 4 || cal.empty() || std::atoi(cal.c_str()) == 0) {
        MrbOwnSettings(m) = 1;
        MrbNoCalendar(m) = 1;
      }
    }
  }
  CStrFree(f);
  return ok;
}

bool LoadIpTelGroupEntry(const KorvMrb& req, int* answer) {
  static const char* const me = "LoadIpTelGroupEntry";
  *answer = 201;
  auto g = std::unique_ptr<IpTelGroup>(new (std::nothrow) IpTelGroup);
  if (!g) {
    Log("%s: calloc(IPMNSCHDULER_IPTELGRP) error. errno=%d", me, errno);
    return false;
  }
  g->req = req;
  const std::string group = MrbGroup(req), net = MrbNet(req);
  if (req.mrb_type == KORV_MRB_IPTELGROUP) {
    auto prop = std::make_unique<KorGroupProperty>();
    if (!KORGetGroupProperty(group.c_str(), net.c_str(), prop.get())) {
      Log("%s: KORGetGroupProperty() error.%d", me, errno);
      return false;
    }
    if (!KORGetGroupEntryN_Full(group.c_str(), net.c_str(), req.mrb_entryno, g->entry.get())) {
      Log("%s: KORGetGroupEntryN_Full() error.%d", me, errno);
      return false;
    }
    g->entryLoaded = true;
    if (g->entry->Kind != KOR_GRPKIND_IPTELGROUP) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", me, req.mrb_entryno, g->entry->Kind);
      return false;
    }
    if (!LoadIpTelGroupAddrReqBlk(*g, g->entry->u.IpTelGroup.To, prop->Voice)) return false;
  } else if (!LoadIpTelListFileReqBlk(*g)) {
    return false;
  }
  if (g->entryLoaded) {
    KORFreeIpTelGroupNotifyList(g->entry.get());
  }
  if (g->memberCount == 0) {
    *answer = 0;
    return false;
  }
  IpTelGroup* raw = KeepGroup(std::move(g));
  InsertMembers(*raw, "Extend IPTel reqblk from IPTelGrp.");
  return true;
}

// ---- SIP-IM groups ---------------------------------------------------------------------

bool LoadIMsgGroupEntry(KorvMrb& req, IpTelGroup** out) {
  static const char* const me = "LoadIMsgGroupEntry";
  *out = nullptr;
  auto g = std::unique_ptr<IpTelGroup>(new (std::nothrow) IpTelGroup);
  if (!g) {
    Log("%s: calloc(IPMNSCHDULER_IPTELGRP) error. errno=%d", me, errno);
    req.mrb_result = 201;
    return false;
  }
  g->req = req;
  const std::string group = MrbGroup(req), net = MrbNet(req);
  auto prop = std::make_unique<KorGroupProperty>();
  if (!KORGetGroupProperty(group.c_str(), net.c_str(), prop.get())) {
    Log("%s: KORGetGroupProperty() error.%d", me, errno);
    req.mrb_result = 201;
    return false;
  }
  if (!KORGetGroupEntryN_Full(group.c_str(), net.c_str(), req.mrb_entryno, g->entry.get()) ||
      g->entry->Kind != KOR_GRPKIND_SIPIMGROUP) {
    Log("%s: KORGetGroupEntryN_Full() error.%d", me, errno);
    req.mrb_result = 201;
    return false;
  }
  g->entryLoaded = true;
  const KorGrpSipImGroup& im = g->entry->u.SipImGroup;
  for (int i = 0; i < im.Count; ++i) {
    const KorGrpSipImMember& u = im.Members[i];
    for (int a = 0; a < 4; ++a) {
      if (!u.UseTel[a]) continue;
      auto* b = new (std::nothrow) ReqBlk;
      if (!b) {
        Log("%s: calloc(IPMNNOTIFYREQBLK) error. errno=%d", "LoadIMsgGroupAddrReqBlk", errno);
        g->req.mrb_result = 201;
        DropMembers(*g);
        req.mrb_result = 201;
        return false;
      }
      b->req = g->req;
      KorvMrb& m = b->req;
      m.mrb_type = kMrbImMember;
      MrbDestGiven(m) = 1;
      MrbSetUserDest(m, u.UserId, kMediaSipIm, a);  // the field when it fits; the name whole beside it
      b->user = u.UserId;
      m.mrb_entryno = 0;
      m.mrb_mediaindex = 0;
      if (u.UseUserSchedule == 0) {
        MrbOwnSettings(m) = 1;
        MrbNoCalendar(m) = 1;
      }
      if (im.IMMessage[0] && (MrbOwnSettings(m) == 0 || MrbImText(m).empty())) {
        MrbImKind(m) = im.IMMessageType;
        MrbSetImText(m, im.IMMessage);
        b->imText = im.IMMessage;
        MrbOwnSettings(m) = 1;
      }
      b->memberIndex = g->memberCount;
      AddMember(*g, b);
      ++g->memberCount;
    }
  }
  IpTelGroup* raw = KeepGroup(std::move(g));
  InsertMembers(*raw, "Extend IMMsg reqblk from IMGrp.");
  *out = raw;
  return true;
}

void FreeNotifyReqBlk(ReqBlk* b, bool leaveGroup) {
  std::unique_ptr<ReqBlk> owned;
  {
    std::lock_guard<std::mutex> lk(Requests().mu);
    auto& l = Requests().blocks;
    for (auto it = l.begin(); it != l.end(); ++it) {
      if (it->get() == b) {
        owned = std::move(*it);
        l.erase(it);
        break;
      }
    }
    Log("Free notify reqblk. Count=%d", static_cast<int>(l.size()));
  }
  if (leaveGroup && b->group) {
    IpTelGroup& g = *b->group;
    ReqBlk* prev = nullptr;
    for (ReqBlk* p = g.first; p; prev = p, p = p->nextMember) {
      if (p != b) continue;
      (prev ? prev->nextMember : g.first) = p->nextMember;
      if (g.last == p) g.last = prev;
      break;
    }
  }
}

void FreeGroup(IpTelGroup* g) {
  auto& groups = Requests().groups;
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    if (it->get() != g) continue;
    // Members still waiting lose their link to the group.
    {
      std::lock_guard<std::mutex> lk(Requests().mu);
      for (auto& b : Requests().blocks)
        if (b->group == g) b->group = nullptr;
    }
    groups.erase(it);
    return;
  }
}

}  // namespace korv::ipphone
