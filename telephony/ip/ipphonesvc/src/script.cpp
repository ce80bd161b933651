// The call script interpreter.
#include "ipphonesvc/script.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "commiolib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/service.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/profile.h"
#include "korvnotify/belconf.h"
#include "korvstats/recordwriter.h"
#include "linedaemon/letter.h"
#include "linedaemon/script.h"
#include "msglib.h"

namespace korv::ipphone {

namespace {

// Statement codes.
enum : int {
  // Ip_Script_Anlyze sets one of these in sc.code and Ip_Script_Exec acts on it; a code of 0, or
  // one without a case there, does nothing.
  kNext = 1,
  kErrorCountUp = 11,
  kErrReset = 18,
  kMasterId = 39,
  kPassword = 40,
  kPassword1 = 41,
  kNotifyMessage = 42,
  kNotifyEnd = 43,
  kTp1000Text = 44,
  kInputDial = 45,
  kBeep = 46,
  kInputCmd = 47,
  kInputRecord = 48,
  kRecordOutput = 49,
  kExecution = 50,
  kCmdExecution = 51,
  kReplayNotifyMsg = 52,
  kWait = 53,
};

constexpr int kNoInput = 109;  // line error: no input before the time-out

const korv::notify::SETTING& Set() {
  static const korv::notify::SETTING empty{};
  return Svc().setting ? *Svc().setting : empty;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Compares secrets without an early exit.
bool SameSecret(const std::string& a, const std::string& b) {
  // Unequal lengths end the comparison here; otherwise the differences of all byte pairs are
  // gathered in d, which stays 0 when every pair matches.
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Splits at * and # and drops empty pieces: 10012**10013# gives 10012 and 10013.
std::vector<std::string> Parts(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '*' || c == '#') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string CmdDef() { return korv::notify::InstallPathOf(korv::notify::ProductPath::CmdDef); }
std::string CmdDef1() { return korv::notify::InstallPathOf(korv::notify::ProductPath::CmdDef1); }

// A command number is valid for input when its section in cmddef1.ini has a Count above 0.
bool HasSectionCount(const std::string& section) {
  return korv::profile::ReadInt(CmdDef1(), section, "Count", 0) > 0;
}

// A command is typed as 1 plus a four-digit section name: 10012 passes when section 0012 has a
// Count above 0.
bool ValidCommandPart(const std::string& p) { return p.size() == 5 && p[0] == '1' && AllDigits(p) && HasSectionCount(p.substr(1)); }

bool ValidCommandNumbers(const std::string& s) {
  const std::vector<std::string> parts = Parts(s);
  if (parts.empty()) return false;
  for (const std::string& p : parts)
    if (!ValidCommandPart(p)) return false;
  return true;
}

// The call's variables with the two of the dialogue.
std::unique_ptr<korv::varconv::VarSet> DialogueVars(const ScriptCtl& sc) {
  // Null when merging or adding fails; the callers then run the command lines with their variables
  // unreplaced.
  auto v = std::make_unique<korv::varconv::VarSet>();
  if (sc.vars && !korv::linedaemon::MergeVarList(*sc.vars, *v)) return nullptr;
  if (!v->Add("~RecordInformation~", sc.recordInfo, korv::varconv::kVarText) ||
      !v->Add("~CommandNumber~", sc.cmdNumber, korv::varconv::kVarText))
    return nullptr;
  return v;
}

// A command line of the administrator's files: words first, variables per word.
std::vector<std::string> CommandWords(const std::string& line, const korv::varconv::VarSet* vars) {
  // Splitting comes first so that a value with blanks stays inside its word and does not turn into
  // further arguments. A word whose variables cannot be solved is kept as written.
  std::vector<std::string> words = korv::SplitCommandWords(line);
  if (!vars) return words;
  for (std::string& w : words) {
    std::string out;
    if (vars->Solve(w, out, korv::varconv::TextOrigin::Admin))
      w = out;
    else
      Log("%s:KorvSolveVariableValue2(%s) error. errno=%d", "Ip_exec_numberend", w.c_str(), errno);
  }
  return words;
}

// ---- input statements ----------------------------------------------------------------

// Collects digits with the statement's prompt; 0 when collected (or the
// time-out went to the error box), -1 when the script must end.
int Collect(ScriptCtl& sc, int digits, char endKey, std::string& input, const char* failLog, bool password) {
  // Returns 1 with the digits in input, 0 when the time-out has already chosen the error box, and
  // -1 when the run must end. In each case the current box is over, because boxEnd is set first.
  sc.boxEnd = true;
  input.clear();
  sc.dwErrCode = 0;
  if (Ipp_StoppablePlay_TextVoice(sc, sc.voice, digits, Set().AnswerTime, endKey, input)) {
    if (!input.empty()) sc.idleRuns = 0;
    return 1;
  }
  Log(failLog, "Ip_Script_Exec");
  if (password && sc.dwErrCode == 314) sc.dwErrCode = 300;
  // Silence is not a failure of the call: a flag is set for the final result, the error code is
  // cleared and the script goes on in the error box.
  if (sc.dwErrCode == kNoInput) {
    (password ? sc.pwErr : sc.timeoutErr) = true;
    sc.dwErrCode = 0;
    sc.box = sc.errBox;
    return 0;
  }
  // bel_script ends the run only when dwErrCode is nonzero as well, so -1 must not leave with 0.
  if (sc.dwErrCode == 0) sc.dwErrCode = 306;
  return -1;
}

// With the check switched off or no MasterID set, nothing is asked and the script moves to okBox;
// boxEnd must be set here because Collect does not run.
int ExecMasterId(ScriptCtl& sc) {
  sc.inputErr = sc.timeoutErr = false;
  const std::string master = Set().MasterID;
  if (!Set().CertifyMasterID_NoNumberID || master.empty()) {
    sc.boxEnd = true;
    sc.box = sc.okBox;
    return 0;
  }
  const int r = Collect(sc, static_cast<int>(std::min<size_t>(master.size(), 11)), '-', sc.masterIdInput,
                        "%s:Input MasterID error.", false);
  if (r <= 0) return r;
  const bool ok = AllDigits(sc.masterIdInput) && SameSecret(sc.masterIdInput, master);
  Wipe(sc.masterIdInput);
  if (ok) {
    sc.box = sc.okBox;
  } else {
    sc.inputErr = true;
    sc.box = sc.errBox;
  }
  return 0;
}

// Compares against sc.user->Password, which bel_script fills from the call's own password. No
// prompt is played when that is empty or NoReqPass is set.
int ExecPassword(ScriptCtl& sc) {
  sc.pwErr = sc.timeoutErr = false;
  const std::string own = sc.user->Password;
  if (Set().NoReqPass || own.empty()) {
    sc.boxEnd = true;
    sc.box = sc.okBox;
    return 0;
  }
  const int r = Collect(sc, 4, '-', sc.passwordInput, "%s:Input password error.", true);
  if (r <= 0) return r;
  const std::string admin = Set().Admin_Password;
  // Exactly four digits count. The administrator's password is accepted beside the user's own, but
  // just when one is set, so an empty one matches nothing.
  const bool ok = AllDigits(sc.passwordInput) && sc.passwordInput.size() == 4 &&
                  (SameSecret(sc.passwordInput, own) || (!admin.empty() && SameSecret(sc.passwordInput, admin)));
  Wipe(sc.passwordInput);
  if (ok) {
    sc.box = sc.okBox;
  } else {
    sc.pwErr = true;
    sc.box = sc.errBox;
  }
  return 0;
}

// Turns one key into a box. A first pair with ? takes any key, one with V takes 0 to 9, and
// otherwise the pairs are searched in order for the pressed key; no match leads to the error box.
int ExecInputDial(ScriptCtl& sc) {
  sc.inputErr = sc.timeoutErr = false;
  std::string in;
  const int r = Collect(sc, 1, '-', in, "%s:input dial error.", false);
  if (r <= 0) return r;
  const char key = in.empty() ? '\0' : in[0];
  sc.dialKey = key;
  if (!sc.keys.empty() && sc.keys[0].first == '?' && key) {
    sc.box = sc.keys[0].second;
    return 0;
  }
  if (!sc.keys.empty() && sc.keys[0].first == 'V') {
    if (key >= '0' && key <= '9') {
      sc.box = sc.keys[0].second;
    } else {
      sc.inputErr = true;
      sc.box = sc.errBox;
    }
    return 0;
  }
  for (const auto& [k, box] : sc.keys) {
    if (k == key && key) {
      sc.box = box;
      return 0;
    }
  }
  sc.inputErr = true;
  sc.box = sc.errBox;
  return 0;
}

// Input must end in # and hold valid command numbers: 10012*10013# passes when sections 0012 and
// 0013 both have a Count above 0. sc.cmdNumber keeps the input, # included, even when it is
// refused.
int ExecInputCmd(ScriptCtl& sc) {
  sc.inputErr = sc.timeoutErr = false;
  std::string in;
  const int r = Collect(sc, static_cast<int>(kInputMax), '#', in, "%s:input command error.", false);
  if (r <= 0) return r;
  sc.cmdNumber = in;
  if (in.empty() || in.back() != '#' || !ValidCommandNumbers(in)) {
    sc.inputErr = true;
    sc.box = sc.errBox;
    return 0;
  }
  sc.box = sc.okBox;
  return 0;
}

// Splits the input at the first *: 123*10012# gives recordInfo 123 and cmdNumber 10012, while 123#
// is a record alone. A * with nothing after it goes to the error box, since ValidCommandNumbers
// refuses an empty text.
int ExecInputRecord(ScriptCtl& sc) {
  sc.inputErr = sc.timeoutErr = false;
  sc.recordInfo.clear();
  sc.cmdNumber.clear();
  std::string in;
  const int r = Collect(sc, static_cast<int>(kInputMax), '#', in, "%s:input record error.", false);
  if (r <= 0) return r;
  if (!in.empty() && in.back() == '#') in.pop_back();
  const size_t star = in.find('*');
  if (star == std::string::npos) {
    sc.recordInfo = in;
    sc.box = sc.okBox;
    return 0;
  }
  sc.recordInfo = in.substr(0, star);
  sc.cmdNumber = in.substr(star + 1);
  if (!ValidCommandNumbers(sc.cmdNumber)) {
    sc.inputErr = true;
    sc.box = sc.errBox;
    return 0;
  }
  sc.box = sc.okBox;
  return 0;
}

// ---- other statements ------------------------------------------------------------------

int ExecNotifyMessage(ScriptCtl& sc) {
  static const char* const me = "Ip_exec_tp_notifymsg";
  // Remembered for a later tp_notifyend, which confirms the notification in sc_nstkp; bel_script
  // drops that pointer at the end of a box while messagePlayed is false.
  sc.messagePlayed = true;
  sc.sc_nstkp = sc.nstk;
  if (!sc.nstk || sc.nstk->ns_vfname.empty()) return 0;
  Log("%s: ns_vfname=[%s]", me, sc.nstk->ns_vfname.c_str());
  const std::string list = sc.nstk->ns_vfname;
  size_t start = 0;
  // For a.wav+b.wav (11 bytes) the parts end at 5 and 11, and start becomes 6 and then 12, past
  // the size, which ends the loop. Empty parts are skipped.
  while (start <= list.size()) {
    size_t end = list.find('+', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    char localized[QU_LANGFILE_MAX] = {};
    if (const int rc = MakeLanguageFileName(sc.lang.c_str(), name.c_str(), localized); rc != 0) {
      Log("GetLocalizedFileName() failed. (MPC:%d=%s, fileName:%s)", rc, QU_GetErrorName(rc), name.c_str());
      continue;
    }
    std::string in;
    sc.dwErrCode = 0;
    if (!Ipp_StoppablePlay_TextVoice(sc, localized, 1, 0, '-', in)) {
      // Silence after a message is the normal case, so kNoInput is cleared and the next file
      // plays; another error ends the statement with -1.
      if (sc.dwErrCode != kNoInput) {
        Log("%s: %s VoicePlay error. Code=%d", me, localized, sc.dwErrCode);
        return -1;
      }
      sc.dwErrCode = 0;
    }
  }
  return 0;
}

int ExecNotifyEnd(ScriptCtl& sc);

// Sends the confirmation record for the notification in sc_nstkp, which must not be null.
// sc_notifyend is set even when a stop kept the record back or the write was incomplete, so
// Ipp_Script_Term reports 0 either way.
int NotifyEndSend(ScriptCtl& sc) {
  static const char* const me = "Ip_exec_notifyend";
  if (!StopSet()) {
    auto m = std::make_unique<KorvMrb>();
    std::memset(m.get(), 0, sizeof *m);
    m->mrb_type = KORV_MRB_CONFIRM;
    m->mrb_rcode = 0;
    m->mrb_result = 0;
    m->mrb_nstkid = sc.sc_nstkp->number;
    m->mrb_nstktime = sc.sc_nstkp->time;
    m->mrb_nsseq = sc.sc_nstkp->seq;
    m->mrb_outcall = sc.first;
    const char* unknown = KorvMsgText(5001);
    const std::string name = !sc.userName.empty() ? sc.userName : std::string(unknown ? unknown : "");
    MrbSetTextOf(*m, name);
    Log("%s:UserName=[%s]", me, name.c_str());
    const int n = WriteToMain(*m);
    if (n != KORV_MRB_SIZE) {
      const int pipe = Svc().pipe;
      Log("%s:WRITE(MRB) error. [%d][%s][%d]", me, n, pipe >= 0 ? KORGetIOErrorFunc(pipe) : "",
          pipe >= 0 ? KORGetIOErrorCode(pipe) : 0);
    }
  }
  sc.sc_notifyend = true;
  return 0;
}

int ExecNotifyEnd(ScriptCtl& sc) {
  static const char* const me = "Ip_exec_tp_notifyend";
  Log("%s:sc.sc_nstkp = %08lx", me, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sc.sc_nstkp)));
  if (!sc.sc_nstkp) return 0;
  Log("%s:ns_valid = %d", me, sc.sc_nstkp->ns_valid);
  // ns_valid turns to 1 after the first confirmation, so a script that reaches tp_notifyend again
  // sends no second one. A group member just sets the flag; its outcome travels in sc.req.
  if (sc.sc_nstkp->ns_valid == 0) {
    if (sc.holdResult)
      sc.sc_notifyend = true;
    else
      NotifyEndSend(sc);
  }
  sc.sc_nstkp->ns_valid = 1;
  return 0;
}

// Field order of the DialInput record: user, telephone number, record information, command
// numbers, notification number. The last is empty when no notification is current.
int ExecRecordOutput(ScriptCtl& sc) {
  const std::vector<std::string> fields = {sc.userName, sc.telNo, sc.recordInfo, sc.cmdNumber,
                                           sc.sc_nstkp ? std::to_string(sc.sc_nstkp->number) : std::string()};
  korv::stats::RecordWriteOptions opt;
  opt.log = Svc().log;
  korv::stats::Korv_Add_Record("DialInput", fields, opt);
  return 0;
}

// Runs the commands defined for sc.cmdNumber and returns 0 whatever happens, so a missing
// definition does not end the call.
int ExecNumberEnd(ScriptCtl& sc) {
  static const char* const me = "Ip_exec_numberend";
  const std::string def = CmdDef(), def1 = CmdDef1();
  struct stat st {};
  std::string file;
  bool single = false;
  // CmdDef comes first and holds one line per number in section Command. CmdDef1 is tried when
  // CmdDef does not exist, and has a section per number with Command0, Command1 and so on.
  if (::stat(def.c_str(), &st) == 0) {
    file = def;
    single = true;
  } else if (errno != ENOENT) {
    Log("%s:stat(%s) error.errno=%d", me, def.c_str(), errno);
    return 0;
  } else if (::stat(def1.c_str(), &st) == 0) {
    file = def1;
  } else {
    Log("%s:CMDLIB_FILE not exist.", me);
    return 0;
  }
  Log("%s:cmddef-file is [%s]", me, file.c_str());
  const std::string number = sc.cmdNumber;
  auto line = [&](int i) {
    std::string v = single ? korv::profile::ReadString(file, "Command", number, "")
                           : korv::profile::ReadString(file, number, "Command" + std::to_string(i), "");
    if (v.size() > 1023) v.resize(1023);
    return v;
  };
  std::string first = line(0);
  if (first.empty()) {
    Log("%s:first-commandline empty string.[%s]", me, number.c_str());
    return 0;
  }
  const int count = single ? 1 : korv::profile::ReadInt(file, number, "Count", 1);
  // Commands from CmdDef1 are waited for unless ExeType is nonzero, so by default they run one
  // after another; a CmdDef command is not waited for.
  const bool wait = !single && korv::profile::ReadInt(file, number, "ExeType", 0) == 0;
  auto vars = DialogueVars(sc);
  if (!vars) Log("PlayVoice: KorvCreateNotifyVar() error. errno=%d", errno);
  // With Count 3 this runs Command0, Command1 and Command2, skipping empty ones; the first must be
  // filled, as checked above. A stop is noticed between two commands.
  for (int i = 0; i < count && !StopSet(); ++i) {
    const std::string text = i == 0 ? first : line(i);
    if (text.empty()) continue;
    const std::vector<std::string> words = CommandWords(text, vars.get());
    if (words.empty()) continue;
    int status = 0;
    bel_shell_exec3("", words, &status, wait);
  }
  return 0;
}

// 10012*10013 runs 0012 and then 0013. sc.cmdNumber is replaced for each, because ExecNumberEnd
// and ~CommandNumber~ read it, and restored afterwards so that later statements see the whole
// input.
int ExecExecution(ScriptCtl& sc) {
  const std::string saved = sc.cmdNumber;
  for (const std::string& p : Parts(saved)) {
    if (p.empty() || p[0] != '1') continue;
    sc.cmdNumber = p.substr(1);
    ExecNumberEnd(sc);
    if (StopSet()) break;
  }
  sc.cmdNumber = saved;
  return 0;
}

int ExecCmdExecution(ScriptCtl& sc) {
  if (sc.cmdLine.empty()) return 0;
  auto vars = DialogueVars(sc);
  const std::vector<std::string> words = CommandWords(sc.cmdLine, vars.get());
  if (words.empty()) return 0;
  int status = 0;
  bel_shell_exec3("", words, &status, false);
  return 0;
}

}  // namespace

// Text that is no number becomes box 0 through atoi; a dash is a special value just where the
// statement allows it.
int BoxArg(const std::string& text, bool dashAllowed) {
  if (text == "end") return kBoxEnd;
  if (dashAllowed && text == "-") return kBoxNone;
  return std::atoi(text.c_str());
}

// Runs of commas count as one, so a,,b gives a and b. Variables are solved after the cut, so a
// comma inside a value does not make a new field. False means a variable could not be solved.
bool SplitScriptLine(const std::string& line, const korv::varconv::VarSet* vars, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ',') ++i;
    if (i >= line.size()) break;
    size_t j = line.find(',', i);
    if (j == std::string::npos) j = line.size();
    std::string field = line.substr(i, j - i);
    if (vars) {
      std::string solved;
      if (!vars->Solve(field, solved, korv::varconv::TextOrigin::Admin)) return false;
      field = solved;
    }
    out.push_back(field);
    i = j;
  }
  return true;
}

// Turns the fields of one line into sc.code and the operands for Ip_Script_Exec. bel_script skips
// a line that gives -1, so an unknown keyword or a missing argument does not end the call.
int Ip_Script_Anlyze(ScriptCtl& sc) {
  const auto& f = sc.fields;
  if (f.empty() || f.size() > kMaxFields) return -1;
  const std::string& kw = f[0];
  if (!korv::linedaemon::IsScriptKeyword(kw)) return -1;
  const size_t n = f.size();
  auto arg = [&](size_t i) { return i < n ? f[i] : std::string(); };
  auto voice = [&](size_t i) {
    if (arg(i).size() > kVoiceArgMax) return false;
    sc.voice = arg(i);
    return true;
  };
  sc.code = 0;
  if (kw == "next") {
    if (n < 2) return -1;
    sc.code = kNext;
    sc.okBox = BoxArg(f[1], false);
  } else if (kw == "errorcountup") {
    if (n < 2) return -1;
    sc.code = kErrorCountUp;
    sc.overflowBox = BoxArg(f[1], false);
  } else if (kw == "err_reset") {
    sc.code = kErrReset;
  } else if (kw == "tp_input_masterid" || kw == "tp_input_cmd" || kw == "tp_input_record") {
    if (n < 4 || !voice(3)) return -1;
    sc.code = kw == "tp_input_masterid" ? kMasterId : kw == "tp_input_cmd" ? kInputCmd : kInputRecord;
    sc.okBox = BoxArg(f[1], false);
    sc.errBox = BoxArg(f[2], false);
  } else if (kw == "tp_input_password" || kw == "tp_input_password1") {
    if (n < 5 || !voice(4)) return -1;
    sc.code = kw == "tp_input_password" ? kPassword : kPassword1;
    // Unlike tp_input_masterid, the error box comes first here, then the good box, which may be a
    // dash.
    sc.errBox = BoxArg(f[1], false);
    sc.okBox = BoxArg(f[2], true);
    (void)BoxArg(f[3], true);  // parsed, without effect
  } else if (kw == "tp_notifymessage") {
    sc.code = kNotifyMessage;
  } else if (kw == "tp_notifyend") {
    sc.code = kNotifyEnd;
  } else if (kw == "tp_tp1000text") {
    if (n < 2 || !voice(1)) return -1;
    sc.code = kTp1000Text;
  } else if (kw == "tp_input_dial") {
    if (n < 3 || !voice(n - 1)) return -1;
    sc.code = kInputDial;
    sc.errBox = BoxArg(f[1], false);
    sc.keys.clear();
    if (n >= 5) {
      // Between the error box and the prompt lie key and box pairs: tp_input_dial,9,1,2,2,3,menu
      // has n = 7, so (7 - 3) / 2 = 2 pairs, key 1 to box 2 and key 2 to box 3. At most 12 are
      // taken.
      const size_t pairs = std::min<size_t>((n - 3) / 2, 12);
      for (size_t i = 0; i < pairs; ++i) {
        const std::string& k = f[2 + 2 * i];
        sc.keys.emplace_back(k.empty() ? '\0' : k[0], BoxArg(f[3 + 2 * i], false));
      }
    }
  } else if (kw == "tp_beep") {
    const std::string beep = n >= 2 ? f[1] : std::string(Svc().config ? Svc().config->tp_beep : "");
    if (beep.size() > 10) return -1;
    sc.code = kBeep;
    sc.beep = beep;
  } else if (kw == "tp_recordoutput") {
    sc.code = kRecordOutput;
  } else if (kw == "tp_execution") {
    if (n >= 2) {
      if (f[1].size() > kInputMax) return -1;
      sc.cmdNumber = f[1];
    }
    sc.code = kExecution;
  } else if (kw == "tp_CmdExecution") {
    if (n >= 2) sc.cmdLine = f[1];
    sc.code = kCmdExecution;
  } else if (kw == "tp_replay_notifymsg") {
    sc.code = kReplayNotifyMsg;
  } else if (kw == "tp_finally") {
    // Just a flag for Ipp_Script_Term, which reports 112 when the run ends without a confirmation;
    // there is nothing to execute, so the code is 0.
    sc.sc_finally = true;
    sc.code = 0;
  } else if (kw == "tp_wait") {
    sc.hasWait = n >= 2;
    sc.waitMs = n >= 2 ? std::atoi(f[1].c_str()) : 0;
    sc.code = kWait;
  } else {
    return -1;  // a keyword of the line daemon that this service does not run
  }
  return 0;
}

int Ip_Script_Exec(ScriptCtl& sc) {
  switch (sc.code) {
    case kNext:
      sc.boxEnd = true;
      sc.box = sc.okBox;
      return 0;
    case kErrorCountUp:
      // With AnswerNumber 3 the first two errors fall through to the next statement of the box,
      // and the third leaves for overflowBox. The reset of the notification waits until bel_script
      // has closed the box.
      if (++sc.errCount >= Set().AnswerNumber) {
        sc.errCount = 0;
        sc.box = sc.overflowBox;
        sc.boxEnd = true;
        sc.resetAtBoxEnd = true;
      }
      return 0;
    case kErrReset:
      sc.errCount = 0;
      return 0;
    case kMasterId:
      return ExecMasterId(sc);
    case kPassword:
      return ExecPassword(sc);
    case kPassword1:
      sc.boxEnd = true;
      sc.pwErr = sc.timeoutErr = false;
      sc.box = sc.okBox;
      return 0;
    case kNotifyMessage:
      return ExecNotifyMessage(sc);
    case kNotifyEnd:
      return ExecNotifyEnd(sc);
    case kTp1000Text:
      if (!Ipp_Play_TextVoice(sc, sc.voice)) {
        Log("%s: %s VoicePlay error. Code=%d", "Ip_exec_tp_tp1000text", sc.voice.c_str(), sc.dwErrCode);
        return -1;
      }
      return 0;
    case kInputDial:
      return ExecInputDial(sc);
    case kBeep:
      if (!Ipp_Send_DTMF(sc, sc.beep)) {
        Log("%s: Failed to send the specified dtmf.(dtmf:%s)", "Ip_exec_tp_beep", sc.beep.c_str());
        return -1;
      }
      return 0;
    case kInputCmd:
      return ExecInputCmd(sc);
    case kInputRecord:
      return ExecInputRecord(sc);
    case kRecordOutput:
      return ExecRecordOutput(sc);
    case kExecution:
      return ExecExecution(sc);
    case kCmdExecution:
      return ExecCmdExecution(sc);
    case kWait:
      // Values outside 1 to 60000 ms are skipped, not clamped, so 90000 gives no wait.
      if (sc.hasWait && sc.waitMs >= 1 && sc.waitMs <= 60000) {
        Log("%s: sleep %dms...", "Ip_exec_tp_wait", sc.waitMs);
        WaitStopMillis(static_cast<uint32_t>(sc.waitMs));
      }
      return 0;
    default:
      return 0;
  }
}

// Translates line errors into result codes: 109 becomes 102 and 110 becomes 101. The codes tested
// below the table pass unchanged, and a code found in neither place ends as 306.
int ScriptResultOf(int e) {
  static const std::map<int, int> table = {{100, 113}, {101, 114}, {102, 115}, {103, 117}, {104, 118}, {105, 119},
                                           {106, 106}, {107, 104}, {108, 107}, {109, 102}, {110, 101}, {111, 103},
                                           {112, 300}, {113, 108}, {114, 120}, {115, 121},
                                           {kLineAnsweredAsCancelled, KORV_MRB_RES_ANSWERED_AS_CANCELLED},
                                           {kLineRefused, KORV_MRB_RES_IPTEL_REFUSED},
                                           {kLineUnavailable, KORV_MRB_RES_IPTEL_UNAVAILABLE},
                                           {kLineAuthFailed, KORV_MRB_RES_IPTEL_AUTH_FAILED},
                                           {kLineTimedOut, KORV_MRB_RES_IPTEL_TIMED_OUT},
                                           {kLineNotFound, KORV_MRB_RES_IPTEL_NOT_FOUND},
                                           {kLineUnusableAnswer, KORV_MRB_RES_IPTEL_UNUSABLE_ANSWER},
                                           {kLineDeclined, KORV_MRB_RES_IPTEL_DECLINED},
                                           {kLineTransportError, KORV_MRB_RES_IPTEL_TRANSPORT_ERROR},
                                           {kLineUnresolved, KORV_MRB_RES_IPTEL_UNRESOLVED}};
  if (auto it = table.find(e); it != table.end()) return it->second;
  if (e == 300 || e == 301 || (e >= 303 && e <= 307) || e == 314) return e;
  return 306;
}

void Ipp_Script_Errset(ScriptCtl& sc) {
  Log("%s:dwErrCode=%d", "Ipp_Script_Errset", sc.dwErrCode);
  sc.result = ScriptResultOf(sc.dwErrCode);
}

// Writes the end record or leaves it for the group. A confirmation outranks tp_finally, and both
// outrank errors, so an error after the confirmed message still ends as 0.
void Ipp_Script_Term(ScriptCtl& sc) {
  static const char* const me = "Ipp_Script_Term";
  Log("%s:started", me);
  auto m = std::make_unique<KorvMrb>(sc.req);
  m->mrb_type = KORV_MRB_SCRIPTEND;
  m->mrb_rcode = 0;
  m->mrb_result = 0;
  m->mrb_outcall = sc.first;
  Log("%s: sc_notifyend=%d sc_finally=%d", me, sc.sc_notifyend ? 1 : 0, sc.sc_finally ? 1 : 0);
  if (sc.sc_notifyend) {
    m->mrb_result = 0;
  } else if (sc.sc_finally) {
    m->mrb_result = 112;
    Log("%s:IP電話発信正常終了(未確認)", me);
  } else {
    m->mrb_result = sc.result;
    // Later tests win: with both timeoutErr and inputErr set the result is 103.
    if (sc.pwErr) {
      m->mrb_result = 101;
      Log("%s:ﾊﾟｽﾜｰﾄﾞｴﾗｰ", me);
    }
    if (sc.timeoutErr) {
      m->mrb_result = 102;
      Log("%s:時間切れｴﾗｰ", me);
    }
    if (sc.inputErr) {
      m->mrb_result = 103;
      Log("%s:入力ｴﾗｰ", me);
    }
  }
  const char* unknown = KorvMsgText(5001);
  MrbSetTextOf(*m, !sc.userName.empty() ? sc.userName : std::string(unknown ? unknown : ""));
  Log("%s:mrb_type=%d mrb_result=%d", me, m->mrb_type, m->mrb_result);
  // A single call reports to the service here, while a group member leaves the record in sc.req.
  // There 102 becomes a failure, while 0 and 112 stay OK.
  if (!sc.holdResult) {
    const int n = WriteToMain(*m);
    if (n != KORV_MRB_SIZE) {
      const int pipe = Svc().pipe;
      Log("%s:WRITE(MRB_IPTEL) error. [%d][%s][%d]", me, n, pipe >= 0 ? KORGetIOErrorFunc(pipe) : "",
          pipe >= 0 ? KORGetIOErrorCode(pipe) : 0);
    }
  } else {
    // A group member: its outcome counts in the group result, where only a
    // confirmed call or a normal end is a success.
    if (m->mrb_result != 0 && m->mrb_result != 112) m->mrb_rcode = KORV_MRB_RC_FAIL;
    sc.req = *m;
  }
}

// Runs the script from firstBox: reads the box file, analyses and executes its lines, and follows
// sc.box to the next one until kBoxEnd, a stop or an error. sc.user must be allocated. When the
// user's properties cannot be read, -1 is returned before Ipp_Script_Term, so no end record is
// made.
int bel_script(int firstBox, ScriptCtl& sc) {
  static const char* const me = "bel_script";
  std::memset(sc.user.get(), 0, sizeof *sc.user);
  if (!sc.userName.empty() && !KORGetUserProperty(sc.userName.c_str(), sc.user.get())) {
    Log("%s:KORGetUserProperty() error.%d", me, errno);
    return -1;
  }
  // The password from the user's properties is dropped; only one given with the call counts, and
  // without it ExecPassword asks for nothing.
  std::memset(sc.user->Password, 0, sizeof sc.user->Password);
  if (sc.hasPassword) std::snprintf(sc.user->Password, sizeof sc.user->Password, "%s", sc.password.c_str());
  std::snprintf(sc.user->Lang, sizeof sc.user->Lang, "%s", sc.lang.c_str());

  const std::string folder = Svc().s.scriptFolder;
  int box = firstBox;
  std::string line;
  while (box != kBoxEnd) {
    if (++sc.idleRuns > kMaxIdleBoxRuns) {
      // A script that loops without reading a digit ends the call.
      Log("%s: BOX%d ran %d times without input. ended.", me, box, kMaxIdleBoxRuns);
      sc.inputErr = true;
      break;
    }
    Log("*** BOX%d started. ***", box);
    sc.code = 0;
    sc.okBox = sc.errBox = 0;
    sc.boxEnd = false;
    sc.keys.clear();
    sc.voice.clear();
    // A box whose statements choose no target runs itself again, bounded by idleRuns.
    sc.box = box;
    const std::string path = folder + "/" + std::to_string(box);
    std::ifstream in(path);
    if (!in) {
      Log("%s: fopen(%s) error. errno=%d", me, path.c_str(), errno);
      sc.dwErrCode = 306;
      break;
    }
    // A site's box: UTF-8 or CP932.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::istringstream lines(korv::codec::TextFileToUtf8(bytes.str()));
    bool end = false;
    while (!sc.boxEnd && std::getline(lines, line)) {
      line = korv::codec::HeadForCp932(line, 1023);
      const size_t eol = line.find_first_of("\r\n");
      if (eol != std::string::npos) line.resize(eol);
      if (line.empty() || line[0] == '#') continue;
      const std::string& text = line;
      if (!SplitScriptLine(text, sc.vars, sc.fields)) {
        Log("%s: script variable resolve error. errno=%d", me, errno);
        sc.dwErrCode = 306;
        end = true;
        break;
      }
      if (Ip_Script_Anlyze(sc) != 0) continue;
      // Both must be nonzero to end the run: a statement that returns -1 without an error code
      // lets the box go on.
      if (Ip_Script_Exec(sc) != 0 && sc.dwErrCode != 0) {
        end = true;
        break;
      }
      if (StopSet()) {
        end = true;
        break;
      }
    }
    if (end) break;
    // Delayed from kErrorCountUp to this point: after too many errors no notification is current,
    // so tp_notifyend confirms nothing until a message has been played again.
    if (sc.resetAtBoxEnd) {
      sc.errCount = 0;
      sc.sc_nstkp = nullptr;
      sc.messagePlayed = false;
      sc.resetAtBoxEnd = false;
    }
    if (!sc.messagePlayed) sc.sc_nstkp = nullptr;
    box = sc.box;
    if (StopSet()) break;
  }
  // Every error ends in its result code (a missing box file too).
  if (sc.dwErrCode != 0) Ipp_Script_Errset(sc);
  Ipp_Script_Term(sc);
  return 0;
}

}  // namespace korv::ipphone
