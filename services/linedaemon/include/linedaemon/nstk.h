// The pending notifications of the person on the line (the list file the
// notification service writes on request) and the call record of a
// call-out: entries of the daemon's call chains, ordered by priority.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "chainlib.h"
#include "notifystacklib.h"

namespace korv::linedaemon {

struct NstkEntry {
  KorvChainLink link;         // owned by the chain
  char tag[5] = {'N', 'S', 'T', 'K', 0};
  int32_t groupno = 0;        // the net number; 0 for a direct notification
  int32_t kind = 0;           // the stored status of the notification
  int32_t count = 1;
  int32_t ownid = -1;         // the notification's own ID (NotifyId), -1 none
  KorNotifyDateTime date{};   // the notification's date and time
  time_t time = 0;            // the same as seconds (local time)
  int32_t value1 = 0;         // the notification has stored contents
  int32_t value2 = 0;         // a direct or indirect notification
  int32_t value3 = 0, value4 = 0, value5 = 0, value6 = 0, value7 = 0, value8 = 0, value9 = 0;
  KorNetGroup net{};
  int32_t value10 = 0;
  int32_t number = 0;         // notification number
  int32_t entryId = 0;        // net entry ID of the stack store
  int32_t priority = 0;       // 0 becomes 3 when queued
  int32_t requestId = 0;      // the request's ID (call record)
  int32_t ns_valid = 0;       // confirmed once on the TP1000 line
  std::string voice;          // message voice file(s), joined by "+"
};

// A new entry (tag, count 1, own ID -1); null when memory runs out
// (dm_mderr then 10).
NstkEntry* bel_NSTK_alloc();
// Builds the lists from a list file: 0, or -1 when its sections cannot be read.
int bel_NSTK_build(const std::string& file, KorvChain* main, KorvChain* second);
int bel_NSTK_build_sub(const std::string& file, const std::string& section, KorvChain* main,
                       KorvChain* second);
// Removes and frees every entry.
void ClearChain(KorvChain* chain);
// Inserts by priority (0 becomes 3), then time, then number.
void InsertRequestByPriority(NstkEntry* e, KorvChain* chain);

}  // namespace korv::linedaemon
