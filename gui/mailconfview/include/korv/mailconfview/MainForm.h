// The mail confirmation viewer's main window: start-up and close, the list
// and its refresh, the record commands, the menus, and the starting of the
// export, counter, manager and other programs.
#pragma once
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korv/mailconfview/dialogs.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailconfvw/listdata.h"
#include "korv/mailconfvw/netuser.h"
#include "korv/mailconfvw/notices.h"
#include "korv/mailconfvw/usersettings.h"
#include "mailconflib.h"

namespace korv::mailconfview {

// One list row; the row owns its record's data.
class TRowItem : public QTreeWidgetItem {
 public:
  explicit TRowItem(std::unique_ptr<mcv::TKorvVwListData> d) : Data(std::move(d)) {}
  bool operator<(const QTreeWidgetItem& other) const override;
  std::unique_ptr<mcv::TKorvVwListData> Data;
};

class TfmMain : public QMainWindow {
  Q_OBJECT
 public:
  TfmMain();
  ~TfmMain() override;

  // The start-up sequence; false when the program must end now (the
  // reason was shown).
  bool FormCreate(const QStringList& args);

  // List refresh.
  void DoUpdAllRecord(bool reloadDescriptions);
  void DoUpdEchRecord();
  void UpdRecd();
  bool DoCheckShowRecord(const MailStatusRec& rec, bool& hit) const;
  void SetItemTexts(TRowItem* row);
  void ShowStatus(const QString& text);
  bool ReadMemoFile(uint32_t id, std::vector<std::string>& lines) const;
  bool WriteMemoFile(uint32_t id, const std::vector<std::string>& lines);
  void ApplyDispSetting();
  void SortList(int column);
  TRowItem* Row(int i) const;
  int RowCount() const { return lvMain->topLevelItemCount(); }
  std::vector<TRowItem*> Selected() const;

  // Record commands.
  void mnuSUpdConfClick();
  void mnuSDelSelClick();
  void mnuSDelSendClick(bool bySendDate);
  void mnuSDelTermClick();
  void mnuSDelAllClick();
  void mnuSDelMemoClick();
  void mnuSDelMemoAllClick();
  void btnMemoClick();
  void mnuSReMailClick();
  void mnuSShowErrMailClick();
  void DeleteByDate(bool bySendDate, const mcv::TKorvVwListData* reference);

  // Export and other programs.
  bool RunExportProgram(int mode, int separator, const std::string& file);
  void OpenCommand(int mode, int separator);
  void mnuSReSaveClick();
  void SaveAsCommand(int separator);
  void mnuSADebugClick();
  void mnuSCounterClick();
  void mnuSManageClick();
  void mnuSUserManagerClick();
  void mnuSNetPropClick();

  // View.
  void QuickFilterChosen(int index);
  void cbxFilterChange();
  void FilterExecute();
  void FilterRelease();
  void lvMainColumnClick(int column);
  void mnuSDetailClick();
  void UpdateMenus();
  void CloseSequence();

  // Timers' work.
  void TimerTimer();
  void TimerDbgDelTimer();
  void TimerDbgConfTimer();
  void TimerDayChkTimer();
  static int32_t ReferenceTime(time_t now, int days);
  int DayTimerInterval(time_t now) const;

  // Hooks: the clock the day and maintenance timers use, and the save
  // dialog (returns the chosen name and the filter entry, 0 to 2; empty
  // when cancelled).
  std::function<time_t()> Clock = [] { return std::time(nullptr); };
  std::function<QString(int& filterIndex)> AskSaveName;

  mcv::TKorvVwMngInfo m_MngInfo;
  mcv::TKorvVwQue m_RecvQue, m_SendQue;
  mcv::TKorvMailVwUser m_User;
  mcv::TKorvVwNetUser m_NetUser;
  mcv::TKorvVGUILog m_Log;
  std::string m_UserName;
  bool m_Starting = true;
  bool m_Debug = false;
  std::string m_SaveFileName;
  int m_SaveSeparator = 0;
  int SortColumn = -1;
  bool SortAscending = true;
  int RowHeight = 13;
  bool StartFailed = false;
  int StartTicks = 0;

  // Controls.
  QWidget* central;
  QFrame *hline, *vline, *pnlFilter, *pnlButton;
  QLabel* lbFilter;
  QComboBox* cbxFilter;
  QToolButton *btnFilterExecute, *btnFilterRelease, *btnDispSetting, *btnFilterSetting, *btnDelete, *btnOpenApp,
      *btnSave, *btnPrint, *btnMemo;
  QTreeWidget* lvMain;
  QLabel* lbStatus;
  QProgressBar* pbProgress;
  QTimer *Timer, *TimerDayChk, *TimerDbgDel, *TimerDbgConf;
  QMenu* popup;
  // Main-menu actions by their names; each pop-up twin follows its item.
  std::map<std::string, QAction*> Actions;
  QAction* Act(const std::string& name) const { return Actions.at(name); }
  QAction* quickMain[8];
  QAction* quickPop[8];

  std::unique_ptr<TfmDispSetting> fmDispSetting;
  std::unique_ptr<TfmFilterSetting> fmFilterSetting;
  std::unique_ptr<TfmOption> fmOption;
  std::unique_ptr<TfmMsg> fmMsg;
  std::unique_ptr<mcv::TMailVwNoticeThreads> Threads;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  class Sink;
  void BuildControls();
  void BuildMenus();
  void Signal();
  bool TakeLock();
  void ReleaseLock();
  void ReadDefaultColours();
  bool MailColumnShown() const;
  bool ColumnShown(const QString& title) const;
  QString ColumnTitle(int i) const;
  void RemoveRow(TRowItem* row);
  void InsertTop(std::unique_ptr<mcv::TKorvVwListData> d);
  std::string ErrMailFile(const char* prefix, uint32_t reception, uint32_t id) const;
  bool DoResendMail(const MailStatusRec& rec);
  bool DoShowErrorMail(uint32_t id, uint32_t reception);
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& input = {});
  void LayoutButtons();

  std::unique_ptr<mcv::TKorvVwCreateMutex> m_ExistsLock;
  std::unique_ptr<mcv::TKorvVwCreateMutex> m_UpdateLock;
  std::unique_ptr<Sink> sink_;
  uint32_t defBack_ = 0xFFFFFF, defChar_ = 0;
  std::string subjectFolder_;
  bool closed_ = false;
};

}  // namespace korv::mailconfview
