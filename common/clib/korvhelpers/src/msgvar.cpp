#include "korvhelpers/msgvar.h"

#include "korv/codec.h"

namespace korv::helpers {

std::unique_ptr<CKorvMsgVar> CKorvMsgVar::Clone() const {
  switch (m_nKind) {
    case kText:
    case kFile:
      return std::make_unique<CKorvMsgVar>(m_strName, m_strValue, m_nKind == kFile);
    case kList:
      return std::make_unique<CKorvMsgVar>(m_strName, m_list);
    default:
      return nullptr;
  }
}

void CopyFileLines(const std::string& path, TextOut& out) {
  try {
    for (const std::string& line : ReadTextFileLines(path)) {
      out += line;
      out += '\n';
    }
  } catch (const CKorvFileException&) {
    // A file that cannot be read inserts nothing.
  }
}

void WriteTokenLines(const std::vector<std::string>& list, TextOut& out) {
  for (const auto& s : list) {
    out += s;
    out += '\n';
  }
}

std::string ExpandVariablesToFile(const CKorvMsgVarArray& vars, std::string text, bool toFile,
                                  TextOut* out) {
  for (const auto& vp : vars) {
    if (!vp || vp->m_strName.empty()) continue;
    const CKorvMsgVar& v = *vp;
    size_t from = 0;
    for (;;) {
      size_t pos = text.find(v.m_strName, from);
      if (pos == std::string::npos) break;
      if (v.m_nKind == CKorvMsgVar::kText) {
        text.replace(pos, v.m_strName.size(), v.m_strValue);
        from = pos + v.m_strValue.size();  // the inserted value is not searched again
      } else if (!toFile || !out) {
        text.erase(pos, v.m_strName.size());
        from = pos;
      } else {
        if (pos > 0) {
          out->append(text, 0, pos);
          *out += '\n';
        }
        if (v.m_nKind == CKorvMsgVar::kFile)
          CopyFileLines(v.m_strValue, *out);
        else
          WriteTokenLines(v.m_list, *out);
        text.erase(0, pos + v.m_strName.size());
        from = 0;
      }
    }
  }
  return text;
}

}  // namespace korv::helpers
