// Answers to the notification service and the public log lines of group
// members. Every request is answered exactly once: a single request by one
// of the answer paths, a group once after its last member finished.
#pragma once
#include <string>

#include "ipphonesvc/reqblk.h"
#include "ipphonesvc/scheduler.h"

namespace korv::ipphone {

// A request that was not called (suppressed, refused, unusable).
void IpmnSchReplyMrb(const ThreadEntry& e, int result);
// A request block answered directly (no thread entry).
void IpmnReplyBlock(const KorvMrb& req, int result, const char* tag);
// A call that failed before its script; a group member's answer replaces
// its request copy instead.
void IpmnNotifyDialError(ThreadEntry& e, int result);
// The group answer check: answers and frees the group once every member
// finished. True when the group was answered (and freed).
bool IpmnSchReplyGroupMrb(IpTelGroup* g);
// The public log line of a member (2021, 2022 or 2023).
void PutIMPublicLog(ThreadEntry& e);
// The reason text of a member's result.
std::string GetIMResultText(int code);
// The public log line text (also written to the debug log).
std::string IMPublicLogLine(ThreadEntry& e, unsigned long pid, unsigned long tid);

}  // namespace korv::ipphone
