// What a remote request may start on this machine: the permitted commands
// and protocol-header channels of program/korvane.ini (read by the agent
// service's command execution), and the telephone command numbers of
// lib/Command/cmddef1.ini (the form the line daemon reads).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "korvdat.h"

// One command of AllowCommandExecution.
class TKorvAgentCmdItem {
 public:
  virtual ~TKorvAgentCmdItem() = default;
  virtual void Assign(const TKorvAgentCmdItem& src);
  virtual std::unique_ptr<TKorvAgentCmdItem> Clone() const;

  std::string CmdName;  // the key, as stored
  bool Allow = false;
};

class TKorvAgentExeCmd : public TKorvList<TKorvAgentCmdItem> {
 public:
  // Raises TKorvException "読み込みに失敗しました.\n詳細: ...".
  virtual void Load();
  // The section holds exactly the list, in list order; one replacement of
  // the file. Raises TKorvException "書き込みに失敗しました.\n詳細: ...".
  // A caller that changes the header channels too saves both with
  // KorvSaveAgentPermissions.
  virtual void Save();
  virtual void Assign(const TKorvAgentExeCmd& src);
  virtual std::unique_ptr<TKorvAgentExeCmd> Clone() const;
};

// One protocol-header command and the channels it may run from.
class TKorvAgentProtocolItem {
 public:
  virtual ~TKorvAgentProtocolItem() = default;
  virtual void Assign(const TKorvAgentProtocolItem& src);
  virtual std::unique_ptr<TKorvAgentProtocolItem> Clone() const;

  std::string ProtcolName;
  bool ExeMsg = false;    // AllowMsgProtocolHeader
  bool ExeMail = false;   // AllowMailProtocolHeader
  bool ExeAgent = false;  // AllowAgentProtocolHeader: kept, never changed here
};

// The header commands the permissions cover.
inline constexpr const char* kKorvProtocolHeaders[] = {"_$Command_Execution"};

class TKorvAgentProtocol : public TKorvList<TKorvAgentProtocolItem> {
 public:
  virtual void SetExeMail(bool value);
  // One entry per header command, flags from the file (missing: false).
  virtual void Load();
  virtual void Save();
  virtual void Assign(const TKorvAgentProtocol& src);
  virtual std::unique_ptr<TKorvAgentProtocol> Clone() const;
};

// "<program folder>/korvane.ini", worked out afresh from the installation data.
std::string KorvAgentPermissionFile();

inline constexpr std::string_view kKorvPermWriteError = "書き込みに失敗しました.\n詳細: ";

// The commands and the header channels in one replacement of the file under
// its mutex, so the agent service never reads new commands with old
// channels; other sections stay as they are. Raises TKorvException
// errorPrefix + the detail.
void KorvSaveAgentPermissions(const TKorvAgentExeCmd& cmds, const TKorvAgentProtocol& protocol,
                              std::string_view errorPrefix = kKorvPermWriteError);

// One command of a command number: a program (or paths joined with "+")
// and its parameters.
class TKorvPortCmd {
 public:
  virtual ~TKorvPortCmd() = default;
  // The inner command line in one outer pair of double quotes.
  std::string GetCommandLine() const;
  // From a value as a reader gives it (outer pair dropped).
  void SetCommandLine(const std::string& line);

  std::string CmdName;
  std::string CmdParm;
};

class TKorvPortCmdNo : public TKorvList<TKorvPortCmd> {
 public:
  void Load(TKorvMemIniFile& file, const std::string& section);
  void Save(TKorvMemIniFile& file) const;

  std::string CmdNo;
  std::string Comment;
  int32_t ExeType = 0;  // 0 serial, 1 parallel
};

class TKorvPortCmdList : public TKorvList<TKorvPortCmdNo> {
 public:
  explicit TKorvPortCmdList(std::string fileName) : FileName(std::move(fileName)) {}
  // Every section of the file, in file order; a missing file is empty.
  // Raises TKorvException "実行コマンド情報の読み込みに失敗しました\n詳細：...".
  void Load();
  // The whole file replaced by the list. Raises TKorvException
  // "実行コマンド情報の書き込みに失敗しました\n詳細：..."; a refused write
  // names "<path> に書き込めません".
  void Save();

  std::string FileName;
};
