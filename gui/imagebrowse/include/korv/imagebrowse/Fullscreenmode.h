// "フルスクリーンモード": the picture over the whole screen, in a window
// without a border; keys and a double click return to the viewer.
#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class TKorvImageViewerMainClass;

// The size a picture is shown at full screen. mode 0 fits it to the screen
// (enlarging a small one); mode 1 keeps 100 % when it fits.
QSize FullScreenSize(QSize picture, QSize screen, int mode);

class TForm4 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm4(TKorvImageViewerMainClass* viewer);
  // The picture at its full-screen size over an area of the screen's size.
  void SetPicture(const QPixmap& picture, QSize screen, const QColor& background);
  void FullScreenClose();
  QLabel* Image1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Fit();
  TKorvImageViewerMainClass* viewer_;
  QPixmap picture_;
};
