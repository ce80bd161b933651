// The image viewer "イメージビュー": one JPEG or bitmap file at a time,
// one running viewer per viewer name; a later start hands its request over
// through the viewer's settings file and ends.
#pragma once

#include <QColor>
#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imagelib.h"

class QLabel;
class QMenu;
class QScrollArea;
class TKorvBCBLog;
class TKorvIniFile;
class TKorvLocker;
class TKorvSrvIpc;
class TForm2;
class TForm3;
class TForm4;
class TForm5;

inline constexpr char kViewerTitle[] = "イメージビュー";
inline constexpr char kViewerDefaultName[] = "ImageViewer";
inline constexpr char kHandOver[] = "ControlPermission";
inline constexpr char kFormData[] = "FormData";
inline constexpr int kViewerWidth = 489;
inline constexpr int kViewerHeight = 407;
// The window is never narrower than this, also when fitted to a small picture.
inline constexpr int kMinWidth = 210;

// What a start's command line asks for (options compared whole).
struct TKorvViewerArgs {
  std::string name;       // "" : the default viewer
  bool fileOpen = false;  // -s
  int kind = 2;           // 0 JPEG, 1 bitmap, 2 no valid file
  std::string nextFile;   // the -f value as passed, "" unless valid
  int scaleMode = 0, scale = 100, windowMode = 0;
  bool takeOver = false, keepSize = false, noFit = false;
  std::string caption;    // -a
};
TKorvViewerArgs ParseViewerArgs(const std::vector<std::string>& args);
// A viewer name is part of file and lock names: no '/', no leading '.',
// none of the reserved characters.
bool IsValidViewerName(const std::string& name);
// <per-user settings folder>/imagebrowse[_<name>].ini
std::string ViewerSettingsFile(const std::string& name);

class TKorvImageViewerMainClass : public QMainWindow {
  Q_OBJECT
 public:
  explicit TKorvImageViewerMainClass(const std::vector<std::string>& args, QWidget* parent = nullptr);
  ~TKorvImageViewerMainClass() override;

  // False when the program is to end now (a failure shown, or the request
  // handed to the running viewer).
  bool Started() const { return started_; }
  bool FirstViewer() const { return firstViewer_; }
  // The request went to the running viewer of this name.
  bool HandedOver() const { return handedOver_; }
  void ShowStartImage();
  void ReceiveRequest();
  void UpdateCaption();
  void ExitViewer();
  // kind 0/1/2 only while file operations are permitted; 3 always.
  bool ShowViewerMessage(int kind, const QString& text, bool yesDefault = false);

  // Zoom: mode 0 steps by delta (10..300), mode 2 sets the percentage.
  // 0 done, 1 the library failed, 3 at the bound.
  int ChangeScale(int mode, int value);
  void ShowOriginalImage();
  // "拡大" and "縮小" with their messages.
  void ZoomIn();
  // The preset items "25%(&A)" to "200%(&G)".
  void ScaleToPreset(int percent);
  // "削除": asks, then moves the shown file to the trash.
  void AskAndDelete();
  void ZoomOut();
  // 0 shown, 1 failed, 2 too large. mode 0 fits the screen; mode 1 keeps
  // 100 % when the picture fits. Always from the unscaled picture.
  int ShowFullScreen(int mode);
  TForm4* FullScreenForm() const { return form4_; }
  QColor BackgroundColour() const;
  void SetBackgroundColour(const QColor& c);
  // The scale ("拡大縮小率を指定(&U)") and options ("設定(&E)") forms, modal.
  void ShowScaleForm();
  void ShowOptionsForm();
  // The library folder dialog; true when its OK loaded a library with the
  // four functions, which then replaces the viewer's.
  bool AskLibraryFolder();
  // 0 done or cancelled, 1 the library's conversion failed, 2 the scaled
  // picture could not be written. mode 0 keeps the shown file, 1 continues
  // with the saved one. The dialog form asks for the target.
  int SaveImageAs(int mode);
  int SaveImageAsTo(int mode, const std::string& target);
  bool DeleteImageFile();
  // "開く(&O)": the open dialog, then OpenImageFile. False when a chosen
  // file could not be shown (the previous one is shown again).
  bool OpenImageByDialog();
  // Shows the file at 100 %; dropped: only .bmp/.dib and .jpg/.JPG/.jpeg/.JPEG.
  bool OpenImageFile(const std::string& path, bool dropped);
  // Files dropped on the window: the first is opened, with the messages.
  void DropFiles(const std::vector<std::string>& paths);
  // "上書き保存(&S)": the shown picture written over its file in the file's
  // kind; it is then the new 100 %. False when it could not be written.
  bool SaveOverwrite();
  QMenu* PopupMenu() const { return popup_; }
  // "ウィンドウサイズを画像サイズに合わせる" off: the key steps leave the window alone.
  bool FitWindowOff() const { return noFit_; }
  bool SaveSizeAtExit() const { return keepSize_; }
  void SetFitWindowOff(bool off);
  void SetSaveSizeAtExit(bool on);
  // "現在のウィンドウサイズを保存する": the size written at once.
  void SaveWindowSizeNow();
  // A private copy of the shown file, opened with an application the user
  // picks; the shown file itself is never handed out. Path of the copy, ""
  // when none was made.
  std::string OpenWithApplication();
  bool OpenWithAllowed() const { return openWithAllowed_; }
  // The private folder that taken-over files move into.
  static std::string TakeOverFolder();

  const std::string& SettingsFile() const { return settingsFile_; }
  const std::string& CurrentFile() const { return currentFile_; }
  int CurrentScale() const { return scale_; }
  QSize ImageSize() const;
  int FileOperation() const { return fileOperation_.value_or(0); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void FillMenus(QMenu* file, QMenu* view, QMenu* options, bool popup);
  void FormCreate(const std::vector<std::string>& args);
  bool LoadLibrary();
  bool BindLibrary();
  bool ShowImage(const std::string& path, int percent);
  void TakeOver(TKorvIniFile& ini, std::string& file, int& kind);
  void BuildMenus();
  void SyncSizeItems();
  // The window around the scaled picture, within the work area.
  void FitWindow();

  std::string name_, settingsFile_, currentFile_;
  int scale_ = 100;
  int kind_ = 2;  // of the current file: 0 JPEG, 1 bitmap
  bool openWithAllowed_ = true;
  long long copyTime_ = 0;  // modification time of the last open-with copy
  bool keyStep_ = false;  // this scale step came from a numeric-pad key
  bool noFit_ = false, keepSize_ = false, started_ = true, firstViewer_ = false, exited_ = false, handedOver_ = false;
  std::optional<int> fileOperation_;
  QString caption_;
  void* library_ = nullptr;
  TForm5* form5_ = nullptr;
  TForm4* form4_ = nullptr;
  TForm3* form3_ = nullptr;
  TForm2* form2_ = nullptr;
  QAction* setScale_ = nullptr;
  QMenu* popup_ = nullptr;
  std::vector<QAction*> fitItems_, keepItems_;
  QAction* saveNow_ = nullptr;
  KorvFn_ConvertFile_JpegToBmp jpegToBmp_ = nullptr;
  KorvFn_ConvertFile_BmpToJpeg bmpToJpeg_ = nullptr;
  KorvFn_KorvScaleChange_File scaleFile_ = nullptr;
  KorvFn_KorvFreeStream freeStream_ = nullptr;
  QLabel* picture_ = nullptr;
  QScrollArea* area_ = nullptr;
  std::unique_ptr<TKorvBCBLog> log_;
  std::unique_ptr<TKorvLocker> lock_;
  TKorvSrvIpc* receiver_ = nullptr;
};
