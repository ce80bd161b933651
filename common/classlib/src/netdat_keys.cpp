// The key tables of the group file's records.
#include "netdat.h"

namespace {

using K = TKorvKeyKind;

// A net's section. Sizes are what the services' readers carry; a command
// line and an address are run or used as they stand, so never cut.
constexpr TKorvKeyDef kNetKeys[] = {
    {"Comment", K::Text, 100},
    {"ReNotify", K::Number},
    {"AllNotify", K::Flag},
    {"NoNotifyID", K::Flag},
    {"UseTP", K::Flag},
    {"NoConfirm", K::Flag},
    {"Voice", K::Text, 520},
    {"VoiceType", K::Number},
    {"BellMessage", K::Text, 520},
    {"BellMessageType", K::Number},
    {"NewDesktopMsgText", K::Text, 1024},
    {"NewDesktopMsgSeverity", K::Number},
    {"NewDesktopMsgNoWaitForCompletion", K::Flag},
    {"MailFile", K::Path, 520},
    {"MailAtach", K::Path, 520},
    {"CalenderType", K::Number},
    {"CalenderRef", K::Id, 4},
    {"ScheduleType", K::Number},
    {"ScheduleRef", K::Id, 4},
    {"CmdInit", K::Path, 1024},
    {"CmdUser", K::Path, 1024},
    {"CmdEnd", K::Path, 1024},
    {"CmdNotify", K::Path, 1024},
    {"CmdNoNotify", K::Path, 1024},
    {"UseMailConfirm", K::Flag},
    {"ConfirmReply", K::Flag},
    {"ConfirmWeb", K::Flag},
    {"ReplyAddr", K::Name, 512},
    {"Request_MDN", K::Flag},
    {"ReplyRequestMsgType", K::Number},
    {"ReplyRequestMsg", K::Text, 1040},
    {"WebRequestMsgType", K::Number},
    {"WebRequestMsg", K::Text, 1040},
    {"Count", K::Number},
};

// A group's "Settings" section.
constexpr TKorvKeyDef kGroupKeys[] = {
    {"Title", K::Text, 100},
    {"CalenderType", K::Number},
    {"CalenderRef", K::Id, 3},
    {"ScheduleType", K::Number},
    {"ScheduleRef", K::Id, 3},
};

}  // namespace

// NetTextTooLong measures a net's texts against this table. A key added here with a size also
// needs its field in that function's list, or its length goes unchecked.
const TKorvKeyTable kNetKeyTable{"連絡網", kNetKeys};
// A group's calendar and schedule references have size 3 where a net's have 4, so a value that
// fits a net can be refused by TKorvGroup::SaveSettings.
const TKorvKeyTable kNetGroupKeyTable{"連絡網グループ", kGroupKeys};

// Pairs each sized key of the net table with the address of its field; flags and numbers have no
// size and are left out. The pointers are borrowed from the net for the length of this call.
// TKorvNet::Save takes an empty result as fitting and otherwise throws with the returned Text.
std::optional<TKorvTooLong> NetTextTooLong(const TKorvNet& net) {
  const TKorvKeyValue values[] = {
      {"Comment", &net.Comment},         {"Voice", &net.Voice},
      {"BellMessage", &net.BellMessage}, {"NewDesktopMsgText", &net.NewDesktopMsgText},
      {"MailFile", &net.MailFile},       {"MailAtach", &net.MailAtach},
      {"CalenderRef", &net.CalenderRef}, {"ScheduleRef", &net.ScheduleRef},
      {"CmdInit", &net.CmdInit},         {"CmdUser", &net.CmdUser},
      {"CmdEnd", &net.CmdEnd},           {"CmdNotify", &net.CmdNotify},
      {"CmdNoNotify", &net.CmdNoNotify}, {"ReplyAddr", &net.ReplyAddr},
      {"ReplyRequestMsg", &net.ReplyRequestMsg}, {"WebRequestMsg", &net.WebRequestMsg},
  };
  // The record id is built from group and net, the same id under which TKorvNet::Save takes its
  // turn.
  return KorvFirstTooLong(kNetKeyTable, NetRecordId(net.GroupId, net.NetId), values);
}
