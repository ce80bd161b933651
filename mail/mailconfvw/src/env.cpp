/*
 * Gathers the viewer's folders, program paths, user list and passwords from the registry, the
 * installation's user file and a settings file of the operating-system user, and writes users and
 * passwords back. ReadEnvironment comes first, because the other methods build on the install
 * folder, temp folder and file paths it sets. Both methods that change the user file take the
 * store turn for the viewer users before writing. Registry values that are missing leave the
 * members as they were.
 */
#include "korv/mailconfvw/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "korv/sysroot.h"

namespace korv::mailconfvw {

namespace {

constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// One text value below the product root; a missing key or value keeps def.
std::string RegText(const std::string& key, const char* value, const std::string& def) {
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(std::string(kRoot) + "\\" + key);
    if (!reg.Registry->ValueExists(value)) return def;
    return reg.Registry->ReadString(value);
  } catch (const std::exception&) {
    return def;
  }
}

std::string Decode(const std::string& stored) {
  // Nothing stored means an empty password, and the decoder is not called for it.
  if (stored.empty()) return {};
  return TKorvCrypt().Decode(stored);
}
std::string Encode(const std::string& plain) { return TKorvCrypt().Encode(plain); }

}  // namespace

void WipeText(std::string& text) {
  // clear() only resets the length, so the characters are overwritten first; volatile keeps the
  // compiler from dropping writes that nothing reads.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

TKorvVwUserInfo::~TKorvVwUserInfo() {
  WipeText(LoginPassword);
  WipeText(NewPassword);
}

TKorvVwMngInfo::~TKorvVwMngInfo() {
  WipeText(ManagerPassword);
  WipeText(CommonPassword);
}

// Prefers the name without ".exe": for mailconfupd.exe it tries mailconfupd, then mailconfupd.exe.
// An empty result means neither exists, so callers can test for that.
std::string QuotedProgram(const std::string& folder, const std::string& exeName) {
  std::string name = exeName;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  const std::string path = KorvJoinPath(folder, name);
  if (KorvFileExists(path)) return "\"" + path + "\"";
  const std::string withExe = KorvJoinPath(folder, exeName);
  if (withExe != path && KorvFileExists(withExe)) return "\"" + withExe + "\"";
  return {};
}

// True also when there is nothing to move; false only when the rename fails. A file already in the
// new folder wins and the old one stays, in which case the rmdir below does nothing, since it
// removes only empty folders.
bool MoveOldUserFile(const std::string& installFolder) {
  if (installFolder.empty()) return true;
  const std::string oldFolder = KorvJoinPath(installFolder, kOldUserFileFolder);
  const std::string oldFile = KorvJoinPath(oldFolder, kUserFileName);
  const std::string folder = KorvJoinPath(installFolder, kUserFileFolder);
  const std::string file = KorvJoinPath(folder, kUserFileName);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the old place is not a regular file here
  // and is left alone.
  if (::lstat(oldFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (::lstat(file.c_str(), &st) != 0) {
    KorvForceDirectories(folder);
    // The same file system: the file comes over whole or not at all.
    if (::rename(oldFile.c_str(), file.c_str()) != 0) return false;
  }
  // Emptied: the old folder goes, so that no reader takes it for the data folder.
  ::rmdir(oldFolder.c_str());
  return true;
}

std::string UnquotedProgram(const std::string& quoted) {
  // The length test keeps a lone quote, which is both first and last character, from being cut.
  // Text without a pair of quotes comes back unchanged.
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') return quoted.substr(1, quoted.size() - 2);
  return quoted;
}

bool TKorvVwMngInfo::ReadEnvironment() {
  InstallFolder = RegText("0100\\PathName", "PATH00", InstallFolder);
  MsgBoxFolder = RegText("Mail\\Path", "MsgBoxPath", MsgBoxFolder);
  ErrMailFolderName = RegText("Mail\\Path\\MsgBoxFile\\SendErrMail", "FolderName", ErrMailFolderName);
  if (!InstallFolder.empty()) {
    const std::string temp = KorvJoinPath(InstallFolder, "temp");
    // TempFolder is set only when the folder exists; if it stays empty, MakeTempFileName returns
    // an empty name.
    if (KorvDirExists(temp)) TempFolder = temp;
  }
  LogFolder = RegText("Setting\\Log", "LogFolder", LogFolder);
  EditorProgram = RegText("Setting", "ShowProgramName", EditorProgram);
  if (EditorProgram.empty() || !KorvFileExists(EditorProgram)) EditorProgram.clear();
  if (!InstallFolder.empty()) {
    // Done before the user file is opened below, so that settings still in the old folder are
    // found under the new path.
    MoveOldUserFile(InstallFolder);
    UserFile = KorvJoinPath(KorvJoinPath(InstallFolder, kUserFileFolder), kUserFileName);
    RecordsFile = KorvJoinPath(KorvJoinPath(InstallFolder, "MCONF"), "Mlcffile.dat");
    const std::string prog = KorvJoinPath(InstallFolder, "program");
    ChainEditorProgram = QuotedProgram(prog, "chainedit.exe");
    UserWindowProgram = QuotedProgram(prog, "userswin.exe");
    ManagerProgram = QuotedProgram(prog, "mailconfviewm.exe");
    CounterProgram = QuotedProgram(prog, "mailconfviewc.exe");
    UpdaterProgram = QuotedProgram(prog, "mailconfupd.exe");
    ExportProgram = QuotedProgram(prog, "mailconfviewo.exe");
    ErrMailViewerProgram = QuotedProgram(prog, "errmailview.exe");
    MailSenderProgram = QuotedProgram(prog, "mailsendcmd.exe");
  }
  // Fails only when no path is known, neither from an install folder nor from an earlier value;
  // whether the file exists is not tested.
  if (UserFile.empty()) return false;
  SettingsFile = UserFile;
  TKorvIniFile ini(UserFile);
  ManagerName = ini.ReadString(kCommonSection, "ManagerName", ManagerName);
  const std::string stored = ini.ReadString(kCommonSection, "ManagerPassword", "");
  // An empty entry keeps the password the object already holds.
  if (!stored.empty()) ManagerPassword = Decode(stored);
  UseWay = ini.ReadBool(kCommonSection, "UseWay", UseWay);
  ReadRememberedPassword();
  HasDebugInfo = ini.SectionExists(kDebugSection);
  if (HasDebugInfo) {
    DelTerm = ini.ReadInteger(kDebugSection, "DelTerm", DelTerm);
    DelDate = ini.ReadInteger(kDebugSection, "DelDate", DelDate);
    ConfTerm = ini.ReadInteger(kDebugSection, "ConfTerm", ConfTerm);
    ConfDate = ini.ReadInteger(kDebugSection, "ConfDate", ConfDate);
  }
  return true;
}

bool TKorvVwMngInfo::RecordsFileExists() const { return !RecordsFile.empty() && KorvFileExists(RecordsFile); }

// Creates the file and returns its name, so the caller has to delete it. An empty name means there
// is no temp folder or the creation failed.
std::string TKorvVwMngInfo::MakeTempFileName() const {
  if (TempFolder.empty()) return {};
  std::string name = KorvJoinPath(TempFolder, "MVWXXXXXX");
  // The mask belongs to the whole process and is put back right after the creation. mkstemp makes
  // the file for the owner alone; the fchmod below opens it to the group.
  const mode_t old = ::umask(0007);
  const int fd = ::mkstemp(name.data());
  ::umask(old);
  if (fd < 0) return {};
  ::fchmod(fd, 0660);
  ::close(fd);
  return name;
}

bool TKorvVwMngInfo::ReadUsers(TKorvVwUserList& list) const {
  TKorvIniFile ini(SettingsFile);
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  list.FreeAll();
  for (const auto& s : sections) {
    // Each remaining section name is a login name, including the section WriteManager writes for
    // the manager.
    if (s == kCommonSection || s == kDebugSection) continue;
    auto u = std::make_unique<TKorvVwUserInfo>();
    u->LoginName = s;
    u->LoginPassword = Decode(ini.ReadString(s, "WinPassword", ""));
    u->WinLastUser = ini.ReadBool(s, "WinLastUser", false);
    list.Add(std::move(u));
  }
  return true;
}

// Gives null instead of an exception when the turn cannot be had. The caller keeps the object for
// as long as it writes.
std::unique_ptr<TKorvStoreTurn> ViewerUsersTurn() {
  try {
    return std::make_unique<TKorvStoreTurn>(kViewerUsersRecord);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// EditState 2 erases a user, 1 writes one, and other entries stay untouched in the file.
bool TKorvVwMngInfo::WriteUsers(const TKorvVwUserList& list) {
  if (UserFile.empty()) return true;
  const std::unique_ptr<TKorvStoreTurn> turn = ViewerUsersTurn();
  if (!turn) return false;
  try {
    KorvForceDirectories(KorvJoinPath(InstallFolder, kUserFileFolder));
    TKorvIniFile ini(UserFile);
    // Erasing comes first, so a user deleted and entered again under the same name in one go is
    // still there at the end.
    for (const auto& u : list)
      if (u->EditState == 2) ini.EraseSection(u->LoginName);
    for (const auto& u : list) {
      if (u->EditState != 1) continue;
      // An empty NewPassword means no change, and the present password is written again.
      ini.WriteString(u->LoginName, "WinPassword", Encode(u->NewPassword.empty() ? u->LoginPassword : u->NewPassword));
      ini.WriteBool(u->LoginName, "WinLastUser", u->WinLastUser);
    }
    if (list.Count() == 0) return false;
    // The first entry must be the manager, since its password goes into the common section
    // whatever its EditState is.
    const TKorvVwUserInfo* m = list.Get(0);
    ini.WriteString(kCommonSection, "ManagerPassword", Encode(m->NewPassword.empty() ? m->LoginPassword : m->NewPassword));
    ini.WriteBool(kCommonSection, "UseWay", UseWay);
  } catch (const std::exception&) {
    return false;
  }
  // The remembered password lives with the operating-system user, never in
  // the shared file (anyone starting the viewer could log in with it).
  if (!CommonPassword.empty() && !WriteRememberedPassword()) return false;
  return true;
}

bool TKorvVwMngInfo::WriteManager() {
  if (UserFile.empty()) return true;
  try {
    TKorvStoreTurn turn(kViewerUsersRecord);
    KorvForceDirectories(KorvJoinPath(InstallFolder, kUserFileFolder));
    TKorvIniFile ini(UserFile);
    ini.WriteString(kCommonSection, "ManagerName", ManagerName);
    ini.WriteString(kCommonSection, "ManagerPassword", Encode(ManagerPassword));
    // The password is stored twice: ReadEnvironment reads the common entry and ReadUsers the
    // manager's own section, so both have to be written together.
    ini.WriteString(ManagerName, "WinPassword", Encode(ManagerPassword));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string TKorvVwMngInfo::RememberedPasswordFile() const {
  const auto dir = korv::UserSettingsDir();
  if (dir.empty()) return {};
  return (dir / kRememberedFileName).string();
}

void TKorvVwMngInfo::ReadRememberedPassword() {
  const std::string file = RememberedPasswordFile();
  if (file.empty() || !KorvFileExists(file) || InstallFolder.empty()) return;
  // One section per installation, so two installations never share it.
  TKorvIniFile ini(file);
  const std::string stored = ini.ReadString(InstallFolder, "WinPassword", "");
  // With nothing stored, CommonPassword and CommonPasswordUser keep their values.
  if (stored.empty()) return;
  // Overwrites the old text first, because the assignment may take a new buffer and leave the
  // former characters in memory.
  WipeText(CommonPassword);
  CommonPassword = Decode(stored);
  CommonPasswordUser = ini.ReadString(InstallFolder, "ViewerUser", "");
}

bool TKorvVwMngInfo::WriteRememberedPassword() {
  const std::string file = RememberedPasswordFile();
  if (file.empty() || InstallFolder.empty()) return false;
  // A new file is thus private from its creation, while the chmod below narrows one that already
  // existed. Exceptions are caught in between, so the old mask is restored on failure too.
  const mode_t old = ::umask(0077);
  bool ok = true;
  try {
    TKorvIniFile ini(file);
    ini.WriteString(InstallFolder, "WinPassword", Encode(CommonPassword));
    ini.WriteString(InstallFolder, "ViewerUser", CommonPasswordUser);
  } catch (const std::exception&) {
    ok = false;
  }
  ::umask(old);
  ::chmod(file.c_str(), 0600);
  return ok;
}

}  // namespace korv::mailconfvw
