// The three notification pages of a monitor group editor: "連絡網" (net),
// "ﾊﾟﾄﾗﾝﾌﾟ" (patrol lamp) and "その他" (mail, message send, commands), over
// the group's notification block (TKorvNotifyCmn). The pages change only the
// block; the editor saves the group.
//
// Use:
//   pages_ = std::make_unique<TKorvNotifyPages>(this, TKorvNotifyPageOptions::ForTrap());
//   pages_->AddPagesTo(Page);                 // after the editor's own first page
//   InstallPageChangeCheck(Page, [this](QWidget* leaving) { return CheckPage(leaving); });
//   ...
//   pages_->SetBlock(group_.get());           // the block lives as long as the pages use it
//   pages_->LoadPages();                      // LoadNetPage, LoadPLampPage, LoadOtherPage
//   ...  page change / OK:  pages_->CheckPage(Page->currentWidget())  (true for another page)
//   ...  OK, all checks passed:  pages_->SavePages();  then save the group
// The lamp page is grppages::LampControls in the block's form. Its load and
// save decipher and encipher the lamp password and pass TKorvCrypt's error
// on (show it; during OK stop before the save).
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "korv/grppages/grppages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvNotifyCmn;

// How an editor's pages differ from the trap editor's.
struct TKorvNotifyPageOptions {
  // "宛先一覧(&L)" over the mail list, without the colon.
  bool MailLabelWithoutColon = false;
  // The net ID, notify ID, mail and command warnings end with "。".
  bool WarningsWithFullStop = false;
  // No hints on the net page's boxes and the auto-off box.
  bool NoHints = false;
  // "登録" stays enabled with the command panel whatever the command box holds.
  bool AddCmdAlwaysEnabled = false;
  // With ExeMethod 1 (serial) "削除" of the command list is enabled only while
  // a command row is selected.
  bool SerialDeleteNeedsSelection = false;

  static TKorvNotifyPageOptions ForTrap() { return {}; }
  static TKorvNotifyPageOptions ForPower() { return {true, true, false, false, false}; }
  static TKorvNotifyPageOptions ForService() { return {true, false, false, false, true}; }
  static TKorvNotifyPageOptions ForWeb() { return {true, true, true, true, true}; }
};

// The tab widget has no "changing" event: a change is taken back, check runs
// with the page being left still in front (so its warning and focus land
// there), and the change is made again only when it passes.
void InstallPageChangeCheck(QTabWidget* pages, std::function<bool(QWidget* leaving)> check);

class TKorvNotifyPages : public QObject, public grppages::LampControls,
                         public grppages::MailListControls,
                         public grppages::MessengerControls,
                         public grppages::CommandControls {
  Q_OBJECT
 public:
  // window: owner of the pages' dialogs and message boxes.
  TKorvNotifyPages(QWidget* window, TKorvNotifyPageOptions options = {});
  ~TKorvNotifyPages() override;

  // Appends tabNet, tabPLamp and tabOther in this order.
  void AddPagesTo(QTabWidget* pages);
  bool Owns(QWidget* page) const { return page && (page == tabNet || page == tabPLamp || page == tabOther); }

  void SetBlock(TKorvNotifyCmn* block) { block_ = block; }
  TKorvNotifyCmn* Block() const { return block_; }

  void LoadPages();  // net, lamp, other
  void SavePages();
  // The check of one of the three pages; true for any other page.
  bool CheckPage(QWidget* page);

  void LoadNetPage();
  void LoadPLampPage();
  void LoadOtherPage();
  bool CheckNetPage();
  bool CheckPLampPage();
  bool CheckOtherPage();
  void SaveNetPage();
  void SavePLampPage();
  void SaveOtherPage();

  // Handlers (the controls are wired to them).
  void chkSendNetClick();
  void optUserInfoType();
  void btnNetListClick();
  void btnNetUserFileClick();
  void btnSetMsgClick();
  void chkSendMailClick();

  // "連絡網"
  QWidget* tabNet = nullptr;
  QCheckBox* chkSendNet = nullptr;
  QWidget* pnlNet = nullptr;
  QLineEdit* edtNetID = nullptr;
  QPushButton* btnNetList = nullptr;
  QLineEdit* edtNetNotifyID = nullptr;
  QLineEdit* edtUserInfo = nullptr;
  QPushButton* btnNetUserFile = nullptr;
  QWidget* pnlUserInfo = nullptr;
  QRadioButton* optUIFile = nullptr;
  QRadioButton* optUIStr = nullptr;
  QLabel* lbSenderAddr = nullptr;
  QLineEdit* edtSenderAddr = nullptr;
  QPushButton* btnSetMsg = nullptr;

  // "ﾊﾟﾄﾗﾝﾌﾟ": the lamp controls, tabPLamp their page.

  // "その他"
  QWidget* tabOther = nullptr;
  QCheckBox* chkSendMail = nullptr;
  QWidget* pnlMail = nullptr;
  // The mail list, the messenger and the commands: grppages' controls.

 private:
  // The lamp's own load, store and check run as the lamp page's above.
  using LampControls::Check;
  using LampControls::Load;
  using LampControls::Store;

  void BuildNet();
  void BuildOther();
  QString Warning(const char* text, bool fullStopVariant) const;

  QWidget* window_;
  TKorvNotifyPageOptions options_;
  TKorvNotifyCmn* block_ = nullptr;
};
