/*
 * Shows the cameras of one host as a grid of tiles and takes commands from other programs.
 * LoadCameras picks the host, lays out the grid and starts one WatchClient per camera; the client
 * callbacks queue pictures, alerts and failures to the window, where the On... methods use them.
 * Messages from outside arrive at two MessageWindow objects, whose handlers answer at once and
 * queue the work as well. clients_, images and the view's tiles share one slot index, so
 * DeleteClients has to empty the slots before they are filled again.
 */
#include "korv/cameraview/mainframe.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QPointer>

#include "korv/forms/openwith.h"
#include "wavplaylib.h"

namespace korv::cameraview {

namespace {
const QColor kBack(0x00, 0x33, 0x99);
const QColor kAlert(0xFF, 0x33, 0x00);

// The image gets pixels of its own, copied row by row, so it can outlive the Picture; the queued
// call in LoadCameras depends on that.
QImage ToImage(const korv::camgx::Picture& p) {
  QImage img(p.width, p.height, QImage::Format_RGB32);
  for (int y = 0; y < p.height; ++y)
    std::copy_n(&p.pixels[size_t(y) * p.width], p.width, reinterpret_cast<uint32_t*>(img.scanLine(y)));
  return img;
}
}  // namespace

MessageWindow::MessageWindow(QObject* owner, const char* className, const QString& caption, Handler handler)
    : TKorvHideWnd(owner), handler_(std::move(handler)) {
  // A second viewer finds the names taken and goes on without them.
  CreateHandleOfClass(className, caption.toStdString());
}

// The answer is 1 for a message the handler took and 0 for one it did not, which is left to
// default processing. An empty handler takes nothing.
long MessageWindow::WndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& defaultProcessing) {
  if (!handler_ || !handler_(msg, wParam, lParam)) return 0;
  defaultProcessing = false;
  return 1;
}

CameraImageWnd::CameraImageWnd(QWidget* parent) : QWidget(parent) {}

void CameraImageWnd::SetPicture(const QImage& image, uint32_t alert) {
  image_ = image;
  alert_ = alert;
  update();
}

void CameraImageWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  if (image_.isNull()) {
    p.fillRect(r, kBack);
    return;
  }
  // Two-pixel frame in the alert colour while an alert stands.
  p.fillRect(r, alert_ ? kAlert : kBack);
  // The layers are painted from the outside in, and each leaves only a rim of the one before. A
  // 320 x 240 tile loses 2 pixels a side to the frame and 2 to the edge, so the picture is scaled
  // into 312 x 232.
  r.adjust(2, 2, -2, -2);
  // Sunken edge.
  p.fillRect(r, QColor(0x80, 0x80, 0x80));
  p.fillRect(r.adjusted(1, 1, 0, 0), QColor(0xFF, 0xFF, 0xFF));
  p.fillRect(r.adjusted(1, 1, -1, -1), QColor(0x40, 0x40, 0x40));
  p.fillRect(r.adjusted(2, 2, -1, -1), QColor(0xD4, 0xD0, 0xC8));
  r.adjust(2, 2, -2, -2);
  p.drawImage(r, image_);
}

CameraView::CameraView(QWidget* parent) : QWidget(parent) { setObjectName("QMD_camlistwinWindow_Mutex"); }

void CameraView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBack);
  QFont f("monospace");
  f.setPixelSize(10);
  f.setStyleHint(QFont::TypeWriter);
  p.setFont(f);
  p.setPen(Qt::white);
  for (int i = 0; i < tileCount && i < kMaxCameras; ++i) {
    const QRect& t = tiles[i];
    // The text starts 12 pixels above the tile. In row 1 the tile begins at 266 and the text at
    // 254, just below row 0's tile, which covers 14 to 253.
    p.drawText(QRect(QPoint(t.left() + 2, t.top() - 12), QPoint(t.right() - 2, t.top() + 10)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, titles[i]);
  }
}

void CameraView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (onDoubleClick) onDoubleClick();
  QWidget::mouseDoubleClickEvent(e);
}

MainFrame::MainFrame(std::string hostArg) : hostArg_(std::move(hostArg)) {
  setObjectName("QMD_camlistwinWindow_Mutex");
  setWindowTitle(kCaption);
  canRun = MotionDetectorAllowsViewer();
  showMessage = [](const QString& text) {
    QMessageBox box(QMessageBox::Warning, kCaption, text, QMessageBox::Ok);
    box.exec();
  };
  view = new CameraView(this);
  view->onDoubleClick = [this] { StartCameraList(); };
  setCentralWidget(view);
  // The size of a grid with one cell: 320 + 4 by 252 + 4.
  view->setFixedSize(324, 256);
  // Commands reach the view first and then the main window.
  viewWindow_ = new MessageWindow(this, kViewClass, kViewName,
                                  [this](uint32_t m, uintptr_t w, intptr_t) { return ViewMessage(m, w); });
  frameWindow_ = new MessageWindow(this, kFrameClass, kCaption,
                                   [this](uint32_t m, uintptr_t w, intptr_t) { return FrameMessage(m, w); });
}

bool MainFrame::ViewMessage(uint32_t msg, uintptr_t wParam) {
  // Queued, because a reload run right here would keep the sender waiting for as long as a message
  // box stays open.
  const auto later = [this](auto f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
  switch (msg) {
    case kMsgReload:
      later([this] { Reload(); });
      return true;
    case kMsgHostCheck:
      later([this] { HostCheck(); });
      return true;
    default:
      // Commands therefore work on either window, while reload and host check sent to the frame
      // window are answered 0.
      return FrameMessage(msg, wParam);
  }
}

bool MainFrame::FrameMessage(uint32_t msg, uintptr_t wParam) {
  const auto later = [this](auto f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
  if (msg == kMsgStartCameraList) {
    later([this] { StartCameraList(); });
    return true;
  }
  if (msg != kWmCommand) return false;
  // Only the low word is the command number; the high word is ignored.
  switch (static_cast<uint16_t>(wParam & 0xFFFF)) {
    case kCmdConnect:
      later([this] { LoadCameras(); });
      return true;
    case kCmdDisconnect:
      // The titles stay on the view, since DeleteClients leaves tileCount alone.
      later([this] { DeleteClients(); });
      return true;
    case kCmdCameraList:
      later([this] { StartCameraList(); });
      return true;
    default:
      return false;
  }
}

void MainFrame::HostCheck() {
  if (!ReadHostList().empty()) return;
  showMessage("監視カメラの設定がないので終了します");
  QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
}

MainFrame::~MainFrame() {
  DeleteClients();
  // The tone thread writes sounding_, so it has to end before the members do; destroying a
  // joinable std::thread would also terminate the program.
  if (beepThread_.joinable()) beepThread_.join();
}

void MainFrame::PlayBeep() {
  // One tone at a time: an alert that comes while one sounds adds no second tone.
  if (sounding_.exchange(true)) return;
  // A finished thread is still joinable, and assigning over it would terminate the program.
  // sounding_ was false, so the thread is at its end and the join is short.
  if (beepThread_.joinable()) beepThread_.join();
  beepThread_ = std::thread([this] {
    int rc = 0;
    if (WavPlayTone tone = WavPlay_ToneOpen(&rc)) {
      WavPlay_ToneStep(tone, 400, 100);
      WavPlay_ToneClose(tone);
    }
    // Cleared even when no tone could be opened, so that the next alert tries again.
    sounding_ = false;
  });
}

// Empty slots do no harm here, so it may run repeatedly, as it does on a connect after a
// disconnect. The client goes before the image that its pictures are meant for.
void MainFrame::DeleteClients() {
  for (int i = 0; i < kMaxCameras; ++i) {
    clients_[i].reset();
    delete images[i];
    images[i] = nullptr;
  }
  cameraCount_ = 0;
}

bool MainFrame::StartCameraList() {
  const std::vector<std::string> argv = CameraListArgv();
  if (argv.empty() || !KorvStartDetached(argv)) {
    showMessage("プログラムの起動に失敗しました");
    return false;
  }
  return true;
}

std::string MainFrame::SelectHost() {
  QDialog dlg(this);
  dlg.setObjectName("dlgSelectHost");
  dlg.setWindowTitle("ﾎｽﾄ選択");
  auto* lay = new QVBoxLayout(&dlg);
  auto* group = new QGroupBox("ﾎｽﾄ一覧", &dlg);
  auto* gl = new QVBoxLayout(group);
  auto* list = new QTreeWidget(group);
  list->setObjectName("lstHosts");
  list->setRootIsDecorated(false);
  list->setHeaderLabels({"ﾎｽﾄ名"});
  list->setColumnWidth(0, 200);
  for (const std::string& h : ReadHostList()) list->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(h)}));
  gl->addWidget(list);
  lay->addWidget(group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("btnOk");
  ok->setEnabled(false);
  lay->addWidget(buttons);
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, &dlg,
                   [&] { ok->setEnabled(list->selectedItems().size() == 1); });
  std::string chosen;
  // Checks the selection again because a double click leads here without passing the Ok button.
  auto accept = [&] {
    if (list->selectedItems().size() != 1) {
      showMessage("ﾎｽﾄを選択してください");
      return;
    }
    chosen = list->selectedItems().front()->text(0).toStdString();
    dlg.accept();
  };
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, accept);
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, &dlg, accept);
  if (dlg.exec() != QDialog::Accepted) return {};
  return chosen;
}

// False means refused, not registered or no host chosen. A host without cameras still gives true.
bool MainFrame::LoadCameras() {
  if (!canRun) return false;
  DeleteClients();
  view->tileCount = 0;
  const std::vector<std::string> hosts = ReadHostList();
  std::string host;
  if (!hostArg_.empty()) {
    host = MatchHost(hosts, hostArg_);
    if (host.empty()) {
      showMessage(QString("ﾎｽﾄ %1 は登録されていません").arg(QString::fromStdString(hostArg_)));
      return false;
    }
  } else if (hosts.size() == 1) {
    host = hosts.front();
  } else if (hosts.size() > 1) {
    host = SelectHost();
    if (host.empty()) {
      showMessage("ﾎｽﾄが選択されなかったので終了します");
      return false;
    }
  }
  // With no host registered, host is empty here and the camera list comes back empty.
  const HostCameras hc = ReadCameras(host);
  beep = hc.beep;
  cameraCount_ = static_cast<int>(hc.cameras.size());
  const Grid g = GridFor(cameraCount_);
  // Five cameras make 3 columns and 2 rows, so the view is 964 x 508.
  view->setFixedSize(g.columns * 320 + 4, g.rows * 252 + 4);
  adjustSize();
  if (host.empty() || hc.cameras.empty()) {
    // An empty result ends the viewer only on a reload; at start or on a connect command it opens
    // the camera list program and the viewer stays.
    if (reloading) {
      showMessage("監視カメラの設定がないので終了します");
      QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    } else {
      StartCameraList();
    }
    update();
    return true;
  }
  for (size_t i = 0; i < hc.cameras.size(); ++i) {
    const Camera& c = hc.cameras[i];
    const int slot = static_cast<int>(i);
    // dispIndex chooses the cell and i the slot. With 3 columns, dispIndex 4 is column 1, row 1,
    // and the tile starts at (322, 266).
    const int col = static_cast<int>(c.dispIndex % uint32_t(g.columns));
    const int row = static_cast<int>(c.dispIndex / uint32_t(g.columns));
    const QRect tile(col * 320 + 2, row * 252 + 14, 320, 240);
    view->tiles[i] = tile;
    view->titles[i] = QString::fromStdString(c.title);
    auto trace = std::make_unique<korv::camgx::GxTrace>(korv::camgx::TracePath(int(c.number)), 100, 8000);
    trace->SetOptions(korv::camgx::kDate | korv::camgx::kTime);
    trace->SetDirect(true);
    // The first camera's trace takes the notes on cameras left out. Whenever there are such
    // cameras, ten others exist, so slot 0 does too.
    if (i == 0)
      for (const std::string& k : hc.leftOut) trace->Printf("ｶﾒﾗ %s は10台を超えるので表示しません", k.c_str());
    auto* img = new CameraImageWnd(view);
    img->setObjectName(QString("tile%1").arg(slot));
    img->setGeometry(tile);
    // Hidden until OnPicture brings a first picture; until then only title and background show.
    img->hide();
    images[i] = img;
    korv::camgx::WatchEvents ev;
    // Clients end before the window does (DeleteClients), and Qt drops calls
    // queued to a window that is gone.
    MainFrame* self = this;
    ev.picture = [self](int s, const korv::camgx::Picture& p, uint32_t alert) {
      // Converted before queuing, because p is only a reference and the queued call runs later.
      QImage image = ToImage(p);
      QMetaObject::invokeMethod(self, [self, s, image, alert] { self->OnPicture(s, image, alert); },
                                Qt::QueuedConnection);
    };
    ev.notice = [self](int s, int n, uint32_t v) {
      if (n == korv::camgx::kAlert)
        QMetaObject::invokeMethod(self, [self, s, v] { self->OnAlert(s, v); }, Qt::QueuedConnection);
    };
    ev.connectFailed = [self](int s, const std::string& text) {
      const QString t = QString::fromStdString(text);
      QMetaObject::invokeMethod(self, [self, s, t] { self->OnConnectFailed(s, t); }, Qt::QueuedConnection);
    };
    clients_[i] = std::make_unique<korv::camgx::WatchClient>(
        slot, std::make_unique<korv::camgx::GxSocket>(hc.port), std::move(trace), ev);
    clients_[i]->SetInterval(c.interval);
    clients_[i]->Start(host, c.number);
    ++view->tileCount;
  }
  update();
  view->update();
  return true;
}

void MainFrame::OnPicture(int slot, const QImage& image, uint32_t alert) {
  // A call queued before DeleteClients can arrive after it and then finds no image.
  if (slot < 0 || slot >= kMaxCameras || !images[slot]) return;
  images[slot]->SetPicture(image, alert);
  images[slot]->show();
}

void MainFrame::OnAlert(int, uint32_t) {
  if (beep) {
    // Counts alerts even when PlayBeep drops the tone because one is sounding.
    ++beeps;
    PlayBeep();
  }
}

void MainFrame::OnConnectFailed(int, const QString& text) { showMessage(text); }

void MainFrame::Reload() {
  reloading = true;
  LoadCameras();
  reloading = false;
}

}  // namespace korv::cameraview
