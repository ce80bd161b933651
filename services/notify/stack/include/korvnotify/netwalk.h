// Walk of a notification net: which item of an entry's net comes next and
// which destination of the item's user is called; the media kinds of net
// items with their block types, line needs and attempt counts; the
// identification text of an entry.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "groupinfolib.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"

namespace korv::notify {

// What the walk uses of a user of the user file (service/lib/group/userlib.dat).
struct NetUser {
  std::string UserId;
  bool Known = false;            // the user file holds the user
  std::array<std::string, 4> Telephone;
  std::array<bool, 4> IsIPphone{};
  int TelephoneRepeat = 0;       // 0: the keyword's count
  std::string PokebellNumber;
  int PokebellRepeatNumber = 0;  // 0: the keyword's count
  std::array<std::string, 3> MailAddress;
  std::string FaxNumber;
  std::string MsgHarborLineNum;  // catcher line
  std::string MsgHarborNAddr;    // catcher address
};

// Reads the user; a user the file does not hold has no destinations.
// 0 when the installation folder is unknown or the user ID is not a name.
int GetNetUserProperty(std::string_view userId, NetUser& user);

// Kinds of items that name a user (0, 1, 2, 3, 5, 6, 7).
bool IsUserKind(int kind);
// Request-block type of a kind (telephone 1); -1 for a kind that is not sent.
int MediaBlockType(int kind);
// Whether an item of the kind needs a line daemon with a line (mediaIndex:
// the user's telephone number for kind 0).
bool MediaNeedsLine(int kind, const NetUser* user, const KorGroupEntry* entry, int mediaIndex);
// Whether mail goes by the sendmail path (the NIFTY setting of the service file).
bool UseSendMail();
// Attempts allowed on one item (net: the item is part of a net).
int GetRepeatCount(const DmState& st, int kind, bool net, const NetUser* user, int index);
// Medium name for operation messages (telephone with index 0-3 names the number).
std::string MediaName(int kind, int telIndex);

// "%s,%04d,%s" of group, net and notification ID ("****" without one);
// reads the notification ID from the contents the first time.
std::string MakeNotifyIdText(DmState& st, NSTK* e);

// 1 when the user has a destination for the medium (at the index; an index
// out of range takes any); else the operation message and 0.
int isUserMediaSet(DmState& st, int kind, const NetUser& user, std::string_view group, NSTK* e,
                   int index);

// Details of the item the walk found.
struct GrdItem {
  int kind = -1;
  int blockType = -1;
  bool needsLine = false;
  int attempts = 0;
  int retry = 0;           // the attempt about to be made (1 = first)
  std::string idText;
  KorGroupEntry entry{};   // the item (lists freed)
};

// Called in mode 2 where a statistics record of an item is due (the item,
// the destination, whether this is the last circuit).
using GrdStatisticsHook =
    std::function<void(DmState&, NSTK*, const KorGroupEntry&, const std::string&, bool)>;
void notify_GRD_set_statistics(GrdStatisticsHook hook);

// Called in mode 2 when a mail-confirmation item ended without the
// confirmation and the item names other nets to notify (NotifyOthersNet).
using GrdOtherNetsHook = std::function<void(DmState&, NSTK*, const KorGrpMailConfirm&)>;
void notify_GRD_set_other_nets(GrdOtherNetsHook hook);

// Finds the next item of the entry's net. mode 1 decides and records, mode
// 2 only looks ahead. net and status may be null (built from the entry /
// read). 1 (itemNo -1 when the net has ended), 0 on a read failure, -1 when
// the calendar cannot be evaluated.
int notify_GRD_get(DmState& st, NSTK* e, int mode, int* itemNo, KorNetGroup* net,
                   KorNotifyNetStatus* status, std::string* dest, NetUser* user,
                   GrdItem* found = nullptr);

}  // namespace korv::notify
