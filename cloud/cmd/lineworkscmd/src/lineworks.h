// Verbs and reports of lineworkscmd.
#pragma once
#include <string>
#include <vector>

#include "korvcloud/error.h"
#include "korvcmd/cancel.h"
#include "korvcmd/log.h"

namespace lineworks {

using korv::cloud::Error;
using korv::cloud::Status;
using korvcmd::Cancel;
using korvcmd::LogChannel;
using Args = std::vector<std::string>;

extern const char* const kTalkRoom;  // "トークルーム"
extern const char* const kMember;    // "メンバー"

int Cmd(const Cancel& ctx, LogChannel& ch, const Args& args);
int RoomMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int MemberMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int CreateMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int RoomPostMain(const Cancel& ctx, LogChannel& ch, const Args& args);
int MemberPostMain(const Cancel& ctx, LogChannel& ch, const Args& args);

// Report kinds: 0 command line, 1 configuration, 2 request, 3 reply, 4 room record.
struct Target {
  std::string ident, kind, name;  // empty kind: room create
};
int errorMessage(LogChannel& ch, int kind, const Target& target, const Error& err, const std::string& usage);
// The configuration step of every verb.
Status LoadVerbConfig(LogChannel& ch, const std::string& profile);
// Usage with its -h line completed.
std::string Usage(const std::string& format);

// The room record (RoomConfPath, section "Room"): a new room's ID stored
// under its name, and the ID a name stands for.
Status registerNewTalkRoomID(const std::string& name, const std::string& roomId);
std::pair<std::string, Status> resolveRoomNameToRoomID(const std::string& name);

}  // namespace lineworks
