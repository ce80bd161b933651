// The script operations of the TP1000 device.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korv/codec.h"
#include "korv/cmdline.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvstats/recordwriter.h"
#include "korvusnt/usnt.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/script.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

bool CallerKnown() { return !Dm().dm_dialnumber.empty(); }

std::string TextFile(const std::string& name) {
  if (name.empty()) return {};
  if (name == "opening_callin") return InstFileOrEmpty(Set().OpeningCallin);
  if (name == "opening_callout") return InstFileOrEmpty(Set().OpeningCallout);
  return InstFileOrEmpty(name);
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A command entry: "1" and a command number that cmddef1.ini defines.
bool ValidCommandEntry(const std::string& e) {
  if (e.size() != 5 || e[0] != '1' || !AllDigits(e)) return false;
  const std::string def1 = InstFile("service/lib/Command/cmddef1.ini");
  return korv::profile::ReadInt(def1, e.substr(1), "Count", 0) > 0;
}

std::vector<std::string> Pieces(const std::string& s) {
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

int Collect(const std::string& file, std::string& digits, int max, char endch, bool secret) {
  ScriptContext& sc = Sc();
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  Dm().dm_mask_input = secret ? 1 : 0;
  const std::string path = TextFile(file);
  const int r = bel_tp_input_dial(path.empty() ? nullptr : path.c_str(), digits, max, endch);
  Dm().dm_mask_input = 0;
  if (r != 0) Log("%s:bel_tp_input_dial error.", "tp_input");
  return r;
}

int exec_tp_input_masterid() {
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  sc.sc_masterid.clear();
  const std::string master = Set().MasterID;
  const bool active = (CallerKnown() ? Set().CertifyMasterID : Set().CertifyMasterID_NoNumberID) && !master.empty();
  if (!active) {
    return GoNext();
  }
  std::string entry;
  if (Collect(sc.sc_voicefile, entry, static_cast<int>(master.size()), '-', true) != 0) {
    sc.sc_jump = 1;
    return FailNg(sc.sc_timeout);
  }
  sc.sc_masterid = entry;
  if (!AllDigits(entry) || entry != master) return FailNg(sc.sc_inerr);
  return GoNext();
}

int exec_tp_input_password() {
  ScriptContext& sc = Sc();
  sc.sc_pwerr = sc.sc_timeout = 0;
  sc.sc_password.clear();
  if (Set().NoReqPass || !sc.sc_user->Password[0]) {
    return GoNext();
  }
  std::string entry;
  if (Collect(sc.sc_voicefile.empty() ? "opening_callout" : sc.sc_voicefile, entry, 4, '-', true) != 0)
    return FailNg(sc.sc_pwerr);
  sc.sc_password = entry;
  const std::string admin = Set().Admin_Password;
  const bool ok = entry.size() == 4 && AllDigits(entry) &&
                  ((!admin.empty() && admin == entry) || entry == sc.sc_user->Password);
  if (!ok) return FailNg(sc.sc_pwerr);
  return GoNext();
}

int exec_tp_input_password1() {
  static const char* fn = "exec_tp_input_password1";
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  sc.sc_password.clear();
  sc.sc_pwerr = sc.sc_timeout = 0;
  sc.sc_jump = 1;
  int kind = 0;
  bool fetch = true;
  const bool check = CallerKnown() ? Set().CertifyPassword : Set().CertifyPassword_NoNumberID;
  if (check) {
    std::string entry;
    if (Collect(sc.sc_voicefile, entry, 4, '-', true) != 0) return FailNg(sc.sc_pwerr);
    if (entry.size() != 4 || !AllDigits(entry)) return FailNg(sc.sc_pwerr);
    sc.sc_password = entry;
    const std::string admin = Set().Admin_Password;
    if (Set().NumberDisplay && Set().CertifyNumberID && CallerKnown()) {
      // The caller's number names the user whose password it must be.
      if (!sc.sc_user->Password[0] || entry != sc.sc_user->Password) return FailNg(sc.sc_pwerr);
    }
    korv::usnt::ReceptionUser ru;
    if (!admin.empty() && admin == entry) {
      LoadUser(Set().Admin_User_Name, fn);
      kind = 2;
    } else if (korv::usnt::Lookup(entry, ru)) {
      LoadUser(ru.userName, fn);
      sc.sc_rc = 0;
      kind = 1;
    } else {
      return FailNg(sc.sc_pwerr);
    }
  } else {
    std::string name;
    if (CallerKnown() && RingIDToUserName(d.dm_dialnumber, name)) {
      LoadUser(name, fn);
      // Only the administrator password gives the administrator's list.
      kind = 3;
      if (sc.sc_user->Password[0]) {
        sc.sc_password = sc.sc_user->Password;
        kind = 1;
      }
    } else {
      // An unknown, withheld or unlisted caller gets an empty list.
      std::memset(sc.sc_user.get(), 0, sizeof(KorUserProperty));
      fetch = false;
    }
  }
  if (exec_password_notify() != 0) Log("%s:exec_password_notify error.", fn);
  bel_shell_syscom("Phone");
  if (fetch) {
    if (exec_nstk_get(kind) != 0) Log("%s:exec_nstk_get error.", fn);
  } else {
    ClearChain(&d.dm_callchain);
    sc.sc_nstkp = nullptr;
    d.dm_notifycount = 0;
  }
  // The password went to the service with the list request only.
  std::fill(sc.sc_password.begin(), sc.sc_password.end(), '\0');
  sc.sc_password.clear();
  if (Letter().userName.empty() && sc.sc_user->UserName[0]) LetterUser(*sc.sc_user);
  return GoNext();
}

int exec_tp_notifymsg() {
  static const char* fn = "exec_tp_notifymsg";
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  KorvChain& chain = d.dm_callchain;
  NstkEntry* e = nullptr;
  if (d.dm_outgoing == 1) {
    e = static_cast<NstkEntry*>(ChainFirst(&chain));
  } else if (!sc.sc_nstkp) {
    e = static_cast<NstkEntry*>(ChainFirst(&chain));
  } else {
    ChainSeek(sc.sc_nstkp, &chain);
    e = static_cast<NstkEntry*>(ChainNext(&chain));
  }
  bool spoke = false;
  if (e) {
    sc.sc_nstkp = e;
    if (d.dm_outgoing == 2) {
      LetterTransContext& ctx = Letter();
      ctx.id = e->groupno;
      ctx.time = e->time;
      ctx.nstkid = e->number;
      ctx.groupId = e->net.GroupId;
      ctx.ClearContents();
      auto contents = std::make_unique<KorNotifyContents>();
      if (e->value1 && KORGetNotifyAddInfo(e->number, contents.get())) ctx.SetContents(*contents);
      sc.sc_varctx = bel_letter_trans_init(ctx);
    }
    sc.sc_iter = 1;
    if (!e->voice.empty()) {
      size_t start = 0;
      while (start <= e->voice.size()) {
        size_t plus = e->voice.find('+', start);
        if (plus == std::string::npos) plus = e->voice.size();
        const std::string part = TextFile(e->voice.substr(start, plus - start));
        start = plus + 1;
        if (part.empty()) continue;
        spoke = true;
        if (bel_tp_output_text(part.c_str()) != 0) {
          Log("%s:bel_tp_output_text error.", fn);
          if (!d.IgnoreVoiceErrOnNotifyMsg) return -1;
        }
      }
    }
  } else {
    Jump(sc.sc_next);
    sc.sc_listend = 1;
    sc.sc_rc = 0;
  }
  Log("%s:sc.sc_nstkp = %08x", fn, static_cast<unsigned>(reinterpret_cast<uintptr_t>(sc.sc_nstkp)));
  if (!spoke && e) {
    if (sc.sc_voicefile == "defaultMessage" || d.dm_outgoing == 2) {
      const std::string letter = IniString("ROOT\\Setting\\CustomFile\\LetterTP", "CustomFileName", "", 520);
      sc.sc_voicefile = letter.empty() ? std::string() : InstFile(letter);
    }
    Log("%s:sc.sc_voicefile = %s", fn, sc.sc_voicefile.c_str());
    const std::string path = TextFile(sc.sc_voicefile);
    if (bel_tp_output_text(path.empty() ? nullptr : path.c_str()) != 0) {
      Log("%s:bel_tp_output_text error.", fn);
      if (!d.IgnoreVoiceErrOnNotifyMsg) return -1;
    }
  }
  sc.sc_rc = 0;
  return 0;
}

int exec_tp_notifyend() {
  static const char* fn = "exec_tp_notifyend";
  ScriptContext& sc = Sc();
  NstkEntry* e = sc.sc_nstkp ? sc.sc_nstkp : static_cast<NstkEntry*>(ChainFirst(&Dm().dm_callchain));
  Log("%s:sc.sc_nstkp = %08x", fn, static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)));
  if (e) {
    Log("%s:ns_valid = %d", fn, e->ns_valid);
    if (e->ns_valid == 0) {
      sc.sc_notifyend_ex = 0;
      NstkEntry* keep = sc.sc_nstkp;
      sc.sc_nstkp = e;
      exec_notifyend();
      sc.sc_nstkp = keep;
    }
    e->ns_valid = 1;
  }
  sc.sc_rc = 0;
  return 0;
}

int exec_tp_input_cmd() {
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  sc.sc_cmdno.clear();
  std::string entry;
  if (Collect(sc.sc_voicefile, entry, 128, '#', false) != 0) return FailNg(sc.sc_timeout);
  if (entry.empty() || entry.back() != '#') return FailNg(sc.sc_inerr);
  sc.sc_rc = 0;
  const std::vector<std::string> pieces = Pieces(entry);
  if (pieces.empty()) return FailNg(sc.sc_inerr);
  for (const std::string& p : pieces)
    if (!ValidCommandEntry(p)) return FailNg(sc.sc_inerr);
  sc.sc_cmdno = entry;
  Jump(sc.sc_next);
  return 0;
}

int exec_tp_input_record() {
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  sc.sc_recinfo.clear();
  sc.sc_cmdno.clear();
  std::string entry;
  if (Collect(sc.sc_voicefile, entry, 128, '#', false) != 0) return FailNg(sc.sc_timeout);
  if (!entry.empty() && entry.back() == '#') entry.pop_back();
  const size_t star = entry.find('*');
  if (star == std::string::npos) {
    sc.sc_recinfo = entry;
    return GoNext();
  }
  sc.sc_recinfo = entry.substr(0, star);
  sc.sc_cmdno = entry.substr(star + 1);
  sc.sc_rc = 0;
  for (const std::string& p : Pieces(sc.sc_cmdno))
    if (!ValidCommandEntry(p)) return FailNg(sc.sc_inerr);
  Jump(sc.sc_next);
  return 0;
}

int exec_tp_recordoutput() {
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  std::string caller;
  if (d.dm_outgoing == 1) caller = d.dm_dialnumber;
  else if (!d.dm_dialnumber.empty() && d.dm_dialnumber[0] >= '0' && d.dm_dialnumber[0] <= '9')
    caller = d.dm_dialnumber;
  NstkEntry* e = static_cast<NstkEntry*>(ChainFirst(&d.dm_callchain));
  const std::vector<std::string> fields = {UserName(), caller, sc.sc_recinfo, sc.sc_cmdno,
                                           d.dm_outgoing == 1 && e ? std::to_string(e->number) : std::string()};
  korv::stats::RecordWriteOptions opt;
  opt.log = d.dm_log;
  return korv::stats::Korv_Add_Record("DialInput", fields, opt) == 0 ? 0 : -1;
}

int exec_tp_execution() {
  ScriptContext& sc = Sc();
  const std::string kept = sc.sc_cmdno;
  for (const std::string& p : Pieces(kept)) {
    if (p.empty() || p[0] != '1') continue;
    sc.sc_cmdno = p.substr(1);
    exec_numberend();
  }
  sc.sc_cmdno = kept;
  return 0;
}

int exec_tp_CmdExecution() {
  ScriptContext& sc = Sc();
  const VarSetPtr set = CommandVars();
  std::vector<std::string> words = korv::SplitCommandWords(sc.sc_cmdline);
  if (words.empty()) return 0;
  ExpandCommandWords(words, set.get());
  RunCommandWords(words, false, nullptr, "音声スクリプトのコマンド");
  return 0;
}

int exec_tp_replay_notifymsg() {
  ScriptContext& sc = Sc();
  if (!sc.sc_nstkp) return 0;
  KorvChain& chain = Dm().dm_callchain;
  NstkEntry* prev = nullptr;
  for (auto* e = static_cast<NstkEntry*>(ChainFirst(&chain)); e; e = static_cast<NstkEntry*>(ChainNext(&chain))) {
    if (e == sc.sc_nstkp) break;
    prev = e;
  }
  sc.sc_nstkp = prev;
  return 0;
}

}  // namespace

std::string InstFileOrEmpty(const std::string& name) {
  if (name.empty()) return {};
  const std::string mapped = korv::path::MapWindowsPath(name);
  return mapped[0] == '/' ? mapped : InstFile(mapped);
}

int bel_tp_script_trans(const std::string& line, std::string& out) {
  ScriptContext& sc = Sc();
  const bool in = Dm().dm_inscript == 1;
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line.compare(i, 19, "~RecordInformation~") == 0) {
      if (in) out += sc.sc_recinfo;
      i += 19;
    } else if (line.compare(i, 15, "~CommandNumber~") == 0) {
      if (in) out += sc.sc_cmdno;
      i += 15;
    } else {
      out += line[i++];
    }
  }
  return 0;
}

int tp_analyze(int slot, const std::string& /*rest*/) {
  ScriptContext& sc = Sc();
  const int n = sc.ArgCount();
  switch (slot) {
    case 60:
      sc.sc_kind = 39;
      if (n < 3) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      sc.sc_voicefile = sc.Arg(3);
      return 0;
    case 61:
    case 62:
      sc.sc_kind = slot == 61 ? 40 : 41;
      if (n < 4) return -1;
      ReadPasswordBoxes();
      sc.sc_voicefile = sc.Arg(4);
      return 0;
    case 63:
      sc.sc_kind = 42;
      sc.sc_voicefile = sc.Arg(1);
      if (n >= 2) sc.sc_next = BoxNumber(sc.Arg(2));
      return 0;
    case 64:
      sc.sc_kind = 43;
      return 0;
    case 65:
      sc.sc_kind = 44;
      if (n < 1) return -1;
      sc.sc_voicefile = sc.Arg(1);
      return 0;
    case 66: {
      sc.sc_kind = 45;
      if (n < 2) return -1;
      sc.sc_next_ng = BoxNumber(sc.Arg(1));
      sc.sc_voicefile = sc.Arg(n);
      ReadChoices((n - 2) / 2);
      return 0;
    }
    case 67:
      sc.sc_kind = 46;
      sc.sc_beepdata = sc.Arg(1).substr(0, 11);
      return 0;
    case 68:
    case 69:
      sc.sc_kind = slot == 68 ? 47 : 48;
      if (n < 3) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      sc.sc_voicefile = sc.Arg(3);
      return 0;
    case 70:
      sc.sc_kind = 49;
      return 0;
    case 71:
      sc.sc_kind = 50;
      if (n >= 1) sc.sc_cmdno = sc.Arg(1);
      return 0;
    case 72:
      sc.sc_kind = 51;
      if (n >= 1) sc.sc_cmdline = sc.Arg(1);
      return 0;
    case 73:
      sc.sc_kind = 52;
      return 0;
    case 74:
      sc.sc_kind = 0;
      sc.sc_finally = 1;
      return 0;
    case 75:
      sc.sc_kind = n >= 1 ? 53 : 0;
      sc.sc_waitms = n >= 1 ? std::atoi(sc.Arg(1).c_str()) : 0;
      return 0;
    default:
      return -1;
  }
}

int tp_exec(int kind) {
  ScriptContext& sc = Sc();
  switch (kind) {
    case 39: return exec_tp_input_masterid();
    case 40: return exec_tp_input_password();
    case 41: return exec_tp_input_password1();
    case 42: return exec_tp_notifymsg();
    case 43: return exec_tp_notifyend();
    case 44: {
      sc.sc_rc = 0;
      const std::string path = TextFile(sc.sc_voicefile);
      if (bel_tp_output_text(path.empty() ? nullptr : path.c_str()) != 0) {
        Log("%s:bel_tp_output_text error.", "exec_tp_tp1000text");
        return -1;
      }
      return 0;
    }
    case 45: {
      sc.sc_inerr = sc.sc_timeout = 0;
      std::string digit;
      if (Collect(sc.sc_voicefile, digit, 1, '-', false) != 0) return FailNg(sc.sc_timeout);
      return ChooseBox(digit);
    }
    case 46: {
      const std::string data = sc.sc_beepdata.empty() ? std::string(Cfg().tp_beep) : sc.sc_beepdata;
      if (bel_tp_beep(data) != 0) {
        Log("%s:bel_tp_beep error.", "exec_tp_beep");
        sc.sc_rc = -1;
        return -1;
      }
      sc.sc_rc = 0;
      return 0;
    }
    case 47: return exec_tp_input_cmd();
    case 48: return exec_tp_input_record();
    case 49: return exec_tp_recordoutput();
    case 50: return exec_tp_execution();
    case 51: return exec_tp_CmdExecution();
    case 52: return exec_tp_replay_notifymsg();
    case 53:
      if (sc.sc_waitms > 0 && sc.sc_waitms <= 60000) {
        Log("%s: sleep %dms...", "exec_tp_wait", sc.sc_waitms);
        SleepMs(sc.sc_waitms);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace korv::linedaemon
