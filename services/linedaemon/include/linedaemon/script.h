// The voice dialogue script: boxes of lines read from files, analysed into
// the script context and carried out on the voice modem or the TP1000
// device, until a box sets the next box to "end".
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "linedaemon/letter.h"
#include "linedaemon/nstk.h"
#include "userinfolib.h"

namespace korv::linedaemon {

struct VoiceItem {
  int32_t kind = 0;
  int32_t number = 0;
  std::string file;
};

struct ScriptContext {
  int32_t sc_box = 0;
  int32_t sc_kind = 0;
  int32_t sc_next = 0;
  int32_t sc_next_ng = 0;
  int32_t sc_errbox = 0;
  int32_t sc_endbox = 0;
  int32_t sc_yes = 0, sc_no = 0;
  int32_t sc_next2 = 0;
  int32_t sc_rc = 0;
  std::string sc_digit;
  std::string sc_faxno;
  std::string sc_password;
  std::string sc_mailbox;
  std::string sc_cmdno;
  NstkEntry* sc_nstkp = nullptr;
  std::string sc_playfile, sc_recordfile;
  int32_t sc_errcount = 0;
  std::string sc_atcmd;
  int32_t sc_mode = 0;
  int32_t sc_pwmode = 0;
  int32_t sc_nstkid = 0;
  int32_t sc_jump = 0;
  int32_t sc_inrec = 0;
  int32_t sc_intmp = 0;
  int32_t sc_pwpreset = 0;
  int32_t sc_notifyend = 0;
  int32_t sc_iter = 0;
  int32_t sc_listend = 0;
  int32_t sc_pwerr = 0, sc_timeout = 0, sc_inerr = 0, sc_absent = 0, sc_invalid = 0, sc_cut = 0, sc_noline = 0,
          sc_busy = 0, sc_modemerr = 0;
  int32_t sc_nchoice = 0;
  std::string sc_choice;
  int32_t sc_choicebox[12] = {};
  int32_t sc_mailno = 0;
  std::vector<VoiceItem> sc_voice;
  std::string sc_cmdline;
  std::string sc_faxfile;
  std::string sc_voicefile;
  std::string sc_masterid;
  int32_t sc_retbox = 0;
  int32_t sc_notifyend_ex = 0;
  int32_t sc_next3 = 0;
  std::unique_ptr<KorUserProperty> sc_user;
  std::string sc_beepdata;
  std::string sc_recinfo;
  int32_t sc_finally = 0;
  VarSetPtr sc_varctx;
  int32_t sc_waitms = 0;
  std::vector<std::string> sc_args;  // the arguments of the line; Arg(1) is the first
  // Box runs since a digit was last read (a box that never reads input
  // must not run for ever).
  int32_t sc_idle_runs = 0;
  // The box file that could not be opened, relative to the installation
  // folder: the call ends with the result of a script failure naming it.
  std::string sc_missingbox;

  const std::string& Arg(int i) const;
  int ArgCount() const { return static_cast<int>(sc_args.size()); }
};

// The daemon's one script context.
ScriptContext& Sc();
// Clears the context (the caller's step before a script run).
void ScriptClear();

int bel_script(int firstBox, const char* user, const char* password);
// Before a voice modem's call-out dials (the call's list and context made):
// every box the dialogue can reach from firstBox is there, and so is every
// recording those boxes play whose file is known before the call (the
// opening, the message, the files the boxes name). False with the box file
// (isBox) or the recording that is missing, relative to the installation
// folder; a script item that names no file at all is given as its box and
// keyword.
bool ScriptCanPlay(int firstBox, std::string& missing, bool& isBox);
int bel_script_anlyze(const std::string& word, const std::string& rest);
int bel_script_exec();
int script_term();
int script_errset();

// Operations shared by the TP1000 operations.
int exec_numberend();
int exec_notifyend();
int exec_password_notify();
int exec_nstk_get(int kind);
// The box number of an argument ("end" is -1).
int BoxNumber(const std::string& arg);
// The steps both line kinds' operations take alike.
// Goes on at box when this box's lines end.
void Jump(int box);
// Sets flag and fails to the ng box: -1.
int FailNg(int32_t& flag);
// The operation succeeded: on at the next box, 0.
int GoNext();
// The boxes of a password line: the ng box, then the next box ("-": only
// the mail password is asked) and, when given, the second box for a user
// from outside the net ("-": no outsiders).
void ReadPasswordBoxes();
// The choices of a DTMF input line: pairs of a key (its first character)
// and a box from the line's second argument on, at most 12.
void ReadChoices(int pairs);
// The choice of the key read (digit, empty when none): "?" takes any key
// to the first box, "V" any digit (another key fails to the ng box with the
// input error), else the box of the key; an unlisted key goes to the ng
// box with the input error set, the operation itself succeeding.
int ChooseBox(const std::string& digit);
// The call's user record of name (cleared when name is empty or unknown;
// fn names the operation in the log).
void LoadUser(const std::string& name, const char* fn);
// The user's name, explanation, fax number and mail address into the
// call's letter variables.
void LetterUser(const KorUserProperty& user);
// The variables of a script's command line: the call's (else the letter's)
// with "~RecordInformation~" and "~CommandNumber~"; null when they cannot
// be made, and the words then stay as they are.
VarSetPtr CommandVars();
// Each word's variables, after the line is cut into words: no value adds
// or removes an argument.
void ExpandCommandWords(std::vector<std::string>& words, const korv::varconv::VarSet* set);
// The user name of the call's user record (empty when none).
std::string UserName();

// TP1000 operations (Part of the script).
int bel_tp_script_trans(const std::string& line, std::string& out);
int tp_analyze(int slot, const std::string& rest);
int tp_exec(int kind);
// A file named relative to the installation folder, or absolute; empty
// for an empty name.
std::string InstFileOrEmpty(const std::string& name);

// True for a keyword of the voice script language (the table of the
// daemon's analyser; the IP telephone service's call script uses it too).
bool IsScriptKeyword(const std::string& word);

// The limit of box runs without input before the call is ended.
inline constexpr int kMaxIdleBoxRuns = 100;

// The command lines of a command number (cmddef.ini, else cmddef1.ini)
// and whether to wait for each; false when neither file exists.
bool CommandDefinition(const std::string& number, std::vector<std::string>& lines, bool& wait);

}  // namespace korv::linedaemon
