#include "linedaemon/nstk.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "korv/profile.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

NstkEntry* bel_NSTK_alloc() {
  NstkEntry* e = new (std::nothrow) NstkEntry{};
  if (!e) Dm().dm_mderr = 10;
  return e;
}

void ClearChain(KorvChain* chain) {
  for (;;) {
    auto* e = static_cast<NstkEntry*>(ChainFirst(chain));
    if (!e) break;
    ChainUnlink(chain);
    delete e;
  }
}

void InsertRequestByPriority(NstkEntry* e, KorvChain* chain) {
  if (e->priority == 0) e->priority = 3;
  for (auto* p = static_cast<NstkEntry*>(ChainFirst(chain)); p; p = static_cast<NstkEntry*>(ChainNext(chain))) {
    if (p->priority > e->priority ||
        (p->priority == e->priority && p->time >= e->time && p->number > e->number)) {
      ChainInsertBefore(e, chain);
      return;
    }
  }
  ChainAppend(e, chain);
}

int bel_NSTK_build_sub(const std::string& file, const std::string& section, KorvChain* mainChain,
                       KorvChain* second) {
  static const char* fn = "bel_NSTK_build_sub";
  NstkEntry* e = bel_NSTK_alloc();
  if (!e) {
    Log("%s:NSTK allocation error.errno=%d:%d", fn, errno, Dm().dm_mderr);
    return -1;
  }
  e->number = std::atoi(section.c_str());
  e->entryId = korv::profile::ReadInt(file, section, "NstkEntryID", 0);
  KORGetNotifyCoreInfo(e->number, e->entryId, &e->date, &e->value1, &e->value2, &e->value3, &e->value4,
                       &e->value5, &e->value6, &e->value7, &e->value8, &e->value9, &e->net, &e->value10,
                       &e->priority);
  e->kind = e->value6;
  e->groupno = e->value2 ? 0 : std::atoi(e->net.NetId);
  struct tm tm {};
  tm.tm_year = e->date.wYear - 1900;
  tm.tm_mon = e->date.wMonth - 1;
  tm.tm_mday = e->date.wDay;
  tm.tm_hour = e->date.wHour;
  tm.tm_min = e->date.wMinute;
  tm.tm_sec = e->date.wSecond;
  tm.tm_isdst = -1;
  e->time = mktime(&tm);
  const int k = e->kind;
  const bool mainKind = k == 1 || k == 3 || k == 5 || k == 6 || k == 7;
  InsertRequestByPriority(e, mainKind || !second ? mainChain : second);
  return 0;
}

int bel_NSTK_build(const std::string& file, KorvChain* mainChain, KorvChain* second) {
  static const char* fn = "bel_NSTK_build";
  auto names = korv::profile::GetNames(file, std::nullopt, 1u << 24);
  if (names.error != 0 && names.error != ENOENT) {
    Log("%s:GlobalAlloc() error.%d", fn, names.error);
    return -1;
  }
  for (const std::string& s : names.names) {
    if (s == "ROOTINDEX") continue;
    bel_NSTK_build_sub(file, s, mainChain, second);
  }
  return 0;
}

}  // namespace korv::linedaemon
