// Routines of the main window: the data of a function-tree node, the menu
// states by selection and by product model, the splash picture, the
// default display-board converter, and the removal of a notification
// group's item files.
//
// Menu entries and tool buttons are found on the main form by object name
// (QAction or widget, the names below), so a changed caption does not lose
// them.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QMenu;
class QTimer;
class QWidget;

// Function kinds of the tree (also the node's image index).
inline constexpr int kFuncNetRoot = 0;  // 連絡網
inline constexpr int kFuncMonitors = 3; // 監視
inline constexpr int kFuncMailMon = 4;
inline constexpr int kFuncNetMon = 5;

class TKorvFuncNode {
 public:
  explicit TKorvFuncNode(int kind) : Kind(kind) {}
  virtual ~TKorvFuncNode() = default;

  int Kind;
  std::function<void(TKorvFuncNode*)> OnSelect;    // unset
  std::function<void(TKorvFuncNode*)> OnActivate;  // unset
  QWidget* ListView = nullptr;
  void* Extra = nullptr;
  QMenu* PopupMenu = nullptr;
};

// Object names of the main form's menu entries and tool buttons.
namespace korvmain {
inline constexpr char mnProperty[] = "mnProperty";          // "プロパティ(&P)..."
inline constexpr char mnCopy[] = "mnCopy";                  // "コピー(&C)..."
inline constexpr char mnDelete[] = "mnDelete";              // "削除(&D)"
inline constexpr char mnNewNet[] = "mnNewNet";              // "連絡網(&N)..."
inline constexpr char mnPreview[] = "mnPreview";            // "プレビューウィンドウ(&P)"
inline constexpr char tbNewNet[] = "tbNewNet";              // hint "連絡網の新規作成"
inline constexpr char tbProperty[] = "tbProperty";          // hint "プロパティ"
inline constexpr char mnMsgAgent[] = "mnMsgAgent";          // "メッセージエージェント構成の設定(&N)..."
inline constexpr char tbMsgAgent[] = "tbMsgAgent";
inline constexpr char mnCommand[] = "mnCommand";            // "実行コマンドの設定(&C)"
inline constexpr char tbCommand[] = "tbCommand";
inline constexpr char mnNetMon[] = "mnNetMon";              // "ネットワーク監視(&H)..."
inline constexpr char tbNetMon[] = "tbNetMon";              // hint "ネットワーク監視の新規作成"
inline constexpr char mnRecViewer[] = "mnRecViewer";        // "録画ビューア(&I)"
inline constexpr char tbRecViewer[] = "tbRecViewer";
inline constexpr char mnMsgViewer[] = "mnMsgViewer";        // "メッセージビューア(&M)"
inline constexpr char tbMsgViewer[] = "tbMsgViewer";
inline constexpr char mnEventConfig[] = "mnEventConfig";    // "ｲﾍﾞﾝﾄｺﾝﾌｨｷﾞｭﾚｰｼｮﾝﾋﾞｭｰｱ(&C)"
}  // namespace korvmain

// Detaches the handlers of property, copy and delete and disables them;
// disables new net, the preview window and the two tool buttons.
void ResetSelectionMenus(QWidget* mainForm);
// The entries that depend on the installation's product model.
void ApplyProductModelMenus(QWidget* mainForm);
void ApplyProductModelMenus(QWidget* mainForm, int productModel);

// The splash picture <install>/data/Splash.bmp for 2 seconds, when it exists.
void ShowSplash(QWidget* owner);

// ConvType of Setting\DisplayBoard (1 or 2); failures shown as warnings.
void WriteBoardConvType(QWidget* mainForm, int kind);

// Deletes the item detail files of a group (DESKTOP*, MAILGRP*, SIPIMGRP*,
// CMD_* ending in the group id) from the group folder. Hidden files and
// folders stay; single failures are ignored.
void DeleteGroupItemFiles(QWidget* mainForm, const std::string& groupId);

// The splash form: borderless, centred, one picture; closes by its timer.
class TfmSplash : public QDialog {
  Q_OBJECT
 public:
  TfmSplash(QWidget* owner, const QString& pictureFile, int displayMs, bool timerOn);

  QLabel* Image = nullptr;
  QTimer* Timer = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString picture_;
  int displayMs_;
  bool timerOn_;
};
