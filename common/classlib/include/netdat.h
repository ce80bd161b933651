// Notification groups, nets and net items.
//
// A group file (group.<id> in the group folder) holds the group's settings in
// its first section "Settings", one section per net named by the four-digit
// net id, and "MCONF_" sections with the selected users of mail-confirmation
// items. Each net section lists its items as comma-text entry lines
// ("Entry0", "Entry1", ...); item kinds with more settings keep them in
// detail files of their own in the group folder, and some kinds have their
// own calendar and schedule files. The services read the same files through
// their own readers, so keys, sections and their order are part of the
// format.
//
// Passwords held by the items (patrol lamp, display board) are kept in their
// stored, enciphered form: the classes store and copy them unchanged, the
// editors encipher them with TKorvCrypt.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cascdat.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korvstore.h"
#include "korv/text.h"

class TKorvMemMsgFile;

// What a reply shows for a password that is set.
inline constexpr std::string_view kPasswordMask = "********";
// ---------------------------------------------------------------------------
// The records of a group file and their store turn

// One net: id "<group>_<net>"; the net editor holds its lock while the net is open.
inline constexpr TKorvRecordKind kNetRecord{20, "Net", "連絡網", "KorvanechaineditMutex_", "連絡網の編集ウィンドウ"};
// A group's settings: id "<group>"; the group's property dialog holds it.
inline constexpr TKorvRecordKind kNetGroupRecord{20, "Net", "連絡網グループ", "KorvaneNetGroupEditMutex_",
                                                 "グループのプロパティ"};
// Every net of a group at once (a group deleted or replaced whole): id
// "<group>"; each net editor of the group holds a share of it.
inline constexpr TKorvRecordKind kNetGroupNetsRecord{20, "Net", "連絡網グループ", "KorvanechaineditGroupEditing",
                                                     "連絡網の編集ウィンドウ"};
inline std::string NetRecordId(std::string_view groupId, std::string_view netId) {
  return std::string(groupId) + "_" + std::string(netId);
}

// The key tables of a net's section and of a group's "Settings" section.
extern const TKorvKeyTable kNetKeyTable;
extern const TKorvKeyTable kNetGroupKeyTable;

// ---------------------------------------------------------------------------
// Messages

inline constexpr std::string_view kNetReadErrorPrefix = "連絡網の読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kNetWriteErrorPrefix = "連絡網の書き込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kNetFormatErrorText = "ファイルフォーマットが不正です";
inline constexpr std::string_view kNetIdErrorText = "連絡網IDには0001 - 9998の数値を指定して下さい";
inline constexpr std::string_view kNetDeleteFileErrorPrefix = "ファイルの削除に失敗しました.\nファイル名: ";
inline constexpr std::string_view kGroupReadErrorPrefix = "グループの読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kGroupWriteErrorPrefix = "グループの書き込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kGroupDeleteErrorPrefix = "グループの削除に失敗しました.\n詳細: ";
inline constexpr std::string_view kGroupListReadErrorPrefix = "グループ一覧の読み込みに失敗しました\n詳細: ";
inline constexpr std::string_view kGroupCopyErrorPrefix = "連絡網グループのコピーに失敗しました";
inline constexpr std::string_view kBoardErrorPrefix = "表示ボード動作に失敗しました。詳細：";

// Kind codes of the entry lines (field 1). Codes below 7 are a user reached
// by one medium (0 telephone, 1 SMS, 2 mail, 3 FAX, 4 command, 5 agent,
// 6 new desktop alert).
inline constexpr int kNetKindNewDesktop = 6;
inline constexpr int kNetKindCommand = 256;
inline constexpr int kNetKindPatrolLamp = 257;
inline constexpr int kNetKindWeb = 258;
inline constexpr int kNetKindBoard = 259;
inline constexpr int kNetKindDesktop = 260;
inline constexpr int kNetKindMailConfirm = 261;
inline constexpr int kNetKindMailGroup = 262;
inline constexpr int kNetKindIpTelGroup = 263;
inline constexpr int kNetKindSipImGroup = 264;

// ---------------------------------------------------------------------------
// Net items

// The base of every item; itself the item of a user reached by one medium.
// Entry line: Name, KindCode.
class TKorvNetItem {
 public:
  TKorvNetItem() = default;
  virtual ~TKorvNetItem() = default;
  TKorvNetItem(const TKorvNetItem&) = delete;
  TKorvNetItem& operator=(const TKorvNetItem&) = delete;

  virtual std::string GetKindName() const;
  virtual std::string GetName() const;
  virtual void Assign(const TKorvNetItem& other);
  // netFileName: full path of the group file that holds the net.
  virtual void Read(const std::string& netFileName, const std::vector<std::string>& fields);
  // Writes the item's own files where it has them and returns its entry line.
  virtual std::string Write(const std::string& netFileName, const std::string& netId,
                            const std::string& groupId);
  // The media code (a second numbering of the kinds, never stored).
  virtual int GetKind() const;
  virtual std::string GetSummary() const;

  // The entry line's fields as Write stores them, without touching a file.
  virtual std::vector<std::string> EntryFields() const;
  // Web console: the entry line a reply carries; no kind adds sections.
  // Passwords are never carried: a set one is kPasswordMask, an unset one empty.
  virtual std::string WriteToReply(TKorvMemMsgFile& reply) const;
  // Web console: fills the item from the fields of a request's entry line.
  // Own files are not read (the patrol lamp, web and board kinds take their
  // own calendar and schedule from the request's sections); an item that
  // names its detail, command or selected-user data keeps it as it stands
  // (KeepOwnFiles). Failures: kNetReadErrorPrefix + kNetFormatErrorText.
  virtual void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request);

  // Set by ReadFromRequest: the contents of the item's detail or command
  // file (or selected users) were not read, so Write leaves them as they are.
  bool KeepOwnFiles = false;

  // Deletes the named files of the calendar and schedule folders (silently).
  void DeleteFiles(const std::string& calenderFile, const std::string& scheduleFile) const;
  // Saves the calendar and schedule under these names (an empty name or no
  // object: nothing) with their copies in the service folders.
  void SaveFiles(const TKorvCalender* calender, const std::string& calenderFile,
                 const TKorvSchedule* schedule, const std::string& scheduleFile) const;

  std::string Name;
  int KindCode = 0;
};

class TKorvNetItemCmdRtnAction {
 public:
  void Assign(const TKorvNetItemCmdRtnAction& other);

  bool DoAction = false;
  int CommandType = 0;
  std::string CommandLine;
};

// Command item (256). Entry line: "", KindCode, Title, CommandLine,
// CommandNoMode, ListedCommand, CommandFile; the rest lives in the command
// file CMD_<net>_<nine digits>.<group> of the group folder.
class TKorvNetItemCmd : public TKorvNetItem {
 public:
  TKorvNetItemCmd();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;
  std::string GetSummary() const override;

  void WriteCommandFile();
  void ReadCommandFile();

  std::string Title = "コマンド";
  std::string CommandLine;
  bool ListedCommand = false;
  int CommandNoMode = 0;
  std::string CommandFile;
  int WaitEndTime = 60;
  int WaitEndTimeUnit = 0;  // 0 seconds, 1 minutes
  int RtnValueType = 0;     // 0 one value, 1 a range
  int RtnValueMin = 0;
  int RtnValueMax = 1;
  TKorvList<TKorvNetItemCmdRtnAction> Actions;
};

// Patrol lamp or relay unit (257); every setting in its 25-field entry line.
class TKorvNetItemPLanp : public TKorvNetItem {
 public:
  TKorvNetItemPLanp();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  std::string WriteToReply(TKorvMemMsgFile& reply) const override;
  int GetKind() const override;
  std::string GetSummary() const override;

  std::string Title = "パトランプ";
  int Action = 1;
  std::string RelayNo = "0";
  int SerialPort = 0;
  bool IsRemote = false;
  std::string Location;
  int RemoteType = 0;
  std::string Password;  // stored form
  bool KeepPassword = false;  // a request gave no new password
  bool UseCalender = false;
  std::string CalenderFile;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvSchedule> Schedule;
  bool EnableAutoOff = false;
  int AutoOffTime = 60;
  std::string PortName;
  int ChannelNo = 0;
  int PLampType = 0;
  bool NoWaitOfAction = false;
  int LocationFileSpecify = 0;
  std::string NHLamp = "20000";
  std::string NHBuzzer = "0";
  std::string UserName;
  int SoundAction = 0;
  int SoundFileNo = 1;
  int SoundCount = 0;
};

// Web notification (258); 13-field entry line ending in "EOD".
class TKorvNetItemWeb : public TKorvNetItem {
 public:
  TKorvNetItemWeb();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;
  std::string GetSummary() const override;

  std::string Title = "Web通知";
  std::string WebMessage;
  bool AutoRead = false;
  std::string WebImage;
  int ImageLocationType = 0;
  int WebImageType = 0;
  int UseCalender = 0;
  std::string CalenderFile;
  int UseSchedule = 0;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvSchedule> Schedule;
};

// One line's display option of a display board.
class TKorvNetItemBoardAct {
 public:
  // Reads the registry defaults of line boardNo (1 or 2) silently.
  explicit TKorvNetItemBoardAct(int boardNo);
  virtual ~TKorvNetItemBoardAct() = default;

  // Eleven comma-text fields, all required.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNetItemBoardAct& other);

  // The line's display attributes as the display-board command takes them:
  // blink, decoration, zoom, background, character colour, X, Y, scroll,
  // joined by ':'. Reads the position first (ReadPosition).
  std::string GetAttributeText();
  // X_Position#<n> and Y_Position#<n> of Setting\DisplayBoard for lines 1
  // and 2 (nothing for another line). Raises TKorvException (a failure other
  // than one of the class library's behind kBoardErrorPrefix).
  void ReadPosition();
  // The first 400 bytes (CP932, whole characters) of the message file as one
  // line, line ends dropped; a missing, unreadable or empty file gives its
  // fixed text instead. Never raises.
  std::string ReadMessageFile() const;

  bool Enabled = true;
  int MessageType = 0;
  std::string Message;
  int Action = 1;
  int AutoOffTime = 10;
  int DisplayMode1 = 0;
  int BgColor = 0;
  bool Scroll = true;
  int DisplayMode2 = 0;
  int ZoomRate = 0;
  int FontColor = 2;
  int BoardNo;
  int PositionX = 0;  // read by ReadPosition, never stored
  int PositionY = 0;
};

// The texts ReadMessageFile gives in place of a message.
inline constexpr std::string_view kBoardFileMissingText = "指定されたファイルは存在しません";
inline constexpr std::string_view kBoardFileUnreadableText = "指定されたファイルの読み取りに失敗しました。";
inline constexpr std::string_view kBoardNoMessageText = "表示するメッセージの指定がありません";
inline constexpr std::string_view kBoardTestMessage = "これは表示ボードへのテスト表示です。";
inline constexpr size_t kBoardMessageMaxBytes = 400;

// LED display board (259); 18-field entry line with the two options nested.
class TKorvNetItemBoard : public TKorvNetItem {
 public:
  // Reads "BoardModel" of Setting\DisplayBoard; a key that cannot be opened
  // raises its key-open message, a missing value kBoardErrorPrefix + cause.
  TKorvNetItemBoard();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  std::string WriteToReply(TKorvMemMsgFile& reply) const override;
  int GetKind() const override;

  // Makes this item a copy of the source's board settings: name, kind,
  // place, passwords (stored form), channel, wait flag, both lines and the
  // board model; never the calendar or the schedule.
  void CopySettings(const TKorvNetItemBoard& source);
  // The display-board command for a test of the item, as an argument
  // vector: <program folder>/boardcmd and its options, each value one
  // argument as it stands (no quoting, no escaping).
  std::vector<std::string> BuildBoardCommand();
  int GetBoardModel() const { return BoardModel; }

  std::string Title = "メッセージ表示ボード通知";
  bool IsRemote = false;
  int RemoteType = 0;
  int SerialPort = 0;
  std::string Location;
  std::string TcpPort;
  std::string AgentPassword;  // stored form
  std::string CmdPassword;    // stored form
  bool KeepAgentPassword = false;  // a request gave no new password
  bool KeepCmdPassword = false;
  int ChannelNo = 0;
  bool UseCalender = false;
  std::string CalenderFile;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvSchedule> Schedule;
  bool NoWaitOfAction = false;
  std::array<std::unique_ptr<TKorvNetItemBoardAct>, 2> Options;  // line 1, line 2
  int BoardModel = 0;
};

// One destination computer of a desktop item: Local, AllowCancel, Addr.
class TKorvDesktopItemNotify {
 public:
  virtual ~TKorvDesktopItemNotify() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDesktopItemNotify& other);

  bool Local = false;
  bool AllowCancel = false;
  std::string Addr;
};

// One frame of the simulated patrol lamp: FrameType, red, green, blue,
// SendFrameImage, FrameImage.
class TKorvDesktopItemFrame {
 public:
  virtual ~TKorvDesktopItemFrame() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvDesktopItemFrame& other);
  // The colour as one value: red + green * 256 + blue * 65536.
  int GetColor() const;
  void SetColor(int color);

  int FrameType = 0;
  std::string FrameImage;
  int SendFrameImage = 0;
  std::array<int, 3> FrameColor{};  // red, green, blue
};

// What a desktop message asks the receiving PC to do besides the lamp frames:
// lamp beep and message, sound, read-aloud, beep. Shared by the sender's item
// and the receiver's copy of it.
struct TKorvDesktopOutput {
  bool UsePlampBeep = false;
  int PlampBeepRepeat = 5;
  std::string PlampBeepPattern = "3000,30,0,100,2000,30";
  bool UsePlampMesssage = false;
  int PlampMessageType = 0;
  std::string PlampMessage;
  std::array<int, 3> PlampMsgStringColor{0, 0, 0};
  std::array<int, 3> PlampMsgBackColor{255, 255, 255};
  bool UseSound = false;
  int WavFileType = 0;
  std::string WavFile;
  int SoundRepeat = 0;
  bool UseReadMsg = false;
  int ReadMsgType = 0;
  std::string ReadMsg;
  int ReadRepeat = 0;
  bool UseBeep = false;
  int BeepRepeat = 5;
  std::string BeepPattern = "3000,30,0,100,2000,30";
};

// Desktop message (260). Entry line: "", KindCode, Title, DetailFile,
// UseCalender, CalenderFile, UseSchedule, ScheduleFile, FileNo; the
// definition lives in DESKTOP_<net>_<FileNo>.<group> of the group folder.
class TKorvNetItemDesktop : public TKorvNetItem, public TKorvDesktopOutput {
 public:
  TKorvNetItemDesktop();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;

  void LoadDefinition();
  void LoadSettingsFile(const std::string& path);
  void SaveSettingsFile();
  // The PCs its settings file in the group folder gives it (0 while it
  // names none, or a file that is not there): an entry line read from a
  // request carries no PC, only the name of that file.
  int StoredPcCount() const;

  std::string DetailFile;
  std::string Title = "デスクトップ";
  bool UseCalender = false;
  std::string CalenderFile;
  std::unique_ptr<TKorvCalender> Calender;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvSchedule> Schedule;
  TKorvList<TKorvDesktopItemNotify> Notifies;
  std::string NotifyPortNo = "39000";
  bool NoWaitNotify = false;
  bool UsePatoLamp = true;
  int Switch = -1;
  bool AutoOff = false;
  int AutoOffInterval = 60;
  std::string Frame = "0";
  TKorvList<TKorvDesktopItemFrame> Frames;  // always eight
  int FileNo = 0;
};

// Mail with open confirmation (261); 14-field entry line; the selected users
// in the group file's section MCONF_<group>_<net>_<two digits>.
class TKorvNetItemMailConfirm : public TKorvNetItem {
 public:
  TKorvNetItemMailConfirm();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;
  std::string GetSummary() const override;

  void ReadSelectUsers(const std::string& netFileName, const std::string& section);
  // Draws a section name when section is empty; returns the name used.
  std::string WriteSelectUsers(const std::string& netFileName, const std::string& section,
                               const std::string& netId, const std::string& groupId);

  std::string Title = "メール開封確認";
  int WaitConfirmTime = 1;
  int ConfirmCondition = 0;  // 0 all, 1 any one, 2 the selected users
  std::string UserSection;
  int UserScope = 0;
  int ConfirmAction = 0;
  int NoConfirmAction = 0;
  bool NotifyOthersNet = false;
  std::string NotifyNetID;
  std::string Message;
  std::string UserInfo;
  int UserInfoType = 0;
  std::vector<std::string> SelectUsers;
};

// One address of a mail group: AddrType, UserMailIndex, Addr, UseUserSchedule.
class TKorvMailGroupNotify {
 public:
  virtual ~TKorvMailGroupNotify() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvMailGroupNotify& other);

  int AddrType = 0;  // 0 a registered user, 1 a plain address
  int UserMailIndex = 0;
  std::string Addr;
  bool UseUserSchedule = false;
};

void CopyMailGroupNotifyList(const TKorvList<TKorvMailGroupNotify>& source,
                             TKorvList<TKorvMailGroupNotify>& target);

// Mail to a group of addresses (262); the address lists live in
// MAILGRP_<net>_<FileNo>.<group> of the group folder.
class TKorvNetItemMailGroup : public TKorvNetItem {
 public:
  TKorvNetItemMailGroup();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;

  static void ReadEntryList(TKorvList<TKorvMailGroupNotify>& list, const std::string& section,
                            const std::string& path);
  // Nothing when list is null.
  static void WriteEntryList(const TKorvList<TKorvMailGroupNotify>* list, const std::string& section,
                             const std::string& path);

  std::string DetailFile;
  std::string Title = "メール一括送信";
  bool UseCalender = false;
  std::string CalenderFile;
  std::unique_ptr<TKorvCalender> Calender;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvSchedule> Schedule;
  TKorvList<TKorvMailGroupNotify> ToList;
  TKorvList<TKorvMailGroupNotify> CcList;
  TKorvList<TKorvMailGroupNotify> BccList;
  TKorvList<TKorvMailGroupNotify> ReplyToList;
  int FileNo = 0;
};

// IP telephone group (263), written by other tools and read by the IP
// telephone service. Kept so that loading and saving a net never loses it:
// Entry line "", KindCode, Title, DetailFile, UseCalender, CalenderFile,
// UseSchedule, ScheduleFile, FileNo (missing fields read as defaults, fields
// beyond them kept as they stand); the addressees are the section "To" of
// IPTELGRP_<net>_<FileNo>.<group>, kept as their comma texts.
class TKorvNetItemIpTelGroup : public TKorvNetItem {
 public:
  TKorvNetItemIpTelGroup();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;

  std::string DetailFile;
  std::string Title = "IP電話グループ";
  bool UseCalender = false;
  std::string CalenderFile;
  std::unique_ptr<TKorvCalender> Calender;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvSchedule> Schedule;
  std::vector<std::string> Entries;  // "To" entries as they stand
  int FileNo = 0;
  std::vector<std::string> ExtraFields;  // entry fields after field 8
};

// One addressee of an IM group: UserName, UseTel1..4, UseUserSchedule.
class TKorvSipImGroupNotify {
 public:
  virtual ~TKorvSipImGroupNotify() = default;
  void ParseEntry(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvSipImGroupNotify& other);

  std::string UserName;
  bool UseTel1 = false;
  bool UseTel2 = false;
  bool UseTel3 = false;
  bool UseTel4 = false;
  bool UseUserSchedule = false;
};

void CopySipImGroupNotifyList(const TKorvList<TKorvSipImGroupNotify>& source,
                              TKorvList<TKorvSipImGroupNotify>& target);

// IM message to a group (264); message and addressees in
// SIPIMGRP_<net>_<FileNo>.<group> of the group folder.
class TKorvNetItemSipImGroup : public TKorvNetItem {
 public:
  TKorvNetItemSipImGroup();

  std::string GetKindName() const override;
  std::string GetName() const override;
  void Assign(const TKorvNetItem& other) override;
  void Read(const std::string& netFileName, const std::vector<std::string>& fields) override;
  std::string Write(const std::string& netFileName, const std::string& netId,
                    const std::string& groupId) override;
  std::vector<std::string> EntryFields() const override;
  void ReadFromRequest(const std::vector<std::string>& fields, TKorvMemIniFile& request) override;
  int GetKind() const override;

  void LoadEntries(TKorvList<TKorvSipImGroupNotify>& list, const std::string& path);
  // Nothing when list is null.
  void SaveEntries(const TKorvList<TKorvSipImGroupNotify>* list, const std::string& path);

  std::string DetailFile;
  std::string Title = "IM通知";
  bool UseCalender = false;
  std::string CalenderFile;
  std::unique_ptr<TKorvCalender> Calender;
  bool UseSchedule = false;
  std::string ScheduleFile;
  std::unique_ptr<TKorvSchedule> Schedule;
  TKorvList<TKorvSipImGroupNotify> Entries;
  int IMMessageType = 0;  // 0 a message file, 1 the text
  std::string IMMessage;
  int FileNo = 0;
};

// ---------------------------------------------------------------------------
// Nets

// Where TKorvNet::DeleteItem reports a file it could not delete
// ("ファイルの削除に失敗しました.\nファイル名: <name>"). The GUI programs set
// their error message box here; unset, the report is dropped.
using TKorvNetErrorReporter = std::function<void(const std::string& text)>;
void SetNetErrorReporter(TKorvNetErrorReporter reporter);

// One net: its settings and its items in call-out order (owned).
class TKorvNet : public TKorvList<TKorvNetItem> {
 public:
  explicit TKorvNet(std::string groupId);

  // The item class of a kind code; other codes raise the format error.
  static std::unique_ptr<TKorvNetItem> CreateItem(int kindCode);

  void Load(const std::string& groupFilePath, const std::string& netId);
  // Keys of the net section that this class does not know are kept. Runs in
  // the net's store turn (the caller's, else its own): a net open in the
  // net editor of another program is refused, and a net loaded outside the
  // turn of this save raises EKorvStoreOutsideTurn. A text longer than its
  // key's size (kNetKeyTable) is refused by name before anything is written.
  void Save();
  // A copy with a new identity: the items forget their own files, so the
  // save creates fresh ones.
  void AssignNewId(const std::string& groupFilePath, const std::string& netId,
                   const std::string& groupId);
  // Deletes the item's own files (failures reported, never raised) and hands
  // the item over; null when it is not in the list.
  std::unique_ptr<TKorvNetItem> DeleteItem(TKorvNetItem* item);
  // Whether the net already reaches that user by that medium: false for the
  // special kinds (code 256 and above); otherwise an item of the same name
  // (compared exactly) and the same code.
  bool HasDestination(const TKorvNetItem& item) const;

  // Web console. WriteToReply adds the net's section (named by NetId) with
  // its settings, Count and Entry<n>; no calendar, schedule or
  // mail-confirmation keys. ReadFromRequest fills the net from section Net
  // (NewEntry, NetID, NetGrpID, the settings, Count, Entry<n>), the
  // mail-confirmation keys from the section named by the net ID, the own
  // calendar from Calender_<net ID> and schedule from Schedule_<net ID>
  // (type 1 with a non-empty WeekDay / key 0). Kinds 6 to 255 and 263 are
  // refused there (kNetReadErrorPrefix + kNetFormatErrorText).
  void WriteToReply(TKorvMemMsgFile& reply);
  void ReadFromRequest(TKorvMemIniFile& request);
  // Items whose request carried no new password take the stored form of
  // the stored net's item of the same kind, title and place (else the one
  // at the same position with the same kind and place); without one the
  // password is empty.
  void KeepStoredPasswords(const TKorvNet* stored);
  // The net's own keys from `section` and its mail-confirmation keys from
  // `confirmSection` (these may be absent); the group file and a web
  // request carry the same keys.
  void ReadProperties(TKorvMemIniFile& f, const std::string& section,
                      const std::string& confirmSection);

  std::string FileName;
  bool IsNew = true;
  std::string NetId;
  std::string GroupId;

  std::string Comment;
  int ReNotify = 1;
  bool AllNotify = false;
  bool NoNotifyID = true;
  bool UseTP = false;
  bool NoConfirm = true;
  std::string Voice;
  int VoiceType = 0;
  std::string BellMessage;
  int BellMessageType = 2;
  // The new desktop alert of the services.
  std::string NewDesktopMsgText;
  int NewDesktopMsgSeverity = 4;
  bool NewDesktopMsgNoWaitForCompletion = false;
  std::string MailFile;
  std::string MailAtach;
  int CalenderType = 0;
  std::string CalenderRef;
  int ScheduleType = 0;
  std::string ScheduleRef;
  std::string CmdInit;
  std::string CmdUser;
  std::string CmdEnd;
  std::string CmdNotify;
  std::string CmdNoNotify;
  bool UseMailConfirm = false;
  bool ConfirmReply = false;
  bool ConfirmWeb = false;
  std::string ReplyAddr;
  bool Request_MDN = false;
  int ReplyRequestMsgType = 0;
  std::string ReplyRequestMsg;
  int WebRequestMsgType = 0;
  std::string WebRequestMsg;

  // Hung here by the editors; neither loaded nor saved by this class.
  std::unique_ptr<TKorvCalender> Calender;
  std::unique_ptr<TKorvSchedule> Schedule;

  // The turn of the last Load.
  TKorvLoadStamp Stamp;
};

// The first text of the net that is longer than its key's size; nullopt
// when all fit.
std::optional<TKorvTooLong> NetTextTooLong(const TKorvNet& net);

// ---------------------------------------------------------------------------
// Groups

class TKorvNetView {
 public:
  virtual ~TKorvNetView() = default;
  std::string NetId;
  std::string Comment;
};

// A notification group with light views of its nets (file order).
class TKorvGroup : public TKorvList<TKorvNetView> {
 public:
  explicit TKorvGroup(std::string groupId);

  // <folder>/group.<GroupId>
  std::string GroupFilePath(const std::string& folder) const;

  void LoadSettings(const std::string& folder);
  // In the group's store turn, as TKorvNet::Save; the title is checked
  // against kNetGroupKeyTable.
  void SaveSettings(const std::string& folder);
  void Save(const std::string& folder) { SaveSettings(folder); }
  void Load(const std::string& folder);
  // One turn: the settings and every net of the source, each target net
  // claimed (refused while open in the net editor).
  void CopyFrom(const TKorvGroup& source, const std::string& folder);
  // One turn: the net claimed, loaded and deleted with its item files.
  void DeleteNet(const std::string& folder, const std::string& netId);
  // The nets of group.<ID> as views (net ID = section name; "Settings" and
  // "MCONF_*" sections left out); comments are not read.
  void LoadNetViews(const std::string& folder);

  std::string GroupId;
  std::string Title;
  int CalenderType = 0;  // 0 none, 1 own, 2 another group's
  std::string CalenderRef;
  int ScheduleType = 0;
  std::string ScheduleRef;

  // The turn of the last LoadSettings.
  TKorvLoadStamp Stamp;
};

// Every net of one group file, in section order: the first section (the
// group's own) and the MCONF_ sections are no nets.
class TKorvNetList : public TKorvList<TKorvNet> {
 public:
  // The group file <group folder>/group.<groupId>.
  explicit TKorvNetList(std::string groupId);
  void Load();

  std::string FileName;
  std::string GroupId;
};

class TKorvGroupList : public TKorvList<TKorvGroup> {
 public:
  // Every group.* file of the folder, settings only, sorted by id.
  void LoadFromDir(const std::string& folder);
  TKorvGroup* FindById(std::string_view groupId) const;
  // The view of that net of that group (IDs compared exactly); null when either is missing.
  TKorvNetView* FindNet(std::string_view groupId, std::string_view netId) const;
  // The nets of all groups together.
  int GetNetCount() const;
  void Sort();
  // "DefaultGroup" of the product's Setting key; empty when the key is missing.
  static std::string GetDefaultGroup();
};

// ---------------------------------------------------------------------------
// Shared by the item kinds' implementations.
namespace netdat_detail {

// Entry-line field i; "List index out of bounds (i)" when missing.
const std::string& Field(const std::vector<std::string>& fields, size_t i);
int IntField(const std::vector<std::string>& fields, size_t i);
bool FlagField(const std::vector<std::string>& fields, size_t i);
inline std::string Flag01(bool b) { return b ? "1" : "0"; }
std::string Trimmed(std::string_view s);

// An item's own calendar and schedule.
struct OwnFiles {
  std::string& CalenderFile;
  std::unique_ptr<TKorvCalender>& Calender;
  std::string& ScheduleFile;
  std::unique_ptr<TKorvSchedule>& Schedule;
};
// Loads the files the names point at (trimNames: a name of blanks is none).
void ReadOwnFiles(OwnFiles f, bool trimNames, bool itemSchedule);
// Names drawn with a local number: <net><prefix><number>.<group>.
void WriteOwnFilesLocal(OwnFiles f, std::string_view prefix, const std::string& netId,
                        const std::string& groupId);
// Names drawn with FileNo: <net><letters><FileNo>.<group>.
void WriteOwnFilesFileNo(OwnFiles f, std::string_view letters, const std::string& netId,
                         const std::string& groupId, int& fileNo, bool itemSchedule);
// A free detail file name <prefix><net>_<FileNo>.<group> in the group folder.
std::string DrawDetailFile(std::string_view prefix, const std::string& netId,
                           const std::string& groupId, int& fileNo);
// Copies an owned calendar or schedule (null stays null).
std::unique_ptr<TKorvCalender> CopyOf(const TKorvCalender* c);
std::unique_ptr<TKorvSchedule> CopyOf(const TKorvSchedule* s);

// The keys of a section that known() does not claim, with their values as
// they stand in the file (first of each name), so a rewrite can keep them.
using KeptKeys = std::vector<std::pair<std::string, std::string>>;
KeptKeys UnknownKeys(const std::string& path, std::string_view section,
                     const std::function<bool(std::string_view key)>& known);
void RestoreKeys(TKorvMemIniFile& file, std::string_view section, const KeptKeys& keys);
// "<prefix><digits>" compared without regard to ASCII case.
bool IsNumberedKey(std::string_view key, std::string_view prefix);
using korv::text::EqualNoCase;

}  // namespace netdat_detail
