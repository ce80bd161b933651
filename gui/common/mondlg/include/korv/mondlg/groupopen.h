// Opening the group a group editor was started on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLineEdit;
class QString;
class QTabWidget;
class QWidget;
class TKorvEditLock;
class TKorvSrvIpc;
struct TKorvRecordKind;

namespace korv::mondlg {

// A section an editor may be started on: four digits, and never "9999",
// which no list gives out.
bool IsEditableGroupSection(const std::string& s);

struct TKorvGroupOpen {
  std::string_view readErrorPrefix;  // heads the bad-section message
  const TKorvRecordKind* record;     // the group's kind: its edit lock's name is also the activation window's
  const char* editorTitle = "";      // shown over the "being edited" warning
  int exitLoadFailed = 0;
  int exitLocked = 0;
  bool answerActivation = true;      // a second start on the group brings the window up
};

// Checks the section (it names a lock), takes the group's lock, loads the
// group and starts answering activation under the lock's name (unless
// open.answerActivation is false). On failure
// the user is told, exitCode is set and false comes back.
bool OpenEditedGroup(QWidget* window, const std::string& section, const TKorvGroupOpen& open,
                     const std::function<void()>& load, std::unique_ptr<TKorvEditLock>& lock,
                     std::unique_ptr<TKorvSrvIpc>& receiver, int& exitCode);

// A new group saved under the name id of the stored group at sameSection:
// after asking, it takes that section, unless that group's editor holds
// lockName. False: nothing is to be saved.
bool TakeOverSameNamedGroup(const std::string& id, const std::string& sameSection, const std::string& lockName,
                            std::string& section);

// The driver and process group editors.

// Takes the edit lock of the group of kind record at section ("<section>
// は他で編集中です" when another editor has it), loads the group and starts
// answering activation under the lock's name. On failure exitCode is set
// and false comes back.
bool LockAndLoadGroup(QWidget* window, const std::string& section, const TKorvRecordKind& record,
                      const std::function<void()>& load, std::unique_ptr<TKorvEditLock>& lock,
                      std::unique_ptr<TKorvSrvIpc>& receiver, int exitLoadFailed, int exitLocked, int& exitCode);

// A new group's name: there once trimmed and free of reserved characters;
// else the common tab is shown and the user told.
bool CheckNewGroupName(QTabWidget* page, QWidget* commonTab, QLineEdit* nameEdit);

// As TakeOverSameNamedGroup, but the other group's edit lock stays held in
// other until the save is done, so no editor opens it in between.
bool HoldSameNamedGroup(const std::string& id, const std::string& sameSection, const TKorvRecordKind& record,
                        std::string& section, std::unique_ptr<TKorvEditLock>& other);

// The file and message group editors.

// Runs read (what the editor reads at its start); false, with the error
// shown and exitCode exitLoadFailed, when it throws.
bool ReadOrTell(const std::function<void()>& read, int exitLoadFailed, int& exitCode);

// Tells of a section no group can have: text, then the section.
void RefuseGroupSection(std::string_view text, const std::string& section);

// Opens the group at section: answers activation under receiverName,
// reads the group with load (which makes and reads a fresh one), takes the
// group's edit lock ("<name> は他で編集中です", the name as id gives it
// from what was read, when another editor has it) and reads the group
// again under the lock, so that what the window saves is what it holds. On
// failure the user is told, exitCode is set and false comes back.
bool OpenGroupAndLock(QWidget* window, const std::string& section, const std::string& receiverName,
                      const TKorvRecordKind& record, const std::function<void()>& load,
                      const std::function<std::string()>& id, std::unique_ptr<TKorvEditLock>& lock,
                      std::unique_ptr<TKorvSrvIpc>& receiver, int exitLoadFailed, int exitLocked, int& exitCode);

// What OpenGroupAndLock needs to know of an editor's groups.
struct TKorvGroupStart {
  const TKorvRecordKind* record;  // the groups' kind: its edit locks
  std::string_view badSection;    // the message of a section that names no group, before the section
  int exitLoadFailed = 0;
  int exitLocked = 0;
};

// The same over a group type Group(folder) with Load(section) and Id:
// sectionOk false refuses the section first (start.badSection).
template <class Group>
bool OpenGroupAndLock(QWidget* window, const std::string& folder, const std::string& section, bool sectionOk,
                      const std::string& receiverName, const TKorvGroupStart& start, std::unique_ptr<Group>& group,
                      std::unique_ptr<TKorvEditLock>& lock, std::unique_ptr<TKorvSrvIpc>& receiver, int& exitCode) {
  if (!sectionOk) {
    RefuseGroupSection(start.badSection, section);
    exitCode = start.exitLoadFailed;
    return false;
  }
  const auto load = [&] {
    auto read = std::make_unique<Group>(folder);
    read->Load(section);
    group = std::move(read);
  };
  return OpenGroupAndLock(window, section, receiverName, *start.record, load, [&] { return group->Id; }, lock,
                          receiver, start.exitLoadFailed, start.exitLocked, exitCode);
}

// OK's save of a group named id: a new group (section empty) named as a
// stored one takes that one's section after asking, unless an editor has
// it open (sameSection reads the stored list and may throw; lockNameOf
// names a section's edit lock); then the folder is made and save runs.
// A failure is shown; false: nothing was saved.
bool SaveEditedGroup(const std::string& folder, const std::string& id, std::string& section,
                     const std::function<std::string(const std::string& id)>& sameSection,
                     const std::function<std::string(const std::string& section)>& lockNameOf,
                     const std::function<void()>& save);

// Writes the group's list as a text file named after the name in
// nameEdit (there and free of reserved characters, else the user is told)
// into a folder the user picks, and opens it when the user asks to; a
// failure to open is told with openFailed(target, error).
void ExportGroupList(QWidget* window, QLineEdit* nameEdit, const std::function<void(const std::string& target)>& write,
                     const std::function<bool(const std::string& file, std::string& error)>& open,
                     const std::function<QString(const std::string& target, const std::string& error)>& openFailed);

// The name box of a group: a stored group's name is shown read-only, on
// grey.
void ShowGroupName(QLineEdit* nameEdit, const std::string& id);

// As TakeOverSameNamedGroup, but whether an editor has the other group
// open is only looked at: its lock lockName is not taken.
bool TakeOverUnlessOpen(const std::string& id, const std::string& sameSection, const std::string& lockName,
                        std::string& section);

// Makes folder and runs save. On failure the user is told and a new group
// (isNew) is new again, so nothing is lost: the next OK asks about a group
// of the same name again.
bool SaveGroupIntoFolder(const std::string& folder, bool isNew, std::string& section,
                         const std::function<void()>& save);

// "<caption> - 新規" for a new group (id empty), else "<caption> - <id>",
// as the window's title and the program's display name.
void ShowGroupTitle(QWidget* window, const char* caption, const std::string& id);

// How OK treats a stored group of a new group's name.
enum class SameNameRule {
  TakeOver,  // TakeOverSameNamedGroup
  Hold,      // HoldSameNamedGroup
};
// OK's end in a group editor: a new group (section empty) named id as a
// stored one takes that one's section after asking (sameSection gives it
// from a fresh read of the list, empty when there is none; record is the
// groups' kind, whose edit locks are asked), then save runs and the list
// window answering mainLock is told to reload. A failure is shown; false:
// nothing was saved.
// sameSection for SaveNamedGroup over a group list type with the shared names.
template <class List>
std::function<std::string(const std::string& id)> SameNamedSectionIn(const std::string& folder) {
  return [folder](const std::string& id) {
    List list(folder);
    list.LoadCommonSettings();
    const auto* same = list.FindById(id);
    return same ? same->Section : std::string();
  };
}
bool SaveNamedGroup(const std::string& id, std::string& section, SameNameRule rule,
                    const std::function<std::string(const std::string& id)>& sameSection,
                    const TKorvRecordKind& record, const std::function<void()>& save, std::string_view mainLock);

}  // namespace korv::mondlg
