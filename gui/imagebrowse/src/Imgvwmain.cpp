/*
 * Runs a picture viewer that draws JPEG and bitmap files through an image library loaded at run
 * time. A start writes its request to the settings file and then tries a lock: the first viewer
 * under a name keeps running, a later one signals it and ends. ShowStartImage reads the request in
 * both cases. Menus, keys and drops lead to ShowImage, which sets the pixmap, its path and its
 * scale together. ExitViewer saves the window state before it gives up the lock.
 */
#include "korv/imagebrowse/Imgvwmain.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMenu>
#include <QUrl>
#include <QMimeData>
#include <QDropEvent>
#include <QDragEnterEvent>
#include <QContextMenuEvent>
#include <QCloseEvent>
#include <QDateTime>
#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <filesystem>

#include "bcblog.h"
#include "deskshell.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/openwith.h"
#include "korv/process.h"
#include "korv/trustedlib.h"
#include "korv/imagebrowse/Changesize.h"
#include "korv/imagebrowse/Fullscreenmode.h"
#include "korv/imagebrowse/Setdllpath.h"
#include "korv/gui/frame.h"
#include "korv/sysroot.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStartFailed[] = "イメージビューを開始できませんでした";
constexpr char kInitFailed[] = "イメージビューの初期化ができませんでした";
constexpr char kLibraryFile[] = "libimagelib.so";

std::optional<int> ToInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so it is cleared
  // first. The text must be used up to its end: "12a" gives no value.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// Returns 0 for JPEG, 1 for bitmap and 2 for nothing to show. Only the listed spellings count, so
// "a.Jpg" gives 2, as does a path that is not a regular file.
int KindOf(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  int kind = 2;
  if (ext == ".jpg" || ext == ".JPG" || ext == ".jpeg" || ext == ".JPEG") kind = 0;
  if (ext == ".bmp" || ext == ".BMP" || ext == ".dib" || ext == ".DIB") kind = 1;
  std::error_code ec;
  if (kind != 2 && !fs::is_regular_file(path, ec)) kind = 2;
  return kind;
}

// A colour as the settings file holds it: a name ("clWhite") or a decimal
// number in the 0x00BBGGRR order.
QColor ColourOf(const std::string& text) {
  if (text == "clWhite") return Qt::white;
  if (text == "clBlack") return Qt::black;
  // The low byte is red: 255 gives pure red and 16711680 (0xFF0000) pure blue. ColourNumber packs
  // a colour the same way for ExitViewer. Text that is neither a known name nor a number gives
  // white.
  if (auto v = ToInt(text)) return QColor(*v & 0xFF, (*v >> 8) & 0xFF, (*v >> 16) & 0xFF);
  return Qt::white;
}

int ColourNumber(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

}  // namespace

// Reads the arguments in two passes, because -o, -n and some -w values count only with a usable
// picture, and -f may stand after them. The first -f wins, while a later valid -o, -n or -w
// replaces an earlier one.
TKorvViewerArgs ParseViewerArgs(const std::vector<std::string>& args) {
  TKorvViewerArgs r;
  bool fileSeen = false;
  std::optional<int> o, n, w;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasNext = i + 1 < args.size();
    const std::string next = hasNext ? args[i + 1] : std::string();
    if (a == "-m" && hasNext && !next.empty()) r.name = next;
    if (a == "-s") r.fileOpen = true;
    if (a == "-f" && hasNext && !fileSeen) {
      fileSeen = true;
      r.kind = KindOf(next);
      r.nextFile = r.kind == 2 ? "" : next;
    }
    if (a == "-d") r.takeOver = true;
    if (a == "-k") r.keepSize = true;
    if (a == "-c") r.noFit = true;
    if (a == "-a" && hasNext) r.caption = next;
  }
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& a = args[i];
    const std::optional<int> v = ToInt(args[i + 1]);
    if (!v) continue;
    if (r.kind != 2 && a == "-o" && *v >= 0 && *v <= 4) o = v;
    if (r.kind != 2 && a == "-n") n = v;
    if (a == "-w" && *v >= 0 && *v <= 5 && !(r.kind == 2 && (*v == 1 || *v == 2 || *v == 5))) w = v;
  }
  r.scaleMode = o.value_or(0);
  r.scale = n.value_or(100);
  r.windowMode = w.value_or(0);
  return r;
}

// The name becomes part of a file name, so a slash, a leading dot or a control character is
// refused. Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
// signed and count as control characters.
bool IsValidViewerName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  return HasNoReservedChars(name);
}

// No name gives "imagebrowse.ini" and "a" gives "imagebrowse_a.ini". An empty result means there
// is no settings folder, and the constructor then gives up.
std::string ViewerSettingsFile(const std::string& name) {
  const fs::path dir = korv::UserSettingsDir();
  if (dir.empty()) return "";
  return (dir / (name.empty() ? std::string("imagebrowse.ini") : "imagebrowse_" + name + ".ini")).string();
}

// A failed step leaves started_ false and skips the rest. The order matters: the name selects the
// settings file, LoadLibrary reads a folder from that file and writes to the log, and FormCreate
// needs the bound library to show a picture.
TKorvImageViewerMainClass::TKorvImageViewerMainClass(const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent) {
  setObjectName("TKorvImageViewerMainClass");
  setWindowTitle(kViewerTitle);
  resize(kViewerWidth, kViewerHeight);
  setMinimumWidth(kMinWidth);
  area_ = new QScrollArea(this);
  area_->setAlignment(Qt::AlignCenter);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setMinimumSize(1, 1);  // a window fitted to a small picture
  picture_ = new QLabel(area_);
  picture_->setObjectName("imgView");
  area_->setWidget(picture_);
  setCentralWidget(area_);
  BuildMenus();
  setAcceptDrops(true);
  log_ = std::make_unique<TKorvBCBLog>("System", "imagebrowse.log", true);

  const TKorvViewerArgs parsed = ParseViewerArgs(args);
  if (!parsed.name.empty() && !IsValidViewerName(parsed.name)) {
    ShowViewerMessage(3, kStartFailed);
    started_ = false;
    return;
  }
  name_ = parsed.name.empty() ? kViewerDefaultName : parsed.name;
  settingsFile_ = ViewerSettingsFile(parsed.name);
  if (settingsFile_.empty()) {
    ShowViewerMessage(3, kStartFailed);
    started_ = false;
    return;
  }
  if (parsed.fileOpen) TKorvIniFile(settingsFile_).WriteInteger(kHandOver, "FileOpen", 1);
  if (!LoadLibrary()) {
    started_ = false;
    return;
  }
  FormCreate(args);
}

TKorvImageViewerMainClass::~TKorvImageViewerMainClass() {
  delete form4_;  // a window of its own, not a child
  if (library_) ::dlclose(library_);
}

// Looks beside the program first, then in the DllPath folder of the settings file, and asks the
// user only if neither gives a library. A library that loads but lacks a function ends the search
// with BindLibrary's message.
bool TKorvImageViewerMainClass::LoadLibrary() {
  std::string why;
  library_ = korv::LoadTrustedLibrary(korv::SelfExeDir() / kLibraryFile, &why);
  if (!library_) {
    const std::string dllPath = TKorvIniFile(settingsFile_).ReadString(kHandOver, "DllPath", "");
    if (!dllPath.empty()) library_ = korv::LoadTrustedLibrary(std::filesystem::path(dllPath) / kLibraryFile, &why);
  }
  if (library_) return BindLibrary();
  log_->Put("LoadLibrary: " + why);
  if (AskLibraryFolder()) return true;
  if (!library_) {
    ShowViewerMessage(3, kStartFailed);
    ShowViewerMessage(3, kInitFailed);
  }
  return false;
}

bool TKorvImageViewerMainClass::AskLibraryFolder() {
  if (!form5_) form5_ = new TForm5(settingsFile_, kLibraryFile, this);
  form5_->exec();
  void* h = form5_->TakeLibrary();
  if (!h) return false;
  void* old = library_;
  library_ = h;
  // Binding comes before the old handle is closed, so the function pointers already lead into the
  // new library when the old one goes.
  const bool bound = BindLibrary();
  if (old) ::dlclose(old);
  return bound;
}

// All four functions must be found, since the callers use the pointers without testing them.
bool TKorvImageViewerMainClass::BindLibrary() {
  jpegToBmp_ = reinterpret_cast<KorvFn_ConvertFile_JpegToBmp>(::dlsym(library_, "_ConvertFile_JpegToBmp"));
  bmpToJpeg_ = reinterpret_cast<KorvFn_ConvertFile_BmpToJpeg>(::dlsym(library_, "_ConvertFile_BmpToJpeg"));
  scaleFile_ = reinterpret_cast<KorvFn_KorvScaleChange_File>(::dlsym(library_, "_KorvScaleChange_File"));
  freeStream_ = reinterpret_cast<KorvFn_KorvFreeStream>(::dlsym(library_, "_KorvFreeStream"));
  if (!jpegToBmp_ || !bmpToJpeg_ || !scaleFile_ || !freeStream_) {
    ShowViewerMessage(3, kInitFailed);
    return false;
  }
  return true;
}

// Writes the request first and tries the lock second: whoever holds the lock takes the request
// from this file, be it this process or the viewer already running under the same name.
void TKorvImageViewerMainClass::FormCreate(const std::vector<std::string>& args) {
  const TKorvViewerArgs a = ParseViewerArgs(args);
  {
    // The request as one write: the running viewer reads it whole.
    TKorvIniFile ini(settingsFile_);
    ini.BeginUpdate();
    ini.WriteInteger(kHandOver, "g_bBMP", a.kind);
    ini.WriteString(kHandOver, "NextFile", a.nextFile);
    ini.WriteInteger(kHandOver, "iValD", a.takeOver ? 1 : 0);
    // Written only when given, so that without -k or -c the values saved by ExitViewer stay in
    // force.
    if (a.keepSize) ini.WriteInteger(kHandOver, "iValK", 1);
    if (a.noFit) ini.WriteInteger(kHandOver, "iValC", 1);
    ini.WriteString(kHandOver, "strValA", a.caption);
    ini.WriteInteger(kHandOver, "iValO", a.scaleMode);
    ini.WriteInteger(kHandOver, "iValN", a.scale);
    ini.WriteInteger(kHandOver, "iValW", a.windowMode);
    ini.UpdateFile();
  }
  lock_ = std::make_unique<TKorvLocker>(name_);
  if (lock_->Lock(true)) {
    firstViewer_ = true;
    TKorvIniFile ini(settingsFile_);
    const QScreen* screen = QApplication::primaryScreen();
    const QSize s = screen ? screen->size() : QSize(kViewerWidth, kViewerHeight);
    move(ini.ReadInteger(kFormData, "MainX", (s.width() - kViewerWidth) / 2),
         ini.ReadInteger(kFormData, "MainY", (s.height() - kViewerHeight) / 2));
    resize(ini.ReadInteger(kFormData, "MainWidth", kViewerWidth), ini.ReadInteger(kFormData, "MainHeight", kViewerHeight));
    SetBackgroundColour(ColourOf(ini.ReadString(kFormData, "MainBGColor", "clWhite")));
    ShowStartImage();
    receiver_ = new TKorvSrvIpc(this);
    receiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t, intptr_t) { ReceiveRequest(); };
    receiver_->CreateHandle(name_);
    return;
  }
  // The request is already in the file, so the message needs no data. handedOver_ sets this end
  // apart from a failed start, which also leaves started_ false.
  TKorvCliIpc::Send(name_, KORV_IPC_TO_FRONT, 0);
  handedOver_ = true;
  started_ = false;
}

QSize TKorvImageViewerMainClass::ImageSize() const {
  const QPixmap p = picture_->pixmap();
  return p.isNull() ? QSize() : p.size();
}

// Has the library scale the file into a bitmap in memory and puts that on the label. Path, scale
// and picture change only after a good decode, so on false the old picture and its values still
// match.
bool TKorvImageViewerMainClass::ShowImage(const std::string& path, int percent) {
  void* block = nullptr;
  int32_t size = -1;
  const int32_t rc = scaleFile_(path.c_str(), percent, KORV_SCALE_OUT_MEMORY, KORV_SCALE_SAVE_NONE, 0, 0, nullptr,
                                &block, &size);
  QImage image;
  if (rc == 0 && block && size > 0)
    image = QImage::fromData(static_cast<const uchar*>(block), size, "BMP");
  // fromData has decoded into memory of its own, so the block can go back to the library, even
  // when decoding failed.
  if (block) freeStream_(block);
  if (image.isNull()) return false;
  picture_->setPixmap(QPixmap::fromImage(image));
  picture_->resize(image.size());
  currentFile_ = path;
  scale_ = percent;
  return true;
}

void TKorvImageViewerMainClass::ShowStartImage() {
  TKorvIniFile ini(settingsFile_);
  // Once a request has permitted file operations, this viewer keeps them permitted; the setting is
  // read again only while they are off.
  if (!fileOperation_) fileOperation_ = ini.ReadInteger(kHandOver, "FileOpen", 0);
  noFit_ = ini.ReadInteger(kHandOver, "iValC", 0) == 1;
  keepSize_ = ini.ReadInteger(kHandOver, "iValK", 0) == 1;
  SyncSizeItems();
  caption_ = QString::fromStdString(ini.ReadString(kHandOver, "strValA", ""));
  int kind = ini.ReadInteger(kHandOver, "g_bBMP", 2);
  std::string file = ini.ReadString(kHandOver, "NextFile", "");
  openWithAllowed_ = ini.ReadInteger(kHandOver, "iValD", 0) != 1;
  if (!openWithAllowed_ && kind != 2 && !file.empty()) TakeOver(ini, file, kind);
  const int mode = ini.ReadInteger(kHandOver, "iValO", 0);
  int percent = 100;
  if (mode == 1 || mode == 2) {
    percent = ini.ReadInteger(kHandOver, "iValN", 100);
    // The scale counts only with modes 1 and 2. A value such as 400 is replaced by 100, not cut to
    // 300 as ChangeScale would do.
    if (percent < 10 || percent > 300) {
      ShowViewerMessage(0, "拡大縮小率は 10% ～ 300% で指定してください");
      percent = 100;
    }
  }
  const int windowMode = ini.ReadInteger(kHandOver, "iValW", 0);
  bool loaded = false;
  if (kind != 2 && !file.empty()) {
    kind_ = kind;
    loaded = ShowImage(file, percent);
    if (!loaded) ShowViewerMessage(0, "画像ファイルサイズが大きいため表示できません");
  }
  UpdateCaption();
  // Mode 2 fits the picture to the screen; mode 5 keeps its size as long as it fits.
  if ((windowMode == 2 || windowMode == 5) && loaded) {
    // The viewer itself appears when the full-screen window closes.
    const int r = ShowFullScreen(windowMode == 2 ? 0 : 1);
    if (r == 1) ShowViewerMessage(0, "全画面表示に失敗しました");
    if (r == 2) ShowViewerMessage(0, "画像ファイルサイズが大きいため全画面表示ができません");
    return;
  }
  if (form4_ && form4_->isVisible()) form4_->FullScreenClose();
  if (windowMode == 1 && loaded)
    showMaximized();
  else
    showNormal();
  korv::gui::KorvApplication::BringToFront(this);
}

void TKorvImageViewerMainClass::ReceiveRequest() { ShowStartImage(); }

// Makes the folder for working copies and closes it to other users. An empty result means that
// this failed, and callers test for it before they build a path.
std::string TKorvImageViewerMainClass::TakeOverFolder() {
  const fs::path base = korv::UserSettingsDir();
  if (base.empty()) return "";
  const fs::path dir = base / "TempFiles";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) return "";
  return dir.string();
}

namespace {

bool SamePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Deleted as a plain file (a link itself, never what it points to); what
// cannot be deleted goes to the desktop agent's trash list.
void RemoveOrTrash(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) || ec) KorDtpTrashFile(path.c_str(), 3);
}

}  // namespace

void TKorvImageViewerMainClass::TakeOver(TKorvIniFile& ini, std::string& file, int& kind) {
  const std::string old = ini.ReadString(kHandOver, "OldFile", "");
  // Cleared at once, so that an early return below leaves no entry for a copy that is gone.
  ini.WriteString(kHandOver, "OldFile", "");
  std::error_code ec;
  // A request for the same file again must not delete it, and symlink_status keeps a link from
  // passing as a plain file.
  if (!old.empty() && !SamePath(old, file) && fs::is_regular_file(fs::symlink_status(old, ec))) RemoveOrTrash(old);
  const std::string dir = TakeOverFolder();
  if (dir.empty()) return;
  const std::string copy = (fs::path(dir) / fs::path(file).filename()).string();
  // The file already lies in the folder; going on would remove the only copy.
  if (SamePath(copy, file)) {
    ini.WriteString(kHandOver, "NextFile", copy);
    ini.WriteString(kHandOver, "OldFile", copy);
    return;
  }
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    ::chmod(copy.c_str(), 0600);
    RemoveOrTrash(file);
    file = copy;
    ini.WriteString(kHandOver, "NextFile", copy);
    ini.WriteString(kHandOver, "OldFile", copy);
    return;
  }
  // A failed copy still removes the source, and kind 2 with an empty name makes the caller show no
  // picture. symlink_status also finds a link whose target is missing.
  if (fs::exists(fs::symlink_status(file, ec))) RemoveOrTrash(file);
  file.clear();
  kind = 2;
  ini.WriteString(kHandOver, "NextFile", "");
}

// Mode 0 adds value to the present scale and refuses to leave 10 to 300; other modes take value as
// the new scale and clamp it. From 295, a step of 10 gives 305 and returns 3 with the picture
// unchanged, while an absolute 400 becomes 300. Returns 1 without a picture or when scaling fails.
int TKorvImageViewerMainClass::ChangeScale(int mode, int value) {
  // Taken and reset before any return, so that a refused key step cannot make a later menu step
  // fit the window.
  const bool keyStep = std::exchange(keyStep_, false);
  if (currentFile_.empty()) return 1;
  int next = mode == 0 ? scale_ + value : value;
  if (mode == 0 && (next > 300 || next < 10)) return 3;
  next = std::clamp(next, 10, 300);
  if (!ShowImage(currentFile_, next)) return 1;
  UpdateCaption();
  if (mode == 0 && keyStep && !noFit_) FitWindow();
  return 0;
}

// Sizes the window around the picture; a side that does not fit takes the whole free length. With
// 1900x1000 free, 30 pixels of menu height, no extra width and kMinWidth below 800, an 800x1200
// picture gives 800x1000.
void TKorvImageViewerMainClass::FitWindow() {
  const QScreen* s = screen();
  if (!s) return;
  // Sizes without the window manager's decoration, as they are saved.
  const QSize decoration = frameGeometry().size() - size();
  const QSize work = s->availableGeometry().size() - decoration;
  const int frameW = width() - area_->width(), frameH = height() - area_->height();
  const QSize pic = ImageSize();
  int w = work.width(), h = work.height();
  if (pic.width() <= kMinWidth)
    w = kMinWidth;
  else if (pic.width() < work.width() - frameW)
    w = pic.width() + frameW;
  if (pic.height() < work.height() - frameH) h = pic.height() + frameH;
  resize(w, h);
}

// Both menus hold their own check items, and a click flips only the one clicked, so all are set
// again from noFit_ and keepSize_. setChecked does not fire triggered, so the handlers do not run
// again.
void TKorvImageViewerMainClass::SyncSizeItems() {
  for (QAction* a : fitItems_) a->setChecked(!noFit_);
  for (QAction* a : keepItems_) a->setChecked(keepSize_);
  // This item is made only for the pop-up menu, which is filled after the menu bar, so the first
  // call comes before it exists.
  if (saveNow_) saveNow_->setEnabled(!keepSize_);
}

void TKorvImageViewerMainClass::SetFitWindowOff(bool off) {
  noFit_ = off;
  SyncSizeItems();
}

void TKorvImageViewerMainClass::SetSaveSizeAtExit(bool on) {
  keepSize_ = on;
  SyncSizeItems();
}

void TKorvImageViewerMainClass::SaveWindowSizeNow() {
  TKorvIniFile ini(settingsFile_);
  ini.BeginUpdate();
  ini.WriteInteger(kFormData, "MainWidth", width());
  ini.WriteInteger(kFormData, "MainHeight", height());
  ini.UpdateFile();
}

void TKorvImageViewerMainClass::ShowOriginalImage() {
  if (currentFile_.empty()) return;
  ShowImage(currentFile_, 100);
  UpdateCaption();
}

void TKorvImageViewerMainClass::ScaleToPreset(int percent) {
  const int r = ChangeScale(2, percent);
  if (r == 1) ShowViewerMessage(0, percent < 100 ? "画像の縮小に失敗しました" : "画像の拡大に失敗しました");
  if (r == 2) ShowViewerMessage(0, "画像ファイルサイズが大きいため拡大・縮小ができません");
}

void TKorvImageViewerMainClass::ZoomIn() {
  const int r = ChangeScale(0, 10);
  if (r == 3) ShowViewerMessage(0, "これ以上拡大できません");
  if (r == 1) ShowViewerMessage(0, "画像の拡大に失敗しました");
}

void TKorvImageViewerMainClass::ZoomOut() {
  const int r = ChangeScale(0, -10);
  if (r == 3) ShowViewerMessage(0, "これ以上縮小できません");
  if (r == 1) ShowViewerMessage(0, "画像の縮小に失敗しました");
}

// Decodes the file afresh at 100 percent, so the zoom of the main window has no effect here.
// Returns 0 when shown, 1 without a picture or screen, and 2 when decoding or scaling fails.
int TKorvImageViewerMainClass::ShowFullScreen(int mode) {
  if (currentFile_.empty()) return 1;
  if (!form4_) form4_ = new TForm4(this);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  const QSize screenSize = screen->size();
  // The unscaled picture, as the library decodes it.
  void* block = nullptr;
  int32_t size = -1;
  const int32_t rc = scaleFile_(currentFile_.c_str(), 100, KORV_SCALE_OUT_MEMORY, KORV_SCALE_SAVE_NONE, 0, 0, nullptr,
                                &block, &size);
  QImage image;
  if (rc == 0 && block && size > 0) image = QImage::fromData(static_cast<const uchar*>(block), size, "BMP");
  if (block) freeStream_(block);
  if (image.isNull()) return 2;
  const QSize target = FullScreenSize(image.size(), screenSize, mode);
  // Cutting to whole pixels can bring a thin picture to zero: 5000x1 on a screen 1000 wide gives
  // 1000x0.
  if (target.isEmpty()) return 2;
  const QImage shown = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (shown.isNull()) return 2;
  form4_->SetPicture(QPixmap::fromImage(shown), screenSize, BackgroundColour());
  form4_->move(0, 0);
  // Changing a window flag hides the window in Qt, so show must come after it.
  form4_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  form4_->show();
  form4_->raise();
  form4_->activateWindow();
  return 0;
}

QColor TKorvImageViewerMainClass::BackgroundColour() const { return area_->palette().color(QPalette::Window); }

void TKorvImageViewerMainClass::SetBackgroundColour(const QColor& c) {
  QPalette pal = area_->palette();
  pal.setColor(QPalette::Window, c);
  area_->setPalette(pal);
  area_->setAutoFillBackground(true);
}

void TKorvImageViewerMainClass::ShowScaleForm() {
  if (!form3_) form3_ = new TForm3(this);
  form3_->exec();
}

void TKorvImageViewerMainClass::ShowOptionsForm() {
  if (!form2_) form2_ = new TForm2(this);
  form2_->exec();
}

// Mode 1 goes on with the saved file, mode 0 stays with the present one. Cancelling returns 0, so
// it is not reported as a failure, and "photo" without an extension becomes "photo.bmp".
int TKorvImageViewerMainClass::SaveImageAs(int mode) {
  const QString target = QFileDialog::getSaveFileName(this, QString(), QString(), "(*.bmp);;(*.jpg)");
  if (target.isEmpty()) return 0;
  QString withExt = target;
  if (QFileInfo(withExt).suffix().isEmpty()) withExt += ".bmp";
  return SaveImageAsTo(mode, withExt.toStdString());
}

// A scaled picture is written by the library, a file of the same format is copied byte for byte,
// and otherwise the format is converted. Returns 0 on success; 1 and 2 are failures that the menu
// reports with different texts.
int TKorvImageViewerMainClass::SaveImageAsTo(int mode, const std::string& target) {
  if (currentFile_.empty() || target.empty()) return 1;
  const std::string ext = fs::path(target).extension().string();
  const int targetKind = (ext == ".bmp" || ext == ".dib") ? 1 : 0;
  int result = 0;
  if (scale_ != 100) {
    // The shown picture, written by the target's extension; the source stays.
    std::string buffer = target;
    buffer.resize(KORV_IMAGELIB_PATH_MAX);
    if (scaleFile_(currentFile_.c_str(), scale_, KORV_SCALE_OUT_FILE, KORV_SCALE_SAVE_TARGET, 0, 2, buffer.data(),
                   nullptr, nullptr) != 0)
      result = targetKind == 0 ? 2 : 1;
  } else if (kind_ == targetKind) {
    std::error_code ec;
    // copy_file refuses to copy a file onto itself, so saving to the present path counts as done.
    if (!SamePath(currentFile_, target)) fs::copy_file(currentFile_, target, fs::copy_options::overwrite_existing, ec);
    if (ec) result = 1;
  } else if (targetKind == 1) {
    // The two converters return 0 on failure, the opposite of scaleFile_.
    if (jpegToBmp_(currentFile_.c_str(), target.c_str()) == 0) result = 1;
  } else if (bmpToJpeg_(currentFile_.c_str(), target.c_str()) == 0) {
    result = 1;
  }
  if (result != 0) return result;
  // The new file already holds the scaled pixels, so it is shown at 100: a picture 1000 wide saved
  // at 50 percent is 500 wide from here on.
  if (mode == 1) {
    kind_ = targetKind;
    ShowImage(target, 100);
  }
  UpdateCaption();
  return 0;
}

bool TKorvImageViewerMainClass::DeleteImageFile() {
  if (currentFile_.empty()) return false;
  if (!KorvMoveToTrash(currentFile_)) return false;
  // Reset only after the move to the trash has worked, so a failure leaves the picture usable.
  // OpenImageFile shows the hidden label again.
  currentFile_.clear();
  scale_ = 100;
  picture_->clear();
  picture_->hide();
  UpdateCaption();
  return true;
}

// Hands the application a copy in the private folder and not the viewer's own file. Returns the
// copy's path, or an empty string without a picture or when copying fails. An earlier copy is
// overwritten unless its time shows a change.
std::string TKorvImageViewerMainClass::OpenWithApplication() {
  const std::string dir = TakeOverFolder();
  if (dir.empty() || currentFile_.empty()) return "";
  const fs::path name = fs::path(currentFile_).filename();
  fs::path copy = fs::path(dir) / name;
  std::error_code ec;
  auto mtime = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1LL;
  };
  const long long existing = fs::exists(copy, ec) ? mtime(copy) : -1;
  // copyTime_ holds the time of the last plain copy in whole seconds. If that was 1000 and the
  // file now says 1060, something else wrote to it; equal times let it be overwritten.
  const bool changedByOthers = existing >= 0 && existing != copyTime_;
  if (existing < 0) copyTime_ = 0;
  if (changedByOthers) {
    // The application saved its copy: leave it and make a stamped one.
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
    copy = fs::path(dir) / (stamp.toStdString() + "_" + name.string());
  }
  fs::copy_file(currentFile_, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return "";
  ::chmod(copy.c_str(), 0600);
  // Read after copying, since the copy gets a new time. A stamped copy leaves copyTime_ alone, as
  // that describes the file under the plain name.
  if (!changedByOthers) copyTime_ = mtime(copy);
  KorvOpenWith(this, copy.string());
  return copy.string();
}

void TKorvImageViewerMainClass::BuildMenus() {
  // One by one: the order of a call's arguments is not the order they are made in.
  QMenu* file = menuBar()->addMenu("ファイル(&F)");
  QMenu* view = menuBar()->addMenu("表示(&V)");
  QMenu* options = menuBar()->addMenu("オプション(&O)");
  FillMenus(file, view, options, false);
  // The pop-up menu carries the same commands.
  popup_ = new QMenu(this);
  popup_->setObjectName("pmuMain");
  FillMenus(popup_, popup_, popup_, true);
}

// Fills the menu bar's three menus or, with one menu passed three times, the pop-up menu. tag
// keeps the object names of the two sets apart.
void TKorvImageViewerMainClass::FillMenus(QMenu* file, QMenu* view, QMenu* options, bool popup) {
  const QString tag = popup ? "pmu" : "mnu";
  QAction* open = file->addAction("開く(&O)", this, [this] {
    if (!OpenImageByDialog()) ShowViewerMessage(0, "画像ファイルのオープンに失敗しました");
  });
  open->setObjectName(tag + "Open");
  QAction* overwrite = file->addAction("上書き保存(&S)", this, [this] {
    if (!SaveOverwrite()) ShowViewerMessage(0, "ファイル上書き保存に失敗");
  });
  overwrite->setObjectName(tag + "Overwrite");
  QMenu* saveAs = file->addMenu("名前をつけて保存(&A)");
  saveAs->setObjectName(tag + "SaveAs");
  auto report = [this](int r) {
    if (r == 1) ShowViewerMessage(0, "ファイルの保存に失敗しました");
    if (r == 2) ShowViewerMessage(0, "ファイル保存に失敗");
  };
  saveAs->addAction("保存(&B)", this, [this, report] { report(SaveImageAs(0)); });
  saveAs->addAction("保存してこの画像を使用(&C)", this, [this, report] { report(SaveImageAs(1)); });
  // Here and in the zoom items below, the text after the tab is only displayed; keyPressEvent
  // handles the keys.
  QAction* del = file->addAction("削除\tDel", this, [this] { AskAndDelete(); });
  del->setObjectName(tag + "Delete");
  QAction* openWith = file->addAction(popup ? "指定のアプリケーションで開く(&H)" : "指定アプリケーションで開く(&H)", this,
                                      [this] { OpenWithApplication(); });
  openWith->setObjectName(tag + "OpenWith");
  if (!popup) {
    file->addSeparator();
    file->addAction("終了(&Z)", this, [this] { close(); });
  } else {
    file->addSeparator();
  }
  QAction* original = view->addAction("元の画像を表示\t＊", this, [this] { ShowOriginalImage(); });
  QAction* zoomIn = view->addAction("拡大\t＋", this, [this] { ZoomIn(); });
  QAction* zoomOut = view->addAction("縮小\t－", this, [this] { ZoomOut(); });
  QMenu* preset = view->addMenu("拡大と縮小(&C)");
  for (auto [text, percent] : {std::pair{"25%(&A)", 25}, {"50%(&B)", 50}, {"75%(&C)", 75}, {"125%(&D)", 125},
                               {"150%(&E)", 150}, {"175%(&F)", 175}, {"200%(&G)", 200}}) {
    const int p = percent;
    preset->addAction(text, this, [this, p] { ScaleToPreset(p); })->setObjectName(QString(tag + "Scale%1").arg(p));
  }
  QAction* full = view->addAction("全画面で表示(&F)", this, [this] {
    const int r = ShowFullScreen(0);
    if (r == 1) ShowViewerMessage(0, "全画面表示に失敗しました");
    if (r == 2) ShowViewerMessage(0, "画像ファイルサイズが大きいため全画面表示ができません");
  });
  full->setObjectName(tag + "FullScreen");
  QAction* maximize = view->addAction("最大化で表示(&M)", this, [this] { showMaximized(); });
  maximize->setObjectName(tag + "Maximize");
  QAction* setScale = view->addAction("拡大縮小率を指定(&U)", this, [this] { ShowScaleForm(); });
  setScale->setObjectName(tag + "SetScale");
  if (!popup) setScale_ = setScale;
  if (popup) options->addSeparator();
  options->addAction("設定(&E)", this, [this] { ShowOptionsForm(); })->setObjectName(tag + "Options");
  QAction* fit = options->addAction("ウィンドウサイズを画像サイズに合わせる", this, [this] { SetFitWindowOff(!noFit_); });
  fit->setObjectName(tag + "ChgSize");
  QAction* keep = options->addAction("終了時のウィンドウサイズを保存する", this, [this] { SetSaveSizeAtExit(!keepSize_); });
  keep->setObjectName(tag + "SaveSize");
  for (QAction* a : {fit, keep}) a->setCheckable(true);
  fitItems_.push_back(fit);
  keepItems_.push_back(keep);
  if (popup) {
    saveNow_ = options->addAction("現在のウィンドウサイズを保存する", this, [this] { SaveWindowSizeNow(); });
    saveNow_->setObjectName("pmuSaveCrSize");
  }
  SyncSizeItems();
  // Enabled by what is shown; file operations only while permitted.
  auto update = [=, this] {
    const bool image = !currentFile_.empty();
    const bool permitted = FileOperation() == 1;
    for (QAction* a : {open, overwrite, del, setScale}) a->setVisible(permitted);
    saveAs->menuAction()->setVisible(permitted);
    for (QAction* a : {overwrite, del}) a->setEnabled(image);
    saveAs->setEnabled(image);
    openWith->setEnabled(openWithAllowed_ && image);
    for (QAction* a : {original, zoomIn, zoomOut, full, maximize}) a->setEnabled(image);
    preset->setEnabled(image);
  };
  connect(file, &QMenu::aboutToShow, this, update);
  // The pop-up menu is file and view at once; a second connection would run the update twice.
  if (view != file) connect(view, &QMenu::aboutToShow, this, update);
}

void TKorvImageViewerMainClass::contextMenuEvent(QContextMenuEvent* e) {
  if (popup_) popup_->popup(e->globalPos());
}

// Opens a file at 100 percent. True means opened or already reported, so callers show a message
// only on false. Only dropped files have their extension checked here.
bool TKorvImageViewerMainClass::OpenImageFile(const std::string& path, bool dropped) {
  const std::string ext = fs::path(path).extension().string();
  const bool bitmap = ext == ".bmp" || ext == ".dib";
  if (dropped && !bitmap && ext != ".jpg" && ext != ".JPG" && ext != ".jpeg" && ext != ".JPEG") {
    ShowViewerMessage(0, "ファイルの形式が不正です\nJPEG･BMPファイルを指定してください");
    if (!currentFile_.empty()) ShowImage(currentFile_, 100);
    UpdateCaption();
    return true;  // reported here
  }
  const int previousKind = kind_;
  kind_ = bitmap ? 1 : 0;
  if (ShowImage(path, 100)) {
    picture_->show();
    UpdateCaption();
    return true;
  }
  // ShowImage left the old picture in place, so kind_ is put back to match it.
  kind_ = previousKind;
  if (!currentFile_.empty()) ShowImage(currentFile_, 100);
  UpdateCaption();
  return false;
}

bool TKorvImageViewerMainClass::OpenImageByDialog() {
  QFileDialog dlg(this, QString(), QString(), "全てのイメージファイル(*.jpg,*.bmp) (*.bmp *.jpg);;(*.bmp) (*.bmp);;(*.jpg) (*.jpg)");
  dlg.setObjectName("dlgOpen");
  dlg.setDefaultSuffix("bmp");
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) {
    // Cancelling is not a failure, but the present picture goes back to 100 percent.
    if (!currentFile_.empty()) ShowImage(currentFile_, 100);
    UpdateCaption();
    return true;
  }
  return OpenImageFile(dlg.selectedFiles().first().toStdString(), false);
}

void TKorvImageViewerMainClass::DropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (paths.size() > 1)
    ShowViewerMessage(2, QString::fromStdString("複数のファイルを開くことはできません\n" + paths.front() + "\nを開きます"));
  if (!OpenImageFile(paths.front(), true)) ShowViewerMessage(0, "画像ファイルのオープンに失敗しました");
}

void TKorvImageViewerMainClass::dragEnterEvent(QDragEnterEvent* e) {
  if (FileOperation() == 1 && e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TKorvImageViewerMainClass::dropEvent(QDropEvent* e) {
  if (FileOperation() != 1) return;
  std::vector<std::string> paths;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  e->acceptProposedAction();
  DropFiles(paths);
}

// At 100 percent there is nothing to write and the file is only loaded again. Otherwise the scaled
// picture goes to a hidden file in the same folder, since a rename replaces its target in one step
// only within one file system.
bool TKorvImageViewerMainClass::SaveOverwrite() {
  if (currentFile_.empty()) return false;
  if (scale_ != 100) {
    // Written beside the file and renamed over it: the file is never half written.
    const fs::path file(currentFile_);
    // The extension follows kind_, because SaveImageAsTo picks the format by it. For /p/a.jpg and
    // process 42 the name is /p/.a.save42.jpg.
    const std::string tmp =
        (file.parent_path() / ("." + file.stem().string() + ".save" + std::to_string(::getpid()) + (kind_ == 1 ? ".bmp" : ".jpg")))
            .string();
    if (SaveImageAsTo(0, tmp) != 0) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  ShowImage(currentFile_, 100);
  UpdateCaption();
  return true;
}

// While file operations are not permitted, the title shows the caption from the request and not
// the path.
void TKorvImageViewerMainClass::UpdateCaption() {
  if (FileOperation() != 1) {
    setWindowTitle(QString(kViewerTitle) + QStringLiteral("\u3000") + caption_);
  } else if (currentFile_.empty()) {
    setWindowTitle(kViewerTitle);
  } else if (scale_ == 100) {
    setWindowTitle(QString::fromStdString(currentFile_));
  } else {
    // The path goes in last, so a "%1" inside a file name is not taken for a place to fill.
    setWindowTitle(QString("拡大縮小率 %1% - %2(更新)").arg(scale_).arg(QString::fromStdString(currentFile_)));
  }
}

// Kind 1 asks and returns true only for yes; 0 and 3 report errors and 2 gives notice. While file
// operations are not permitted, kinds other than 3 show nothing and return true, so a question
// then counts as yes; keyPressEvent checks the permission before it calls AskAndDelete.
bool TKorvImageViewerMainClass::ShowViewerMessage(int kind, const QString& text, bool yesDefault) {
  if (kind != 3 && FileOperation() != 1) return true;
  QMessageBox box(kind == 1 ? QMessageBox::Question : (kind == 2 ? QMessageBox::NoIcon : QMessageBox::Critical),
                  kViewerTitle, text, QMessageBox::NoButton, isVisible() ? this : nullptr);
  if (kind == 1) {
    QPushButton* yes = box.addButton("はい(&Y)", QMessageBox::YesRole);
    yes->setObjectName("btnYes");
    QPushButton* no = box.addButton("いいえ(&N)", QMessageBox::NoRole);
    no->setObjectName("btnNo");
    box.setDefaultButton(yesDefault ? yes : no);
    box.exec();
    return box.clickedButton() == yes;
  }
  box.addButton("OK", QMessageBox::AcceptRole)->setObjectName("btnOK");
  box.exec();
  return true;
}

// Works once, and only for the viewer that got the lock; a start that handed its request over must
// not overwrite these values.
void TKorvImageViewerMainClass::ExitViewer() {
  if (exited_ || !firstViewer_) return;
  exited_ = true;
  TKorvIniFile ini(settingsFile_);
  ini.BeginUpdate();
  // x and y include the window frame, as move expects, so the window does not creep from one start
  // to the next.
  ini.WriteInteger(kFormData, "MainX", x());
  ini.WriteInteger(kFormData, "MainY", y());
  if (keepSize_) {
    ini.WriteInteger(kHandOver, "iValK", 1);
    ini.WriteInteger(kFormData, "MainWidth", width());
    ini.WriteInteger(kFormData, "MainHeight", height());
  } else {
    ini.WriteInteger(kHandOver, "iValK", 0);
  }
  ini.WriteInteger(kHandOver, "iValC", noFit_ ? 1 : 0);
  ini.WriteString(kFormData, "MainBGColor", std::to_string(ColourNumber(area_->palette().color(QPalette::Window))));
  ini.UpdateFile();
  // Done after the file is written: once the lock is free, a new start can become the first viewer
  // and read these values.
  if (receiver_) receiver_->DestroyHandle();
  if (lock_) lock_->Unlock();
}

void TKorvImageViewerMainClass::AskAndDelete() {
  if (ShowViewerMessage(1, "ファイルを削除しますか？") && !DeleteImageFile())
    ShowViewerMessage(0, "ファイルの削除に失敗しました");
}

void TKorvImageViewerMainClass::keyPressEvent(QKeyEvent* e) {
  if (currentFile_.empty()) return QMainWindow::keyPressEvent(e);
  // Plus, minus and asterisk count only from the keypad; on the main keys they go to the base
  // class.
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (keypad && (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Minus)) {
    keyStep_ = true;  // only these steps fit the window
    e->key() == Qt::Key_Plus ? ZoomIn() : ZoomOut();
  }
  else if (keypad && e->key() == Qt::Key_Asterisk)
    ShowOriginalImage();
  else if (e->key() == Qt::Key_Delete && FileOperation() == 1)
    AskAndDelete();
  else
    QMainWindow::keyPressEvent(e);
}

void TKorvImageViewerMainClass::closeEvent(QCloseEvent* e) {
  ExitViewer();
  e->accept();
}
