// msgmonwin's main form: the text-file and event-log message monitor groups
// (start of the group editor, copy, delete, the common calendar and
// schedule, hold and resume) and the message-ID notification rules (order,
// delete, notification method, media held for all rules), and the group
// copy dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "Kormsgid.h"
#include "Kormsgmon.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr char kMsgMonTitle[] = "メッセージ監視";
inline constexpr char kMsgMonMainName[] = "KorvaneMsgMonMutex_Main";
inline constexpr char kMsgMonGrpLock[] = "KorvaneMsgMonMutex_Grp";
inline constexpr char kMsgGroupEditor[] = "msggrped";

// File output of the rules is offered only while syslog gathering is on.
bool IsSyslogGatheringEnabled();
// Voice is offered when ALSA's default playback device opens.
bool HasSoundOutput();

// Sorts a report view by a column header click: the same column again turns
// the order round. Locale-aware, case-sensitive.
void SortTreeByColumn(QTreeWidget* tree, int column, int& sortColumn, bool& ascending);

class TfmMsgMon : public QDialog {
  Q_OBJECT
 public:
  TfmMsgMon();
  ~TfmMsgMon() override;

  // Registry data, group list and rule list; the start tab from the first
  // argument. False when something cannot be read (shown).
  bool FormCreate(const std::vector<std::string>& args);

  static QString RuleCaption(const TKorvMsgId& rule);
  void FillGroupLists();
  void FillRuleList();
  void ReloadGroups();
  void ReloadRules();
  void UpdateButtons();
  void UpdateOrderButtons();
  void PageChange();

  void btnAddClick();
  void btnPropClick();
  void pmnuCopyClick();
  void btnDelClick();
  void DeleteGroups();
  void DeleteRules();
  void btnUpClick();
  void btnDownClick();
  void HoldClick(int medium, bool checked);
  void NotifyMethodClick();
  void btnCalSchClick();
  void btnChangeClick();

  QTreeWidget* ActiveList() const;
  bool OnRuleTab() const;
  bool OnEventTab() const;
  TKorvMsgMonGrpList* GroupList() const { return groups_.get(); }
  TKorvMsgIdList* RuleList() const { return rules_.get(); }
  static TKorvMsgId* RowRule(QTreeWidgetItem* row);
  static std::string RowSection(QTreeWidgetItem* row);

  QGroupBox* grpMonGrp = nullptr;
  QTabWidget* PageGrpList = nullptr;
  QWidget* tabFileMsg = nullptr;
  QWidget* tabEvent = nullptr;
  QWidget* tabKorcalme = nullptr;
  QTreeWidget* lvFileMsgMon = nullptr;
  QTreeWidget* lvEventLogMon = nullptr;
  QTreeWidget* lvMsgId = nullptr;
  QGroupBox* grpMethodCalme = nullptr;
  QRadioButton* optNotifyFirst = nullptr;
  QRadioButton* optNotifyAll = nullptr;
  QGroupBox* grpHold = nullptr;
  // Mail, messenger, WAV, command, lamp, syslog, file output: the order of
  // TKorvMsgIdList::Holds.
  QCheckBox* chkHoldMail = nullptr;
  QCheckBox* chkHoldMsg = nullptr;
  QCheckBox* chkHoldWav = nullptr;
  QCheckBox* chkHoldCmd = nullptr;
  QCheckBox* chkPLamp = nullptr;
  QCheckBox* chkSyslog = nullptr;
  QCheckBox* chkFile = nullptr;
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnCalSch = nullptr;
  QPushButton* btnChange = nullptr;
  QPushButton* btnClose = nullptr;
  QMenu* pmnuMonGrp = nullptr;
  QAction* pmnuEdit = nullptr;
  QAction* pmnuCopy = nullptr;
  QAction* pmnuDel = nullptr;
  QAction* pmnuAdd = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  QCheckBox* HoldBox(int medium) const;
  void MoveRule(int by);
  void RenumberShownRules();
  void SetRuleRow(QTreeWidgetItem* row, TKorvMsgId* rule);
  void Fail(const QString& text);

  std::unique_ptr<TKorvMsgMonGrpList> groups_;
  std::unique_ptr<TKorvMsgIdList> rules_;
  int sortColumn_[3] = {0, 0, 0};
  bool ascending_[3] = {true, true, true};
  bool selectingAll_ = false;
  bool filling_ = false;
  bool shownOnce_ = false;
};

// "メッセージ監視のコピー": a copy of a group under a new name, of the kind
// chosen here.
class TfmGrpCopy : public QDialog {
  Q_OBJECT
 public:
  explicit TfmGrpCopy(QWidget* owner);
  void btnOKClick();

  QString SourceName;
  QString SourceKindText;
  int Kind = 0;

  QLineEdit* edtCopyFrom = nullptr;
  QLineEdit* edtMethodFrom = nullptr;
  QLineEdit* edtCopyTo = nullptr;
  QRadioButton* optFileMsgMon = nullptr;
  QRadioButton* optEventMon = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};
