// Message variables written between tildes ("~date~") and their expansion in
// a text or while copying a file. Shared by the message notification library
// and the monitor services, each building its own variables.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvhelpers/korvhelpers.h"

namespace korv::helpers {

class CKorvMsgVar {
 public:
  enum Kind { kText = 0, kFile = 1, kList = 2 };

  CKorvMsgVar(std::string name, std::string value, bool isFile = false)
      : m_strName(std::move(name)), m_strValue(std::move(value)), m_nKind(isFile ? kFile : kText) {}
  CKorvMsgVar(std::string name, std::vector<std::string> list)
      : m_strName(std::move(name)), m_nKind(kList), m_list(std::move(list)) {}

  // A copy; null for an element of an unknown kind.
  std::unique_ptr<CKorvMsgVar> Clone() const;

  std::string m_strName;   // the whole placeholder, tildes included; case-sensitive
  std::string m_strValue;  // kText: the text; kFile: a file whose lines replace the name
  int m_nKind;
  std::vector<std::string> m_list;  // kList
};

using CKorvMsgVarArray = CKorvObjectArray<CKorvMsgVar>;

// Output of the to-file mode: UTF-8 lines, each ended by '\n'.
using TextOut = std::string;

// Replaces every variable of the array, in array order, in text. Outside
// to-file mode file and list variables are removed. In to-file mode they
// write the text before them (when not empty) and their content to out, and
// the result is the text after the last of them.
std::string ExpandVariablesToFile(const CKorvMsgVarArray& vars, std::string text, bool toFile,
                                  TextOut* out);
inline std::string ExpandVariables(const CKorvMsgVarArray& vars, std::string text) {
  return ExpandVariablesToFile(vars, std::move(text), false, nullptr);
}

// Every line of a CP932 text file, each followed by '\n'; a file that cannot
// be opened writes nothing; a read error ends the copy.
void CopyFileLines(const std::string& path, TextOut& out);
// Every string of the list followed by '\n'.
void WriteTokenLines(const std::vector<std::string>& list, TextOut& out);

}  // namespace korv::helpers
