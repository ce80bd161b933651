// The data folder a group editor opens, read from the settings.
#include "korv/mondlg/mondir.h"

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

namespace korv::mondlg {

bool ReadMonDataDir(const std::function<std::string()>& dirOf, std::string& folder) {
  try {
    TKorvRegDat reg;
    reg.Load();
    folder = dirOf();
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return false;
  }
  return true;
}

}  // namespace korv::mondlg
