// Small helpers of the main window's implementation.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "korv/gui/frame.h"

class QPushButton;
class QRadioButton;
class QWidget;

namespace korv::mainwin {

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Without the blanks and control characters at both ends (up to U+0020).
inline QString Trim(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

// printf into a QString (UTF-8 arguments).
QString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "OK" (default) and "キャンセル" named btnOk and btnCancel.
QPushButton* OkButton(QWidget* parent);
QPushButton* CancelButton(QWidget* parent);

// Checks one radio of an exclusive group, or none (checked false).
void CheckRadio(QRadioButton* radio, bool checked);

// Centres a window on the primary screen.
void CenterOnScreen(QWidget* window);

}  // namespace korv::mainwin
