// The IP-phone presence viewer: the IP telephones of one user group with
// the presence state the presence client reports, the display limit kept in
// the registry (Setting\IPPhone\PrsViewer).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"
#include "korvuser.h"

inline constexpr char kPrsViewerKeyTail[] = "\\Setting\\IPPhone\\PrsViewer";
inline constexpr char kPrsViewerMutex[] = "Korvane_Presence_Viewer_Mutex_Exists";
inline constexpr int kPrsStatePending = 3;
inline constexpr int kPrsStateFailed = 2;

// "在席中", "不在中", "情報取得失敗", "情報取得中"; empty for other codes.
QString PresenceStateText(int code);

// One list row.
class TKorvPrsUsrInfo {
 public:
  std::string UserName;
  std::string Telephone;
  std::string Server;  // address of the chosen server; empty for a SIP address
  int State = kPrsStatePending;
};

// One usable SIP server.
class TKorvPrsSvrInfo {
 public:
  bool Regist = true;
  int Port = 5060;
  std::string Address;
  std::string DisplayName;
  std::string UserName = "Korvane";
  std::string Password;
  std::string PrefixNumber;
};

// How one telephone is asked for: whether a call is made, the texts the
// presence client gets, and the server column.
struct TKorvPrsRoute {
  bool Call = false;
  std::string Uri, Server, Key;
  std::string RowServer;
};
TKorvPrsRoute RoutePresence(const std::string& telephone, const std::vector<TKorvPrsSvrInfo>& servers);

// The window's display settings and servers.
class TKorvPrsVwDat {
 public:
  std::vector<TKorvPrsSvrInfo> Servers;
  int ShowType = 1;
  int ShowLine = 20;
  bool FirstLoad = true;

  void Load();
  void Save() const;  // failures ignored
  void ClearServers() { Servers.clear(); }
};

// The marker mutex, held until the process ends.
class TKorvPreCreateMutex {
 public:
  explicit TKorvPreCreateMutex(std::string name = kPrsViewerMutex) : Name(std::move(name)) {}
  bool Create();
  void* Handle = nullptr;
  bool InitialOwner = false;
  std::string Name;
};

class TfmOption : public QDialog {
  Q_OBJECT
 public:
  TfmOption(QWidget* owner, TKorvPrsVwDat* data, TKorvRegDat* regDat);
  void FormShow();
  void rbShowAllClick();
  void btnOKClick();

  QRadioButton* rbShowAll;
  QRadioButton* rbShowLine;
  QLineEdit* edtShowLine;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QString RangeMessage;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvPrsVwDat* data_;
  TKorvRegDat* regDat_;
};

class TfmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // Start-up when first shown; false when the application must end.
  bool FormShow();
  void TimerTimer();
  void LoadUserGroups();
  void BuildRows();
  void RefreshPresence();
  void RefreshSelected();
  void cbxUsrGrpChange();
  void mnuUpdatePrsClick();
  void mnuUpdateSelClick() { RefreshSelected(); }
  void mnuOptionClick();
  void mnuCloseClick();
  void SortByColumn(int column);

  TKorvPrsUsrInfo* RowInfo(int row) const;
  TKorvPrsVwDat* Data() const { return data_.get(); }

  QComboBox* cbxUsrGrp;
  QTreeWidget* lvMain;
  QStatusBar* StatusBar;
  QProgressBar* ProgressBar;
  QMenu* PopupMenu;
  QTimer Timer;
  QAction* mnuUpdateSel;
  QAction* mnuUpdatePrs;
  QAction* mnuOption;
  QAction* mnuClose;

  int SortColumn = 0;
  bool Ascending = true;
  bool FirstClick = true;

 private:
  void SubscribeRow(QTreeWidgetItem* item);
  void QueryRow(QTreeWidgetItem* item);
  void ShowRow(QTreeWidgetItem* item);
  bool EnsureData();
  void Status(const QString& text);

  std::unique_ptr<TKorvUserGroupList> groups_;
  std::unique_ptr<TKorvPrsVwDat> data_;
  std::unique_ptr<TKorvRegDat> regDat_;
  TKorvPreCreateMutex mutex_;
  std::vector<std::unique_ptr<TKorvPrsUsrInfo>> rows_;
  bool firstTick_ = true;
};
