// The listing output file a monitor list offers first.
#include "korv/mondlg/outputname.h"

#include "korvdat.h"

namespace korv::mondlg {

std::string ReadOutputFileName(const std::string& key, const std::string& fallback) {
  std::string name;
  try {
    TKorvRegistry reg;
    reg.OpenKeyReadOnly(key);
    if (reg.Registry->ValueExists("OutputFileName")) name = reg.Registry->ReadString("OutputFileName");
  } catch (const std::exception&) {
    name.clear();
  }
  if (!name.empty() && !KorvFileExists(name)) {
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
    if (!dir.empty() && !KorvDirExists(dir)) name = name.substr(slash + 1);
  }
  if (name.empty()) name = fallback;
  return name;
}

}  // namespace korv::mondlg
