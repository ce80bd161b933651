#include "korvnotify/nothold.h"

#include <cstring>
#include <memory>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/scopememo.h"
#include "korvnotify/netwalk.h"

namespace korv::notify {

namespace {

int HoldValue(std::string_view section, std::string_view key) {
  std::string file = HoldFilePath();
  if (file.empty() || key.empty()) return 0;
  return korv::profile::ReadInt(file, section, key, 0);
}

}  // namespace

std::string HoldFilePath() {
  // Asked for every entry and medium: made once per read scope.
  thread_local korv::profile::ScopeMemo<int, std::string> known;
  if (const std::string* kept = known.Find(0)) return *kept;
  const std::string inst = korv::reg::InstallPath();
  std::string file = inst.empty() ? std::string() : path::Join(path::Join(inst, "lib"), "kvnnthld.ini");
  known.Keep(0, file);
  return file;
}

const char* HoldMediaKey(int kind) {
  switch (kind) {
    case 0:
    case 263:
      return "Tel";
    case 1:
      return "PBel";
    case 2:
    case 262:
      return "Mail";
    case 3:
      return "Fax";
    case 5:
      return "Agent";
    case 6:
    case 260:
      return "Desktop";
    case 256:
      return "Commd";
    case 257:
      return "PLamp";
    case 258:
      return "Web";
    case 259:
      return "Board";
    default:
      return "";
  }
}

int GetMediaHold(int kind) {
  if (HoldValue("Media", "All") != 0) return 1;
  return HoldValue("Media", HoldMediaKey(kind));
}

int isHoldthisNotifyId(DmState& st, const NSTK* e) {
  if (!e || !e->ns_contents) return 0;
  // Most installations hold no notify ID: the entry's contents are read
  // only when some are held.
  const std::string file = HoldFilePath();
  if (file.empty() || korv::profile::KeyNames(file, "NotifyId").empty()) return 0;
  auto c = std::make_unique<KorNotifyContents>();
  if (!KORGetNotifyAddInfo(e->NSTKID, c.get())) {
    LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.code=%d", "isHoldthisNotifyId", errno);
    return 0;
  }
  std::string id = records::FieldText(c->NotifyId);
  if (id.empty()) return 0;
  if (HoldValue("NotifyId", "All") != 0) return 1;
  return HoldValue("NotifyId", id);
}

int isHoldNetId(std::string_view netId, std::string_view groupId) {
  std::string g(groupId), n(netId);
  for (const std::string& key : {std::string("All"), n, g + "/All", g + "/" + n})
    if (HoldValue("NetId", key) != 0) return 1;
  return 0;
}

int isHoldUser(std::string_view userId) { return HoldValue("User", userId); }

void LogHoldMessage(DmState& st, int kind, NSTK* e, std::string_view destUser) {
  // The mail confirmation has a name in the walk's messages, but none here.
  std::string medium = kind == KOR_GRPKIND_MAILCONFIRM ? std::string() : MediaName(kind, -1);
  if (medium.empty()) return;
  std::string user(destUser);
  const bool net = e->DirecNotify == 0;
  if (kind >= 256) {
    if (net)
      dmain_msg(st, 573, e->NSTKID, MakeNotifyIdText(st, e).c_str(), medium.c_str());
    else
      dmain_msg(st, 575, e->NSTKID, medium.c_str());
  } else {
    if (net)
      dmain_msg(st, 572, e->NSTKID, MakeNotifyIdText(st, e).c_str(), user.c_str(), medium.c_str());
    else
      dmain_msg(st, 574, e->NSTKID, user.c_str(), medium.c_str());
  }
}

}  // namespace korv::notify
