// The message agent window ("メッセージエージェント構成の設定"): six pages on
// the agent settings (TKorvAgent), their checks, the message record folders
// (created, moved, kept from change while the service or the desktop
// message console uses them) and the tests whether a place is this computer.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvstore.h"
#include "envdata/agent.h"
#include "svcctllib.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class TKorvEditUpDown;
class TKorvSrvIpc;
namespace korv::gui {
struct ProgramInfo;
}

// How the program starts: its log, title and run-once lock (the window's
// receiver has the lock's name); the rights are checked after the lock.
korv::gui::ProgramInfo AgentWinProgram();

class TfmNfgDlg : public QDialog {
  Q_OBJECT
 public:
  TfmNfgDlg();
  ~TfmNfgDlg() override;

  // Start-up after the lock: the second receiver, the load and the pages.
  // False: the program ends (the reason was shown).
  bool FormShow();
  TKorvAgent& Agent() { return *agent_; }

  enum Page { kGeneral, kServers, kReceive, kStorage, kOperation, kAttachment };
  bool ValidatePage(int page);
  void btnOkClick();
  void btnCancelClick();
  void OnAgentItem();

  // Record folders.
  bool EnsureFolder(const std::string& path);
  bool ForceFolder(const std::string& path);
  void GetMessageBoxFolderNames(std::vector<std::string>& list);
  bool EnsureMessageBoxFolders(const std::string& path);
  bool MoveMessageBoxFolder(const std::string& newPath);
  bool CopyFolderTree(const std::string& from, const std::string& to);
  static std::string ServiceErrorText(uint32_t code);
  bool CanCloseWindow();

  // Own place.
  std::string GetDefaultOwnAddress();
  bool IsSamePlaceAsOwn(const std::string& place);
  void SplitPlace(const std::string& place, std::string& host, std::string& port);
  bool IsSameHost(const std::string& ownHost, const std::string& otherHost);

  // The service state query and the process names (tests replace them).
  std::function<int(KorvServiceStatus*, uint32_t*)> QueryService;
  std::function<std::vector<std::string>()> ProcessNames;
  // Runs the agent function dialog (tests drive it).
  std::function<int(class TfmAgentProp&)> RunPropDialog;

  QTabWidget* pgcPages = nullptr;
  // 全般
  QLineEdit* edtPort = nullptr;
  QLineEdit* edtPassword = nullptr;
  QLineEdit* edtRetryNum = nullptr;
  QLineEdit* edtRetryInterval = nullptr;
  QLineEdit* edtTimeOut = nullptr;
  TKorvEditUpDown* udRetryNum = nullptr;
  TKorvEditUpDown* udRetryInterval = nullptr;
  TKorvEditUpDown* udTimeOut = nullptr;
  QLineEdit* edtOwnAddr = nullptr;
  QLineEdit* edtOwnNumber = nullptr;
  // ｻｰﾊﾞ
  QTreeWidget* lvAgent = nullptr;
  QPushButton* btnAgentProp = nullptr;
  QLineEdit* edtInterAddr = nullptr;
  QRadioButton* rbInterNetwork = nullptr;
  QRadioButton* rbInterLine = nullptr;
  // ﾒｯｾｰｼﾞ受信
  QCheckBox* chkRead = nullptr;
  QCheckBox* chkSound = nullptr;
  QWidget* pnlSound = nullptr;
  QLineEdit* edtSound = nullptr;
  QCheckBox* chkCommand = nullptr;
  QWidget* pnlCommand = nullptr;
  QLineEdit* edtCommand = nullptr;
  QCheckBox* chkRecvNotify = nullptr;
  QWidget* pnlRecvNotify = nullptr;
  QLineEdit* edtRecvNotify = nullptr;
  QPushButton* btnSetCmexCondition = nullptr;
  // ﾒｯｾｰｼﾞ保存
  QRadioButton* rbSendSave = nullptr;
  QRadioButton* rbSendNoSave = nullptr;
  QCheckBox* chkSaveEach = nullptr;
  QCheckBox* chkSaveInterval = nullptr;
  QCheckBox* chkNoSaveMsg = nullptr;
  QWidget* pnlInterval = nullptr;
  QRadioButton* rbDay = nullptr;
  QRadioButton* rbMonth = nullptr;
  QRadioButton* rbYear = nullptr;
  QCheckBox* chkNoSaveHeader = nullptr;
  QLineEdit* edtExtension = nullptr;
  QLineEdit* edtMsgFileDir = nullptr;
  QLabel* lblMsgBoxDir = nullptr;
  QLineEdit* edtMsgBoxDir = nullptr;
  QPushButton* btnMsgBoxDir = nullptr;
  // 運用形態
  QCheckBox* chkUseStandby = nullptr;
  QWidget* pnlStandby = nullptr;
  QLineEdit* edtMainAddr = nullptr;
  // 添付ﾌｧｲﾙ
  QLineEdit* edtAttDir = nullptr;
  QRadioButton* rbOrigName = nullptr;
  QRadioButton* rbUniqueName = nullptr;
  QCheckBox* chkOverWrite = nullptr;
  QCheckBox* chkDeleteAtt = nullptr;
  QLineEdit* edtRecvAttCmd = nullptr;
  QLineEdit* edtSaveAttCmd = nullptr;
  QPushButton* btnAttFileFilter = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void Build();
  void ShowPages();
  void ShowAgentItemRow(int row);
  void ApplyRecordFolderLock();
  void StoreGeneral();
  void StoreServers();
  void StoreReceive();
  void StoreOperation();
  void StoreAttachment();
  bool StoreStorage();
  void OnPageChanged(int index);
  void UpdateStoragePanels();
  void Activate(uintptr_t wParam);
  bool Status(KorvServiceStatus& s, uint32_t& error);
  bool DeskAgentInUse() const;

  // The agent settings' edit lock while the window is open.
  TKorvEditLock editLock_{kAgentRecord, ""};
  std::unique_ptr<TKorvAgent> agent_;
  std::unique_ptr<TKorvSrvIpc> envReceiver_;
  std::string loadedOwnAddr_, loadedOwnNumber_;
  int shownPage_ = 0;
  bool switching_ = false;
  QString confirmedInterval_;  // the resend interval last confirmed (or loaded)
  bool closing_ = false;
};
