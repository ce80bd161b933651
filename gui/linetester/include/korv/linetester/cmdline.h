// Command lines of the line tester, free of Qt: the text shown to the user
// and the same words as an argument vector, which is what actually runs (a
// typed value never splits into more words or becomes an option).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace korv::linetester {

inline constexpr const char* kTitleTail = "テスター（非製品）";

// The text in double quotes when it holds a blank; nothing else escaped.
std::string QuoteIfSpaced(const std::string& text);

struct CommandLine {
  std::string text;
  std::vector<std::string> argv;

  void Program(const std::string& path);
  // " <opt>" alone.
  void Flag(const std::string& opt);
  // " <opt> <value>"; the value quoted for the text when quote is set.
  void Option(const std::string& opt, const std::string& value, bool quote = true);
  // " <value>" as a bare argument.
  void Bare(const std::string& value, bool quote = true);
};

struct ProductPaths {
  std::string install;
  std::string lampman;
  std::string netlamp;
};

// Reads the installation folder and, with lampFolders, the two lamp command
// folders (falling back to the installation's program folder). Warnings to
// show are appended to warnings. False when the installation folder is
// missing.
bool ReadProductPaths(ProductPaths& out, bool lampFolders, std::vector<std::string>* warnings);

// "ProductName" followed by the tester mark, or the mark alone.
std::string WindowTitle();

std::string ProgramPath(const std::string& folder, const std::string& name);

// Leading blanks, an optional sign, digits; empty gives -1, no digits 0.
int NumberRule(const std::string& text);

inline constexpr int kDialOptionCount = 21;

struct DialOption {
  const char* opt;  // "-fb"
};
// Options in the order they are appended.
extern const std::array<DialOption, kDialOptionCount> kDialOptions;
inline constexpr std::array<const char*, 4> kDialFlags = {"-d", "-k", "-w", "-rd"};

struct DialCmdSettings {
  int kind = 1;  // 1 net, 2 pager, 3 telephone, 4 mail, 5 fax, 6 network monitor, 7 catcher
  std::string netId, pagerNumber, pagerCarrier, telephone, mail, fax, nmHost, nmAddress, catcher;
  std::array<std::string, kDialOptionCount> options;
  std::array<bool, 4> flags{};
  bool confirm = false;

  // Saves the two destination fields into the slots of the current kind.
  void StoreDestination(const std::string& first, const std::string& second);
  // The stored values of a kind (second empty for one-value kinds).
  std::pair<std::string, std::string> Destination(int k) const;
};

struct DestinationLabels {
  const char* first;
  const char* second;  // empty: the second field is disabled
};
DestinationLabels LabelsOf(int kind);

CommandLine BuildDialCmd(const DialCmdSettings& s, const std::string& install);

struct MsgBoxCmdSettings {
  std::string to, replyTo, subject, file, command, text, otherBox, attachment;
  int box = 1;  // 1 the send box, 2 the waiting box, 3 another box
  bool remove = false;
  bool confirm = false;
};

CommandLine BuildMsgBoxCmd(const MsgBoxCmdSettings& s, const std::string& install);

struct RelayTestSettings {
  int action = -1;  // 1 on, 2 off, 3 onoff, 4 blink, 5 keepalive
  std::array<bool, 16> points{};
  int selection = -1;  // 1 the chosen points, 2 all
  int blink = -1;
  std::string info;
  int mode = 1;  // 1 local, 2 converter, 3 agent
  std::string host;
  int port = -1;
  std::string serial;
  bool confirm = false;
  int o = -1;
  std::string channel;
  std::string relayKind;
};

// Channel from the text of the box and the text of its selected item
// (null when none is selected).
std::string ChannelOf(const std::string& typed, const char* selectedItem);

// Local and converter modes.
CommandLine BuildRelayCmd(const RelayTestSettings& s, const ProductPaths& paths);
// The command line that a message catcher is asked to run; words only from
// checked fields (see CheckForCatcher).
std::string BuildCatcherCmd(const RelayTestSettings& s);
// Empty when the fields may go into a command another machine runs,
// otherwise the name of the first field that may not.
std::string CheckForCatcher(const RelayTestSettings& s);

struct MachineInfo {
  std::string computer, organization, owner;
};
MachineInfo ReadMachineInfo();
// The message file text (UTF-8; written in CP932).
std::string CatcherText(const std::string& command, const MachineInfo& m);

}  // namespace korv::linetester
