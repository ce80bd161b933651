// The web service group editor window: one group of websrvmon.dat under its
// edit lock, the general page (interface, port, destination, calendar,
// schedule, filter conditions), the notification pages, the save that tells
// the list to reload; and the filter condition dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "WebSrvMonDat.h"
#include "korv/grppages/editorframe.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvNotifyPages;

inline constexpr char kWebEditorTitle[] = "Webｻｰﾋﾞｽ監視";
inline constexpr int kWebGrpEdExitLoadFailed = 1;
inline constexpr int kWebGrpEdExitLocked = 2;

// The IPv4 addresses of the interfaces that are up, loopback left out, in
// the system's order.
std::vector<std::string> LocalIPv4Addresses();
// Why there is no address to offer, in words.
std::string NoInterfaceCause();
// A port 0 to 65535 in decimal ("*" is no port).
bool IsValidPortText(const std::string& text);
// A destination the capture filter can use: "*" or a dotted IPv4 address.
bool IsValidDestinationAddress(const std::string& text);

class TfmFilter : public QDialog {
  Q_OBJECT
 public:
  TfmFilter(QWidget* owner, bool isNew, const TKorvWebSrvmonGrp& group, TKorvWebSrvmonFilter& condition);
  void btnOKClick();

  QComboBox* cbxFilterString = nullptr;
  QLineEdit* edtFilterValue = nullptr;
  QComboBox* cbxFilterType = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  const TKorvWebSrvmonGrp& group_;
  TKorvWebSrvmonFilter& condition_;
};

class TfmPktMonGrp : public QDialog, public grppages::GroupEditor<TKorvWebSrvmonGrp, TKorvWebSrvmonGrpList> {
  Q_OBJECT
 public:
  TfmPktMonGrp();
  ~TfmPktMonGrp() override;

  // False when the program must end with ExitCode() (the reason was shown);
  // also runs the checks of showing (interface, template).
  bool FormCreate(const std::vector<std::string>& args);
  void LoadCommonPage();
  void FillInterfaceList();
  bool CheckCommonPage(bool needCondition, bool focus);
  bool CheckCommonPage() override { return CheckCommonPage(false, true); }
  bool CheckNotifyPage(QWidget* page) override;
  // Every page, whatever is in front, and the name of a new group.
  bool CheckForSave() override;
  void SaveCommonPage();
  void StorePages() override;
  void btnAddFilterClick();
  void btnPropFilterClick();
  void pmCopyClick();
  void btnDelFilterClick();
  // The interfaces the list offers (tests put their own here).
  std::function<std::vector<std::string>()> Interfaces = LocalIPv4Addresses;
  // Tests stand in for the filter dialog: true for OK.
  std::function<bool(bool isNew, TKorvWebSrvmonFilter& condition)> EditCondition;

  TKorvWebSrvmonGrp& Group() { return *group_; }

  QLineEdit* edtGrpComment = nullptr;
  QComboBox* cbxInterface = nullptr;
  QLineEdit* edtPortSrc = nullptr;
  QLineEdit* edtPortDst = nullptr;
  QLineEdit* edtAddrDst = nullptr;
  QTreeWidget* lvPktMonList = nullptr;
  QPushButton* btnAddFilter = nullptr;
  QPushButton* btnPropFilter = nullptr;
  QPushButton* btnDelFilter = nullptr;
  QComboBox* cbxFilterType = nullptr;
  QMenu* pmFilList = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  QTreeWidgetItem* AddRow(const TKorvWebSrvmonFilter& condition);
  void ShowRow(QTreeWidgetItem* item);
  TKorvWebSrvmonFilter* ConditionOf(QTreeWidgetItem* item) const;
  bool RunFilterDialog(bool isNew, TKorvWebSrvmonFilter& condition);

  TKorvNotifyPages* pages_ = nullptr;
  std::vector<std::unique_ptr<TKorvWebSrvmonFilter>> rows_;  // the conditions the rows hold
};
