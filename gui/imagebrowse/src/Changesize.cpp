#include "korv/imagebrowse/Changesize.h"

#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "korv/imagebrowse/Imgvwmain.h"

namespace {

QPushButton* Button(QWidget* owner, const char* name, const char* text, int x, int y) {
  auto* b = new QPushButton(QString::fromUtf8(text), owner);
  b->setObjectName(name);
  b->setGeometry(x, y, 65, 25);
  return b;
}

void ShowColour(QLineEdit* edit, const QColor& c) {
  QPalette pal = edit->palette();
  pal.setColor(QPalette::Base, c);
  pal.setColor(QPalette::Window, c);
  edit->setPalette(pal);
  edit->setAutoFillBackground(true);
}

}  // namespace

TForm3::TForm3(TKorvImageViewerMainClass* viewer) : QDialog(viewer), viewer_(viewer) {
  setObjectName("Form3");
  setWindowTitle("拡大と縮小");
  setFixedSize(225, 69);
  (new QLabel("拡大縮小率", this))->setGeometry(8, 12, 70, 16);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(80, 8, 100, 22);
  (new QLabel("％", this))->setGeometry(186, 12, 20, 16);
  Button3 = Button(this, "Button3", "適用", 8, 38);
  Button1 = Button(this, "Button1", "OK", 80, 38);
  Button2 = Button(this, "Button2", "キャンセル", 152, 38);
  Button3->setEnabled(false);
  Button1->setEnabled(false);
  connect(Edit1, &QLineEdit::textChanged, this, [this] {
    Button3->setEnabled(true);
    Button1->setEnabled(true);
  });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] {
    Button3Click();
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm3::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Edit1->setFocus();
}

void TForm3::Button3Click() {
  const std::string text = Edit1->text().toStdString();
  char* end = nullptr;
  errno = 0;
  const long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
    viewer_->ShowViewerMessage(0, "拡大縮小率を整数で指定してください");
    return;
  }
  if (v < 10 || v > 300) {
    viewer_->ShowViewerMessage(0, "拡大縮小率は 10% ～ 300% で指定してください");
    return;
  }
  const int r = viewer_->ChangeScale(1, static_cast<int>(v));
  if (r == 2) viewer_->ShowViewerMessage(0, "画像ファイルサイズが大きいため拡大・縮小ができません");
  if (r == 1 && v < 100) viewer_->ShowViewerMessage(0, "画像の縮小に失敗しました");
  if (r == 1 && v > 100) viewer_->ShowViewerMessage(0, "画像の拡大に失敗しました");
}

TForm2::TForm2(TKorvImageViewerMainClass* viewer) : QDialog(viewer), viewer_(viewer) {
  setObjectName("Form2");
  setWindowTitle("設定");
  setFixedSize(225, 99);
  auto* group = new QGroupBox("背景色設定", this);
  group->setGeometry(8, 4, 209, 54);
  (new QLabel("現在の色", group))->setGeometry(10, 24, 60, 16);
  Edit1 = new QLineEdit(group);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(72, 20, 60, 22);
  Edit1->setEnabled(false);
  Edit1->setFocusPolicy(Qt::NoFocus);
  Button1 = Button(group, "Button1", "変更", 138, 19);
  Button4 = Button(this, "Button4", "適用", 8, 66);
  Button3 = Button(this, "Button3", "OK", 80, 66);
  Button2 = Button(this, "Button2", "キャンセル", 152, 66);
  chosen_ = viewer_->BackgroundColour();
  ShowColour(Edit1, chosen_);
  connect(Button1, &QPushButton::clicked, this, [this] {
    // Basic colours only, as the custom part stays closed.
    TakeColour(QColorDialog::getColor(chosen_, this, QString(), QColorDialog::DontUseNativeDialog));
  });
  connect(Button4, &QPushButton::clicked, this, [this] { viewer_->SetBackgroundColour(chosen_); });
  connect(Button3, &QPushButton::clicked, this, [this] {
    viewer_->SetBackgroundColour(chosen_);
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm2::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Button1->setFocus();
}

void TForm2::TakeColour(const QColor& c) {
  if (!c.isValid()) return;
  chosen_ = c;
  ShowColour(Edit1, c);
}
