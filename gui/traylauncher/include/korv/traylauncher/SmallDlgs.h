// The launcher's small dialogs: the two check intervals, the weekdays of a
// weekly (one day) or daily (several days) schedule, and the progress line
// shown while the service starts or stops or a net is called out.
#pragma once

#include <QDialog>
#include <QString>

#include <array>

#include "korv/launcher/store.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class TKorvEditUpDown;

namespace korv::traylauncher {

inline constexpr char kCaption[] = "ランチャーの設定";

// Message boxes of the launcher: the caption above, an exclamation icon.
enum class Buttons { Ok, OkCancel, YesNo };
// True for OK or Yes.
bool LauncherBox(const QString& text, Buttons buttons, QWidget* owner = nullptr);

class CIntervalDlg : public QDialog {
  Q_OBJECT
 public:
  CIntervalDlg(int& start, int& call, bool readOnly, QWidget* owner = nullptr);
  void accept() override;

  QLineEdit* edStart;
  QLineEdit* edCall;
  TKorvEditUpDown* spStart;
  TKorvEditUpDown* spCall;

 private:
  int& start_;
  int& call_;
};

// One weekday (radio buttons) or several (check boxes).
class CWeekdaysDlg : public QDialog {
  Q_OBJECT
 public:
  CWeekdaysDlg(korv::launcher::Weekdays& flags, bool readOnly, bool one, QWidget* owner = nullptr);
  void accept() override;

  std::array<QAbstractButton*, 7> days{};

 private:
  korv::launcher::Weekdays& flags_;
  bool readOnly_;
};

class CProgressDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CProgressDlg(const QString& text, QWidget* owner = nullptr);
  QLabel* label;
};

}  // namespace korv::traylauncher
