// The notification service's state as its start makes it on the scratch
// installation, for the targets of its intake and its request journal.
#pragma once
#include <cstdio>

#include "alertcore/service.h"
#include "commiolib.h"
#include "fuzz_support.h"
#include "logcore.h"

namespace korv::fuzz {

// Made once per process; the caller opens what else it needs (the journal,
// the request pipes).
inline korv::notify::DmState* AlertcoreState() {
  static korv::notify::DmState* st = [] {
    const auto& inst = Installation();
    auto* s = new korv::notify::DmState();
    std::snprintf(s->dm_progname, sizeof s->dm_progname, "alertcore");
    std::snprintf(s->dm_regini, sizeof s->dm_regini, "%s", (inst / "service" / "Korvsreg.ini").c_str());
    std::snprintf(s->dm_instpath, sizeof s->dm_instpath, "%s", inst.c_str());
    s->dm_ev_reqq = KOROpenEvent(nullptr, 1);
    s->dm_ev_getreq_end = KOROpenEvent(nullptr, 1);
    s->dm_log = LogOpen("smain", nullptr);
    s->dm_msglog = LogOpen("Message", nullptr);
    return s;
  }();
  return st;
}

}  // namespace korv::fuzz
