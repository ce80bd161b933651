// The eight desktop lamps of the message list window.
#include <strings.h>

#include <QEvent>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <sstream>

#include "desktop/desklog.h"
#include "desktop/desktrashlist.h"
#include "korv/deskconsole/MsgView.h"

namespace fs = std::filesystem;
using namespace korv::desktop;

// The desktop build of the image library, linked; its exports carry underscored names.
extern "C" int32_t DeskConvertFile_JpegToBmp(const char* source, const char* target)
    __asm__("_ConvertFile_JpegToBmp");

// Gives LoadLampPicture the linked converter as a plain pointer. The caller reads a return value
// of 0 as a failed conversion.
JpegToBmpFn DeskJpegToBmp() { return &DeskConvertFile_JpegToBmp; }

namespace {
// Cuts at commas and keeps empty items between them: "1,,2" gives "1", "" and "2". Empty text
// gives an empty vector, and a trailing comma adds no item.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}
}  // namespace

// The colour holds red in its lowest byte, then green, then blue, so 0x0000FF is pure red. The raw
// number is also left on the panel as the property lampColour.
void TfmMsgView::SetPanelColour(QFrame* panel, int c) {
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff));
  panel->setPalette(p);
  // A child widget does not paint its Window colour by itself; without this the new palette would
  // not show.
  panel->setAutoFillBackground(true);
  panel->setProperty("lampColour", c);
}

// Needs pnlRelay to exist, so BuildControls has to run first. Position n - 1 in the list always
// holds lamp n, which the other lamp methods rely on when they index by number.
void TfmMsgView::CreateLamps() {
  LampList.Lamps.clear();
  for (int n = 1; n <= 8; ++n) {
    auto lamp = std::make_unique<TDTopLamp>();
    lamp->Number = n;
    lamp->OffTimer = new QTimer(this);
    lamp->OffTimer->setObjectName(QString("OffTimer_Relay%1").arg(n));
    lamp->OffTimer->setSingleShot(false);
    lamp->Panel = new QFrame(pnlRelay);
    lamp->Panel->setObjectName(QString("pnlRelay%1").arg(n));
    lamp->Image = new QLabel(lamp->Panel);
    lamp->Image->setObjectName(QString("ImgRelay%1").arg(n));
    lamp->Image->setScaledContents(true);
    lamp->Image->hide();
    // Both the panel and the picture on it report to eventFilter, so a double click stops the
    // notification wherever it lands on the lamp.
    lamp->Panel->installEventFilter(this);
    lamp->Image->installEventFilter(this);
    lamp->Colour = palette().color(QPalette::Button).rgb() & 0xffffff;
    // The timer repeats until it is stopped; LampOff does that for the one lamp named here. The
    // number is captured by value because the loop variable is gone when the timer fires.
    connect(lamp->OffTimer, &QTimer::timeout, this, [this, n] { LampOff(std::to_string(n)); });
    LampList.Lamps.push_back(std::move(lamp));
  }
  ResetLampColors();
  pnlRelayResize();
}

// Repaints only unlit lamps, so a lamp that is on keeps the colour of its message.
void TfmMsgView::ResetLampColors() {
  for (auto& l : LampList.Lamps)
    if (!l->On) SetPanelColour(l->Panel, env_->Display.GetWindowBackColor());
}

void TfmMsgView::ApplyLampFrame() {
  for (auto& l : LampList.Lamps) {
    l->Panel->setFrameShape(env_->Display.DispFrame ? QFrame::Panel : QFrame::NoFrame);
    l->Panel->setFrameShadow(QFrame::Raised);
  }
  // The frame setting also decides whether the pictures are inset by one pixel, so the layout has
  // to be done again.
  pnlRelayResize();
}

void TfmMsgView::pnlRelayResize() {
  // Resize events can arrive before CreateLamps has filled the list.
  if (LampList.Lamps.size() != 8) return;
  const int W = pnlRelay->width();
  const int q = W / 4, r = q % 4;
  // Rounds a quarter of the width to a multiple of 4, with a remainder of 2 going up. A width of
  // 441 gives q 110, r 2 and w 112; a width of 436 gives q 109, r 1 and w 108.
  const int w = r < 2 ? q - r : q - r + 4;
  const int H = pnlRelay->height();
  const int h = (H - H % 2) / 2;
  for (int i = 0; i < 8; ++i) {
    TDTopLamp& l = *LampList.Lamps[i];
    // Lamps 1 to 4 fill the upper row and 5 to 8 the lower one.
    l.Panel->setGeometry((i % 4) * w, i < 4 ? 0 : h, w, h);
    if (env_->Display.DispFrame)
      l.Image->setGeometry(1, 1, w - 1, h - 1);
    else
      l.Image->setGeometry(0, 0, w, h);
  }
}

void TfmMsgView::LoadLampPicture(TDTopLamp& lamp, const std::string& file) {
  const char* tag = "TfmMsgView::DisplayLamp";
  std::error_code ec;
  // A missing file leaves the label as it was, with neither its picture nor its visibility
  // changed.
  if (!fs::is_regular_file(file, ec)) {
    DtpDebugLog("%s: File(%s) does not exist", tag, file.c_str());
    return;
  }
  std::string load = file;
  bool converted = false;
  const std::string ext = fs::path(file).extension().string();
  // Only the extension .jpg, in upper or lower case, goes through the converter; everything else,
  // .jpeg included, is read by Qt directly.
  if (strcasecmp(ext.c_str(), ".jpg") == 0) {
    load = (fs::path(file).parent_path() / (fs::path(file).stem().string() + ".bmp")).string();
    DtpDebugLog("jpg->bmp Conversion Start");
    if (JpegToBmpFn fn = DeskJpegToBmp()) converted = fn(file.c_str(), load.c_str()) != 0;
    DtpDebugLog("jpg->bmp Conversion End");
  }
  lamp.Image->show();
  QImageReader reader(QString::fromStdString(load));
  const QImage img = reader.read();
  if (img.isNull())
    DtpDebugLog("%s: Load Error(%s)(%s)", tag, load.c_str(), reader.errorString().toStdString().c_str());
  else
    lamp.Image->setPixmap(QPixmap::fromImage(img));
  lamp.ImageFile = file;
  // Runs after the picture has been read into memory, and only when this call's conversion
  // succeeded.
  if (converted) DeleteOrTrashFile(load, tag);
}

// Applies one message to the lamps. Switch 0 turns the listed lamps off, 2 and 4 make the list
// exact by turning the others off, and 3 and 4 ask for flashing. A "0" in Frame means all eight
// lamps.
void TfmMsgView::DisplayLamp(TKorvDeskTopMsg* msg) {
  const char* tag = "TfmMsgView::DisplayLamp";
  if (!msg || !msg->UsePatoLamp) return;
  if (msg->Switch == -1) {
    DtpDebugLog("%s: Actiontype is \"SWITCHNONE\"", tag);
    return;
  }
  try {
    LampNumberText = msg->Frame;
    const std::vector<std::string> parts = SplitComma(msg->Frame);
    bool all = false;
    for (const auto& p : parts)
      if (p == "0") all = true;
    tmFlushTimer->stop();
    const int sw = msg->Switch;
    std::vector<TDTopLamp*> lit;
    for (int n = 1; n <= 8; ++n) {
      TDTopLamp& l = *LampList.Lamps[n - 1];
      const bool listed = msg->Frame.find(std::to_string(n)) != std::string::npos;
      // A lamp that is neither listed nor covered by an exact switch keeps its state. With Frame
      // "1,3", switch 1 leaves lamp 2 alone while switch 2 turns it off.
      if (!(all || listed || sw == 2 || sw == 4)) continue;
      // A countdown from an earlier message would otherwise put out what this message lights.
      l.OffTimer->stop();
      if (all)
        l.On = sw != 0;
      else if (sw == 0)
        l.On = false;
      else if (sw == 2 || sw == 4)
        l.On = listed;
      else
        l.On = true;
      if (!l.On && (sw == 0 || ((sw == 2 || sw == 4) && !listed)))
        SetPanelColour(l.Panel, env_->Display.GetWindowBackColor());
      // Lamps flash only in mode 0 and for an unconfirmed message; in other cases they light
      // steadily.
      l.Flashing = (sw == 3 || sw == 4) && Mode() == 0 && !msg->Confirmed;
      // Frames are looked up by lamp number, not by position in the list. A lamp without a frame
      // gets kind 0 and colour 0, which is black.
      const TKorvDesktopItemFrame* f = n - 1 < msg->Frames.Count() ? msg->Frames[n - 1] : nullptr;
      l.Kind = f ? f->FrameType : 0;
      if (l.On) {
        if (l.Kind != 1) {
          l.Image->hide();
          l.Colour = f ? f->GetColor() : 0;
          SetPanelColour(l.Panel, l.Colour);
        } else if (f) {
          LoadLampPicture(l, f->FrameImage);
        }
        lit.push_back(&l);
      } else {
        l.Image->hide();
        SetPanelColour(l.Panel, env_->Display.GetWindowBackColor());
      }
    }
    // Looks at all the lamps, since one this message did not touch may still be flashing from an
    // earlier message and needs the timer stopped above.
    bool flashing = false;
    for (auto& l : LampList.Lamps)
      if (l->On && l->Flashing) flashing = true;
    if (flashing) {
      tmFlushTimer->start();
      DtpDebugLog("%s: flushtimer start!", tag);
    }
    // Only lamps lit by this message get a countdown. The interval is in seconds, so 30 becomes
    // 30000 ms.
    if (msg->AutoOff)
      for (TDTopLamp* l : lit) {
        l->OffTimer->setInterval(msg->AutoOffInterval * 1000);
        l->OffTimer->start();
      }
  } catch (const std::exception& e) {
    DtpDebugLog("%s: Exception Error occred(%s)", tag, e.what());
  }
}

// All flashing lamps share FlashPhase and so blink in step. Each tick shows one half of the cycle,
// dark while the phase is true.
void TfmMsgView::tmFlushTimerTimer() {
  for (auto& l : LampList.Lamps) {
    if (!l->On || !l->Flashing) continue;
    if (LampList.FlashPhase) {
      SetPanelColour(l->Panel, env_->Display.GetWindowBackColor());
      l->Image->hide();
    } else {
      l->Panel->show();
      if (l->Kind == 1)
        l->Image->show();
      else
        SetPanelColour(l->Panel, l->Colour);
    }
  }
  LampList.FlashPhase = !LampList.FlashPhase;
}

// The timer may have stopped in the dark half, so each lamp is redrawn in its steady state. The On
// and Flashing flags are left alone.
void TfmMsgView::StopLampFlush() {
  if (!tmFlushTimer->isActive()) return;
  tmFlushTimer->stop();
  for (auto& l : LampList.Lamps) {
    l->Panel->show();
    if (l->Kind == 1)
      l->Image->setVisible(l->On);
    else
      SetPanelColour(l->Panel, l->On ? l->Colour : env_->Display.GetWindowBackColor());
  }
}

// Empty text or "0" means all lamps. Items that are no number or lie outside 1 to 8 are dropped,
// so "3,x,9" puts out lamp 3 only.
void TfmMsgView::LampOff(const std::string& numbers) {
  std::vector<int> which;
  if (numbers.empty() || numbers == "0") {
    for (int n = 1; n <= 8; ++n) which.push_back(n);
  } else {
    for (const auto& p : SplitComma(numbers)) {
      char* end = nullptr;
      const long n = std::strtol(p.c_str(), &end, 10);
      if (end != p.c_str() && n >= 1 && n <= 8) which.push_back(static_cast<int>(n));
    }
  }
  for (int n : which) {
    TDTopLamp& l = *LampList.Lamps[n - 1];
    l.OffTimer->stop();
    l.Image->hide();
    l.On = false;
    l.Flashing = false;
    l.Colour = env_->Display.GetWindowBackColor();
    SetPanelColour(l.Panel, l.Colour);
  }
  bool flashing = false;
  for (auto& l : LampList.Lamps)
    if (l->On && l->Flashing) flashing = true;
  // The shared timer has to go on while another lamp still flashes.
  if (!flashing) tmFlushTimer->stop();
}
