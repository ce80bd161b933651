// "拡大と縮小" (the picture at a typed percentage) and "設定" (the
// background colour) of the image viewer.
#pragma once

#include <QColor>
#include <QDialog>

class QLineEdit;
class QPushButton;
class TKorvImageViewerMainClass;

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(TKorvImageViewerMainClass* viewer);
  // The percentage applied as the viewer's scale; messages through the viewer.
  void Button3Click();
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button3 = nullptr;  // 適用
  QPushButton* Button1 = nullptr;  // OK
  QPushButton* Button2 = nullptr;  // キャンセル

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvImageViewerMainClass* viewer_;
};

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(TKorvImageViewerMainClass* viewer);
  QColor Chosen() const { return chosen_; }
  // What the colour chooser returned; an invalid colour is a cancel.
  void TakeColour(const QColor& c);
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;  // 変更
  QPushButton* Button4 = nullptr;  // 適用
  QPushButton* Button3 = nullptr;  // OK
  QPushButton* Button2 = nullptr;  // キャンセル

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvImageViewerMainClass* viewer_;
  QColor chosen_;
};
