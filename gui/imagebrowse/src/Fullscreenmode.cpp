/*
 * Scales a picture for the screen and shows it in a frameless window of its own. FullScreenSize
 * works out the size, SetPicture takes the scaled pixmap and background, and Fit puts it on the
 * label. Keys and double clicks leave through FullScreenClose, which brings the viewer back before
 * a keypad key passes its zoom command on.
 */
#include "korv/imagebrowse/Fullscreenmode.h"

#include <QKeyEvent>
#include <QLabel>

#include "korv/imagebrowse/Imgvwmain.h"

QSize FullScreenSize(QSize picture, QSize screen, int mode) {
  const int w = picture.width(), h = picture.height(), sw = screen.width(), sh = screen.height();
  if (w <= 0 || h <= 0) return {};
  // Mode 1 keeps the original size, but only while both sides fit.
  if (mode == 1 && (w > sw || h > sh)) mode = 0;
  float factor = 1.0f;
  // The smaller ratio keeps both sides on screen and may enlarge: 400x300 on 1600x900 gives ratios
  // 4 and 3, so 1200x900.
  if (mode != 1) {
    const float rw = float(sw) / float(w), rh = float(sh) / float(h);
    if (w > sw && h <= sh)
      factor = rw;
    else if (h > sh && w <= sw)
      factor = rh;
    else
      factor = rh < rw ? rh : rw;
  }
  return QSize(int(float(w) * factor), int(float(h) * factor));
}

TForm4::TForm4(TKorvImageViewerMainClass* viewer) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), viewer_(viewer) {
  setObjectName("Form4");
  setWindowTitle("フルスクリーンモード");
  setAutoFillBackground(true);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  Image1->move(0, 0);
  // The picture's double click closes, as the window's does.
  Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TForm4::SetPicture(const QPixmap& picture, QSize screen, const QColor& background) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, background);
  setPalette(pal);
  // Stored before the resizes, since a resize event runs Fit on it; the call at the end covers an
  // unchanged size, which sends no event.
  picture_ = picture;
  Image1->resize(screen);
  resize(screen);
  Fit();
}

void TForm4::Fit() {
  if (picture_.isNull()) {
    Image1->clear();
    return;
  }
  const QSize area = Image1->size();
  // Larger than the area: shrunk keeping its shape; a smaller one stays.
  if (picture_.width() > area.width() || picture_.height() > area.height())
    Image1->setPixmap(picture_.scaled(area, Qt::KeepAspectRatio, Qt::FastTransformation));
  else
    Image1->setPixmap(picture_);
}

void TForm4::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Fit();
}

void TForm4::FullScreenClose() {
  hide();
  picture_ = QPixmap();
  Image1->clear();
  viewer_->show();
}

void TForm4::keyPressEvent(QKeyEvent* e) {
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (e->key() == Qt::Key_Escape) {
    FullScreenClose();
  } else if (keypad && e->key() == Qt::Key_Asterisk) {
    // Closed first, so that the viewer is visible again when it scales.
    FullScreenClose();
    viewer_->ShowOriginalImage();
  } else if (keypad && e->key() == Qt::Key_Plus) {
    FullScreenClose();
    viewer_->ZoomIn();
  } else if (keypad && e->key() == Qt::Key_Minus) {
    FullScreenClose();
    viewer_->ZoomOut();
  }
}

void TForm4::mouseDoubleClickEvent(QMouseEvent*) { FullScreenClose(); }
