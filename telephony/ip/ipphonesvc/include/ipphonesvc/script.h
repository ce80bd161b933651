// The call script: numbered BOX files of one-line statements that play the
// notification message and guidance, ask for IDs, passwords and command
// numbers by push button, confirm the notification, write a dial-input
// record and run commands; its end becomes the result block.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipphonesvc/callline.h"
#include "ipphonesvc/guidance.h"
#include "ipphonesvc/message.h"
#include "korvrecords/mrb.h"
#include "userinfolib.h"
#include "varconvlib.h"

namespace korv::ipphone {

inline constexpr int kBoxEnd = -1;
inline constexpr int kBoxNone = -2;
inline constexpr int kMaxIdleBoxRuns = 100;
inline constexpr size_t kMaxFields = 31;
inline constexpr size_t kVoiceArgMax = 616;
inline constexpr size_t kInputMax = 128;

struct ScriptCtl {
  int32_t first = 1;
  std::string userName;
  bool hasPassword = false;
  std::string password;       // the confirmation password of the call
  std::string lang;
  IpNstk* nstk = nullptr;
  const korv::varconv::VarSet* vars = nullptr;
  KorvMrb req{};
  std::string telNo;
  int32_t nstkMark = 1;
  int32_t number = 0;
  CallLine* line = nullptr;
  bool holdResult = false;
  GuidanceList* guidance = nullptr;

  // Interpreter state.
  int box = 0;
  int code = 0;
  int okBox = 0, errBox = 0, overflowBox = 0;
  bool boxEnd = false;
  int errCount = 0;
  bool messagePlayed = false;
  IpNstk* sc_nstkp = nullptr;
  bool resetAtBoxEnd = false;
  bool sc_notifyend = false;
  bool sc_finally = false;
  bool pwErr = false, timeoutErr = false, inputErr = false;
  int dwErrCode = 0;
  int result = 0;
  std::string masterIdInput, passwordInput;
  char dialKey = 0;
  std::vector<std::pair<char, int>> keys;
  std::string cmdNumber, recordInfo;
  std::string voice;
  std::string beep;
  int waitMs = 0;
  bool hasWait = false;
  std::string cmdLine;
  std::unique_ptr<KorUserProperty> user = std::make_unique<KorUserProperty>();
  int idleRuns = 0;
  std::vector<std::string> fields;
};

// The box number of an argument ("end" -1, "-" -2 where allowed).
int BoxArg(const std::string& text, bool dashAllowed);
// Splits a script line into fields at commas (runs count as one), each
// field's variables substituted afterwards; false when a substitution fails.
bool SplitScriptLine(const std::string& line, const korv::varconv::VarSet* vars, std::vector<std::string>& out);

int bel_script(int firstBox, ScriptCtl& sc);
int Ip_Script_Anlyze(ScriptCtl& sc);
int Ip_Script_Exec(ScriptCtl& sc);
void Ipp_Script_Errset(ScriptCtl& sc);
void Ipp_Script_Term(ScriptCtl& sc);
// The result of an error code.
int ScriptResultOf(int errorCode);

// The command runner: argv, waiting (for the process or the stop event)
// when asked. True with *status; false with status 1 (not started), 2
// (wait failed) or 3 (no exit status).
bool bel_shell_exec3(const std::string& folder, const std::vector<std::string>& args, int* status, bool wait);

}  // namespace korv::ipphone
