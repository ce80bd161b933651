// Text helpers of the settings dialogs: UTF-8 texts of the data classes in
// and out of Qt strings, and the blank trimming the old forms did.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace korv::mondlg {

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Without the blanks and control characters at both ends (characters up to
// U+0020; a full-width blank stays, as the old Trim kept it).
inline QString TrimBlanks(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}
inline std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace korv::mondlg
