// Users, user files and user groups.
#include "korvuser.h"

#include <filesystem>

#include "korv/path.h"
#include "korv/text.h"
#include "korvuserops.h"

namespace {

// The arrays count from 0 but the keys from 1, so Telephone[0] goes through Num("Telephone", 0 +
// 1), which gives "Telephone1".
std::string Num(const char* key, int n) { return key + std::to_string(n); }

using korv::text::EqualNoCase;

// A user's name is both a section of the user file and the stem of the .tca and .tsh files, so
// TKorvNetUser::Write and TKorvUserList::Save pass it through here before they change anything.
void CheckUserName(std::string_view name) { KorvCheckFileName(name, "ユーザ名"); }

}  // namespace

namespace {
using K = TKorvKeyKind;
// Sizes are what every reader carries: a user's name is also field 1 of a
// net's entry line and a variable of the services' notification texts.
// The passwords are kept enciphered: their sizes are those of the stored form.
constexpr TKorvKeyDef kUserKeys[] = {
    {"UserName", K::Name, 20},
    {"Comment", K::Text, 100},
    {"CallbackNumber", K::Name, 256},
    {"Password", K::Text, 108, true},
    {"CalenderType", K::Number},
    {"CalenderRef", K::Name, 20},
    {"ScheduleType", K::Number},
    {"ScheduleRef", K::Name, 20},
    {"Telephone1", K::Name, 256},
    {"Telephone2", K::Name, 256},
    {"Telephone3", K::Name, 256},
    {"Telephone4", K::Name, 256},
    {"TelephoneRepeat", K::Number},
    {"TelAnswerIndex", K::Number},
    {"TelWaitTime", K::Number},
    {"TelAnswerIndex1", K::Flag},
    {"TelAnswerIndex2", K::Flag},
    {"TelAnswerIndex3", K::Flag},
    {"TelAnswerIndex4", K::Flag},
    {"CertifyTel1", K::Flag},
    {"CertifyTel2", K::Flag},
    {"CertifyTel3", K::Flag},
    {"CertifyTel4", K::Flag},
    {"IsIPphone1", K::Flag},
    {"IsIPphone2", K::Flag},
    {"IsIPphone3", K::Flag},
    {"IsIPphone4", K::Flag},
    {"Lang", K::Id, 7},
    {"PokebellNumber", K::Name, 256},
    {"PokebellMessage", K::Text, 2048},
    {"PokebellMessageType", K::Number},
    {"PokebellCorp", K::Name, 64},
    {"PokebellRepeatNumber", K::Number},
    {"MailAddress1", K::Name, 256},
    {"MailAddress2", K::Name, 256},
    {"MailAddress3", K::Name, 256},
    {"MailUser", K::Name, 64},
    {"MailPassword", K::Text, 130, true},
    {"VMailUse", K::Flag},
    {"VMailbox", K::Number},
    {"VMSendTel", K::Number},
    {"VMSendBell", K::Number},
    {"VMSendMail", K::Number},
    {"VMSendMsgHarbor", K::Number},
    {"FaxNumber", K::Name, 256},
    {"MsgHarborNAddr", K::Name, 256},
    {"MsgHarborLineNum", K::Name, 256},
    {"MsgHarborPass", K::Text, 108, true},
};
}  // namespace

const TKorvKeyTable kUserKeyTable{"ユーザ", kUserKeys};

// Pairs each text key of kUserKeys with the field that holds it; number and flag keys have no text
// to measure. The keys must be spelled as in the table, and a text key added there needs a line
// here too, or this check does not see it. TKorvUserList::Save and WriteUser ask this before they
// open the file for writing.
std::optional<TKorvTooLong> UserTextTooLong(const TKorvNetUser& u) {
  const TKorvKeyValue values[] = {
      {"UserName", &u.Name},
      {"Comment", &u.Comment},
      {"CallbackNumber", &u.CallbackNumber},
      {"Password", &u.Password},
      {"CalenderRef", &u.CalenderRef},
      {"ScheduleRef", &u.ScheduleRef},
      {"Telephone1", &u.Telephone[0]},
      {"Telephone2", &u.Telephone[1]},
      {"Telephone3", &u.Telephone[2]},
      {"Telephone4", &u.Telephone[3]},
      {"Lang", &u.Lang},
      {"PokebellNumber", &u.PokebellNumber},
      {"PokebellMessage", &u.PokebellMessage},
      {"PokebellCorp", &u.PokebellCorp},
      {"MailAddress1", &u.MailAddress[0]},
      {"MailAddress2", &u.MailAddress[1]},
      {"MailAddress3", &u.MailAddress[2]},
      {"MailUser", &u.MailUser},
      {"MailPassword", &u.MailPassword},
      {"FaxNumber", &u.FaxNumber},
      {"MsgHarborNAddr", &u.MsgHarborNAddr},
      {"MsgHarborLineNum", &u.MsgHarborLineNum},
      {"MsgHarborPass", &u.MsgHarborPass},
  };
  return KorvFirstTooLong(kUserKeyTable, u.Name, values);
}

// ---------------------------------------------------------------------------
// TKorvUser

void TKorvUser::Read(TKorvMemIniFile& file) { Comment = file.ReadString(Name, "Comment", Comment); }

// The delete before the write moves the key to the end of its section, as the helper in
// TKorvNetUser::Write does for some of its keys.
void TKorvUser::Write(TKorvMemIniFile& file) {
  file.DeleteKey(Name, "Comment");
  file.WriteString(Name, "Comment", Comment);
}

// Copies only what both user types have; TKorvNetUser::Assign calls this first and adds the rest
// when the other user is a TKorvNetUser as well.
void TKorvUser::Assign(const TKorvUser& other) {
  Name = other.Name;
  Comment = other.Comment;
}

// ---------------------------------------------------------------------------
// TKorvNetUser

void TKorvNetUser::Clear() {
  // Read passes a field's present value as the default for its key, CertifyTel and IsIPphone
  // aside, so a cleared user keeps the values set here for keys its section lacks: without a
  // TelephoneRepeat line it stays at 1. Name and Comment are not touched.
  IsAdmin = false;
  Password.clear();
  CallbackNumber.clear();
  Telephone = {};
  TelephoneRepeat = 1;
  TelAnswerIndex = 0;
  TelWaitTime = 10;
  TelAnswer = {};
  // Must agree with the default in Read, where a missing CertifyTel key also means true; otherwise
  // a cleared user and one read from a bare section would differ.
  CertifyTel = {true, true, true, true};
  IsIPphone = {};
  Lang.clear();
  PokebellNumber.clear();
  PokebellMessage.clear();
  PokebellMessageType = 2;
  PokebellCorp.clear();
  PokebellRepeatNumber = 1;
  MailAddress = {};
  MailUser.clear();
  MailPassword.clear();
  VMailUse = true;
  VMailbox = 0;
  VMSendTel = VMSendBell = VMSendMail = VMSendMsgHarbor = 0;
  FaxNumber.clear();
  MsgHarborNAddr.clear();
  MsgHarborLineNum.clear();
  MsgHarborPass.clear();
  CalenderType = 0;
  CalenderRef.clear();
  // The loaded calendar and schedule have to go too: Write saves whatever these two pointers hold
  // under the user's name, whatever CalenderType and ScheduleType say.
  Calender.reset();
  CalenderFile.clear();
  ScheduleType = 0;
  ScheduleRef.clear();
  Schedule.reset();
  ScheduleFile.clear();
}

// Name must be set before the call, as it is the section that is read. A missing key leaves its
// field as it was, so reading over a filled user mixes its old values with those of the file; the
// list loaders and SyncUsersToService start from a new object.
void TKorvNetUser::Read(TKorvMemIniFile& f) {
  KorvWrapFailure(kUserReadErrorPrefix, [&] {
    TKorvUser::Read(f);
    const std::string& s = Name;
    CallbackNumber = f.ReadString(s, "CallbackNumber", CallbackNumber);
    Password = f.ReadString(s, "Password", Password);
    CalenderType = f.ReadInteger(s, "CalenderType", CalenderType);
    CalenderRef = f.ReadString(s, "CalenderRef", CalenderRef);
    ScheduleType = f.ReadInteger(s, "ScheduleType", ScheduleType);
    ScheduleRef = f.ReadString(s, "ScheduleRef", ScheduleRef);
    for (int i = 0; i < 4; ++i) Telephone[i] = f.ReadString(s, Num("Telephone", i + 1), Telephone[i]);
    TelephoneRepeat = f.ReadInteger(s, "TelephoneRepeat", TelephoneRepeat);
    TelAnswerIndex = f.ReadInteger(s, "TelAnswerIndex", TelAnswerIndex);
    TelWaitTime = f.ReadInteger(s, "TelWaitTime", TelWaitTime);
    // Two ways of marking a number are merged: the flag TelAnswerIndexN, or the single number
    // TelAnswerIndex being N, sets TelAnswer[N - 1]. With TelAnswerIndex=2 and no flags, a cleared
    // user gets false, true, false, false. TelAnswerIndex must therefore be read above this loop.
    for (int i = 0; i < 4; ++i)
      TelAnswer[i] = f.ReadBool(s, Num("TelAnswerIndex", i + 1), TelAnswer[i]) || TelAnswerIndex == i + 1;
    // CertifyTel and IsIPphone take fixed defaults, not the present value: a missing key sets the
    // entry to true or false even if the user held something else.
    for (int i = 0; i < 4; ++i) CertifyTel[i] = f.ReadBool(s, Num("CertifyTel", i + 1), true);
    for (int i = 0; i < 4; ++i) IsIPphone[i] = f.ReadBool(s, Num("IsIPphone", i + 1), false);
    Lang = f.ReadString(s, "Lang", Lang);
    PokebellNumber = f.ReadString(s, "PokebellNumber", PokebellNumber);
    PokebellMessage = f.ReadString(s, "PokebellMessage", PokebellMessage);
    PokebellMessageType = f.ReadInteger(s, "PokebellMessageType", PokebellMessageType);
    PokebellCorp = f.ReadString(s, "PokebellCorp", PokebellCorp);
    PokebellRepeatNumber = f.ReadInteger(s, "PokebellRepeatNumber", PokebellRepeatNumber);
    for (int i = 0; i < 3; ++i) MailAddress[i] = f.ReadString(s, Num("MailAddress", i + 1), MailAddress[i]);
    MailUser = f.ReadString(s, "MailUser", MailUser);
    MailPassword = f.ReadString(s, "MailPassword", MailPassword);
    VMailUse = f.ReadBool(s, "VMailUse", VMailUse);
    VMailbox = f.ReadInteger(s, "VMailbox", VMailbox);
    VMSendTel = f.ReadInteger(s, "VMSendTel", VMSendTel);
    VMSendBell = f.ReadInteger(s, "VMSendBell", VMSendBell);
    VMSendMail = f.ReadInteger(s, "VMSendMail", VMSendMail);
    VMSendMsgHarbor = f.ReadInteger(s, "VMSendMsgHarbor", VMSendMsgHarbor);
    FaxNumber = f.ReadString(s, "FaxNumber", FaxNumber);
    MsgHarborNAddr = f.ReadString(s, "MsgHarborNAddr", MsgHarborNAddr);
    MsgHarborLineNum = f.ReadString(s, "MsgHarborLineNum", MsgHarborLineNum);
    MsgHarborPass = f.ReadString(s, "MsgHarborPass", MsgHarborPass);

    // A name that cannot be a file name (a hand-edited file) has no own
    // calendar or schedule: its path would leave the folder.
    if (!korv::path::IsSafeFileName(Name)) return;
    // The path is filled in even when nothing is loaded from it. Only CalenderType 1 with the file
    // present loads a calendar; type 1 without the file is no error and leaves Calender as it was.
    // The schedule below follows the same rule with ScheduleType and the .tsh file.
    CalenderFile = KorvJoinPath(TKorvRegDat::GetCalenderDir(), Name + ".tca");
    if (CalenderType == 1 && KorvFileExists(CalenderFile)) {
      Calender = std::make_unique<TKorvCalender>();
      Calender->LoadFromFile(CalenderFile);
    }
    ScheduleFile = KorvJoinPath(TKorvRegDat::GetScheduleDir(), Name + ".tsh");
    if (ScheduleType == 1 && KorvFileExists(ScheduleFile)) {
      Schedule = std::make_unique<TKorvSchedule>();
      Schedule->LoadFromFile(ScheduleFile);
    }
  });
}

// The name check comes first, so a bad name fails before a key is changed or a file is named after
// it. The caller opens f and decides when it is stored: WriteUser and TKorvUserList::Save put this
// call between BeginUpdate and UpdateFile. The calendar and schedule are saved from here, ahead of
// the caller's UpdateFile.
void TKorvNetUser::Write(TKorvMemIniFile& f) {
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    CheckUserName(Name);
    const std::string& s = Name;
    // Keys written after a delete move to the end of the section.
    auto moved = [&](const std::string& key, const std::string& value) {
      f.DeleteKey(s, key);
      f.WriteString(s, key, value);
    };
    TKorvUser::Write(f);
    f.WriteString(s, "CallbackNumber", CallbackNumber);
    f.WriteString(s, "Password", Password);
    f.WriteInteger(s, "CalenderType", CalenderType);
    moved("CalenderRef", CalenderRef);
    f.WriteInteger(s, "ScheduleType", ScheduleType);
    moved("ScheduleRef", ScheduleRef);
    for (int i = 0; i < 4; ++i) moved(Num("Telephone", i + 1), Telephone[i]);
    f.WriteInteger(s, "TelephoneRepeat", TelephoneRepeat);
    // Written as 0 because the four flags below carry the choice. If 2 were kept here, Read would
    // switch TelAnswer[1] on again after an editor had switched it off.
    f.WriteInteger(s, "TelAnswerIndex", 0);
    f.WriteInteger(s, "TelWaitTime", TelWaitTime);
    for (int i = 0; i < 4; ++i) f.WriteInteger(s, Num("TelAnswerIndex", i + 1), TelAnswer[i] ? 1 : 0);
    for (int i = 0; i < 4; ++i) f.WriteBool(s, Num("CertifyTel", i + 1), CertifyTel[i]);
    for (int i = 0; i < 4; ++i) f.WriteBool(s, Num("IsIPphone", i + 1), IsIPphone[i]);
    f.WriteString(s, "Lang", Lang);
    moved("PokebellNumber", PokebellNumber);
    f.WriteString(s, "PokebellMessage", PokebellMessage);
    f.WriteInteger(s, "PokebellMessageType", PokebellMessageType);
    f.WriteString(s, "PokebellCorp", PokebellCorp);
    f.WriteInteger(s, "PokebellRepeatNumber", PokebellRepeatNumber);
    for (int i = 0; i < 3; ++i) moved(Num("MailAddress", i + 1), MailAddress[i]);
    f.WriteString(s, "MailUser", MailUser);
    f.WriteString(s, "MailPassword", MailPassword);
    f.WriteBool(s, "VMailUse", VMailUse);
    f.WriteInteger(s, "VMailbox", VMailbox);
    f.WriteInteger(s, "VMSendTel", VMSendTel);
    f.WriteInteger(s, "VMSendBell", VMSendBell);
    f.WriteInteger(s, "VMSendMail", VMSendMail);
    f.WriteInteger(s, "VMSendMsgHarbor", VMSendMsgHarbor);
    moved("FaxNumber", FaxNumber);
    moved("MsgHarborNAddr", MsgHarborNAddr);
    moved("MsgHarborLineNum", MsgHarborLineNum);
    f.WriteString(s, "MsgHarborPass", MsgHarborPass);

    // Saved whenever one is held, without a look at CalenderType. With a null pointer the file on
    // disk stays as it is; deleting it is left to DeleteUserFiles.
    if (Calender)
      SaveCalenderFile(*Calender, Name + ".tca", TKorvRegDat::GetCalenderDir(),
                       TKorvRegDat::GetServiceCalenderDir());
    if (Schedule)
      SaveScheduleFile(*Schedule, Name + ".tsh", TKorvRegDat::GetScheduleDir(),
                       TKorvRegDat::GetServiceScheduleDir());
  });
}

// IsAdmin, CalenderFile and ScheduleFile are not copied. The administrator's mark belongs to the
// list, and TKorvNetUserList::Assign sets it again on the copy.
void TKorvNetUser::Assign(const TKorvUser& other) {
  TKorvUser::Assign(other);
  auto* o = dynamic_cast<const TKorvNetUser*>(&other);
  // A plain TKorvUser has only Name and Comment to give, so the other fields keep their values.
  // Self-assignment must stop here as well, or the new Calender made below would replace the one
  // it is to be filled from.
  if (!o || o == this) return;
  Password = o->Password;
  CallbackNumber = o->CallbackNumber;
  Telephone = o->Telephone;
  TelephoneRepeat = o->TelephoneRepeat;
  TelAnswerIndex = o->TelAnswerIndex;
  TelWaitTime = o->TelWaitTime;
  TelAnswer = o->TelAnswer;
  CertifyTel = o->CertifyTel;
  IsIPphone = o->IsIPphone;
  Lang = o->Lang;
  PokebellNumber = o->PokebellNumber;
  PokebellMessage = o->PokebellMessage;
  PokebellMessageType = o->PokebellMessageType;
  PokebellCorp = o->PokebellCorp;
  PokebellRepeatNumber = o->PokebellRepeatNumber;
  MailAddress = o->MailAddress;
  MailUser = o->MailUser;
  MailPassword = o->MailPassword;
  VMailUse = o->VMailUse;
  VMailbox = o->VMailbox;
  VMSendTel = o->VMSendTel;
  VMSendBell = o->VMSendBell;
  VMSendMail = o->VMSendMail;
  VMSendMsgHarbor = o->VMSendMsgHarbor;
  FaxNumber = o->FaxNumber;
  MsgHarborNAddr = o->MsgHarborNAddr;
  MsgHarborLineNum = o->MsgHarborLineNum;
  MsgHarborPass = o->MsgHarborPass;
  CalenderType = o->CalenderType;
  CalenderRef = o->CalenderRef;
  ScheduleType = o->ScheduleType;
  ScheduleRef = o->ScheduleRef;
  // The own calendar and schedule follow the other user's, so a copy made
  // for editing can also drop them.
  if (o->Calender) {
    // A new object is filled because each user owns its calendar: an edit of the copy must not
    // show in the user it was copied from.
    Calender = std::make_unique<TKorvCalender>();
    Calender->Assign(*o->Calender);
  } else {
    Calender.reset();
  }
  if (o->Schedule) {
    Schedule = std::make_unique<TKorvSchedule>();
    Schedule->Assign(*o->Schedule);
  } else {
    Schedule.reset();
  }
}

// Fills only the fields that a kind of caller needs; the others stay as constructed. Password is
// read for every kind, even for one the switch does not list, such as the 0 that CreateUserGroup
// passes, and FindUserByPassword relies on that. Do not pass such a user to Write: it writes every
// field and would overwrite the unread keys with defaults.
void TKorvNetUser::ReadFields(TKorvMemIniFile& f, int kind) {
  KorvWrapFailure(kUserReadErrorPrefix, [&] {
    const std::string& s = Name;
    Password = f.ReadString(s, "Password", Password);
    auto mails = [&] {
      for (int i = 0; i < 3; ++i) MailAddress[i] = f.ReadString(s, Num("MailAddress", i + 1), MailAddress[i]);
    };
    switch (kind) {
      // Takes the first telephone number only, while 48 and 64 take all four together with their
      // IP-phone marks but no mail addresses.
      case 1:
        Comment = f.ReadString(s, "Comment", Comment);
        Telephone[0] = f.ReadString(s, "Telephone1", Telephone[0]);
        mails();
        break;
      case 16:
      case 32:
        mails();
        break;
      case 48:
      case 64:
        for (int i = 0; i < 4; ++i) Telephone[i] = f.ReadString(s, Num("Telephone", i + 1), Telephone[i]);
        for (int i = 0; i < 4; ++i) IsIPphone[i] = f.ReadBool(s, Num("IsIPphone", i + 1), false);
        break;
      default:
        break;
    }
  });
}

// ---------------------------------------------------------------------------
// TKorvUserList

TKorvUserList::TKorvUserList(std::string filePath)
    : FilePath(std::move(filePath)),
      FileName(std::filesystem::path(FilePath).filename().string()) {}

// Load and Assign make their items through this. TKorvNetUserList has its own version, so the same
// two loops fill either list with its own type of user.
std::unique_ptr<TKorvUser> TKorvUserList::CreateItem() const { return std::make_unique<TKorvUser>(); }

void TKorvUserList::Assign(const TKorvUserList& other) {
  // Without this return, FreeAll would empty the very list that is to be copied.
  if (&other == this) return;
  FreeAll();
  for (const auto& u : other.Items()) {
    if (!u) continue;
    // The copy gets the type of this list, not that of the other one. Null entries are skipped, so
    // the result can be shorter than its source.
    auto n = CreateItem();
    n->Assign(*u);
    Add(std::move(n));
  }
}

void TKorvUserList::Load() {
  // The former users go before the file is opened, so after a failed read the list holds just
  // those read up to then. The stamp is also taken before the read, and Save hands it to its
  // TKorvSaveTurn.
  FreeAll();
  Stamp.Take(kUserRecord, "");
  KorvWrapFailure(kUserReadErrorPrefix, [&] {
    TKorvMemIniFile f(FilePath, true);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& s : sections) {
      auto u = CreateItem();
      // The name has to be there before Read, which uses it as the section.
      u->Name = s;
      u->Read(f);
      Add(std::move(u));
    }
  });
}

// Replaces the whole file by the list: every section is erased and the users are written in list
// order, so a user taken out of the list leaves the file too. Since Write stores every field, a
// list filled by LoadForKind must be loaded in full with Load before it is saved.
void TKorvUserList::Save() {
  TKorvSaveTurn turn(kUserRecord, "", &Stamp);
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    // Check every name first, so a bad one fails before the file is touched.
    for (const auto& u : items_)
      if (u) CheckUserName(u->Name);
    // Also runs over the whole list ahead of the file, so one text that is too long stops the save
    // with no section erased.
    for (const auto& u : items_)
      if (auto* nu = dynamic_cast<const TKorvNetUser*>(u.get()))
        if (auto tooLong = UserTextTooLong(*nu)) throw TKorvException(tooLong->Text);
    TKorvMemIniFile f(FilePath, false);
    f.BeginUpdate();  // the whole list in one write of the file
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& s : sections) f.EraseSection(s);
    for (const auto& u : items_)
      if (u) u->Write(f);
    f.UpdateFile();
  });
}

// Case does not count, so "desk1" finds "DESK1", and the first match wins. The pointer stays the
// list's property and is valid only while the user is in it.
TKorvUser* TKorvUserList::FindByName(std::string_view name) const {
  for (const auto& u : items_)
    if (u && EqualNoCase(u->Name, name)) return u.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// TKorvNetUserList

std::unique_ptr<TKorvUser> TKorvNetUserList::CreateItem() const { return std::make_unique<TKorvNetUser>(); }

// The base copy makes new users, so the other list's Admin pointer cannot be taken over. The
// administrator is looked up by name among the copies, and his mark is set here because
// TKorvNetUser::Assign leaves it out.
void TKorvNetUserList::Assign(const TKorvUserList& other) {
  TKorvUserList::Assign(other);
  Admin = nullptr;
  auto* o = dynamic_cast<const TKorvNetUserList*>(&other);
  if (o && o->Admin) {
    Admin = FindNetUser(o->Admin->Name);
    if (Admin) Admin->IsAdmin = true;
  }
}

namespace {
std::string SettingKey() { return std::string(kKorvRootKey) + "\\Setting"; }

// The limit is optional: when the key or the value cannot be read, userMax keeps what it had and
// loading goes on. InsertUser and AddUser later compare the number of users with it.
void ReadUserMax(int& userMax) {
  try {
    TRegistryEx r;
    if (r.OpenKeyReadOnly(SettingKey())) userMax = r.ReadInteger("$UserMax");
  } catch (const std::exception&) {
  }
}
}  // namespace

// The users must be loaded already, because Admin points at one of them. IsAdmin is not kept in
// the user file; it follows from the recorded name alone. Load passes false and fails when the
// registry cannot be read here, LoadForKind goes through ReadAdminUserName. A name that no user of
// the list bears leaves Admin null, as in a group without the administrator.
void TKorvNetUserList::LoadAdmin(bool viaReadAdminUserName) {
  Admin = nullptr;
  std::string name;
  if (viaReadAdminUserName) {
    name = ReadAdminUserName();
  } else {
    TKorvRegistry reg;
    try {
      reg.OpenKeyReadOnly(SettingKey());
    } catch (const TKorvException& e) {
      throw TKorvException(std::string(kUserReadErrorPrefix) + e.what());
    }
    try {
      name = reg.Registry->ReadString("Admin User Name");
    } catch (const std::exception& e) {
      throw TKorvException(e.what());
    }
  }
  Admin = FindNetUser(name);
  if (Admin) Admin->IsAdmin = true;
}

void TKorvNetUserList::Load() {
  ReadUserMax(UserMax);
  TKorvUserList::Load();
  LoadAdmin(false);
}

void TKorvNetUserList::LoadForKind(int kind) {
  ReadUserMax(UserMax);
  FreeAll();
  Stamp.Take(kUserRecord, "");
  // FreeAll has just destroyed the user that Admin pointed at. Cleared here, it stays null even
  // when the read below throws before LoadAdmin is reached.
  Admin = nullptr;
  KorvWrapFailure(kUserReadErrorPrefix, [&] {
    TKorvMemIniFile f(FilePath, true);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& s : sections) {
      auto u = std::make_unique<TKorvNetUser>();
      u->Name = s;
      u->ReadFields(f, kind);
      Add(std::move(u));
    }
  });
  LoadAdmin(true);
}

// Taken around both steps, so the administrator's name and the users are stored within one turn;
// SaveAdminSettings and TKorvUserList::Save each take it again inside this one.
void TKorvNetUserList::Save() {
  TKorvSaveTurn turn(kUserRecord, "", &Stamp);
  SaveAdminSettings();
  TKorvUserList::Save();
}

// Records the name in two places, the registry value that LoadAdmin(false) reads and
// $GroupProperty in usergrp.dat, and only then renews the service's copy. An EKorvServiceCopy from
// here thus means that both records are already written, which lets AdminAndSync put it off until
// its other copy was tried.
void TKorvNetUserList::SaveAdminSettings() {
  // A list without an administrator (a group that does not hold the
  // administrators) leaves the recorded administrator alone.
  if (!Admin) return;
  TKorvSaveTurn turn(kUserRecord, "", &Stamp);
  {
    TKorvRegistry reg;
    try {
      reg.OpenKey(SettingKey(), true);
    } catch (const TKorvException& e) {
      throw TKorvException(std::string(kUserWriteErrorPrefix) + e.what());
    }
    try {
      reg.Registry->WriteStringValue("Admin User Name", Admin->Name);
    } catch (const std::exception& e) {
      throw TKorvException(std::string(kUserWriteErrorPrefix) + e.what());
    }
  }
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName));
    f.WriteString("$GroupProperty", "Admin User Name", Admin->Name);
  });
  CopyUserGroupFileToService();
}

// ---------------------------------------------------------------------------
// User groups

void TKorvUserGroupList::Load(int kind) {
  FreeAll();
  Stamp.Take(kUserRecord, "");
  std::string dir = TKorvRegDat::GetGroupDir();
  std::string path = KorvJoinPath(dir, kUserGroupFileName);
  if (!KorvFileExists(path)) WriteDefault();
  std::vector<std::pair<std::string, std::string>> groups;
  {
    TKorvMemIniFile f(path);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& s : sections) {
      // These two sections hold settings and the users' file names; let through, they would show
      // up as groups.
      if (EqualNoCase(s, "$GroupProperty") || EqualNoCase(s, "$UserFile")) continue;
      groups.emplace_back(s, f.ReadString(s, "FileName", ""));
    }
  }
  // usergrp.dat is released before the user files are read.
  for (auto& [name, fileName] : groups) {
    // The name comes from the file and is joined to the folder next, so it is checked first. An
    // empty one is allowed and stands for a group without users.
    if (!fileName.empty()) KorvCheckFileName(fileName, "ユーザファイル名");
    auto list = std::make_unique<TKorvNetUserList>(KorvJoinPath(dir, fileName));
    list->GroupName = name;
    // A group without a user file has no users.
    if (!fileName.empty()) list->LoadForKind(kind);
    Add(std::move(list));
  }
}

// Finds the group that has a user of this name, not a group so named. If two groups have such a
// user, the first in the list is returned.
TKorvNetUserList* TKorvUserGroupList::Find(std::string_view userName) const {
  for (const auto& g : items_)
    if (g && g->FindByName(userName)) return g.get();
  return nullptr;
}

void TKorvUserGroupList::WriteDefault() {
  // Only the file of a fresh installation, which no window can hold open:
  // the turn alone keeps a second writer out.
  TKorvStoreTurn turn(kUserRecord);
  std::string dir = TKorvRegDat::GetGroupDir();
  KorvForceDirectories(dir);
  {
    TKorvMemIniFile f(KorvJoinPath(dir, kUserGroupFileName));
    // Both lines go in one update because they belong together: AdminUserFilePath takes the group
    // from AdminGrp and then looks up the FileName of that group's section.
    f.BeginUpdate();
    f.WriteString("$GroupProperty", "AdminGrp", kDefaultUserGroupName);
    f.WriteString(kDefaultUserGroupName, "FileName", kDefaultUserFileName);
    f.UpdateFile();
  }
  CopyUserGroupFileToService();
}

// Raises EKorvServiceCopy for each of its failures: folder, lock or copy. Callers write
// usergrp.dat itself first, so such a failure means that only the service's copy is behind. The
// mutex bears the name of the file and is separate from the KorvaneUserMutex_ ones, which guard
// the copies of the user files.
void CopyUserGroupFileToService() {
  std::string source = KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName);
  std::string target = TKorvRegDat::GetServiceGroupDir();
  // Logs and then throws, so nothing after a call to it is reached.
  auto failed = [](const std::string& why) {
    TKorvGUILog("$guidebug", "", "CopyUserGroupFileToService").Write("%s", why.c_str());
    throw EKorvServiceCopy(std::string(kUserWriteErrorPrefix) + std::string(kServiceCopyErrorText) + why);
  };
  if (!KorvForceDirectories(target)) failed("cannot make " + target);
  TKorvMutexForAll m(kUserGroupFileName);
  // A service that keeps the copy locked must not hang the editor.
  if (!m.LockFor(static_cast<uint32_t>(ServiceCopyWaitBound().count()))) {
    TKorvGUILog("$guidebug", "", "CopyUserGroupFileToService").Write("mutex usergrp.dat not had in time");
    throw EKorvServiceCopy(std::string(kUserWriteErrorPrefix) + "サービス用ファイルがロックされています: usergrp.dat");
  }
  const bool copied = KorvCopyFile(source, KorvJoinPath(target, kUserGroupFileName));
  // Let go before a failure is logged and thrown, so that others need not wait for that.
  m.Unlock();
  if (!copied) failed("copy of usergrp.dat failed");
}

// One filled entry is enough: a user with only the third mail address gives true for code 2. For
// code 5 either of the two fields will do. Code 4 and unknown codes give false.
bool TKorvNetUser::HasMedium(int code) const {
  auto any = [](const auto& texts) {
    for (const std::string& t : texts)
      if (!t.empty()) return true;
    return false;
  };
  switch (code) {
    case 0: return any(Telephone);
    case 1: return !PokebellNumber.empty();
    case 2: return any(MailAddress);
    case 3: return !FaxNumber.empty();
    case 5: return !MsgHarborNAddr.empty() || !MsgHarborLineNum.empty();
    default: return false;
  }
}
