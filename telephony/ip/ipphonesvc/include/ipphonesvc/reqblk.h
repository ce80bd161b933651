// Request blocks of the IP telephone service: the reception thread takes
// whole blocks from the notification service into one ordered request list;
// group requests (types 44, 45, 46) are expanded here into one member block
// per destination, which all point to their group record.
#pragma once
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "groupinfolib.h"
#include "korvrecords/mrb.h"

namespace korv::ipphone {

struct IpTelGroup;

// A member's IM result: no SIP server to send it through (the library's 1007).
inline constexpr int kImResultNoServer = 10;

struct ReqBlk {
  KorvMrb req{};
  IpTelGroup* group = nullptr;
  int memberIndex = 0;
  ReqBlk* nextMember = nullptr;
  // A member's texts as the group gives them, whole: the block's CP932
  // fields hold 20 bytes of a user name that may take 40 (or 60 in UTF-8),
  // and a text or path CP932 may lack a character of. Empty: the block's.
  std::string user;
  std::optional<std::string> voice, imText;
};

// A group request and the counters of its members (scheduler thread only).
struct IpTelGroup {
  int memberCount = 0;
  int succeeded = 0;
  int finished = 0;
  int noServer = 0;  // members that failed for want of a SIP server
  bool entryLoaded = false;
  std::unique_ptr<KorGroupEntry> entry = std::make_unique<KorGroupEntry>();
  ReqBlk* first = nullptr;
  ReqBlk* last = nullptr;
  KorvMrb req{};
  ~IpTelGroup();
};

// The list of waiting blocks, in order, and the live groups.
struct RequestList {
  std::mutex mu;
  std::list<std::unique_ptr<ReqBlk>> blocks;
  std::list<std::unique_ptr<IpTelGroup>> groups;  // scheduler thread only
};
RequestList& Requests();

// Inserts by order key, request time and notification number (caller holds mu).
void InsertReqBlk(std::unique_ptr<ReqBlk> b);

// The reception thread; its exit code (0 stop, 1000 pipe error, 1016 abnormal end).
int NotifReceptionThread();

// Type 44 or 45: expands the group. False when no member was made; the
// caller then answers it once with *answer (201 the group or list file
// cannot be read or a member cannot be made, 0 an empty group).
bool LoadIpTelGroupEntry(const KorvMrb& req, int* answer);
// Type 46: expands the SIP-IM group; false with req.mrb_result set (201).
// group is the new group (null on failure).
bool LoadIMsgGroupEntry(KorvMrb& req, IpTelGroup** group);
// Removes b from the list (and from its group's members when asked).
void FreeNotifyReqBlk(ReqBlk* b, bool leaveGroup);
// Removes the group from the live groups and frees it.
void FreeGroup(IpTelGroup* g);

// Parses one line of an IP telephone list file into a member block of the
// group request, a user's name whole into *user; false for a skipped line
// (comment, empty, bad field).
bool ListFileLineToBlock(const std::string& line, const KorvMrb& groupReq, KorvMrb& out, std::string* user = nullptr);

}  // namespace korv::ipphone
