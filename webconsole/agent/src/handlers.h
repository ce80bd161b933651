// The message-agent requests of wcagent.
//
// AgentSet overlays the request on the stored agent settings (a key the
// request lacks keeps its stored value) and checks every value before
// anything is stored. The agent password goes out masked and changes only
// when the request carries a new clear value. ExCmdSet checks every command
// key and flag first, then replaces the command section of korvane.ini in
// one write; the other sections of the file stay as they are.
#pragma once

#include <string>
#include <string_view>

#include "envdata/agent.h"
#include "envdata/remotecmd.h"
#include "webcore/frame.h"

class TKorvMemIniFile;
class TKorvMemMsgFile;

namespace wcagent {

inline constexpr std::string_view kMask = "********";

void WriteAgentToReply(const TKorvAgent& agent, TKorvMemMsgFile& reply);
// Raises TKorvException naming the key of a value that may not be stored.
void ReadAgentFromRequest(TKorvAgent& agent, TKorvMemIniFile& request);

// A key of AllowCommandExecution the agent service can match: a bare
// program name or an absolute path, without "..", "=", "[", "]" or
// control characters.
bool IsCommandKey(std::string_view key);
void ReadCommandsFromRequest(TKorvAgentExeCmd& cmds, TKorvAgentProtocol& proto, TKorvMemIniFile& request);
// Replaces AllowCommandExecution and writes the header flags, other keys
// and sections kept, in one write of korvane.ini.
void SaveCommands(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& proto);
void WriteCommandsToReply(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& proto, TKorvMemMsgFile& reply);

bool CollectAgentSettings(TKorvWebContext& ctx);
bool RegisterAgentSettings(TKorvWebContext& ctx);
bool CollectAgentCommands(TKorvWebContext& ctx);
bool RegisterAgentCommands(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcagent
