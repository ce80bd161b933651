// Users, user files and user groups.
//
// A user file holds one section per user (named by the user); the user group
// file usergrp.dat of the group folder names the user file of every group
// and the administrators. Passwords are kept in their stored (enciphered)
// form: the classes here store and read them unchanged; callers encipher
// with TKorvCrypt.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cascdat.h"
#include "korvdat.h"
#include "korvkeys.h"
#include "korvstore.h"

inline constexpr std::string_view kUserReadErrorPrefix = "ユーザ情報の読み込みに失敗しました.\n詳細: ";
inline constexpr std::string_view kUserWriteErrorPrefix = "ユーザ情報の書き込みに失敗しました.\n詳細: ";

inline constexpr std::string_view kUserGroupFileName = "usergrp.dat";
inline constexpr std::string_view kDefaultUserFileName = "userlib.dat";
inline constexpr std::string_view kDefaultUserGroupName = "標準のユーザグループ";

// The users and user groups are one record (id ""): the user window holds
// its lock while it is open, since it edits any of them at any time.
inline constexpr TKorvRecordKind kUserRecord{10, "User", "ユーザ情報", "KorvaneUserEditMutex", "ユーザ管理"};

// A user's section; "UserName" is the section's name.
extern const TKorvKeyTable kUserKeyTable;
class TKorvNetUser;
// The first key of the user that is longer than its size; nullopt when all fit.
std::optional<TKorvTooLong> UserTextTooLong(const TKorvNetUser& user);

class TKorvUser {
 public:
  TKorvUser() = default;
  virtual ~TKorvUser() = default;
  TKorvUser(const TKorvUser&) = delete;
  TKorvUser& operator=(const TKorvUser&) = delete;

  virtual void Read(TKorvMemIniFile& file);
  virtual void Write(TKorvMemIniFile& file);
  virtual void Assign(const TKorvUser& other);

  std::string Name;  // the section name
  std::string Comment;
};

// A notification user: every contact of the user file.
class TKorvNetUser : public TKorvUser {
 public:
  TKorvNetUser() { Clear(); }

  virtual void Clear();
  void Read(TKorvMemIniFile& file) override;
  void Write(TKorvMemIniFile& file) override;
  void Assign(const TKorvUser& other) override;
  // Password and, by kind, a few keys (1: comment, telephone 1, mail
  // addresses; 16, 32: mail addresses; 48, 64: telephones and IP flags).
  void ReadFields(TKorvMemIniFile& file, int kind);
  // Whether the user can be reached by the medium of a user item: 0 a
  // telephone number, 1 an SMS number, 2 a mail address, 3 a fax number,
  // 5 an agent address or line; false for 4 and any other code. Texts are
  // tested as stored.
  bool HasMedium(int code) const;

  bool IsAdmin = false;  // set by the list, never stored
  std::string Password;  // stored form
  std::string CallbackNumber;
  std::array<std::string, 4> Telephone;
  int TelephoneRepeat = 1;
  int TelAnswerIndex = 0;  // older single selection, read only
  int TelWaitTime = 10;
  std::array<bool, 4> TelAnswer{};  // number n may be answered by a machine
  std::array<bool, 4> CertifyTel{true, true, true, true};
  std::array<bool, 4> IsIPphone{};
  std::string Lang;
  std::string PokebellNumber;
  std::string PokebellMessage;
  int PokebellMessageType = 2;
  std::string PokebellCorp;
  int PokebellRepeatNumber = 1;
  std::array<std::string, 3> MailAddress;
  std::string MailUser;
  std::string MailPassword;  // stored form
  bool VMailUse = true;
  int VMailbox = 0;
  int VMSendTel = 0;
  int VMSendBell = 0;
  int VMSendMail = 0;
  int VMSendMsgHarbor = 0;
  std::string FaxNumber;
  std::string MsgHarborNAddr;
  std::string MsgHarborLineNum;
  std::string MsgHarborPass;  // stored form
  int CalenderType = 0;       // 0 none, 1 own file, 2 CalenderRef
  std::string CalenderRef;
  std::unique_ptr<TKorvCalender> Calender;  // own calendar, or null
  std::string CalenderFile;                 // <calendar folder>/<name>.tca
  int ScheduleType = 0;                     // 0 none, 1 own file, 2 ScheduleRef
  std::string ScheduleRef;
  std::unique_ptr<TKorvSchedule> Schedule;  // own schedule, or null
  std::string ScheduleFile;                 // <schedule folder>/<name>.tsh
};

// The users of one user file.
class TKorvUserList : public TKorvList<TKorvUser> {
 public:
  explicit TKorvUserList(std::string filePath);

  virtual std::unique_ptr<TKorvUser> CreateItem() const;
  virtual void Assign(const TKorvUserList& other);
  virtual void Load();
  virtual void Save();
  // First user of that name, letter case ignored; null when none.
  virtual TKorvUser* FindByName(std::string_view name) const;

  std::string FilePath;
  int UserMax = 300;
  std::string GroupName;
  std::string FileName;  // file name and extension of FilePath
  TKorvLoadStamp Stamp;  // the turn of the last load
};

class TKorvNetUserList : public TKorvUserList {
 public:
  explicit TKorvNetUserList(std::string filePath) : TKorvUserList(std::move(filePath)) {}

  std::unique_ptr<TKorvUser> CreateItem() const override;
  void Assign(const TKorvUserList& other) override;
  void Load() override;
  void Save() override;
  virtual void LoadForKind(int kind);
  // Records the administrator in the registry and in usergrp.dat (nothing
  // when the list has no administrator user).
  virtual void SaveAdminSettings();

  TKorvNetUser* GetUser(int index) const { return static_cast<TKorvNetUser*>(Get(index)); }
  TKorvNetUser* FindNetUser(std::string_view name) const {
    return static_cast<TKorvNetUser*>(FindByName(name));
  }

  TKorvNetUser* Admin = nullptr;

 private:
  void LoadAdmin(bool viaReadAdminUserName);
};

// Every user group of usergrp.dat with its users.
class TKorvUserGroupList : public TKorvList<TKorvNetUserList> {
 public:
  TKorvUserGroupList() = default;

  void Load(int kind);
  TKorvNetUserList* GetItem(int index) const { return Get(index); }
  // First group holding a user of that name (letter case ignored); null when none.
  TKorvNetUserList* Find(std::string_view userName) const;
  // The user group of that name (letter case ignored, full-width letters too).
  TKorvNetUserList* FindByName(std::string_view name) const;
  // The user group named by that key of $GroupProperty in usergrp.dat
  // ("AdminGrp": the administrators); null when the value is empty or unknown.
  TKorvNetUserList* FindByProperty(std::string_view key) const;
  // Writes the group's name as that key of $GroupProperty in usergrp.dat.
  void WriteProperty(const TKorvNetUserList& group, std::string_view key) const;
  // The first user of that name, user groups in list order.
  TKorvUser* FindUser(std::string_view userName) const;
  // The file of a fresh installation: one group, the administrators' group.
  static void WriteDefault();

  TKorvLoadStamp Stamp;  // the turn of the last load
};

// Empties target and fills it with a copy of every user group's list.
void LoadAllUserLists(TKorvList<TKorvNetUserList>& target, const TKorvUserGroupList& groups);

// Copies usergrp.dat into <install>/service/lib/group under the global mutex
// "usergrp.dat"; a copy that fails, or a mutex not had within
// ServiceCopyWaitBound, raises EKorvServiceCopy.
void CopyUserGroupFileToService();
