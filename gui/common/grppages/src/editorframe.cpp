// The frame of a monitor group editor.
#include "korv/grppages/editorframe.h"

#include <QBoxLayout>
#include <QCollator>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <vector>

#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/mondlg/mondir.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"
#include "korvstore.h"

using korv::mondlg::Q;

namespace grppages {

// Runs the window around a monitor group editor, from opening a section to saving it. An editor
// first calls ReadFolder and then OpenSection, which locks and loads the group; when either
// returns false, exitCode_ says why. FinishFrame is called once the pages and the calendar and
// schedule boxes exist, because it wires them up. A page change and OK both go through
// CheckActivePage, so a page is checked when it is left or when the group is saved from it. OK
// then stores the pages and hands SaveGroup to SaveNamedGroup as a callback; the window closes
// only when that succeeds.
void SortNamesShown(QTreeWidget* list) {
  QCollator collator(QLocale(QLocale::Japanese, QLocale::Japan));
  collator.setCaseSensitivity(Qt::CaseSensitive);
  std::vector<QTreeWidgetItem*> items;
  while (list->topLevelItemCount()) items.push_back(list->takeTopLevelItem(0));
  // The items are taken out of the tree and put back as the same objects, so their other columns
  // and data survive. The stable sort keeps names that compare equal in their previous order.
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return collator.compare(a->text(0), b->text(0)) < 0;
  });
  for (QTreeWidgetItem* i : items) list->addTopLevelItem(i);
}

EditorFrame::EditorFrame(QDialog* window, const EditorKind& kind) : window_(window), kind_(kind) {}

EditorFrame::~EditorFrame() {
  // The receiver goes before the lock whatever the declaration order of the members: nothing may
  // still reach this editor once the lock on its group is free.
  receiver_.reset();
  lock_.reset();
}

std::string EditorFrame::LockName(const std::string& section) const {
  return std::string(kind_.record->LockPrefix) + section;
}

bool EditorFrame::CheckActivePage() {
  QWidget* page = Page->currentWidget();
  return page == tabCommon ? CheckCommonPage() : CheckNotifyPage(page);
}

void EditorFrame::btnDefCalClick() {
  korv::mondlg::EditGroupCalendar(window_, GroupCalendar(), folder_, GroupSection(),
                                  std::string(kind_.calendarFile).c_str());
}

void EditorFrame::btnDefSchClick() {
  korv::mondlg::EditGroupSchedule(window_, GroupSchedule(), folder_, GroupSection(),
                                  std::string(kind_.scheduleFile).c_str(), QString::fromUtf8(kind_.scheduleMonitor));
}

bool EditorFrame::CheckNewName() {
  if (kind_.lockStyle == LockStyle::BySection) return korv::mondlg::CheckNewGroupName(Page, tabCommon, edtGrpName);
  const std::string name = edtGrpName->text().trimmed().toStdString();
  // An empty name is reported before a wrong one, so blanks alone give the "specify a name" text.
  // The name tested is the trimmed one.
  const char* warning = name.empty() ? "名称を指定して下さい" : !HasNoReservedChars(name) ? "名称が不正です" : nullptr;
  if (!warning) return true;
  ShowWarningMessage(QString::fromUtf8(warning));
  // OK can be pressed on any page; the common page has to come to the front before its name box
  // can take the focus.
  Page->setCurrentWidget(tabCommon);
  edtGrpName->setFocus();
  return false;
}

// Only a group without a section yet is checked for its name here; an existing group passes with
// the check of the page in front.
bool EditorFrame::CheckForSave() { return CheckActivePage() && (!GroupSection().empty() || CheckNewName()); }

void EditorFrame::btnOKClick() {
  if (!CheckForSave()) return;
  try {
    StorePages();
  } catch (const std::exception& e) {
    // The lamp password cannot be enciphered: nothing is written.
    ShowErrorMessage(Q(e.what()));
    return;
  }
  const auto rule = kind_.lockStyle == LockStyle::BySection ? korv::mondlg::SameNameRule::Hold
                                                            : korv::mondlg::SameNameRule::TakeOver;
  if (korv::mondlg::SaveNamedGroup(
          GroupId(), GroupSection(), rule, [this](const std::string& id) { return SameNamedSection(id); },
          *kind_.record, [this] { SaveGroup(); }, kind_.mainLock)) {
    // The monitor services read their groups at their start.
    korv::forms::TellServiceWaits();
    window_->accept();
  }
}

void EditorFrame::AddCalSchBoxes(QWidget* page, bool stretch, const std::function<void(QGroupBox*)>& place,
                                 const char* calTitle, const char* schTitle) {
  const korv::mondlg::CalSchChoice cs = korv::mondlg::NewCalSchBoxes(page, QString::fromUtf8(calTitle),
                                                                     QString::fromUtf8(schTitle), stretch, place);
  optCalNone = cs.calNone, optCalSet = cs.calSet, btnDefCal = cs.defCal;
  optSchNone = cs.schNone, optSchSet = cs.schSet, btnDefSch = cs.defSch;
}

korv::mondlg::CalSchChoice EditorFrame::CalSch() const {
  return {optCalNone, optCalSet, optSchNone, optSchSet, btnDefCal, btnDefSch};
}

void EditorFrame::FinishFrame(QBoxLayout* root) {
  // The page being left is still the current one while the check runs, so CheckActivePage finds it
  // without the argument.
  InstallPageChangeCheck(Page, [this](QWidget*) { return CheckActivePage(); });
  root->addLayout(MakeOkCancelRow(window_, btnOK, btnCancel));
  // Both buttons of a pair are wired, and the slot reads the final state instead of the signal's
  // value, so the order in which the two toggle does not matter.
  for (QRadioButton* r : {optCalNone, optCalSet})
    QObject::connect(r, &QRadioButton::toggled, window_, [this] { btnDefCal->setEnabled(optCalSet->isChecked()); });
  for (QRadioButton* r : {optSchNone, optSchSet})
    QObject::connect(r, &QRadioButton::toggled, window_, [this] { btnDefSch->setEnabled(optSchSet->isChecked()); });
  QObject::connect(btnDefCal, &QPushButton::clicked, window_, [this] { btnDefCalClick(); });
  QObject::connect(btnDefSch, &QPushButton::clicked, window_, [this] { btnDefSchClick(); });
  QObject::connect(btnOK, &QPushButton::clicked, window_, [this] { btnOKClick(); });
  QObject::connect(btnCancel, &QPushButton::clicked, window_, &QDialog::reject);
}

bool EditorFrame::ReadFolder(const std::function<std::string()>& dirOf) {
  if (korv::mondlg::ReadMonDataDir(dirOf, folder_)) return true;
  exitCode_ = kind_.exitLoadFailed;
  return false;
}

bool EditorFrame::OpenSection(const std::string& section) {
  const auto load = [&] { LoadGroup(section); };
  if (kind_.lockStyle == LockStyle::ByTitle) {
    const korv::mondlg::TKorvGroupOpen open{kind_.readErrorPrefix, kind_.record,     kind_.editorTitle,
                                            kind_.exitLoadFailed,  kind_.exitLocked, kind_.answersActivation};
    return korv::mondlg::OpenEditedGroup(window_, section, open, load, lock_, receiver_, exitCode_);
  }
  // Refused before a lock is taken or anything is loaded. The ByTitle way has returned already and
  // does not pass this test.
  if (!korv::mondlg::IsEditableGroupSection(section)) {
    ShowErrorMessage(Q(std::string(kind_.readErrorPrefix) + "グループのセクション名が不正です: " + section));
    exitCode_ = kind_.exitLoadFailed;
    return false;
  }
  return korv::mondlg::LockAndLoadGroup(window_, section, *kind_.record, load, lock_, receiver_,
                                        kind_.exitLoadFailed, kind_.exitLocked, exitCode_);
}

bool EditorFrame::CheckNameChars(const char* warning) {
  // Unlike CheckNewName this does not bring a page forward, so it has to be called while the name
  // box is on the visible page.
  if (HasNoReservedChars(korv::mondlg::S(edtGrpName->text()))) return true;
  edtGrpName->setFocus();
  ShowWarningMessage(QString::fromUtf8(warning));
  return false;
}

void EditorFrame::ShowTitle() { korv::mondlg::ShowGroupTitle(window_, kind_.caption, GroupId()); }

}  // namespace grppages
