// The notification scheduler: takes the waiting blocks in list order and
// turns each into an answer, a group expansion, a call thread or an
// instant-message thread, under the call limit, one call per telephone
// number at a time, with holds, cancellations and calendars applied.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ipphonesvc/reqblk.h"
#include "ipphonesvc/service.h"
#include "korvrecords/mrb.h"
#include "userinfolib.h"

namespace korv::ipphone {

struct NotifyInfo;

inline constexpr int kBuckets = 61;

// One running thread (IPMNSCHDULER_THDMNGTBL).
struct ThreadEntry {
  std::thread thread;
  unsigned long threadId = 0;
  std::atomic<int> ended{0};
  int exitCode = 0;
  int mngNo = -1;
  std::string dest;      // telephone number or SIP address
  std::string password;  // confirmation password (never logged in the clear)
  int memberIndex = 0;
  KorvMrb req{};
  // A member's whole texts (ReqBlk's): empty, the block's fields.
  std::string user;
  std::optional<std::string> voice, imText;
  std::unique_ptr<KorUserProperty> prop = std::make_unique<KorUserProperty>();
  IpTelGroup* group = nullptr;
  NotifyInfo* info = nullptr;
  FdEvent* endEvent = nullptr;  // the bucket's end event
};

// The scheduler thread: 0 when it ended in order.
int IpmnScheduleMain();

// Suppression of a call or message: 0 allowed, else 303, 304 or 305.
int CheckCallSuppression(ThreadEntry& e);
int CheckIMSuppression(ThreadEntry& e);
// Hold file lib/kvnnthld.ini (non-zero value = held).
bool IsTelNotifyHeld(const ThreadEntry& e);
bool IsIMNotifyHeld(const ThreadEntry& e);

// The key of a thread in the table.
std::string ThreadKey(const ThreadEntry& e);

// The name of a user destination whole: the member's own, else the block's;
// the user record's spelling once it is read (its field keeps 20 bytes).
std::string UserOf(const ThreadEntry& e);
// The telephone message file list and the IM text of the request, whole.
std::string VoiceOf(const ThreadEntry& e);
std::string ImTextOf(const ThreadEntry& e);

// Test hook: the scheduler's running count and the key table are private;
// the number of threads running now.
int RunningThreads();

}  // namespace korv::ipphone
