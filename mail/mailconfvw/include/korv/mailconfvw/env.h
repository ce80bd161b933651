// The environment every mail confirmation viewer program builds at start
// (installation, folders, sibling programs, the viewer user file), and the
// viewer users and manager kept in that file.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"
#include "korvstore.h"

namespace korv::mailconfvw {

// One entry of the viewer user list. Passwords are plain only here.
class TKorvVwUserInfo {
 public:
  ~TKorvVwUserInfo();
  std::string LoginName;
  std::string LoginPassword;
  std::string NewPassword;  // empty: unchanged
  int EditState = 0;        // 0 unchanged, 1 to be written, 2 to be erased
  bool WinLastUser = false;
};
using TKorvVwUserList = TKorvList<TKorvVwUserInfo>;

// Overwrites a password text before it is freed.
void WipeText(std::string& text);

inline constexpr const char* kCommonSection = "_$CommonInformation";
inline constexpr const char* kDebugSection = "_$DebugInfo";
inline constexpr const char* kUserFileName = "kvmlvusr.ini";
// The viewer user file lies in the installation's data folder; earlier
// builds kept it in a folder "Data" of its own beside it.
inline constexpr const char* kUserFileFolder = "data";
inline constexpr const char* kOldUserFileFolder = "Data";

// The user file of an earlier build moved once into the data folder (and
// its emptied old folder removed); a file already there is never replaced.
// False when the move was needed and failed.
bool MoveOldUserFile(const std::string& installFolder);
// The file beside the viewer user file's copy in the operating-system user's
// settings folder that keeps the remembered login password (0600).
inline constexpr const char* kRememberedFileName = "kvmlvpwd.ini";

// The viewer's users file changes in one turn at a time: the manager window
// and each user's viewer at once all land, and a user the manager removed
// gets no section back.
inline constexpr TKorvRecordKind kViewerUsersRecord{98, "MailVwUsers", "メール確認ビューアのユーザ", "", ""};
// The turn, or nullptr when another writer kept it past the wait bound.
std::unique_ptr<TKorvStoreTurn> ViewerUsersTurn();

class TKorvVwMngInfo {
 public:
  TKorvVwMngInfo() = default;
  ~TKorvVwMngInfo();
  TKorvVwMngInfo(const TKorvVwMngInfo&) = delete;
  TKorvVwMngInfo& operator=(const TKorvVwMngInfo&) = delete;

  std::string ManagerName;
  std::string ManagerPassword;  // plain
  std::string RecordsFile;
  std::string SettingsFile;
  std::string UserFile;
  bool UseWay = true;
  std::string CommonPassword;  // plain; remembered for CommonPasswordUser only
  std::string CommonPasswordUser;
  std::string InstallFolder;
  std::string MsgBoxFolder;
  std::string LogFolder;
  std::string TempFolder;
  std::string EditorProgram;
  std::string ErrMailFolderName;
  std::string ChainEditorProgram;
  std::string UserWindowProgram;
  std::string ManagerProgram;
  std::string CounterProgram;
  std::string UpdaterProgram;
  std::string ExportProgram;
  std::string ErrMailViewerProgram;
  std::string MailSenderProgram;
  bool HasDebugInfo = false;
  int DelTerm = 0;
  int DelDate = 0;
  int ConfTerm = 0;
  int ConfDate = 0;

  // False when no installation folder is registered.
  bool ReadEnvironment();
  bool HasNoManager() const { return ManagerName.empty() || ManagerPassword.empty(); }
  bool RecordsFileExists() const;
  // A new, empty temporary file in TempFolder (created 0660, its name
  // unique); empty when TempFolder is empty or nothing could be created.
  std::string MakeTempFileName() const;

  bool ReadUsers(TKorvVwUserList& list) const;
  bool WriteUsers(const TKorvVwUserList& list);
  bool WriteManager();

  // The remembered login password, kept per operating-system user in
  // UserSettingsDir(): offered only for the viewer user it was saved for.
  std::string RememberedPasswordFile() const;
  void ReadRememberedPassword();
  bool WriteRememberedPassword();
};

// "<folder>/<name>" in double quotes when the file exists, else empty; on
// this platform the program files carry no ".exe".
std::string QuotedProgram(const std::string& folder, const std::string& exeName);
// The path inside a quoted program text.
std::string UnquotedProgram(const std::string& quoted);

}  // namespace korv::mailconfvw
