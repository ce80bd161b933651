// The message list window: the received messages newest first, the text of
// the selected one, the eight desktop lamps, and the commands that confirm,
// delete and stop.
#pragma once

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

#include "desktop/deskenv.h"
#include "desktop/deskmsg.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TfmEnv;
class TfmMain;

// One lamp of the panel.
struct TDTopLamp {
  int Number = 0;
  bool On = false;
  bool Flashing = false;
  QLabel* Image = nullptr;
  std::string ImageFile;
  int Kind = 0;  // 1: picture lamp
  QFrame* Panel = nullptr;
  int Colour = 0;  // red + green * 256 + blue * 65536
  QTimer* OffTimer = nullptr;
};
struct TDTopLampList {
  std::vector<std::unique_ptr<TDTopLamp>> Lamps;
  bool FlashPhase = false;
};

// The picture conversion of the image library (null when not there).
using JpegToBmpFn = int (*)(const char* source, const char* target);
JpegToBmpFn DeskJpegToBmp();

class TfmMsgView : public QMainWindow {
  Q_OBJECT
 public:
  TfmMsgView(QWidget* owner, TfmEnv* envForm, TfmMain* main, korv::desktop::TKorvDeskTopMsgList* list,
             korv::desktop::TKorvDeskTopEnv* env);
  ~TfmMsgView() override;

  void InitMsgView();
  void AddMsgWhenRecv(std::unique_ptr<korv::desktop::TKorvDeskTopMsg> msg, bool searchFirst);
  void RedrawMsgView();
  void ApplyMessageFont();
  void ResetLampColors();
  void ApplyLampFrame();
  void UpdateStatus(const std::string* stopText = nullptr);
  void UpdateCaption();
  void OnUpdateMsg();

  // Selection, modes and display kinds.
  void SelItemChanged();
  void DesktopLampAction(korv::desktop::TKorvDeskTopMsg* msg, bool reset);
  void DisplayMessage(korv::desktop::TKorvDeskTopMsg* msg, bool adding);
  void ChangeMode(int mode, bool selectFirst);
  void mnuModeClick();
  void RedrawForModeChange();
  void ModeTimerTimer();
  void mnuDispMsgTypeClick(QAction* sender);
  void DeleteByFilter();
  void SetMenuState();
  void SortByColumn(int column);
  void StopWhenOpen();
  void ClearText();

  // Commands.
  void mnuConfirmClick(QAction* sender);
  void MsgConfirm(QTreeWidgetItem* row = nullptr);
  void lvMsgListDblClick();
  void mnuDeleteClick(QAction* sender);
  void mnuUpdateClick();
  void DispRecvMsgWhenDelete();
  void mnuDelClick();
  void mnuAllDelClick();
  void MessageDblClick();
  void mnuCancelNetClick();

  // Lamps.
  void CreateLamps();
  void DisplayLamp(korv::desktop::TKorvDeskTopMsg* msg);
  void LampOff(const std::string& numbers);
  void StopLampFlush();
  void pnlRelayResize();
  void tmFlushTimerTimer();

  korv::desktop::TKorvDeskTopMsg* RowMsg(QTreeWidgetItem* row) const;
  int Mode() const;
  int UnConfCount_InList = 0;
  bool Deleting() const { return deleting_; }

  // Controls, by their form names.
  QTreeWidget* lvMsgList = nullptr;
  QSplitter* spVertical = nullptr;
  QSplitter* spCross = nullptr;
  QWidget* pnlRight = nullptr;
  QFrame* pnlRelay = nullptr;
  QPlainTextEdit* Message = nullptr;
  QLabel* stMessage = nullptr;
  QTimer* tmFlushTimer = nullptr;
  QTimer* ModeTimer = nullptr;
  QMenu *mnuOperate = nullptr, *mnuSetting = nullptr, *pmnuOperate = nullptr;
  QMenu *mnuDelete = nullptr, *mnuConfirm = nullptr, *mnuDispMsgType = nullptr;
  QMenu *pmnuDelete = nullptr, *pmnuConfirm = nullptr, *pmnuDispMsgType = nullptr;
  QAction *mnuMode = nullptr, *pmnuMode = nullptr, *mnuDeleteConfirm = nullptr, *pmnuDeleteConfirm = nullptr,
          *mnuDeleteSel = nullptr, *pmnuDeleteSel = nullptr, *mnuDeleteBefore = nullptr, *pmnuDeleteBefore = nullptr,
          *mnuDeleteAll = nullptr, *pmnuDeleteAll = nullptr, *mnuConfirmSel = nullptr, *pmnuConfirmSel = nullptr,
          *mnuConfirmAll = nullptr, *pmnuConfirmAll = nullptr, *mnuDel = nullptr, *pmnuDel = nullptr,
          *mnuAllDel = nullptr, *mnuCancelNet = nullptr, *pmnuCancelNet = nullptr, *mnuUpdate = nullptr,
          *pmnuUpdate = nullptr, *mnuClose = nullptr, *pmnuEnv = nullptr, *mnuOnlyNoConf = nullptr,
          *mnuOnlyConf = nullptr, *mnuBoth = nullptr, *pmnuOnlyNoConf = nullptr, *pmnuOnlyConf = nullptr,
          *pmnuBoth = nullptr;
  TDTopLampList LampList;
  std::string LampNumberText;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildControls();
  void BuildMenus();
  QTreeWidgetItem* InsertRow(korv::desktop::TKorvDeskTopMsg* msg, int at);
  QTreeWidgetItem* SearchItem(const korv::desktop::TKorvDeskTopMsg* msg);
  void DesktopNotify(QTreeWidgetItem* row);
  void RemoveRowAndMsg(QTreeWidgetItem* row);
  void SelectOnly(QTreeWidgetItem* row);
  void Reload();
  void LampsOffAndClear();
  void SetTrayNow(const char* tip);
  void PostTray();
  void MsgDelete_ForConfirm();
  void MsgDelete_ForBefore();
  void MsgDelete_ForOther(bool all);
  void Reselect(int index);
  void LoadLampPicture(TDTopLamp& lamp, const std::string& file);
  void SetPanelColour(QFrame* panel, int colour);
  void RaiseWindow();

  TfmEnv* envForm_;
  TfmMain* main_;
  korv::desktop::TKorvDeskTopMsgList* list_;
  korv::desktop::TKorvDeskTopEnv* env_;
  bool adding_ = false, selectingAll_ = false, deleting_ = false, confirming_ = false, changingMode_ = false,
       togglingMode_ = false, newInRefMode_ = false;
  int sortColumn_ = 0;
  bool ascending_ = true;
  bool rememberedSpecifyRange_ = false;
  int rememberedType_ = 0, rememberedLatest_ = 0;
};
