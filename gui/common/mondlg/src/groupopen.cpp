// Opening the group a group editor was started on.
#include "korv/mondlg/groupopen.h"

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QLineEdit>
#include <QPalette>
#include <QTabWidget>

#include <algorithm>
#include <exception>

#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korv/sync.h"
#include "korvdat.h"
#include "korvstore.h"

namespace korv::mondlg {

namespace {

// A second start on the group brings window up: it answers under name.
void AnswerActivation(QWidget* window, const std::string& name, std::unique_ptr<TKorvSrvIpc>& receiver) {
  // The callback captures window as a bare pointer, so window must outlive receiver. OnReceive is
  // set before CreateHandle, because a message could otherwise arrive under name while no handler
  // is in place.
  receiver = std::make_unique<TKorvSrvIpc>(window);
  receiver->OnReceive = [window](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) {
    HandleActivation(window, wParam, lParam);
  };
  receiver->CreateHandle(name);
}

}  // namespace

// Accepts four ASCII digits except 9999: "0012" passes, while "12", "00a1" and "9999" fail. The
// size test also refuses the empty string, for which all_of alone would be true.
bool IsEditableGroupSection(const std::string& s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         s != "9999";
}

// Runs in a fixed order: section check, lock, load, activation receiver. A false return has shown
// a message and set exitCode; on success exitCode is left as it was. Both lock and receiver belong
// to the caller, who must keep them for as long as the group is being edited.
bool OpenEditedGroup(QWidget* window, const std::string& section, const TKorvGroupOpen& open,
                     const std::function<void()>& load, std::unique_ptr<TKorvEditLock>& lock,
                     std::unique_ptr<TKorvSrvIpc>& receiver, int& exitCode) {
  if (!IsEditableGroupSection(section)) {
    ShowErrorMessage(Q(std::string(open.readErrorPrefix) + "グループのセクション名が不正です: " + section));
    exitCode = open.exitLoadFailed;
    return false;
  }
  // The lock comes before load(), so the data is read while other editors that use the same lock
  // are kept out. After a failure the pointer is still set, so callers must go by the return value
  // and not by a null test.
  lock = std::make_unique<TKorvEditLock>(*open.record, section);
  if (!lock->Lock()) {
    KorvSetApplicationTitle(QString::fromUtf8(open.editorTitle));
    ShowWarningMessage(QString::fromUtf8("現在編集中です"));
    exitCode = open.exitLocked;
    return false;
  }
  try {
    load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode = open.exitLoadFailed;
    return false;
  }
  // Without answerActivation, receiver stays untouched and nothing in this window answers a second
  // start.
  if (!open.answerActivation) return true;
  // The receiver takes the name of the lock, so a second start that finds the lock held can reach
  // this window by the name it already knows.
  AnswerActivation(window, lock->Name(), receiver);
  return true;
}

// On true, section has been switched to the existing group, so the save that follows overwrites
// that record and does not add a second one of the same name. On false, section is unchanged.
bool TakeOverSameNamedGroup(const std::string& id, const std::string& sameSection, const std::string& lockName,
                            std::string& section) {
  if (!ShowConfirmMessage(QString::fromUtf8("同一名称のグループが存在します。\n上書きしますか?"), false))
    return false;
  // This lock is a probe for an open editor. It is released before the return, so it is not held
  // during the save; HoldSameNamedGroup is the variant that keeps it.
  TKorvLocker other(lockName);
  if (!other.Lock()) {
    ShowWarningMessage(Q(id) + QString::fromUtf8("の情報は編集中のため，上書きできません"));
    return false;
  }
  other.Unlock();
  section = sameSection;
  return true;
}

// Follows the lock, load, receiver order of OpenEditedGroup, but does not check the form of
// section and always sets up the receiver. The caller must have made sure that section is usable.
bool LockAndLoadGroup(QWidget* window, const std::string& section, const TKorvRecordKind& record,
                      const std::function<void()>& load, std::unique_ptr<TKorvEditLock>& lock,
                      std::unique_ptr<TKorvSrvIpc>& receiver, int exitLoadFailed, int exitLocked, int& exitCode) {
  lock = std::make_unique<TKorvEditLock>(record, section);
  if (!lock->Lock()) {
    ShowWarningMessage(Q(section) + QString::fromUtf8(" は他で編集中です"));
    exitCode = exitLocked;
    return false;
  }
  try {
    load();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode = exitLoadFailed;
    return false;
  }
  // Reached only with the lock held and the data loaded, so an activation message never brings up
  // a window whose opening failed.
  AnswerActivation(window, lock->Name(), receiver);
  return true;
}

// The tests look at the trimmed name, but the text in the field is not rewritten. A caller that
// needs the name without blanks has to trim it again.
bool CheckNewGroupName(QTabWidget* page, QWidget* commonTab, QLineEdit* nameEdit) {
  const std::string name = TrimBlanks(S(nameEdit->text()));
  if (!name.empty() && HasNoReservedChars(name)) return true;
  // The tab is switched before the focus is set; otherwise the focus would go to a field on a page
  // the user cannot see.
  page->setCurrentWidget(commonTab);
  nameEdit->setFocus();
  ShowWarningMessage(QString::fromUtf8(name.empty() ? "名称を指定して下さい" : "名称が不正です"));
  return false;
}

// Like TakeOverSameNamedGroup, but the lock on the existing group stays in other. The caller must
// keep other alive until the save is done, or another editor could open the group in between.
bool HoldSameNamedGroup(const std::string& id, const std::string& sameSection, const TKorvRecordKind& record,
                        std::string& section, std::unique_ptr<TKorvEditLock>& other) {
  if (!ShowConfirmMessage(QString::fromUtf8("同一名称のグループが存在します。\n上書きしますか?"), false))
    return false;
  other = std::make_unique<TKorvEditLock>(record, sameSection);
  if (!other->Lock()) {
    ShowWarningMessage(Q(id) + QString::fromUtf8("は編集中のため，上書きすることができません"));
    return false;
  }
  // section changes only once the lock is held, so a refused takeover leaves the edited group as
  // it was.
  section = sameSection;
  return true;
}

// Tests whether a mutex of this name exists instead of taking it. Nothing is held afterwards, and
// the editor that owns the mutex is not disturbed.
bool TakeOverUnlessOpen(const std::string& id, const std::string& sameSection, const std::string& lockName,
                        std::string& section) {
  if (!ShowConfirmMessage(QString::fromUtf8("同一名称のグループが存在します。\n上書きしますか?"), false))
    return false;
  if (korv::NamedMutex::Exists(lockName)) {
    ShowWarningMessage(QString::fromUtf8("\"%1\" は編集中のため，上書きできません").arg(Q(id)));
    return false;
  }
  section = sameSection;
  return true;
}

// Turns a std::exception from read into a message and an exit code. Other exception types pass
// through to the caller.
bool ReadOrTell(const std::function<void()>& read, int exitLoadFailed, int& exitCode) {
  try {
    read();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    exitCode = exitLoadFailed;
    return false;
  }
  return true;
}

void RefuseGroupSection(std::string_view text, const std::string& section) {
  ShowErrorMessage(Q(std::string(text) + section));
}

// Unlike LockAndLoadGroup, this sets up the receiver first, under a name of its own, and loads
// before it locks. As load runs twice on success, it must replace what it read before and not add
// to it.
bool OpenGroupAndLock(QWidget* window, const std::string& section, const std::string& receiverName,
                      const TKorvRecordKind& record, const std::function<void()>& load,
                      const std::function<std::string()>& id, std::unique_ptr<TKorvEditLock>& lock,
                      std::unique_ptr<TKorvSrvIpc>& receiver, int exitLoadFailed, int exitLocked, int& exitCode) {
  AnswerActivation(window, receiverName, receiver);
  if (!ReadOrTell(load, exitLoadFailed, exitCode)) return false;
  // The first load comes before the lock because id() is asked for the name in the warning below,
  // and the group's data has been read by then.
  lock = std::make_unique<TKorvEditLock>(record, section);
  if (!lock->Lock()) {
    ShowWarningMessage(QString::fromUtf8("%1 は他で編集中です").arg(Q(id())));
    exitCode = exitLocked;
    return false;
  }
  // Read again under the lock: what this window saves is what it holds.
  return ReadOrTell(load, exitLoadFailed, exitCode);
}

// An empty section marks a group that has not been saved yet. Just in that case is the name looked
// up, since an existing group already has its record.
bool SaveEditedGroup(const std::string& folder, const std::string& id, std::string& section,
                     const std::function<std::string(const std::string& id)>& sameSection,
                     const std::function<std::string(const std::string& section)>& lockNameOf,
                     const std::function<void()>& save) {
  // Taken before TakeOverUnlessOpen can fill section. Example: section is "" and the same name is
  // found in "0007". section becomes "0007" while isNew stays true, so a failed save resets
  // section to "" and the next attempt looks up the name and asks again.
  const bool isNew = section.empty();
  if (isNew) {
    std::string same;
    try {
      same = sameSection(id);
    } catch (const std::exception& e) {
      ShowErrorMessage(Q(e.what()));
      return false;
    }
    // With no group of that name, section goes on to the save still empty.
    if (!same.empty() && !TakeOverUnlessOpen(id, same, lockNameOf(same), section)) return false;
  }
  return SaveGroupIntoFolder(folder, isNew, section, save);
}

// Checks the name, asks for a folder, asks whether to open the result, writes, then opens. Leaving
// the folder dialog ends the export without a message.
void ExportGroupList(QWidget* window, QLineEdit* nameEdit, const std::function<void(const std::string& target)>& write,
                     const std::function<bool(const std::string& file, std::string& error)>& open,
                     const std::function<QString(const std::string& target, const std::string& error)>& openFailed) {
  const std::string name = TrimBlanks(S(nameEdit->text()));
  auto refuse = [nameEdit](const char* text) {
    nameEdit->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8(text));
  };
  if (name.empty()) return refuse("名称を指定して下さい");
  if (!HasNoReservedChars(S(nameEdit->text()))) return refuse("名称が不正です");
  TfmFolder folder(window);
  if (folder.exec() != QDialog::Accepted) return;
  const std::string target = KorvJoinPath(folder.GetDirectory(), S(nameEdit->text()) + ".txt");
  // Asked before the write, but the answer takes effect only if the write succeeds; after a failed
  // write there is nothing to open.
  const bool wanted =
      ShowConfirmMessage(QString::fromUtf8("%1に保存します。\n保存終了時ファイルを開きますか").arg(Q(target)), false);
  try {
    write(target);
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  if (!wanted) return;
  std::string error;
  // An empty open function counts as a failure with an empty error text. Testing it first matters,
  // because calling an empty std::function throws.
  if (!open || !open(target, error)) ShowErrorMessage(openFailed(target, error));
}

// A group that has a name shows it read-only on grey, while an empty or blank id leaves the field
// editable for a new name.
void ShowGroupName(QLineEdit* nameEdit, const std::string& id) {
  nameEdit->setText(Q(id));
  const bool named = !TrimBlanks(id).empty();
  nameEdit->setReadOnly(named);
  QPalette pal = nameEdit->palette();
  // The normal colour comes from the window's palette and not from the field's own, which may
  // still hold the grey of an earlier call.
  pal.setColor(QPalette::Base, named ? QColor(Qt::lightGray) : nameEdit->window()->palette().color(QPalette::Base));
  nameEdit->setPalette(pal);
}

bool SaveGroupIntoFolder(const std::string& folder, bool isNew, std::string& section,
                         const std::function<void()>& save) {
  try {
    // The folder must exist before save() writes into it. It is inside the try, so a folder that
    // cannot be created is reported like a failed save.
    KorvForceDirectories(folder);
    save();
  } catch (const std::exception& e) {
    // Drops a section assigned during this attempt, so the group counts as new again on the next
    // one. The section of an existing group is kept.
    if (isNew) section.clear();
    ShowErrorMessage(Q(e.what()));
    return false;
  }
  return true;
}

void ShowGroupTitle(QWidget* window, const char* caption, const std::string& id) {
  const QString head = QString::fromUtf8(caption) + QString::fromUtf8(" - ");
  // With the caption "X", the id "abc" gives "X - abc", and an empty id gives "X - 新規".
  const QString title = id.empty() ? head + QString::fromUtf8("新規") : head + Q(id);
  window->setWindowTitle(title);
  KorvSetApplicationTitle(title);
}

// Looks up the name only while section is empty. The lookup runs in the same try as the save, so
// an exception from either one is shown and ends in false.
bool SaveNamedGroup(const std::string& id, std::string& section, SameNameRule rule,
                    const std::function<std::string(const std::string& id)>& sameSection,
                    const TKorvRecordKind& record, const std::function<void()>& save, std::string_view mainLock) {
  // Held until the save is done under the Hold rule.
  std::unique_ptr<TKorvEditLock> other;
  try {
    if (section.empty()) {
      const std::string same = sameSection(id);
      if (!same.empty()) {
        // Hold keeps the lock of the overwritten group through the save; the other branch only
        // probes it. Both set section to the existing group, which save() then has to use.
        if (rule == SameNameRule::Hold
                ? !HoldSameNamedGroup(id, same, record, section, other)
                : !TakeOverSameNamedGroup(id, same, std::string(record.LockPrefix) + same, section))
          return false;
      }
    }
    save();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return false;
  }
  // Sent after the save has succeeded, so a program that reloads on this message finds the new
  // data.
  TKorvCliIpc::Send(std::string(mainLock), KORV_IPC_RELOAD, 0);
  return true;
}

}  // namespace korv::mondlg
