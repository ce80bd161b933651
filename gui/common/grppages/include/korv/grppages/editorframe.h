// The frame of a monitor group editor: the group opened under its edit
// lock, the page check when a page is left and on OK, the calendar and
// schedule buttons, OK (the name check of a new group, a same-named group
// taken over, the save, the list told to reload) and the title. The form
// builds its general page and pages and keeps its own widget tree; it gives
// the checks and the store of its pages.
//
//   class TfmX : public QDialog, public grppages::GroupEditor<TKorvXGrp, TKorvXGrpList> {
//     TfmX() : GroupEditor(this, kXKind) {}
//     bool CheckCommonPage() override;               // the general page
//     bool CheckNotifyPage(QWidget* page) override;  // any other page
//     void StorePages() override;                    // controls into group_
//   };
//   Build: AddCalSchBoxes(...), then FinishFrame(root) after the pages.
//   FormCreate: OpenFolder(dirOf), OpenSection(section), ShowTitle().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korv/mondlg/groupcalsch.h"
#include "korv/mondlg/groupopen.h"

class QBoxLayout;
class QDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvCalender;
class TKorvEditLock;
class TKorvMonSchedule;
class TKorvSrvIpc;
struct TKorvRecordKind;

namespace grppages {

// How an editor tells of a group locked elsewhere and takes a name over.
enum class LockStyle {
  // "<section> は他で編集中です"; a new name is trimmed of control blanks;
  // the same-named group's lock is held until the save is done.
  BySection,
  // "現在編集中です" under the editor's title; a new name is trimmed of all
  // white space; the same-named group's lock is only tried.
  ByTitle,
};

struct EditorKind {
  const char* caption;               // titles "<caption> - 新規", "<caption> - <name>"
  const char* editorTitle;           // heads the lock warning (ByTitle)
  const TKorvRecordKind* record;     // the groups' kind: a group's edit lock is its LockPrefix + section
  std::string_view mainLock;         // the list window, told to reload after a save
  std::string_view readErrorPrefix;  // heads the bad-section message
  std::string_view calendarFile;     // the monitor's common calendar and schedule
  std::string_view scheduleFile;
  const char* scheduleMonitor;       // titles the schedule editor
  LockStyle lockStyle;
  int exitLoadFailed;
  int exitLocked;
  bool answersActivation = true;     // a second start on the group brings this window up
};

class EditorFrame {
 public:
  virtual ~EditorFrame();

  int ExitCode() const { return exitCode_; }
  std::string LockName(const std::string& section) const;

  // The check of the page in front: the general page's or another page's.
  bool CheckActivePage();
  void btnDefCalClick();
  virtual void btnDefSchClick();
  void btnOKClick();

  QTabWidget* Page = nullptr;
  QWidget* tabCommon = nullptr;
  QLineEdit* edtGrpName = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnDefSch = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  EditorFrame(QDialog* window, const EditorKind& kind);

  virtual bool CheckCommonPage() = 0;
  virtual bool CheckNotifyPage(QWidget* page) = 0;
  // What OK checks before anything is stored: the page in front, and the
  // name of a new group.
  virtual bool CheckForSave();
  // The controls into the group; an error thrown is shown and nothing saved.
  virtual void StorePages() = 0;

  // The group, as GroupEditor reaches it.
  virtual std::string& GroupSection() = 0;
  virtual const std::string& GroupId() const = 0;
  virtual std::unique_ptr<TKorvCalender>& GroupCalendar() = 0;
  virtual std::unique_ptr<TKorvMonSchedule>& GroupSchedule() = 0;
  virtual void LoadGroup(const std::string& section) = 0;
  virtual void SaveGroup() = 0;
  // The section of the stored group named id, empty when there is none.
  virtual std::string SameNamedSection(const std::string& id) = 0;

  // The calendar and schedule boxes on page, put by place; stretch puts
  // space before each button.
  void AddCalSchBoxes(QWidget* page, bool stretch, const std::function<void(QGroupBox*)>& place,
                      const char* calTitle = "ｶﾚﾝﾀﾞｰ(&D):", const char* schTitle = "ｽｹｼﾞｭｰﾙ(&S):");
  korv::mondlg::CalSchChoice CalSch() const;
  // The page check when a page is left, the OK row under root, and the
  // calendar and schedule radios and buttons, OK and "キャンセル" wired.
  void FinishFrame(QBoxLayout* root);

  // The monitor's data folder; false (shown, exit code set) when the
  // settings cannot be read.
  bool ReadFolder(const std::function<std::string()>& dirOf);
  // Checks the section (it names a lock), takes the group's lock and loads
  // the group; false (shown, exit code set) on failure.
  bool OpenSection(const std::string& section);
  // A new group's name: there and free of reserved characters.
  bool CheckNewName();
  // The name box holds no reserved character; else it takes the focus and
  // the user is told warning.
  bool CheckNameChars(const char* warning);
  void ShowTitle();

  QDialog* window_;
  const EditorKind kind_;
  std::string folder_;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;  // after lock_: gone before it
  int exitCode_ = 0;
};

// The check of whichever of pages is page (each with Check()); true for
// any other page.
template <class... Pages>
bool CheckPageOf(const QWidget* page, Pages*... pages) {
  bool result = true;
  (void)((page == pages ? (result = pages->Check(), true) : false) || ...);
  return result;
}

// A list of names sorted by its first column in Japanese collation order,
// as the group editors show the drivers and processes of a group.
void SortNamesShown(QTreeWidget* list);

// The frame over one kind of group and its stored list.
template <class Group, class List>
class GroupEditor : public EditorFrame {
 protected:
  using EditorFrame::EditorFrame;

  // Reads the data folder and makes an empty group in it.
  bool OpenFolder(const std::function<std::string()>& dirOf) {
    if (!ReadFolder(dirOf)) return false;
    group_ = std::make_unique<Group>(folder_);
    return true;
  }
  std::string& GroupSection() override { return group_->Section; }
  const std::string& GroupId() const override { return group_->Id; }
  std::unique_ptr<TKorvCalender>& GroupCalendar() override { return group_->Calendar; }
  std::unique_ptr<TKorvMonSchedule>& GroupSchedule() override { return group_->Schedule; }
  void LoadGroup(const std::string& section) override { group_->Load(section); }
  void SaveGroup() override { group_->Save(); }
  std::string SameNamedSection(const std::string& id) override {
    List list(folder_);
    // A list that keeps its common values apart reads only those and the rows.
    if constexpr (requires { list.LoadCommonSettings(); })
      list.LoadCommonSettings();
    else
      list.Load();
    const auto* same = list.FindById(id);
    return same ? same->Section : std::string();
  }

  std::unique_ptr<Group> group_;
};

}  // namespace grppages
