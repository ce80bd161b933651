// The voice dialogue script interpreter and the operations of the voice
// modem's script keywords.
#include "linedaemon/script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvusnt/usnt.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "strcipher.h"

namespace korv::linedaemon {

namespace {

// Slots of the keyword table; a keyword's slot selects its analyser.
const std::map<std::string, int>& Keywords() {
  // The numbers are the case labels of bel_script_anlyze, so a changed slot needs the same change
  // there. Slots 60 to 75 are handed on to tp_analyze. A keyword whose slot has no case, such as
  // "telephone" with 8, ends up queued as a voice file of that name.
  static const std::map<std::string, int> k = {
      {"next", 0}, {"input_dial", 1}, {"input_password", 2}, {"input_number", 3}, {"input_voice", 4},
      {"input_telephone", 5}, {"mail_delete", 6}, {"notifyend", 7}, {"telephone", 8}, {"beep", 9},
      {"errorcountup", 10}, {"input_mailbox", 11}, {"at", 12}, {"repeat", 13}, {"set_password", 14},
      {"err_reset", 15}, {"numberend", 16}, {"mailend", 17}, {"input_cmd", 18}, {"cmdverify", 19},
      {"input_faxfile", 20}, {"#", 21}, {"\\", 22}, {"@", 23}, {"opening", 24}, {"mail", 25},
      {"playfile", 26}, {"recordfile", 27}, {"voicemake_notify", 28}, {"voicemake_password", 29},
      {"voicemake_rtn", 30}, {"voicemake_tel", 31}, {"voicemake_mail", 32}, {"voicemake_char", 33},
      {"voicemake_cmdrtn", 34}, {"send_fax", 35}, {"checkfax", 36}, {"set", 37}, {"check", 38},
      {"input_masterid", 39}, {"voicemake_masterid", 40}, {"del_cmdrtn", 41}, {"call", 42}, {"return", 43},
      {"input_faxno", 44}, {"input_mailbox1", 45}, {"telephone_userlist", 46}, {"copymailfile", 47},
      {"mailfile", 48}, {"notifyendmail", 49}, {"getmailbox", 50}, {"tonifty", 51}, {"voice", 52},
      {"tp_input_masterid", 60}, {"tp_input_password", 61}, {"tp_input_password1", 62},
      {"tp_notifymessage", 63}, {"tp_notifyend", 64}, {"tp_tp1000text", 65}, {"tp_input_dial", 66},
      {"tp_beep", 67}, {"tp_input_cmd", 68}, {"tp_input_record", 69}, {"tp_recordoutput", 70},
      {"tp_execution", 71}, {"tp_CmdExecution", 72}, {"tp_replay_notifymsg", 73}, {"tp_finally", 74},
      {"tp_wait", 75},
  };
  return k;
}

// One flag for each mailbox number, set by exec_input_voice after a recording. The vector is
// static, so the flags outlast a call and are not touched by ScriptClear.
std::vector<int32_t>& Mailboxes() {
  static std::vector<int32_t> m(100, 0);
  return m;
}

// The range test has to come first: mailbox numbers come from keyed or scripted text, and 0,
// negative numbers and 100 upwards count as having no message.
bool HasMessage(int m) { return m >= 1 && m < static_cast<int>(Mailboxes().size()) && Mailboxes()[static_cast<size_t>(m)]; }

// A run of delimiters counts as one, so "1,,3" gives two pieces, "1" and "3", and the later
// argument moves up. A piece made of blanks is kept as an empty string: "1, ,3" gives three
// pieces.
std::vector<std::string> Split(const std::string& text, const char* delims) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(delims, text[i])) ++i;
    if (i >= text.size()) break;
    size_t j = i;
    while (j < text.size() && !std::strchr(delims, text[j])) ++j;
    std::string a = text.substr(i, j - i);
    const size_t b = a.find_first_not_of(' ');
    const size_t e = a.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : a.substr(b, e - b + 1));
    i = j;
  }
  return out;
}

// On an outgoing call both directions use the telephone device; otherwise playing and recording
// have their own settings.
int Device(bool output) {
  const bool out = Dm().dm_outgoing == 1;
  if (output) return out ? Cfg().telephonedev : Cfg().playdev;
  return out ? Cfg().telephonedev : Cfg().recorddev;
}

// dm_no is part of the name, which keeps the files of different dm_no values apart. A second file
// with the same stem replaces the first.
std::string TempVoice(const char* stem) { return InstFile(Fmt("service/Temp/%s%d.voi", stem, Dm().dm_no)); }

// "voice" followed by a path, or a path.
std::string VoicePath(const ScriptContext& sc, int first) {
  // The count test makes sure that an argument follows "voice". A lone "voice" is taken as a path
  // itself.
  if (sc.Arg(first) == "voice" && sc.ArgCount() > first) return InstFile(sc.Arg(first + 1));
  return korv::path::MapWindowsPath(sc.Arg(first));
}

// A file named relative to the installation folder, or absolute.
std::string InstallRelative(const std::string& name) {
  const std::string mapped = korv::path::MapWindowsPath(name);
  if (mapped.empty() || mapped[0] == '/') return mapped;
  return InstFile(mapped);
}

// Queues an item without playing it. The queue is played by a later operation of the same box, and
// bel_script empties what is left when the box ends.
void AddItem(int kind, const std::string& file, int number = 0) {
  Sc().sc_voice.push_back(VoiceItem{kind, number, file});
}

// The entry chosen by exec_sharp, or the head of the list while none is chosen. The result can be
// null, so callers test it.
NstkEntry* CurrentEntry() {
  ScriptContext& sc = Sc();
  if (sc.sc_nstkp) return sc.sc_nstkp;
  return static_cast<NstkEntry*>(ChainFirst(&Dm().dm_callchain));
}

// The path of box n.
std::string BoxPath(int n) {
  LdState& d = Dm();
  // A TP line has one folder for outgoing and one for other calls, and the box file there is named
  // by the bare number, such as "3".
  if (IsTpLine()) {
    const std::string folder = d.dm_outgoing == 1 ? Set().ScriptPath_Callout : Set().ScriptPath_Callin;
    return korv::path::Join(InstallRelative(folder), std::to_string(n));
  }
  // Script "0" may give a box its own file name in the settings. Without one the path falls
  // through to the standard layout, so box 3 becomes service/data/script/script0/BOX3.
  if (std::string(Cfg().script) == "0") {
    const std::string name = IniString(Fmt("ROOT\\Setting\\CustomFile\\BOX%d", n), "CustomFileName", "", 520);
    if (!name.empty()) return InstFile("service/" + name);
  }
  return InstFile(Fmt("service/data/script/script%s/BOX%d", Cfg().script, n));
}

// ---- voice list -----------------------------------------------------------------------

// The file a voice item plays where it is known before the call: the
// message, the opening and the files a box names; false for the items
// made or chosen during the call (numbers spoken from the digits, the
// counts and mailboxes of a call-in, the names no caller fills in).
bool KnownItemFile(const VoiceItem& it, std::string& file) {
  // True with an empty file means that the source is known but names nothing.
  // exec_output_voice_sub passes over such an item, while ScriptCanPlay reports it as missing.
  ScriptContext& sc = Sc();
  switch (it.kind) {
    case 1: case 2: case 5: case 6: case 7: case 9: case 11: case 14: case 15:
      return false;
    case 3: {
      NstkEntry* e = CurrentEntry();
      // In mode 1 the message belongs to the current notification; in the other modes it is the
      // one file set for the call.
      file = sc.sc_mode == 1 ? (e ? InstallRelative(e->voice) : std::string()) : sc.sc_voicefile;
      return true;
    }
    case 4: file = InstallRelative(Set().Opening); return true;
    case 16: file = sc.sc_voicefile; return true;
    default: file = it.file; return true;
  }
}

// Turns the queued items into files in script order. On -1 the list may be half filled, and the
// callers then play none of it.
int exec_output_voice_sub(VoiceList& list) {
  static const char* fn = "exec_output_voice_sub";
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  for (const VoiceItem& it : sc.sc_voice) {
    std::string file;
    if (KnownItemFile(it, file)) {
      if (!file.empty()) list.push_back(VoiceEntry{file, it.kind});
      continue;
    }
    switch (it.kind) {
      case 1: {
        NstkEntry* e = CurrentEntry();
        if (!e) {
          Log("%s:no current notification.", fn);
          continue;
        }
        file = TempVoice("id");
        // An entry without an own ID has ownid -1 and is spoken by its group number, padded to
        // four digits: group 12 is spoken from "0012".
        if (belvmake(Fmt("%04d", e->ownid >= 0 ? e->ownid : e->groupno), file, nullptr) != 0) return -1;
        break;
      }
      case 2:
        // Zero or less picks the "nonotify" voice, 1 to 9 the voice for that number, and 10
        // upwards one common voice.
        if (d.dm_notifycount <= 0) file = InstFile("voice/nonotify.voi");
        else if (d.dm_notifycount <= 9) file = InstFile(Fmt("voice/x_%d.voi", d.dm_notifycount));
        else file = InstFile("voice/x_many.voi");
        break;
      case 6: file = sc.sc_playfile; break;
      case 7: file = sc.sc_recordfile; break;
      case 5:
        file = HasMessage(it.number) ? InstFile(Fmt("voice/voicemail/mail_%d.voi", it.number))
                                     : InstFile("voice/mailnone.voi");
        Log("%s:md_name=[%s]", fn, file.c_str());
        break;
      case 9:
      case 11:
      case 14: {
        const std::string& digits = it.kind == 9 ? sc.sc_password : it.kind == 11 ? sc.sc_faxno : sc.sc_masterid;
        file = TempVoice(it.kind == 9 ? "pwd" : it.kind == 11 ? "tel" : "vmk");
        // The password (9) and the master ID (14) are masked while their speech is made; the fax
        // number (11) is not. The mask is taken off before the result is tested, so a failure does
        // not leave it on.
        d.dm_mask_input = it.kind != 11;
        const int r = belvmake(digits, file, it.file.c_str());
        d.dm_mask_input = 0;
        if (r != 0) return -1;
        break;
      }
      case 15:
        // The same name as exec_input_voice uses for a temporary recording, so the caller hears
        // what was just recorded. The two patterns must stay alike.
        file = korv::path::Join(TempFolder(), Fmt("mailbox_%d.voi", it.number));
        Log("%s:md_name=[%s]", fn, file.c_str());
        break;
      default:
        break;
    }
    if (!file.empty()) list.push_back(VoiceEntry{file, it.kind});
  }
  return 0;
}

// Plays the voice list (voice modem only); the list is emptied.
int exec_output_voice() {
  static const char* fn = "exec_output_voice";
  ScriptContext& sc = Sc();
  int result = 0;
  // With another kind of modem nothing is resolved or played, and the call counts as a success.
  if (Dm().ModemType == kVoiceModem) {
    VoiceList list;
    int r = exec_output_voice_sub(list);
    if (r != 0) {
      Log("%s:exec_output_sub error. rcode =%d", fn, r);
      result = -1;
    } else if (!list.empty() && bel_modem_put_voice(Dm().dm_mdfd, list, Device(true)) != 0) {
      Log("%s:bel_modem_put_voice error", fn);
      result = -1;
    }
  }
  // The queue is dropped after a failure too, so the items are not played again by the next
  // operation. sc_rc becomes 0 in both cases; callers learn of a failure from the return value.
  sc.sc_voice.clear();
  sc.sc_rc = 0;
  return result;
}

// Plays the voice list; false when the call was lost while it played
// (dm_mdcode 22 or more): the operation then ends at once, and the script
// ends the call with that cause rather than wait for keys nobody keys.
bool Play(const char* fn) {
  // Cleared first, so that a code left by an earlier operation is not taken for a call lost during
  // this voice. A failure with a code below 22 is logged and the dialogue goes on.
  Dm().dm_mdcode = 0;
  if (exec_output_voice() == 0) return true;
  Log("%s:exec_output_voice error", fn);
  return Dm().dm_mdcode < 22;
}

// The operation's end when its voice found the call lost.
int Lost() {
  // Leaves sc_box alone. sc_jump stops the box, and bel_script ends the call because dm_mdcode is
  // 22 or more at this point.
  Sc().sc_rc = -1;
  Sc().sc_jump = 1;
  return -1;
}

// ---- operations ------------------------------------------------------------------------

int exec_next() {
  if (Dm().ModemType == kVoiceModem && !Play("exec_next")) return Lost();
  Jump(Sc().sc_next);
  return 0;
}

int exec_input_dial() {
  static const char* fn = "exec_input_dial";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  std::string digit;
  const int r = bel_modem_input_dial(Dm().dm_mdfd, digit, 1, Cfg().telephonedev);
  sc.sc_jump = 1;
  // Reset before the result is looked at: waiting for a key is enough to show that the box is not
  // idle, even when the caller keys nothing.
  sc.sc_idle_runs = 0;
  if (r != 0) {
    Log("%s:input_dial error", fn);
    // The flag handed to FailNg decides the reported result: script_term turns sc_timeout into
    // 102.
    return FailNg(sc.sc_timeout);
  }
  return ChooseBox(digit);
}

// The length test comes first because four characters are read. Characters after the fourth are
// not looked at here.
bool FourDigits(const std::string& s) {
  if (s.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int exec_input_password() {
  static const char* fn = "exec_input_password";
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  // A password preset by "set_password" stands in for the keys once. No key is read on this path,
  // so the idle count of bel_script runs on.
  if (sc.sc_pwpreset) {
    sc.sc_pwpreset = 0;
  } else {
    sc.sc_password.clear();
    std::string entry;
    d.dm_mask_input = 1;
    const int r = bel_modem_input_dial(d.dm_mdfd, entry, 4, Cfg().telephonedev);
    d.dm_mask_input = 0;
    sc.sc_jump = 1;
    sc.sc_idle_runs = 0;
    if (r != 0) {
      Log("%s:bel_modem_input_dial error.", fn);
      // A failed read is flagged as a password error, which script_term reports as 101, and not as
      // a timeout (102).
      return FailNg(sc.sc_pwerr);
    }
    sc.sc_password = entry;
  }
  // The checks run in a fixed order: four digits, the administrator password, the password of the
  // called user on an outgoing call, then the reception users and the mail password. The first
  // that applies decides. listKind picks the list to fetch and second picks sc_next2 instead of
  // sc_next.
  const std::string entry = sc.sc_password;
  int listKind = 0;
  bool second = false;
  bool ok = false;
  const std::string admin = Set().Admin_Password;
  if (!FourDigits(entry)) {
    ok = false;
  } else if (sc.sc_pwmode != 2 && !admin.empty() && admin == entry) {
    // An empty administrator password matches nothing. Kind 2 asks exec_nstk_get for the system
    // list.
    listKind = 2;
    if (d.dm_outgoing == 2) LoadUser(Set().Admin_User_Name, fn);
    ok = true;
  } else if (sc.sc_pwmode != 2 && d.dm_outgoing == 1) {
    // On an outgoing call the entry is compared with the user who was called, loaded by
    // bel_script. A user without a password is refused.
    ok = sc.sc_user->Password[0] && entry == sc.sc_user->Password;
    listKind = 1;
  } else {
    korv::usnt::ReceptionUser ru;
    // Mode 2 tries the mail password alone. Mode 1 accepts net members alone. Mode 0 looks the
    // entry up first and tries the mail password when no user has it; a user who is found but not
    // admitted is refused without that second try.
    bool mailPassword = sc.sc_pwmode == 2;
    if (!mailPassword && korv::usnt::Lookup(entry, ru)) {
      LoadUser(ru.userName, fn);
      if (ru.netMember != 0) {
        ok = true;
        listKind = 1;
      } else if (sc.sc_user->AcceptOutsider != 0 && sc.sc_pwmode != 1) {
        ok = true;
        second = true;
      }
    } else if (!mailPassword) {
      mailPassword = sc.sc_pwmode != 1;
    }
    if (mailPassword) {
      const std::string mail = Set().VMailPassword;
      if (!mail.empty() && mail == entry) {
        // The mail password belongs to no one person, so the user is blanked and the reports fall
        // back to the default text instead of a name.
        std::memset(sc.sc_user.get(), 0, sizeof(KorUserProperty));
        ok = true;
        second = true;
      }
    }
  }
  if (!ok) {
    sc.sc_pwerr = 1;
    sc.sc_rc = -1;
    sc.sc_box = sc.sc_next_ng;
    return -1;
  }
  sc.sc_rc = 0;
  sc.sc_pwerr = 0;
  // The notice and the list below are extras to the dialogue: when either fails it is logged and
  // the caller still moves on to the chosen box.
  if (d.dm_outgoing == 2 && exec_password_notify() != 0) Log("%s:exec_password_notify error.", fn);
  if (second) {
    Jump(sc.sc_next2);
    return 0;
  }
  Jump(sc.sc_next);
  // Runs after the user and sc_password are settled, since the request carries the password to the
  // service.
  if (d.dm_outgoing == 2 && exec_nstk_get(listKind) != 0) Log("%s:exec_nstk_get error.", fn);
  return 0;
}

int exec_input_voice() {
  static const char* fn = "exec_input_voice";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  std::string file;
  // The target was chosen by the analyser: the call's record file, a temporary file, or the
  // lasting file of the mailbox.
  if (sc.sc_inrec) file = sc.sc_recordfile;
  else if (sc.sc_intmp) file = korv::path::Join(TempFolder(), Fmt("mailbox_%d.voi", sc.sc_mailno));
  else file = InstFile(Fmt("voice/voicemail/mail_%d.voi", sc.sc_mailno));
  Log("%s:record file=[%s]", fn, file.c_str());
  if (!Play(fn)) return Lost();
  sc.sc_idle_runs = 0;
  if (bel_modem_input_voice(Dm().dm_mdfd, file, Device(false)) != 0) {
    Log("%s:bel_modem_input_voice error", fn);
    // Only sc_box is set, not sc_jump, here and on success. The remaining lines of the box still
    // run, and bel_script changes box after them.
    sc.sc_box = sc.sc_next_ng;
    sc.sc_rc = -1;
    return -1;
  }
  sc.sc_rc = 0;
  sc.sc_box = sc.sc_next;
  // Only a lasting mailbox recording marks the mailbox as filled, and the range test keeps the
  // index inside the flags, 1 to 99.
  if (!sc.sc_inrec && !sc.sc_intmp && sc.sc_mailno >= 1 && sc.sc_mailno < static_cast<int>(Mailboxes().size()))
    Mailboxes()[static_cast<size_t>(sc.sc_mailno)] = 1;
  // Dropped after use because bel_script resets sc_inrec at the start of a box but not this flag.
  // Left on, it would send the next mailbox recording to a temporary file.
  sc.sc_intmp = 0;
  return 0;
}

int exec_beep() {
  ScriptContext& sc = Sc();
  const std::string beep = Cfg().beep;
  // The setting is text. Empty, a leading "0", "d" or "e", or text without a number means no beep,
  // which is a success; "1000" is passed on as 1000.
  if (beep.empty() || beep[0] == '0' || beep[0] == 'd' || beep[0] == 'e' || std::atoi(beep.c_str()) == 0) return 0;
  if (bel_modem_beep(Dm().dm_mdfd, std::atoi(beep.c_str()), Cfg().beep_vts) != 0) {
    Log("%s:bel_modem_beep error", "exec_beep");
    sc.sc_rc = -1;
    return -1;
  }
  sc.sc_rc = 0;
  return 0;
}

int exec_errorcountup() {
  ScriptContext& sc = Sc();
  // With AnswerNumber 3 the first two errors only count and the third jumps to the error box.
  // sc_listend then makes bel_script start the notification list afresh.
  if (++sc.sc_errcount >= Set().AnswerNumber) {
    Jump(sc.sc_errbox);
    sc.sc_listend = 1;
    sc.sc_errcount = 0;
  }
  return 0;
}

int exec_at() {
  ScriptContext& sc = Sc();
  if (bel_modem_at(Dm().dm_mdfd, sc.sc_atcmd) != 0) {
    Log("%s:bel_modem_at error", "exec_at");
    sc.sc_rc = -1;
    return -1;
  }
  return 0;
}

// The list goes whole to bel_modem_repeat, which also brings back the key, so Play is not used and
// the queue has to be emptied here on both paths.
int exec_repeat() {
  static const char* fn = "exec_repeat";
  ScriptContext& sc = Sc();
  VoiceList list;
  if (exec_output_voice_sub(list) != 0) {
    Log("%s:exec_output_voice_sub error", fn);
    sc.sc_voice.clear();
    return -1;
  }
  std::string digit;
  const int r = bel_modem_repeat(Dm().dm_mdfd, list, digit);
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  sc.sc_voice.clear();
  if (r == 0) {
    sc.sc_digit = digit;
    sc.sc_rc = 0;
    // The next box depends on why the call was made: mode 1 takes the first box of the "repeat"
    // line, mode 2 the second and other modes the third.
    sc.sc_box = sc.sc_mode == 1 ? sc.sc_next : sc.sc_mode == 2 ? sc.sc_next2 : sc.sc_next3;
    return 0;
  }
  Log("%s:bel_modem_repeat error", fn);
  const int code = Dm().dm_mdcode;
  // The mapping differs from script_errset, which still runs when the call ends. Code 24 sets
  // sc_noline here and sc_cut there; the table in script_term has sc_noline later, so 106 is
  // reported and not 107.
  if (code == 24) sc.sc_noline = 1;
  else if (code == 26) sc.sc_invalid = 1;
  else sc.sc_absent = 1;
  sc.sc_rc = -1;
  sc.sc_box = sc.sc_next_ng;
  return -1;
}

int exec_input_masterid() {
  static const char* fn = "exec_input_masterid";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  std::string entry;
  Dm().dm_mask_input = 1;
  const int r = bel_modem_input_dial(Dm().dm_mdfd, entry, 10, Cfg().telephonedev);
  Dm().dm_mask_input = 0;
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  if (r != 0) {
    Log("%s:bel_modem_input_dial error", fn);
    return FailNg(sc.sc_timeout);
  }
  // Kept before the entry is checked, so a refused ID of ten characters can still be spoken back
  // by "voicemake_masterid".
  sc.sc_masterid = entry;
  bool digits = entry.size() == 10;
  for (char c : entry) digits = digits && c >= '0' && c <= '9';
  const std::string master = Set().MasterID;
  // Without a master ID in the settings no entry is accepted.
  if (!digits || master.empty() || entry != master) return FailNg(sc.sc_inerr);
  return GoNext();
}

int exec_input_faxno() {
  static const char* fn = "exec_input_faxno";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  std::string entry;
  const int r = bel_modem_input_dial(Dm().dm_mdfd, entry, 15, Cfg().telephonedev);
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  if (r != 0) {
    Log("%s:bel_modem_input_dial error", fn);
    return FailNg(sc.sc_timeout);
  }
  int stars = 0;
  bool ok = !entry.empty();
  // The loop works on references and rewrites the entry in place: "03*1234*5678" becomes
  // "03-1234-5678".
  for (char& c : entry) {
    if (c == '*') {
      ++stars;
      c = '-';
    } else if (c < '0' || c > '9') {
      ok = false;
    }
  }
  // Exactly two stars are required, so the number must come in three parts as far as separators
  // go. sc_faxno keeps its old value when the entry is refused.
  if (!ok || stars != 2) return FailNg(sc.sc_inerr);
  sc.sc_faxno = entry;
  return GoNext();
}

// The command lines of a command number; false when neither file has it.
bool CommandLines(const std::string& number, std::vector<std::string>& lines, bool& wait, bool firstOnly) {
  static const char* fn = "exec_numberend";
  lines.clear();
  wait = false;
  const std::string def = InstFile("service/lib/Command/cmddef.ini");
  const std::string def1 = InstFile("service/lib/Command/cmddef1.ini");
  struct stat sb {};
  // The presence of cmddef.ini alone decides. A number it does not list gives one empty line and
  // true, and cmddef1.ini is not asked, so callers test the first line for being empty.
  if (stat(def.c_str(), &sb) == 0) {
    Log("%s:cmddef-file is [%s]", fn, def.c_str());
    lines.push_back(korv::profile::GetString(def, "Command", number, "", 1024).text);
    return true;
  }
  if (errno != ENOENT) Log("%s:stat(%s) error.errno=%d", fn, def.c_str(), errno);
  if (stat(def1.c_str(), &sb) == 0) {
    Log("%s:cmddef-file is [%s]", fn, def1.c_str());
    const int count = korv::profile::ReadInt(def1, number, "Count", 1);
    // ExeType 0, or no ExeType, means waiting for the command. For cmddef.ini wait stays false.
    wait = korv::profile::ReadInt(def1, number, "ExeType", 0) == 0;
    // The lines are named Command0, Command1 and so on; a Count of 2 reads those two. firstOnly
    // reads Command0 whatever the count is.
    for (int i = 0; i < (firstOnly ? 1 : count); ++i)
      lines.push_back(korv::profile::GetString(def1, number, "Command" + std::to_string(i), "", 1024).text);
    return true;
  }
  if (errno != ENOENT) Log("%s:stat(%s) error.errno=%d", fn, def1.c_str(), errno);
  return false;
}

int exec_input_cmd() {
  static const char* fn = "exec_input_cmd";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  const std::string vmk = TempVoice("vmk");
  // Made from empty text before the keys are read. "voicemake_char" refuses a file of size zero.
  belvmake("", vmk, nullptr);
  sc.sc_cmdline.clear();
  sc.sc_cmdno.clear();
  std::string entry;
  const int r = bel_modem_input_command(Dm().dm_mdfd, entry, 1023, Cfg().telephonedev);
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  if (r != 0) {
    Log("%s:bel_modem_input_command error", fn);
    return FailNg(sc.sc_timeout);
  }
  auto fail = [&] {
    sc.sc_box = sc.sc_next_ng;
    sc.sc_inerr = 1;
    sc.sc_rc = -1;
    sc.sc_cmdline.clear();
    // "0000" is refused as an entry further down, so it serves as the mark for no valid command.
    sc.sc_cmdno = "0000";
    Log("%s:invarid char included in %s", fn, entry.c_str());
    return -1;
  };
  if (entry.size() >= 5) {
    // An entry that is too long is still made into speech, so that the next box can read back what
    // was keyed before it is refused.
    belvmake(entry, vmk, nullptr);
    return fail();
  }
  if (belvmake(entry, vmk, nullptr) != 0) {
    Log("%s:voice file makeing faild", fn);
    return -1;
  }
  // Only four decimal digits other than "0000" go on to the command files.
  bool digits = entry.size() == 4 && entry.rfind("*#", 0) != 0 && entry != "0000";
  for (char c : entry) digits = digits && c >= '0' && c <= '9';
  if (!digits) return fail();
  std::vector<std::string> lines;
  bool wait = false;
  // Just the first line is read here, to see that the command exists. Nothing is run;
  // exec_numberend reads the full definition again from sc_cmdno.
  if (!CommandLines(entry, lines, wait, true)) {
    Log("%s:cmdlib file not exist.", fn);
    return fail();
  }
  if (lines.empty() || lines[0].empty()) return fail();
  sc.sc_cmdno = entry;
  Log("%s:command no=%s, command=%s", fn, entry.c_str(), lines[0].c_str());
  sc.sc_rc = 0;
  sc.sc_box = sc.sc_next;
  return 0;
}

int exec_input_faxfile() {
  static const char* fn = "exec_input_faxfile";
  ScriptContext& sc = Sc();
  sc.sc_inerr = sc.sc_timeout = 0;
  if (!Play(fn)) return Lost();
  belvmake("", TempVoice("vmk"), nullptr);
  std::string entry;
  const int r = bel_modem_input_dial(Dm().dm_mdfd, entry, 1023, Cfg().telephonedev);
  sc.sc_jump = 1;
  sc.sc_idle_runs = 0;
  // Clears the file as well as flagging the error, so a later "send_fax" cannot pick up an earlier
  // choice.
  auto fail = [&](int32_t& flag) {
    sc.sc_faxfile.clear();
    return FailNg(flag);
  };
  if (r != 0) {
    Log("%s:bel_modem_input_dial error", fn);
    return fail(sc.sc_timeout);
  }
  // Only a file of the fax file list can be chosen: "*", three digits, "*".
  // A keyed file name is refused: no caller can fax out other files.
  const bool numbered = entry.size() == 5 && entry[0] == '*' && entry[4] == '*' && entry[1] >= '0' &&
                        entry[1] <= '9' && entry[2] >= '0' && entry[2] <= '9' && entry[3] >= '0' && entry[3] <= '9';
  // "*012*" looks up the key "012" in the list; "*000*" is refused.
  if (!numbered || entry.substr(1, 3) == "000") return fail(sc.sc_inerr);
  const std::string listName = IniString("ROOT\\Setting\\CustomFile\\FaxFileNumber", "CustomFileName", "", 520);
  if (listName.empty()) return fail(sc.sc_inerr);
  const std::string list = InstallRelative(listName);
  const std::string name = korv::profile::GetString(list, "FAX_FILE_LIST", entry.substr(1, 3), "", 521).text;
  // A name with a slash or backslash, or a dot name, is refused, which keeps the file in the
  // folder of the list.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    return fail(sc.sc_inerr);
  sc.sc_faxfile = korv::path::Join(std::filesystem::path(list).parent_path().string(), name);
  Log("%s:faxfile name = [%s]", fn, sc.sc_faxfile.c_str());
  struct stat sb {};
  // lstat looks at the name itself, so a symbolic link is refused even when it points to a regular
  // file.
  if (lstat(sc.sc_faxfile.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return fail(sc.sc_inerr);
  return GoNext();
}

int exec_send_fax() {
  static const char* fn = "exec_send_fax";
  ScriptContext& sc = Sc();
  LdState& d = Dm();
  // dm_mrb is shared by the operations of the call, so its content is put back on both ways out.
  const KorvMrb kept = d.dm_mrb;
  KorvMrb& m = d.dm_mrb;
  std::memset(&m, 0, sizeof m);
  m.mrb_rcode = 0;
  m.mrb_outcall = d.dm_outgoing;
  m.mrb_addinfo = 1;
  m.mrb_direct = 1;
  m.mrb_value3 = 1;
  m.mrb_value4 = 1;
  m.mrb_type = KORV_MRB_FAXREQ;
  m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  // The fax file's path goes exactly, or the request is not made.
  if (!korv::records::SetFieldName(m.mrb_notifyinfo.FaxFile, sc.sc_faxfile)) {
    Log("%s: the fax file's path does not fit the request (%zu bytes): not requested. File[%s]", fn,
        sizeof m.mrb_notifyinfo.FaxFile - 1, sc.sc_faxfile.c_str());
    d.dm_mrb = kept;
    // Returns 0: the dialogue goes on although no request was written. A failed write below is
    // treated in the same way.
    return 0;
  }
  m.mrb_dest.direct.Media = KOR_MEDIA_FAX;
  // The number goes into the request with an "F" in front: "F03-1234-5678".
  const std::string number = "F" + sc.sc_faxno;
  (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Fax.Number, number);
  const int w = WriteMrb(m);
  Log("%s: FAXﾒｰﾙ用ｽﾀｯｸの電話番号=%s, ﾌｧｲﾙ名%s", fn, sc.sc_faxno.c_str(), sc.sc_faxfile.c_str());
  if (w != KORV_MRB_SIZE)
    Log("%s:WRITE(MRB) error. [%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
  d.dm_mrb = kept;
  return 0;
}

int exec_checkfax() {
  ScriptContext& sc = Sc();
  const std::string user = IniString("ROOT\\Setting\\NIFTY", "UserName", "", 15);
  std::string password;
  const std::string stored = IniString("ROOT\\Setting\\NIFTY", "Password", "", 127);
  if (!stored.empty()) korv::strcipher::Decode(stored, password);
  const bool set = !user.empty() && !password.empty();
  // The decoded password is needed only to see that it is not empty, so its characters are
  // overwritten straight after the test.
  std::fill(password.begin(), password.end(), '\0');
  // The "yes" box needs a user name, a password and dm_callout_avail together. In the other cases
  // the voice of the line, when it has one, is played before the "no" box.
  if (set && Dm().dm_callout_avail) {
    Jump(sc.sc_yes);
  } else {
    if (!sc.sc_voicefile.empty()) {
      AddItem(16, sc.sc_voicefile);
      if (!Play("exec_checkfax")) return Lost();
    }
    Jump(sc.sc_no);
  }
  sc.sc_rc = 0;
  return 0;
}

int exec_sharp() {
  ScriptContext& sc = Sc();
  KorvChain& chain = Dm().dm_callchain;
  NstkEntry* next = nullptr;
  // With two entries, the first run takes the first, the second run the second, and the third run
  // finds none and jumps to the end box.
  if (!sc.sc_nstkp) {
    next = static_cast<NstkEntry*>(ChainFirst(&chain));
  } else {
    // ChainNext goes on from the position kept in the chain, and other walks over the list move
    // it. It is set back to the current entry first.
    ChainSeek(sc.sc_nstkp, &chain);
    next = static_cast<NstkEntry*>(ChainNext(&chain));
  }
  if (!next) {
    Jump(sc.sc_endbox);
    // Tells bel_script to forget the position and the walk, so the list can be read again from its
    // head.
    sc.sc_listend = 1;
    return 0;
  }
  sc.sc_nstkp = next;
  return 0;
}

int exec_call() {
  if (!Play("exec_call")) return Lost();
  Jump(Sc().sc_next);
  return 0;
}

// There is one return box and no stack: a "call" inside a called box replaces the return box of
// the outer one. bel_script leaves sc_retbox alone between boxes, which is what lets a called part
// run over several of them.
int exec_return() {
  ScriptContext& sc = Sc();
  if (!Play("exec_return")) return Lost();
  Jump(sc.sc_retbox);
  sc.sc_retbox = 0;
  return 0;
}

int exec_cmdverify() {
  if (!Play("exec_cmdverify")) return Lost();
  Jump(Sc().sc_no);
  Sc().sc_rc = 0;
  return 0;
}

// Refreshes the entries of a fresh list: message voice file and own ID.
void RefreshEntries() {
  LdState& d = Dm();
  KorvChain& chain = d.dm_callchain;
  auto prop = std::make_unique<KorGroupProperty>();
  auto contents = std::make_unique<KorNotifyContents>();
  for (auto* e = static_cast<NstkEntry*>(ChainFirst(&chain)); e; e = static_cast<NstkEntry*>(ChainNext(&chain))) {
    // Entries with value2 set are left as they were built.
    if (e->value2) continue;
    if (KORGetGroupProperty(d.dm_groupid.c_str(), Fmt("%04d", e->groupno).c_str(), prop.get()))
      e->voice = prop->Voice;
    // -1 stands for no own ID and makes the spoken number fall back to the group.
    e->ownid = -1;
    if (e->value1 && KORGetNotifyAddInfo(e->number, contents.get())) {
      const std::string voice = korv::records::FieldText(contents->Voice);
      // The voice of the notification itself wins over the group's voice set above; an empty one
      // leaves the group's in place.
      if (!voice.empty()) e->voice = voice;
      if (!contents->NotifyId.empty()) e->ownid = std::atoi(korv::records::FieldText(contents->NotifyId).c_str());
    }
  }
}

}  // namespace

// ---- shared operations ---------------------------------------------------------------

const std::string& ScriptContext::Arg(int i) const {
  // Arguments count from 1. A number out of range gives a shared empty string, so a missing
  // argument can be tested like an empty one.
  static const std::string empty;
  return i >= 1 && i <= static_cast<int>(sc_args.size()) ? sc_args[static_cast<size_t>(i - 1)] : empty;
}

// One context serves the whole process. References taken from here stay valid through ScriptClear,
// which assigns to the object in place.
ScriptContext& Sc() {
  static ScriptContext sc;
  return sc;
}

void ScriptClear() {
  ScriptContext& sc = Sc();
  sc = ScriptContext{};
}

// "end" becomes -1, the value that stops the loop of bel_script. Text that is not a number becomes
// 0 and so names BOX0.
int BoxNumber(const std::string& arg) { return arg == "end" ? -1 : std::atoi(arg.c_str()); }

// sc_jump makes bel_script skip the remaining lines of the box. Setting sc_box alone lets them run
// first.
void Jump(int box) {
  Sc().sc_box = box;
  Sc().sc_jump = 1;
}

// flag is a field of the context passed by reference, such as sc_timeout or sc_inerr; script_term
// later reads it to find the result of the call.
int FailNg(int32_t& flag) {
  ScriptContext& sc = Sc();
  flag = 1;
  sc.sc_rc = -1;
  sc.sc_box = sc.sc_next_ng;
  sc.sc_jump = 1;
  return -1;
}

int GoNext() {
  Sc().sc_rc = 0;
  Jump(Sc().sc_next);
  return 0;
}

// "9,3,-" gives failure box 9, next box 3 and mode 1; "9,-,4" gives mode 2 and second box 4. The
// -2 put in place of a box is not jumped to, because exec_input_password does not choose that way
// in that mode.
void ReadPasswordBoxes() {
  ScriptContext& sc = Sc();
  sc.sc_next_ng = BoxNumber(sc.Arg(1));
  sc.sc_pwmode = 0;
  if (sc.Arg(2) == "-") {
    sc.sc_next = -2;
    sc.sc_pwmode = 2;
  } else {
    sc.sc_next = BoxNumber(sc.Arg(2));
  }
  if (sc.ArgCount() < 3) return;
  if (sc.Arg(3) == "-") {
    sc.sc_next2 = -2;
    sc.sc_pwmode = 1;
  } else {
    sc.sc_next2 = BoxNumber(sc.Arg(3));
  }
}

void ReadChoices(int pairs) {
  ScriptContext& sc = Sc();
  // Pairs past the twelfth are dropped, which keeps the index inside sc_choicebox. "9,1,10,2,20"
  // has five arguments and so two pairs: key 1 goes to box 10, key 2 to box 20.
  sc.sc_nchoice = std::min(12, pairs);
  sc.sc_choice.clear();
  for (int i = 0; i < sc.sc_nchoice; ++i) {
    // A blank holds the place of an empty key, so that a position in sc_choice and the same
    // position in sc_choicebox keep belonging together.
    sc.sc_choice += sc.Arg(2 + 2 * i).empty() ? ' ' : sc.Arg(2 + 2 * i)[0];
    sc.sc_choicebox[i] = BoxNumber(sc.Arg(3 + 2 * i));
  }
}

int ChooseBox(const std::string& digit) {
  ScriptContext& sc = Sc();
  sc.sc_digit = digit;
  const char key = digit.empty() ? 0 : digit[0];
  // "?" as the first key takes whatever was keyed, even nothing, and "V" takes a decimal digit.
  // Either one makes the remaining pairs of the line unused.
  if (sc.sc_nchoice > 0 && sc.sc_choice[0] == '?') {
    Jump(sc.sc_choicebox[0]);
    return 0;
  }
  if (sc.sc_nchoice > 0 && sc.sc_choice[0] == 'V') {
    if (key >= '0' && key <= '9') {
      Jump(sc.sc_choicebox[0]);
      return 0;
    }
    return FailNg(sc.sc_inerr);
  }
  for (int i = 0; i < sc.sc_nchoice; ++i) {
    if (sc.sc_choice[static_cast<size_t>(i)] == key) {
      Jump(sc.sc_choicebox[i]);
      return 0;
    }
  }
  // No key matched. The return value is 0 and sc_jump is not set here; exec_input_dial has already
  // set it.
  sc.sc_inerr = 1;
  sc.sc_box = sc.sc_next_ng;
  return 0;
}

void LoadUser(const std::string& name, const char* fn) {
  ScriptContext& sc = Sc();
  // Blanked first, so that a failed lookup leaves no user and not the previous one. The failure is
  // only logged.
  std::memset(sc.sc_user.get(), 0, sizeof(KorUserProperty));
  if (!name.empty() && !KORGetUserProperty(name.c_str(), sc.sc_user.get()))
    Log("%s:KORGetUserProperty(%s) error.%d", fn, name.c_str(), errno);
}

void LetterUser(const KorUserProperty& user) {
  LetterTransContext& ctx = Letter();
  ctx.userName = user.UserName;
  ctx.userExplanation = user.Explanation;
  ctx.extra.push_back({"~FaxNumber~", user.FaxNumber});
  ctx.extra.push_back({"~MailAddress~", user.MailAddress[0]});
}

VarSetPtr CommandVars() {
  ScriptContext& sc = Sc();
  VarSetPtr set;
  // The call's own variables are copied into a new set, so the two values added below do not get
  // into sc_varctx. Null means that no set could be made.
  if (sc.sc_varctx) {
    set = std::make_unique<korv::varconv::VarSet>();
    if (MergeVarList(*sc.sc_varctx, *set) == 0) return nullptr;
  } else {
    set = bel_letter_trans_init(Letter());
    if (!set) return nullptr;
  }
  if (!set->Add("~RecordInformation~", sc.sc_recinfo, korv::varconv::kVarText) ||
      !set->Add("~CommandNumber~", sc.sc_cmdno, korv::varconv::kVarText))
    return nullptr;
  return set;
}

// The command line is split before this runs, so a value that contains blanks stays within its one
// word. Without a set the words are left as written.
void ExpandCommandWords(std::vector<std::string>& words, const korv::varconv::VarSet* set) {
  if (!set) return;
  for (std::string& w : words) {
    std::string out;
    bel_letter_trans2(w, out, Letter(), set);
    w = out;
  }
}

std::string UserName() {
  ScriptContext& sc = Sc();
  return sc.sc_user ? std::string(sc.sc_user->UserName) : std::string();
}

int exec_password_notify() {
  static const char* fn = "exec_password_notify";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  std::memset(&m, 0, sizeof m);
  m.mrb_rcode = 0;
  m.mrb_type = KORV_MRB_PASSWORD_NOTICE;
  const std::string name = UserName();
  // When no user name is known, message text 5002 takes its place.
  SetMrbText(m, name.empty() ? MsgText(5002) : name);
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error. [%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    return -1;
  }
  return 0;
}

int exec_nstk_get(int kind) {
  static const char* fn = "exec_nstk_get";
  LdState& d = Dm();
  ScriptContext& sc = Sc();
  Log("%s:mode=%s", fn, kind == 1 ? "PERSONAL" : kind == 3 ? "PERSONAL_NAME" : "SYSTEM");
  // Kinds other than 1 and 3 are treated as 2, the system list.
  if (kind != 1 && kind != 3) kind = 2;
  KorvMrb& m = d.dm_mrb;
  std::memset(&m, 0, sizeof m);
  m.mrb_outcall = d.dm_outgoing;
  m.mrb_type = KORV_MRB_STACKREQ;
  m.mrb_rcode = 0;
  m.mrb_flushmode = kind;
  (void)korv::records::SetFieldText(m.mrb_flushsect, sc.sc_password);
  if (kind == 3) SetMrbText(m, UserName());
  int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error. [%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    return -1;
  }
  // The password went to the service only; it does not stay in the block.
  m.mrb_flushsect.clear();
  // The reply is read into the block that carried the request, so the request's fields must not be
  // relied on after this.
  int r = ReadMrb(m);
  if (r != KORV_MRB_SIZE) {
    Log("%s:READ(MRB) error.[%d][%s][%d]", fn, r, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    return -1;
  }
  Log("%s:mrb_rcode=%d", fn, m.mrb_rcode);
  if (m.mrb_rcode < 1) {
    // With nothing to report the call counts as confirmed, and script_term gives result 0.
    sc.sc_notifyend = 1;
    return 0;
  }
  // The old entries go before the new list is built. sc_nstkp would point into the cleared chain,
  // so it is reset along with it.
  ClearChain(&d.dm_callchain);
  sc.sc_nstkp = nullptr;
  int b = bel_NSTK_build(ReportFile(), &d.dm_callchain, nullptr);
  if (b != 0) {
    Log("%s:bel_NSTK_build error. rcode=%d", fn, b);
    return -1;
  }
  RefreshEntries();
  // The count in the reply is what the "\" item speaks; the real count is kept separately in
  // dm_nstkcnt.
  d.dm_notifycount = m.mrb_rcode;
  d.dm_nstkcnt = m.mrb_nstkrealcnt;
  return 0;
}

int exec_notifyend() {
  static const char* fn = "exec_notifyend";
  LdState& d = Dm();
  ScriptContext& sc = Sc();
  KorvMrb& m = d.dm_mrb;
  // The plain form confirms the current entry by its time and number. The form with an argument
  // confirms them all and needs no entry.
  if (!sc.sc_notifyend_ex) {
    NstkEntry* e = CurrentEntry();
    if (!e) {
      // Nothing is current: nothing can be confirmed.
      Log("%s:no notification to confirm.", fn);
      sc.sc_rc = 0;
      return 0;
    }
    m.mrb_type = KORV_MRB_CONFIRM;
    m.mrb_nstktime = static_cast<int32_t>(e->time);
    m.mrb_nstkid = e->number;
  } else {
    m.mrb_type = KORV_MRB_CONFIRM_ALL;
    m.mrb_nstktime = 0;
    m.mrb_nstkid = 0;
  }
  m.mrb_outcall = d.dm_outgoing;
  m.mrb_rcode = 0;
  const std::string name = UserName();
  Log("%s:UserName=[%s]", fn, name.c_str());
  SetMrbText(m, name.empty() ? MsgText(5001) : name);
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error. [%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    // A confirmation that could not be written sets dm_fatal, unlike the other operations here,
    // which only log a failed write. The rest of the dialogue still runs.
    d.dm_fatal = 1;
  }
  sc.sc_notifyend = 1;
  // Lowered by one in both forms. script_term replaces the count with the one in the service's
  // reply.
  --d.dm_nstkcnt;
  sc.sc_rc = 0;
  return 0;
}

int exec_numberend() {
  static const char* fn = "exec_numberend";
  ScriptContext& sc = Sc();
  std::vector<std::string> lines;
  bool wait = false;
  if (!CommandLines(sc.sc_cmdno, lines, wait, false)) {
    Log("%s:CMDLIB_FILE not exist.", fn);
    return 0;
  }
  if (lines.empty() || lines[0].empty()) {
    Log("%s:first-commandline empty string.[%s]", fn, sc.sc_cmdno.c_str());
    // A missing file or an empty definition is logged and returns 0, so the dialogue carries on.
    return 0;
  }
  const VarSetPtr set = CommandVars();
  for (const std::string& line : lines) {
    // Gaps in the definition are passed over and the lines after them still run, in their order.
    // The status of one command does not stop the next.
    if (line.empty()) continue;
    std::vector<std::string> words = korv::SplitCommandWords(line);
    if (words.empty()) continue;
    ExpandCommandWords(words, set.get());
    int status = 0;
    RunCommandWords(words, wait, &status, "音声スクリプトのコマンド");
  }
  return 0;
}

// ---- interpreter ----------------------------------------------------------------------

bool IsScriptKeyword(const std::string& word) { return Keywords().count(word) != 0; }

int bel_script_anlyze(const std::string& word, const std::string& rest) {
  ScriptContext& sc = Sc();
  auto it = Keywords().find(word);
  const int slot = it == Keywords().end() ? 100 : it->second;
  // The arguments: ",", tab and newline cut them (blank and newline for "at").
  sc.sc_args = Split(rest, slot == 12 ? " \n" : ",\t\n");
  const int n = sc.ArgCount();
  auto need = [&](int k) {
    return n >= k;
  };
  // Keywords that only queue a voice leave the kind at 0, and bel_script_exec then does nothing
  // for the line. A line with too few arguments returns -1 and is skipped by the caller.
  sc.sc_kind = 0;
  switch (slot) {
    case 0:
      sc.sc_kind = 1;
      if (!need(1)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      return 0;
    case 1: {
      sc.sc_kind = 2;
      if (!need(1)) return -1;
      sc.sc_next_ng = BoxNumber(sc.Arg(1));
      // The first argument is the failure box, so the pairs are counted from the second; an odd
      // one left over is dropped.
      ReadChoices((n - 1) / 2);
      return 0;
    }
    case 2:
      sc.sc_kind = 3;
      if (!need(2)) return -1;
      ReadPasswordBoxes();
      return 0;
    case 4:
      sc.sc_kind = 5;
      if (!need(3)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      // "recordfile" and "tmp" choose a file by flag; other words record into the mailbox last
      // kept in sc_mailbox.
      if (sc.Arg(3) == "recordfile") sc.sc_inrec = 1;
      else if (sc.Arg(3) == "tmp") sc.sc_intmp = 1;
      else sc.sc_mailno = std::atoi(sc.sc_mailbox.c_str());
      return 0;
    case 7:
      sc.sc_kind = 8;
      // The content of the argument does not matter: its presence alone selects confirming
      // everything.
      sc.sc_notifyend_ex = n > 0 ? 1 : 0;
      return 0;
    case 9:
      sc.sc_kind = 10;
      return 0;
    case 10:
      sc.sc_kind = 11;
      if (!need(1)) return -1;
      sc.sc_errbox = BoxNumber(sc.Arg(1));
      return 0;
    case 12:
      sc.sc_kind = 15;
      if (!need(1)) return -1;
      sc.sc_atcmd = sc.Arg(1).substr(0, 127);
      return 0;
    case 13:
      sc.sc_kind = 16;
      if (!need(4)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next2 = BoxNumber(sc.Arg(2));
      sc.sc_next3 = BoxNumber(sc.Arg(3));
      sc.sc_next_ng = BoxNumber(sc.Arg(4));
      return 0;
    case 14:
      sc.sc_kind = 17;
      if (!need(1)) return -1;
      if (sc.Arg(1) == "SYSTEM") {
        // No built-in password: without an administrator password nothing
        // is preset.
        if (!Set().Admin_Password[0]) return 0;
        sc.sc_password = Set().Admin_Password;
      } else {
        sc.sc_password = sc.Arg(1).substr(0, 15);
      }
      // Stays set until the next "input_password", which may be in a later box, since bel_script
      // does not reset it.
      sc.sc_pwpreset = 1;
      return 0;
    case 15:
      sc.sc_kind = 18;
      return 0;
    case 16:
      sc.sc_kind = 19;
      return 0;
    case 18:
      sc.sc_kind = 21;
      if (!need(2)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      sc.sc_yes = sc.sc_no = 0;
      sc.sc_cmdno.clear();
      sc.sc_cmdline.clear();
      return 0;
    case 19:
      sc.sc_kind = 24;
      if (!need(3)) return -1;
      sc.sc_yes = BoxNumber(sc.Arg(1));
      sc.sc_no = BoxNumber(sc.Arg(2));
      return 0;
    case 20:
      sc.sc_kind = 25;
      if (!need(2)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      sc.sc_faxfile.clear();
      return 0;
    case 22:
      AddItem(2, "");
      return 0;
    case 23:
      AddItem(3, "");
      // Marks the box as part of a walk over the list. Without it bel_script would drop the
      // current entry when the box ends.
      sc.sc_iter = 1;
      return 0;
    case 24:
      AddItem(4, "");
      return 0;
    case 25: {
      if (!need(1)) return -1;
      if (sc.Arg(1) == "tmp") {
        AddItem(15, "", std::atoi(sc.sc_mailbox.c_str()));
        return 0;
      }
      const int box = sc.Arg(1) == "?" ? std::atoi(sc.sc_mailbox.c_str()) : std::atoi(sc.Arg(1).c_str());
      // With "novoice" an empty mailbox adds nothing; without it the "mailnone" voice is played
      // for that mailbox.
      if (sc.Arg(2) == "novoice" && !HasMessage(box)) return 0;
      AddItem(5, "", box);
      return 0;
    }
    case 26:
      AddItem(6, "");
      return 0;
    case 27:
      AddItem(7, "");
      return 0;
    case 28:
      sc.sc_kind = 13;
      if (!need(1)) return -1;
      sc.sc_endbox = BoxNumber(sc.Arg(1));
      // Only the kind is queued, and exec_sharp moves to the next entry before the voice is
      // played, so the number spoken is that of the new entry.
      AddItem(1, "");
      sc.sc_iter = 1;
      return 0;
    case 29:
    case 30:
    case 31:
    case 32:
    case 40: {
      if (!need(1)) return -1;
      // Kinds 9, 11 and 14 pass the path to belvmake together with the digits to speak. Kinds 10
      // and 12 play the file at the path as it is.
      const int kind = slot == 29 ? 9 : slot == 30 ? 10 : slot == 31 ? 11 : slot == 32 ? 12 : 14;
      // The ID is spoken only when it has its full ten characters, which a timed-out or short
      // entry does not give.
      if (kind == 14 && sc.sc_masterid.size() != 10) return -1;
      AddItem(kind, VoicePath(sc, 1));
      return 0;
    }
    case 33: {
      sc.sc_kind = 22;
      if (!need(1)) return -1;
      const std::string vmk = TempVoice("vmk");
      struct stat sb {};
      // Refused before anything is queued, so the script's own voice is not played without the
      // keyed characters in front of it.
      if (stat(vmk.c_str(), &sb) != 0 || sb.st_size == 0) return -1;
      AddItem(13, vmk);
      AddItem(13, VoicePath(sc, 1));
      return 0;
    }
    case 35:
      sc.sc_kind = 26;
      return 0;
    case 36:
      sc.sc_kind = 27;
      // "voice" takes a further argument for its path, so that form needs four.
      if (!need(3) || (sc.Arg(3) == "voice" && !need(4))) return -1;
      sc.sc_yes = BoxNumber(sc.Arg(1));
      sc.sc_no = BoxNumber(sc.Arg(2));
      sc.sc_voicefile = VoicePath(sc, 3);
      return 0;
    case 37:
      return need(2) ? 0 : -1;
    case 39:
      sc.sc_kind = 29;
      if (!need(2)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      return 0;
    case 42:
      sc.sc_kind = 31;
      if (!need(2)) return -1;
      // The return box comes first on the line and the box to call second.
      sc.sc_retbox = BoxNumber(sc.Arg(1));
      sc.sc_next = BoxNumber(sc.Arg(2));
      return 0;
    case 43:
      sc.sc_kind = 32;
      return 0;
    case 44:
      sc.sc_kind = 33;
      if (!need(2)) return -1;
      sc.sc_next = BoxNumber(sc.Arg(1));
      sc.sc_next_ng = BoxNumber(sc.Arg(2));
      return 0;
    case 48:
      AddItem(16, "");
      return 0;
    case 52:
      if (!need(1)) return -1;
      AddItem(8, InstFile(sc.Arg(1)));
      return 0;
    default:
      break;
  }
  if (slot >= 60 && slot <= 75) return tp_analyze(slot, rest);
  // Any other word (and the keywords without an analyser) is a voice file.
  AddItem(8, korv::path::MapWindowsPath(word));
  return 0;
}

int bel_script_exec() {
  ScriptContext& sc = Sc();
  switch (sc.sc_kind) {
    case 1: return exec_next();
    case 2: return exec_input_dial();
    case 3: return exec_input_password();
    case 5: return exec_input_voice();
    case 8: return exec_notifyend();
    case 10: return exec_beep();
    case 11: return exec_errorcountup();
    case 13: return exec_sharp();
    case 15: return exec_at();
    case 16: return exec_repeat();
    // The analyser has already stored the preset password, so nothing is left to do.
    case 17: return 0;
    case 18: sc.sc_errcount = 0; return 0;
    case 19: return exec_numberend();
    case 21: return exec_input_cmd();
    case 24: return exec_cmdverify();
    case 25: return exec_input_faxfile();
    case 26: return exec_send_fax();
    case 27: return exec_checkfax();
    case 29: return exec_input_masterid();
    case 31: return exec_call();
    case 32: return exec_return();
    case 33: return exec_input_faxno();
    default:
      // Kinds 39 to 53 belong to the TP operations. Other kinds without a case, 0 among them, have
      // nothing to run.
      if (sc.sc_kind >= 39 && sc.sc_kind <= 53) return tp_exec(sc.sc_kind);
      return 0;
  }
}

int script_errset() {
  ScriptContext& sc = Sc();
  // Translates the modem's code into the flag that script_term reports, so it has to run before
  // it. Code 22, for example, sets sc_busy, which becomes result 108.
  const int code = Dm().dm_mdcode;
  Log("%s:dm_mdcode=%d", "script_errset", code);
  switch (code) {
    case 21: sc.sc_timeout = 1; break;
    case 22: sc.sc_busy = 1; break;
    case 23: sc.sc_noline = 1; break;
    case 24: sc.sc_cut = 1; break;
    case 25: sc.sc_absent = 1; break;
    case 26: sc.sc_invalid = 1; break;
    case 27: sc.sc_modemerr = 1; break;
    default: break;
  }
  return 0;
}

int script_term() {
  static const char* fn = "script_term";
  LdState& d = Dm();
  ScriptContext& sc = Sc();
  Log("%s:started", fn);
  // With the line device lost the modem is sent nothing; the report below still goes out, with
  // result 231 unless a confirmation or sc_finally settles it.
  const bool powerOff = d.dm_line_lost != 0;
  if (!powerOff) {
    if (d.ModemType == kVoiceModem) {
      if (d.dm_voice_out) bel_modem_output_end(d.dm_mdfd);
      if (d.dm_voice_in) bel_modem_input_end(d.dm_mdfd, 1);
      // Output and input are ended first, and then the modem is set to answer calls again.
      if (bel_modem_ring_set2(d.dm_mdfd, RingCount()) != 0) Log("%s:bel_modem_ring_set2 error. errno=%d", fn, errno);
      bel_modem_dial_end();
    } else if (IsTpLine()) {
      bel_tp_pbctrl(0);
      bel_tp_disconnect(d.dm_mdfd);
    }
  }
  // The end report is built on the call's own request block, which the
  // operations of the dialogue may have overwritten in dm_mrb.
  KorvMrb& m = d.dm_mrb;
  m = d.dm_callmrb;
  m.mrb_type = KORV_MRB_SCRIPTEND;
  m.mrb_rcode = 0;
  m.mrb_result = 0;
  m.mrb_outcall = d.dm_outgoing;
  if (sc.sc_mode == 2 || sc.sc_mode == 3) {
    m.mrb_value3 = 1;
    m.mrb_nstkid = sc.sc_nstkid;
  } else if (d.dm_outgoing == 1) {
    m.mrb_nstkid = sc.sc_nstkid;
  }
  Log("%s: sc_notifyend=%d sc_finally=%d", fn, sc.sc_notifyend, sc.sc_finally);
  // A confirmation outranks the error flags: a caller who confirmed and then hung up is reported
  // with 0.
  if (sc.sc_notifyend) {
    m.mrb_result = 0;
  } else if (sc.sc_finally) {
    m.mrb_result = 112;
    Log("%s:TP1000正常終了(未確認)", fn);
  } else {
    const struct {
      int32_t flag;
      int result;
      const char* text;
    } table[] = {{sc.sc_pwerr, 101, "%s:ﾊﾟｽﾜｰﾄﾞｴﾗｰ"}, {sc.sc_timeout, 102, "%s:時間切れｴﾗｰ"},
                 {sc.sc_inerr, 103, "%s:入力ｴﾗｰ"},    {sc.sc_absent, 104, "%s:相手不在"},
                 {sc.sc_invalid, 105, "%s:相手不正"}, {sc.sc_cut, 107, "%s:回線切断"},
                 {sc.sc_noline, 106, "%s:回線不通"},  {sc.sc_busy, 108, "%s:話し中"},
                 {sc.sc_modemerr, 109, "%s:モデム"}};
    // There is no break, so the last flag set in the table's order wins. With sc_timeout and
    // sc_cut both set, 102 is written and then replaced by 107. With no flag set the result stays
    // 0.
    for (const auto& t : table) {
      if (!t.flag) continue;
      m.mrb_result = t.result;
      Log(t.text, fn);
    }
    if (d.ModemType != kVoiceModem && !IsTpLine()) {
      m.mrb_result = 110;
      Log("%s:VOICE FUNCTION NOT USABLE.", fn);
    }
    if (powerOff) m.mrb_result = 231;
  }
  if (!sc.sc_missingbox.empty()) {
    // Placed last, so a missing box overrides the results found above, a confirmation included.
    // The text of the report then carries the file's name instead of the user's.
    m.mrb_result = kRcScriptMissing;
    Log("%s:no call-out script [%s].", fn, sc.sc_missingbox.c_str());
  }
  m.mrb_dialerr = d.dm_callin_busy;
  // Reported once, then cleared for the next call.
  d.dm_callin_busy = 0;
  const std::string name = UserName();
  SetMrbText(m, !sc.sc_missingbox.empty() ? sc.sc_missingbox : name.empty() ? MsgText(5001) : name);
  Log("%s:mrb_type=%d mrb_result=%d", fn, m.mrb_type, m.mrb_result);
  int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE)
    Log("%s:WRITE(MRB) error. [%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
  int r = ReadMrb(m);
  if (r != KORV_MRB_SIZE)
    Log("%s:READ(MRB) error.[%d][%s][%d]", fn, r, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
  Log("%s:mrb_nstkrealcnt=%d", fn, m.mrb_nstkrealcnt);
  d.dm_nstkcnt = m.mrb_nstkrealcnt;
  sc.sc_voice.clear();
  if (ChainFirst(&d.dm_callchain)) {
    // The entries, the pointer into them, the report file they were built from and the count go
    // together, so the next call does not start with this call's list.
    ClearChain(&d.dm_callchain);
    sc.sc_nstkp = nullptr;
    ::unlink(ReportFile().c_str());
    d.dm_notifycount = 0;
  }
  return 0;
}

namespace {

// The first word of a box line and the rest; false for a line that is
// skipped (empty, a comment, a "$" line of a TP1000 port).
bool LineWords(const std::string& line, std::string& word, std::string& rest) {
  // On a TP line a blank does not end the first word, so words there may contain blanks. Elsewhere
  // "next 5" gives the word "next" and the rest "5".
  const char* firstDelims = IsTpLine() ? ",\t\n" : " ,\t\n";
  const size_t b = line.find_first_not_of(firstDelims);
  if (b == std::string::npos) return false;
  const size_t e = line.find_first_of(firstDelims, b);
  word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
  if (word[0] == '#') return false;
  if (IsTpLine() && word[0] == '$') return false;
  rest = e == std::string::npos ? std::string() : line.substr(e + 1);
  return true;
}

// The text of a missing file for the operator: relative to the
// installation folder when it lies there.
std::string Shown(const std::string& path) {
  // The slash is part of the comparison, so a neighbouring folder whose name merely begins the
  // same way is shown in full.
  const std::string inst = Dm().instPath + "/";
  return path.rfind(inst, 0) == 0 ? path.substr(inst.size()) : path;
}

const char* ItemKeyword(int kind) {
  // Names the script word behind a kind whose file came out empty, for the operator's message.
  switch (kind) {
    case 3: return "@";
    case 4: return "opening (Setting\\Opening)";
    case 16: return "mailfile";
    default: return "voice";
  }
}

}  // namespace

bool ScriptCanPlay(int firstBox, std::string& missing, bool& isBox) {
  static const char* fn = "ScriptCanPlay";
  // The analysers fill the call's one context: they run on a copy of what
  // the call put there, and the call's own is put back.
  ScriptContext& live = Sc();
  ScriptContext scratch;
  // These fields decide which file the message items play, so the copy needs them to reach the
  // same answer as the call would.
  scratch.sc_mode = live.sc_mode;
  scratch.sc_nstkid = live.sc_nstkid;
  scratch.sc_voicefile = live.sc_voicefile;
  std::swap(scratch, live);
  // Swaps the contexts back on leaving the function, whichever return is taken.
  struct Restore {
    ScriptContext& a;
    ScriptContext& b;
    ~Restore() { std::swap(a, b); }
  } restore{scratch, live};
  ScriptContext& sc = live;

  // Tells a box the line did not name from BOX0. reach passes over negative numbers, so this
  // value, "end" (-1) and -2 are not followed.
  constexpr int kUnset = -1000;
  std::vector<int> queue = {firstBox};
  std::set<int> seen = {firstBox};
  auto reach = [&](int box) {
    // insert reports whether the box is new, so boxes that jump back to each other are visited
    // once and the walk ends.
    if (box >= 0 && seen.insert(box).second) queue.push_back(box);
  };
  // Goes by index because reach appends to the queue while the loop runs. The lines are analysed
  // but not executed, so the modem is not used.
  for (size_t at = 0; at < queue.size(); ++at) {
    const int box = queue[at];
    const std::string path = BoxPath(box);
    // A site's box: UTF-8 or CP932.
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines, 1024)) {
      Log("%s:BOX file(%s) open error. errno=%d", fn, path.c_str(), errno);
      missing = Shown(path);
      isBox = true;
      return false;
    }
    sc.sc_voice.clear();
    for (const std::string& line : lines) {
      std::string word, rest;
      if (!LineWords(line, word, rest)) continue;
      int32_t* boxes[] = {&sc.sc_next, &sc.sc_next_ng, &sc.sc_next2, &sc.sc_next3, &sc.sc_errbox,
                          &sc.sc_endbox, &sc.sc_yes,  &sc.sc_no,    &sc.sc_retbox};
      // Reset for each line, so only the boxes this line names are followed.
      for (int32_t* b : boxes) *b = kUnset;
      sc.sc_nchoice = 0;
      if (bel_script_anlyze(word, rest) != 0) continue;
      for (int32_t* b : boxes) reach(*b);
      for (int i = 0; i < sc.sc_nchoice; ++i) reach(sc.sc_choicebox[i]);
    }
    for (const VoiceItem& it : sc.sc_voice) {
      std::string file;
      // Items made during the call have no file to look for yet.
      if (!KnownItemFile(it, file)) continue;
      if (file.empty()) {
        missing = Fmt("BOX%d %s", box, ItemKeyword(it.kind));
        isBox = false;
        Log("%s:BOX%d plays no file of its own [%s].", fn, box, ItemKeyword(it.kind));
        return false;
      }
      // A list of files joined by "+" is played as one stream.
      for (const std::string& name : Split(file, "+")) {
        struct stat sb {};
        // A regular file that this process may read passes; the first name that does not ends the
        // check and is handed back.
        if (::stat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(name.c_str(), R_OK) == 0) continue;
        Log("%s:BOX%d voice file(%s) not there. errno=%d", fn, box, name.c_str(), errno);
        missing = Shown(name);
        isBox = false;
        return false;
      }
    }
    sc.sc_voice.clear();
  }
  return true;
}

int bel_script(int firstBox, const char* user, const char* password) {
  static const char* fn = "bel_script";
  LdState& d = Dm();
  ScriptContext& sc = Sc();
  sc.sc_user = std::make_unique<KorUserProperty>();
  sc.sc_varctx.reset();
  if (d.dm_outgoing == 1) {
    if (user && !KORGetUserProperty(user, sc.sc_user.get())) {
      Log("%s:KORGetUserProperty(%s) error.%d", fn, user, errno);
      return -1;
    }
    // The password given for this call replaces the stored one, and exec_input_password compares
    // with it.
    if (password) std::snprintf(sc.sc_user->Password, sizeof sc.sc_user->Password, "%s", password);
    sc.sc_varctx = bel_letter_trans_init(Letter());
  } else {
    // With CertifyNumberID a caller number that belongs to no user ends here, before a box is run.
    // A call without a number is let through to the script with a blank user.
    if (IsTpLine() && Set().CertifyNumberID && !d.dm_dialnumber.empty()) {
      std::string name;
      if (!RingIDToUserName(d.dm_dialnumber, name)) {
        Log("%s:RingIDToUserName(%s) RingID not certify.", fn, d.dm_dialnumber.c_str());
        return -1;
      }
      if (!KORGetUserProperty(name.c_str(), sc.sc_user.get())) {
        Log("%s:KORGetUserProperty(%s) error.%d", fn, name.c_str(), errno);
        return -1;
      }
    }
    if (sc.sc_user->UserName[0]) LetterUser(*sc.sc_user);
  }
  // Switched off again by script_term.
  if (IsTpLine()) bel_tp_pbctrl(1);
  int box = firstBox;
  int lastBox = -100;
  while (box != -1) {
    // A box that runs again and again without ever reading a key would
    // hold the line for ever.
    if (++sc.sc_idle_runs > kMaxIdleBoxRuns) {
      Log("%s:BOX%d ran %d times without input. call ended.", fn, lastBox, kMaxIdleBoxRuns);
      // Makes script_term report an input error, 103.
      sc.sc_inerr = 1;
      break;
    }
    Log("*** BOX%d started. ***", box);
    lastBox = box;
    // Preset to the same box, so a box that chooses no other runs again; the idle limit above
    // bounds that.
    sc.sc_box = box;
    // Cleared so one box's targets do not reach the next. The error count, the return box, the
    // password and the kept mailbox are left out on purpose of the dialogue: they carry over
    // between boxes.
    sc.sc_kind = sc.sc_next = sc.sc_next_ng = sc.sc_next2 = sc.sc_jump = sc.sc_inrec = 0;
    sc.sc_nchoice = 0;
    sc.sc_voice.clear();
    const std::string path = BoxPath(box);
    std::vector<std::string> lines;
    if (!ReadTextLines(path, lines, 1024)) {
      Log("%s:BOX file(%s) open error. errno=%d", fn, path.c_str(), errno);
      // A site's script that lacks a box fails this call, answered once,
      // hung up and reported with the file's name; the daemon runs on.
      sc.sc_missingbox = Shown(path);
      script_term();
      sc.sc_varctx.reset();
      return -1;
    }
    bool lost = false;
    // A jump is noticed before the next line is taken, so the line that jumps is the last one of
    // the box.
    for (size_t at = 0; !sc.sc_jump && at < lines.size(); ++at) {
      std::string line = lines[at];
      if (IsTpLine()) {
        // Variables are put in line by line just before a line runs, so it sees the values of that
        // moment. An outgoing call uses the set made at its start.
        std::string expanded;
        if (sc.sc_varctx)
          bel_letter_trans2(line, expanded, Letter(), sc.sc_varctx.get());
        else
          bel_letter_trans(line, expanded, Letter());
        bel_tp_script_trans(expanded, line);
      }
      std::string word, rest;
      if (!LineWords(line, word, rest)) continue;
      if (bel_script_anlyze(word, rest) != 0) continue;
      // An operation's failure alone does not end the call, since it has chosen its failure box.
      // Code 22 or more means that the call is gone.
      if (bel_script_exec() != 0 && d.dm_mdcode >= 22) {
        lost = true;
        break;
      }
    }
    if (lost) {
      // The flags must be set first, because script_term takes the result from them.
      script_errset();
      script_term();
      sc.sc_varctx.reset();
      return -1;
    }
    // After the end of the list, or after a box that did not walk it, the current entry is
    // forgotten and the next walk starts at the head. While sc_iter is set the position is kept.
    if (sc.sc_listend) {
      sc.sc_errcount = 0;
      sc.sc_iter = 0;
      sc.sc_listend = 0;
      sc.sc_nstkp = nullptr;
    } else if (!sc.sc_iter) {
      sc.sc_nstkp = nullptr;
    }
    sc.sc_voice.clear();
    box = sc.sc_box;
  }
  if (d.ModemType == kVoiceModem || IsTpLine()) script_term();
  sc.sc_varctx.reset();
  return 0;
}

}  // namespace korv::linedaemon

namespace korv::linedaemon {

// Opens the lookup, which is local to the source above, to other callers. It reads the full
// definition and not just the first line, and true may still come with an empty first line.
bool CommandDefinition(const std::string& number, std::vector<std::string>& lines, bool& wait) {
  return CommandLines(number, lines, wait, false);
}

}  // namespace korv::linedaemon
