// cmdexlib's pieces that the entry, the agent service, the desktop watcher,
// the mail command service and the tests share. A message file is bytes as
// the agent stored it; every line of it is read once into UTF-8 (LineText),
// and names, parameters, paths, argument vectors and log texts are UTF-8.
// Block files (fax, attachment, user exit) take the lines' bytes as they came.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::cmdex {

// ---- logs and result messages ----
// Codes 1-33 of the result table: the text, then the details, to the log
// the table names (codes 3, 4 and others write nothing).
void Report(int code, const std::vector<std::string>& details = {});
void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RecvNotify(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Name[value] (name "_$ZoradOzerez_Execution": " (value)"), "   detail", "  return code = n".
std::string HeaderResultText(const std::string& name, const std::string& value, const std::string& detail, long rc);
void HeaderResult(const std::string& name, const std::string& value, const std::string& detail = {}, long rc = 0);
// The text of a result code (empty for codes outside the table).
std::string MessageText(int code);

// ---- settings ----
std::optional<std::string> InstallPath();   // message 10 is the caller's
std::string NetworkDatPath();               // <inst>/service/lib/Network/network.dat; "" + message 10
std::string CommandString();                // mail\Config CommandString, "" when missing
std::string PermissionFile();               // <inst>/program/korvane.ini, "" when no installation
// <inst>/temp (made when missing); nullopt without installation.
std::optional<std::string> TempFolder();
// One line of a message file as UTF-8: UTF-8 where it is valid UTF-8 (a
// byte-order mark dropped), else CP932, as the agent stores header lines
// decoded to CP932 and bodies as the mail brought them.
std::string LineText(std::string_view raw);

// ---- header vocabulary and scanner ----
struct Command {
  std::string name;                 // as recognised
  std::string tempFile;             // block file or read-aloud copy
  std::optional<std::string> param; // parameter text
};

bool CheckProtocolPermission(std::string_view line, const std::string& commandString, int watchKind);
bool MakeRelayTarget(std::string_view rest, std::string& out);
std::string RestoreIdVariables(std::string_view line);
std::optional<std::string> MakeTempFile(std::string_view extension);
// One line (UTF-8, after CR LF removal) into rec; 1 when the line is an accepted
// header, *isCommand when it makes a command record.
int AnalyzeCommandLine(std::string_view line, const std::string& commandString, Command& rec, int watchKind,
                       bool* isCommand);
// The commands of a file's in-memory copy (its bytes, CR LF lines); 1 when
// at least one line was accepted.
int RetrvCommand(std::string_view text, int watchKind, const std::string& file, const std::string& commandString,
                 std::vector<Command>& out);

// ---- the run ----
struct Attachment {
  std::string path, name;
};
struct RunRecord {
  std::string file;            // UTF-8 path of the received file
  std::string commandString;
  std::optional<std::string> subject, sender;
  std::vector<Attachment> attachments;
  bool yomiage = false;
  int comEx = 0;
};
void GetMailHeaderInfo(RunRecord& run, std::string_view text);
int CommExe_Start(const std::string& file, std::string_view text, int yomiage, int comEx, int watchKind);
void DispatchCommand(RunRecord& run, const Command& cmd);

// The program of a command line's first word when it may run: its path with
// the folder resolved and its own name kept (a link runs under its name),
// decided on the canonical file: the built-ins only as the installation's own files, other
// programs only when a key of AllowCommandExecution with the value 1 names
// the same file (a name meaning <inst>/program/<name>, or an absolute path).
std::optional<std::string> AllowedProgram(const std::string& firstWordUtf8);
// The same for another program folder (a desktop agent's Program): bare
// names, built-ins and the permission file korvane.ini are those of programDir.
std::optional<std::string> AllowedProgram(const std::string& firstWordUtf8, const std::filesystem::path& programDir);
// The words of a command line with ~KorvInstPath~ replaced in each word;
// the program word as AllowedProgram gives it when allowed. nullopt when the
// program is not allowed.
std::optional<std::vector<std::string>> AllowedCommandWords(std::string_view commandLine);
bool Queue(const std::string& tag, const std::vector<std::string>& argv, int flag = 0);

// Handlers.
void ExecSaveFile(RunRecord& run, const std::string& pattern);
void ExecCipherFile(RunRecord& run, const std::string& params, bool encode);
void ExecRelay(const std::string& params, bool on);
void ExecInternetFax(const std::string& params, const std::string& blockFile);
void ExecAttachFile(RunRecord& run, const std::string& name, const std::string& blockFile);
void ExecDialcmd(RunRecord& run, const std::string& args);
void ExecAdministrator(RunRecord& run, const std::vector<std::string>& argv);
void ExecUserExit(RunRecord& run, const std::string& params, const std::string& blockFile);
void ExecReadAloud(RunRecord& run, const std::string& copy);

// ---- entry ----
// The file as the entry reads it (its bytes): CR LF lines; with a multipart boundary a
// mail stops after the second delimiter line, a message after the first.
std::optional<std::string> ReadIntoMemory(const std::string& path, int watchKind);

// The command password of Setting\MailChk: 1 found (line removed when strip), 0 not found,
// -1 none set, -2 read or write error.
int CheckCmdPassword(const std::string& file, bool strip);

// ---- message-box header ----
struct MsgBoxFields {
  std::string user, title, text;
  int seconds = 0;
};
// One "_$MsgBox" line: 0, or 1017 for a field without its closing quote.
int ParseMsgBoxLine(std::string_view line, MsgBoxFields& out);
int ExecPcmd_MsgBox(const std::string& file);
int ExecPopupcmd(time_t created, const std::string& sender, const MsgBoxFields& f);
// The pop-up program's arguments (without the program) and its input text.
std::vector<std::string> PopupArgs(const MsgBoxFields& f);

// ---- received-mail actions ----
bool ReadSubjectSender(const std::string& file, std::string& subject, std::string& sender);
bool RecvActionGate(const std::string& networkDat, const std::string& file, bool* subjectBang);
int NotifyMessenger(const std::string& networkDat, const std::string& file);
void NotifySound(const std::string& networkDat, const std::string& file);
void NotifyCommand(const std::string& networkDat, const std::string& file);
void NotifyReadAloud(const std::string& networkDat, const std::string& file);

}  // namespace korv::cmdex
