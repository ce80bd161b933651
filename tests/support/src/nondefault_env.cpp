#include "envdata/bell.h"
#include "envdata/envrecord.h"
#include "envdata/option.h"
#include "korv/test/nondefault.h"
#include "korvstore.h"

namespace korv::test {

bool SmsCentreByMail(const std::string& centreAddress) {
  TKorvStoreTurn turn(kEnvRecord);  // loaded and saved as one writer
  TKorvOption option;
  option.Load();
  TKorvOptionBellInet* inet = nullptr;
  for (int i = 0; i < option.BellList->Count() && !inet; ++i)
    if (option.BellList->Get(i)->DispName == "インターネットメール")
      inet = dynamic_cast<TKorvOptionBellInet*>(option.BellList->Get(i));
  if (!inet) return false;
  inet->CenterAddr = centreAddress;
  option.BellList->SetCurrent(inet);
  option.Save();
  return true;
}

}  // namespace korv::test
