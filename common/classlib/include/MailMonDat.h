// Mail-monitor definitions: one account file "MAL<key>.dat" per watched
// account in the mail-monitor folder (TKorvRegDat::GetMailChkDir), holding
// the account's own settings (section "Own"), a default filter
// ("_Filter_Default") and its filters ("Filter0", "Filter1", ...), plus the
// list of all accounts with the mail-monitor settings of the registry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KvNotify.h"
#include "cascdat.h"
#include "korvdat.h"
#include "korvstore.h"

inline constexpr std::string_view kMailMonReadErrorPrefix =
    "メール受信監視定義の読み込みに失敗しました\n詳細: ";
inline constexpr std::string_view kMailMonWriteErrorPrefix =
    "メール受信監視定義の書き込みに失敗しました\n詳細: ";
inline constexpr std::string_view kMailMonListReadErrorPrefix =
    "メール受信監視一覧の読み込みに失敗しました\n詳細: ";
inline constexpr std::string_view kMailMonSettingsSaveErrorPrefix =
    "メール監視プロパティ情報の保存に失敗しました\n詳細: ";
inline constexpr std::string_view kMailMonDeleteErrorText = "ファイルの削除に失敗しました.\nファイル名: ";

// The pattern form of a watched address, stored as "MailAddress":
// "@x" -> "*@x", "x@" -> "x@*", "*" or "@" -> "*@*", anything else unchanged.
std::string MailAddressToPattern(std::string_view address);

// ---------------------------------------------------------------------------
// Filters

// Open-confirmation settings of forwarded mail (one for weekdays, one for
// holidays; the filter stores them under keys ending in "Week" / "Holiday").
class TKorvMailConfirmSetting {
 public:
  virtual ~TKorvMailConfirmSetting() = default;
  void Assign(const TKorvMailConfirmSetting& source);

  bool UseMailConfirm = false;      // "MailFwUseMailConfirm*"
  bool ConfirmReply = false;        // "MailFwConfirmReply*" (always stored as 1)
  int ReplyRequestMsgType = 0;      // "MailFwReplyRequestMsgType*": 0 text, 1 file
  std::string ReplyAddr;            // "MailFwReplyAddr*"
  std::string ReplyRequestMsg;      // "MailFwReplyRequestMsg*"
  bool RequestMDN = false;          // "MailFwRequest_MDN*"
  bool ConfirmWeb = false;          // "MailFwConfirmWeb*"
  int WebRequestMsgType = 0;        // "MailFwWebRequestMsgType*": 0 text, 1 file
  std::string WebRequestMsg;        // "MailFwWebRequestMsg*"
};

// One condition on a received mail. Stored form: comma text of ten fields
// (target, method, ignore case, ignore width, filter string, priority,
// opening notification requested, delivery status present, numeric, field
// name); the first five are required, the others keep their values when absent.
class TKorvMlMonCondition {
 public:
  virtual ~TKorvMlMonCondition() = default;
  // Fewer than five fields: std::out_of_range; a number field that is no
  // integer: EConvertError.
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvMlMonCondition& source);

  int Target = 0;  // 0 subject ... 10 a named field in the body
  std::string FilterString;
  int Condition = 0;
  bool CharCaseNoCheck = false;
  bool CharWidthNoCheck = false;
  int Priority = 1;
  bool OpenReq = true;
  int DeliveryError = 1;
  bool StrForNumeric = false;
  std::string FieldName;
};

using TKorvMlMonConditionList = TKorvList<TKorvMlMonCondition>;

// A filter: conditions joined by all or any, the actions for matching mail,
// and (from the base) the notification block. Fields carry their key names.
class TKorvMlMonFilter : public TKorvNotifyCmn {
 public:
  TKorvMlMonFilter();
  ~TKorvMlMonFilter() override;

  // Reads the filter, its notification block and its conditions from the
  // section, then loads the schedules named in it from the mail-monitor
  // folder. A schedule failure raises behind kMailMonReadErrorPrefix; block
  // and condition failures pass on unchanged.
  void ReadFromIni(TKorvMemIniFile& ini, std::string_view section);
  // Writes the filter. A schedule without a file name gets a new one,
  // "MAL" + fileKey + "_R" (reply) or "_F" (forward) + four digits + ".sch".
  void WriteToIni(TKorvMemIniFile& ini, std::string_view section, std::string_view fileKey);
  // Copies everything; schedule file names become empty so the next write
  // draws new ones; schedules and conditions are copied.
  void Assign(const TKorvMlMonFilter& source);
  void CopyFrom(const TKorvMlMonFilter& source) { Assign(source); }
  // Deletes the forward, then the reply schedule file; an undeletable file is
  // reported through TKorvMailMonItem::ErrorMessage and the deletion goes on.
  void DeleteFiles();

  bool UseFilter = true;
  std::string FilterComment;
  bool NoLimitation = false;
  int FilterAndOr = 0;        // 0 all, 1 any
  int SaveReceivedMail = 2;   // 0 no, 1 yes, 2 as the account
  int DeleteServerMail = 2;   // 0 no, 1 yes, 2 as the account
  std::unique_ptr<TKorvMlMonConditionList> Conditions;  // none until read
  bool MailReturn = false;
  bool MailRetWeek = false;
  std::string MailRetFile;
  bool MailRetHoliday = false;
  std::string RetFileHoliday;
  bool MailRetSchedule = false;
  std::string MailRetSchFile;
  std::string ReplyToAddress;
  bool MailRetAddTitlePrefix = false;
  std::string MailRetTitlePrefix = "Re:";
  std::string MailRetFromAddr;
  bool MailForward = false;
  bool MailFwWeek = false;
  bool MailFwHoliday = false;
  std::string MailFwAddr;
  int FwAddrTypeWeek = 0;  // 0 addresses, 1 file, 2 users, 3 nets, 4 relay
  TKorvMailConfirmSetting ConfirmWeek;
  std::string FwAddrHoliday;
  int FwAddrTypeHoliday = 0;
  TKorvMailConfirmSetting ConfirmHoliday;
  bool MailFwSchedule = false;
  std::string MailFwSchFile;
  bool ToInformation = true;
  bool MailFwAddTitlePrefix = false;
  std::string MailFwTitlePrefix = "Fw:";
  std::string MailFwFromAddr;
  std::string MailFwReplyToAddr;
  int MailFwPriorityType = 1;
  int MailFwPriorityLevel = 1;
  bool UseSound = false;
  std::string Sound;
  bool ReadMail = false;
  std::unique_ptr<TKorvMonSchedule> RetSchedule;  // from MailRetSchFile, or none
  std::unique_ptr<TKorvMonSchedule> FwSchedule;   // from MailFwSchFile, or none
};

// ---------------------------------------------------------------------------
// Accounts

// One account: id its file key (the four digits of "MAL<key>.dat"); the
// mail-monitor settings window holds its lock while the account is open.
inline constexpr TKorvRecordKind kMailMonRecord{70, "MailMon", "メール受信監視のアカウント", "KorvanemailmonguiMutex_",
                                                "メール受信監視の設定ウィンドウ"};
// The mail-monitor settings of the registry: id ""; the main window's
// property dialog holds it.
inline constexpr TKorvRecordKind kMailMonPropRecord{70, "MailMon", "メール受信監視の設定", "KorvaneMailMonPropMutex",
                                                    "メール受信監視のプロパティ"};
// The file key of an account file path ("MAL<key>.dat"); "" for another name.
std::string MailMonKeyOfFile(const std::string& path);

// One account with its filters (the list owns them).
class TKorvMailMonItem : public TKorvList<TKorvMlMonFilter> {
 public:
  TKorvMailMonItem();
  ~TKorvMailMonItem() override;

  // Opens the file as an in-memory INI file and reads the account. Every
  // failure is a TKorvException (behind kMailMonReadErrorPrefix unless it is
  // one already).
  virtual void LoadFromFile(const std::string& fileName);
  // Reads "Own", the default filter, every section whose name begins with
  // "Filter" (in file order), then the calendar and schedule files.
  virtual void Read(TKorvMemIniFile& ini);
  // An empty file name draws a new file key (a file "MAL" + key + ".dat" that
  // does not exist yet in the mail-monitor folder) and saves there. In the
  // account's store turn: refused while its window in another program has
  // it open, or when it was loaded outside the turn.
  virtual void SaveToFile(const std::string& fileName);
  // Erases every section, then writes the account, its calendar and schedule
  // files and its filters. Failures: TKorvException behind kMailMonWriteErrorPrefix.
  virtual void Write(TKorvMemIniFile& ini);

  // Copies the account; file key and file names become empty (the next save
  // draws new ones); calendar and schedule objects are shared with source.
  void Assign(const TKorvMailMonItem& source);
  // Deletes the calendar and schedule files and the filters' schedule files;
  // undeletable files are reported through ErrorMessage.
  void DeleteFiles();
  void ClearFilters(bool deleteFiles = false);

  // Where undeletable files are reported (the GUI programs show an error
  // box). By default the text goes to standard error.
  static std::function<void(const std::string& text)> ErrorMessage;

  bool Changed = true;
  std::string FileKey;
  std::string Account;
  std::string Comment;
  bool MMonCal = false;
  std::string MMonCalFile;
  bool MMonSch = false;
  std::string MMonSchFile;
  std::shared_ptr<TKorvCalender> Calender;
  std::shared_ptr<TKorvMonSchedule> Schedule;
  int MailReceiveInterval = 3;
  int MailReceiveIntervalType = 0;  // 0 minutes, 1 hours, 2 seconds
  std::string POP3AccountName;
  std::string Password;  // enciphered form (TKorvCrypt)
  std::string POP3address;
  int Protocol = 0;  // 0 POP3, 1 POP3S, 2 STLS
  bool VerifySeverCert = true;
  std::string POP3PortNumber = "110";
  std::string MailAddress;  // as entered ("MailAddress_GUI")
  bool DeleteServerMail = false;
  bool SaveReceivedMail = false;
  bool Login_APOP = false;
  int DeleteServerMailDay = 3;
  int AuthMech = 0;  // 0 basic, 1 OAuth2
  std::string ExChangeTenantID;
  std::string ExChangeClientID;
  // The plain secret. On disk it is enciphered like every stored password; a
  // stored value that does not decipher is taken as written in the clear by
  // an older writer, and is enciphered at the next write.
  std::string ExChangeClientSecret;
  int MonitorType = 0;  // 0 the system's own reception, 1 POP3 polling
  std::unique_ptr<TKorvMlMonFilter> DefaultFilter;
  TKorvLoadStamp Stamp;  // the turn of the last LoadFromFile
};

// The short form of an account that the main window lists.
class TKorvMailMonView {
 public:
  virtual ~TKorvMailMonView() = default;
  virtual void Read(TKorvMemIniFile& ini);
  virtual void Write(TKorvMemIniFile& ini);

  std::string Account;
  std::string FileKey;
  std::string Comment;
  std::string FilePath;
  int MonitorType = 0;
  std::string MailAddress;  // as entered
  std::string POP3address;
  std::string POP3AccountName;
  std::string Password;  // enciphered form
};

// All accounts of a folder and the mail-monitor settings of the registry.
class TKorvMailMonList : public TKorvList<TKorvMailMonView> {
 public:
  explicit TKorvMailMonList(std::string folder) : Folder(std::move(folder)) {}

  // One view per plain file "MAL*.dat" of the folder (a missing folder gives
  // none). Failures: TKorvException behind kMailMonListReadErrorPrefix.
  void Load();
  TKorvMailMonView* GetItem(int index) const { return Get(index); }
  // Account names compared without regard to case.
  TKorvMailMonView* FindByName(std::string_view name) const;
  // Only accounts of a monitor type other than 0 are searched.
  TKorvMailMonView* FindByAddress(std::string_view address) const;
  // user and the deciphered password compared without regard to case.
  TKorvMailMonView* FindByLogin(std::string_view user, std::string_view password) const;
  // Never reports failures: the first unreadable value ends its key's reading.
  void LoadSettings();
  // Failures: TKorvException behind kMailMonSettingsSaveErrorPrefix.
  void SaveSettings();
  // A new account (new file key) from the account file sourceFileName of the
  // folder, renamed; login, when given, supplies the mail address and, for
  // monitor type 1, the POP3 account and enciphered password.
  void CopyAccount(const std::string& sourceFileName, const std::string& newAccountName,
                   const TKorvMailMonItem* login);
  // Deletes the named account's files and its account file; undeletable files
  // are reported through TKorvMailMonItem::ErrorMessage. The view stays.
  void DeleteAccount(std::string_view accountName);

  std::string Folder;
  int IntervalTime = 10;
  bool AllowCommand = false;
  std::string Password;     // enciphered form
  std::string CmdPassword;  // enciphered form
  int SaveSendMail = 1;
  int SaveRecvMail = 1;
  int SaveMailInterval = 0;
  bool NoSaveMAilHeader = false;
  std::string SaveMailExtention = "log";
  TKorvLoadStamp Stamp;  // the turn of the last LoadSettings
};
