// The message-ID notification rules: "korcalme.dat" (one section per rule of
// a single message ID, with the common section of hold flags), "kormsgid.dat"
// (rules for all messages and for ranges of message numbers), the elements a
// rule owns, and the rule list the message monitor window shows.
// Qt-free: msgidlib reads the same files from the service folder.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Kormsgmon.h"
#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kCalmeFileName = "korcalme.dat";
// The name the notification library reads.
inline constexpr std::string_view kMsgIdFileName = "kormsgid.dat";
inline constexpr std::string_view kCalmeCmnSection = "_$KorcalmeCmn";
// The message-ID rules and their common section change in one turn at a
// time (a rule's save, its number, the notify type, the holds).
inline constexpr TKorvRecordKind kMsgIdRecord{97, "MsgId", "メッセージIDの通知設定", "", ""};
inline constexpr std::string_view kProductRuleKey = "KorvaneCmd";

// <install>/lib/MsgMon.
std::string MsgMonSettingsFolder();

// ---------------------------------------------------------------------------
// Elements of a rule

// The patrol lamp of a rule: the 13 items of "PLampInfo" and at most one
// calendar and one schedule of its own, kept in the settings folder.
class TKorvMsgMonCalmePLamp {
 public:
  explicit TKorvMsgMonCalmePLamp(std::string folder = MsgMonSettingsFolder());
  // Items present replace their fields; loads the named calendar and
  // schedule. A number item that is no number or a file that cannot be
  // loaded raises.
  void FromCommaText(std::string_view text);
  // Saves the calendar and schedule (drawing "clm%05d" names for new ones),
  // then returns the 13 items. Raises TKorvException on a failed save and
  // forgets that file's name.
  std::string ToCommaText();
  // Deletes the calendar and schedule files; a failure is handed to
  // onError with its message and the other file is still tried.
  void DeleteFiles(const std::function<void(const std::string& message)>& onError = {});
  // Every item except the two file names; own copies of the calendar and
  // schedule, so a copy gets files of its own when first saved.
  void Assign(const TKorvMsgMonCalmePLamp& other);

  const std::string& Folder() const { return folder_; }

  int Action = 1;  // 1 on, 0 off, 2 on and off
  bool AutoOff = false;
  int AutoOffSeconds = 60;
  std::string Relays = "0";  // comma text; "0" all relays
  int Port = 0;
  int Channel = 0;
  int RelayKind = 0;
  bool Converter = false;
  std::string Address;
  int CalendarType = 0;
  std::string CalendarFile;
  int ScheduleType = 0;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvSchedule> Schedule;

 private:
  std::string folder_;
};

class TKorvCalmeSysLog {
 public:
  void Assign(const TKorvCalmeSysLog& other) { *this = other; }
  bool SpecifySendTo = false;
  std::string SendTo;
  int SendToType = 0;  // 0 the destination itself, 1 a file naming it
  std::string PortNo = "514";
  int Severity = 0;  // 0 from the message class, 1..8 severities 0..7
  int Facility = 1;
  std::string ProcessName;
  int ProcessType = 2;  // 0 ProcessName, 1 message ID, 2 message classification
};

class TKorvCalmeFileOutput {
 public:
  void Assign(const TKorvCalmeFileOutput& other) { *this = other; }
  std::string FileName;
  bool AddPrefix = false;
  int FileSpecifyType = 0;  // 0 the common output file, 1 FileName
};

class TKorvNotifyVoice {
 public:
  // A kind that is no number raises EConvertError.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyVoice& other) { *this = other; }
  int Kind = 2;
  std::string File;
};

class TKorvNotifyVoiceList : public TKorvList<TKorvNotifyVoice> {
 public:
  void Assign(const TKorvNotifyVoiceList& other) {
    FreeAll();
    AppendCopies(other);
  }
};

// An excluded message number or range. A single number is kept in First.
class TKorvExcludeMsgId {
 public:
  // Never raises; a damaged value leaves the fields reached so far.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvExcludeMsgId& other) { *this = other; }
  bool Range = false;
  std::string First = "1";
  std::string Last = "9999";
};

class TKorvExcludeMsgIdList : public TKorvList<TKorvExcludeMsgId> {
 public:
  void Assign(const TKorvExcludeMsgIdList& other) {
    FreeAll();
    ExcludeMsgIdSpecify = other.ExcludeMsgIdSpecify;
    AppendCopies(other);
  }
  bool ExcludeMsgIdSpecify = false;
};

// A filter string: 0 contains, 1 does not contain, 2 begins with, 3 does not
// begin with, 4 ends with, 5 does not end with.
class TKorvCalmeFilterStr {
 public:
  // Never raises; a type that is no number stays as it was.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvCalmeFilterStr& other) { *this = other; }
  // "\"%s\"を含む" and its kin; unknown types as type 0.
  std::string Caption() const;
  std::string Text;
  int Type = 0;
};

class TKorvCalmeFilterStrList : public TKorvList<TKorvCalmeFilterStr> {
 public:
  void Assign(const TKorvCalmeFilterStrList& other) {
    FreeAll();
    MsgIdSpecify = other.MsgIdSpecify;
    Notify_IncludeAll = other.Notify_IncludeAll;
    AppendCopies(other);
  }
  bool MsgIdSpecify = false;
  bool Notify_IncludeAll = false;
};

// ---------------------------------------------------------------------------
// Rules

// A message ID is its number, a hyphen and its class letter ("1402-I"), and
// the notification library looks a message up by the whole ID: an ID that
// is a number alone ("1402", "1402-") names no message, and its rule would
// never act. The refusal's text names the ID.
bool MessageIdLacksClass(std::string_view id);
std::string MessageIdClassText(std::string_view id);

// Kind 0 one message ID (korcalme.dat), 1 all messages, 2 a range of
// message numbers (both msgidlib.dat).
class TKorvMsgId {
 public:
  explicit TKorvMsgId(std::string folder = MsgMonSettingsFolder());
  TKorvMsgId(const TKorvMsgId&) = delete;
  TKorvMsgId& operator=(const TKorvMsgId&) = delete;

  // The rule's section of the open file; raises TKorvException
  // "メッセージID \"%s\" の情報の読み込みに失敗しました。\n詳細: ...".
  void ReadFromIni(TKorvMemIniFile& ini);
  // Replaces the section (a product rule keeps its KorvaneCmd key); raises
  // "メッセージID \"%s\" の情報の書き込みに失敗しました。\n詳細: ...".
  void WriteToIni(TKorvMemIniFile& ini);
  // Opens the rule's own file, names a new kind-1 or kind-2 rule, writes it
  // in one replacement of the file. ListIndex is left to the caller.
  void Save();
  // A user rule's lamp files and section; a product rule is left alone.
  void Delete(TKorvMemIniFile& ini, const std::function<void(const std::string&)>& onFileError = {});
  // Settings only: not the paths, section, kind, range, ListIndex or IsUserRule.
  void Assign(const TKorvMsgId& other);
  // RangeFrom and RangeTo from "from-to-nnnn".
  void ParseRange();
  void MakeSectionName(TKorvMemIniFile& ini);
  const std::string& OwnFile() const { return RuleKind == 0 ? CalmeFile : MsgIdFile; }

  void SetListIndex(int n);
  void WriteListIndexTo(const std::string& path, int n);
  void WriteListIndex(TKorvMemIniFile& ini, int n);

  std::string CalmeFile, MsgIdFile;
  std::string SectionName;
  std::string RangeFrom, RangeTo;
  int RuleKind = 0;
  bool Notify = true;
  std::string Comment, SimpleMsg;
  bool IsUserRule = true;
  int ListIndex = -1;
  TKorvCalmeFilterStrList FilterStrs;
  bool Notify_Information = true, Notify_Alarm = true, Notify_Error = true;
  TKorvExcludeMsgIdList ExcludeIds;
  bool UseMail = false, MailToAdmin = false;
  TKorvNotifyMailList MailEntries;
  bool UseVoice = false;
  TKorvNotifyVoiceList VoiceEntries;
  bool UsePLamp = false;
  TKorvMsgMonCalmePLamp PLamp;
  bool UseMessenger = false;
  std::string MessengerTo, MessengerFile;
  bool UseCommand = false;
  TKorvList<TKorvMsgMonExCmd> ExeCommands;
  int ExeMethod = 0;
  bool UseSysLog = false;
  TKorvCalmeSysLog SysLog;
  bool UseFileOutput = false;
  TKorvCalmeFileOutput FileOutput;

 private:
  std::string folder_;
};

// Media whose use the registry allows per message class.
enum class MsgIdMedium { Mail = 0, Voice, PLamp, Messenger, Cmd };
// Information, warning, error.
enum class MsgIdClass { Information = 0, Warning, Error };

class TKorvMsgIdList : public TKorvList<TKorvMsgId> {
 public:
  TKorvMsgIdList(std::string calmeFile, std::string msgIdFile);

  // Hold flags, rules, media use. Raises TKorvException.
  void Load();
  void LoadRules();
  void LoadMsgIdRules(TKorvMemIniFile& calme);
  TKorvMsgId* GetItem(int i) const { return Get(i); }
  TKorvMsgId* FindBySection(const std::string& name) const;

  void HoldMail() { SetHold(0, true); }
  void ReleaseMail() { SetHold(0, false); }
  void HoldMessenger() { SetHold(1, true); }
  void ReleaseMessenger() { SetHold(1, false); }
  void HoldWavFile() { SetHold(2, true); }
  void ReleaseWavFile() { SetHold(2, false); }
  void HoldCmd() { SetHold(3, true); }
  void ReleaseCmd() { SetHold(3, false); }
  void HoldPLamp() { SetHold(4, true); }
  void ReleasePLamp() { SetHold(4, false); }
  void HoldSyslog() { SetHold(5, true); }
  void ReleaseSyslog() { SetHold(5, false); }
  void HoldFileOutput() { SetHold(6, true); }
  void ReleaseFileOutput() { SetHold(6, false); }

  // NotifyType of the common section; 1 when missing.
  int GetNotifyType() const;
  void SetNotifyType(int n);
  // ListIndex = position for every rule, once (IndexAlreadySet).
  void NumberRules(TKorvMemIniFile& calme);
  bool HasMsgIdRules() const;
  void LoadMediaUse();
  bool MediaUsable(MsgIdMedium m, MsgIdClass c) const {
    return MediaUse[static_cast<size_t>(m) * 3 + static_cast<size_t>(c)];
  }

  const std::string& CalmeFile() const { return calmeFile_; }
  const std::string& MsgIdFile() const { return msgIdFile_; }
  const std::string& ServiceCalmeFile() const { return serviceCalmeFile_; }

  // Mail, Messenger, WavFile, Cmd, PLamp, Syslog, FileOutput.
  std::array<bool, 7> Holds{};
  std::array<bool, 15> MediaUse{};

  static const std::array<std::string_view, 7>& HoldKeys();

 private:
  void SetHold(int medium, bool hold);
  std::string calmeFile_, msgIdFile_, serviceCalmeFile_, folder_;
};
