#include <memory>

#include "korv/test/nondefault.h"
#include "netdat.h"

namespace korv::test {

bool WebAndImNet(const std::string& net) {
  try {
    TKorvNet n("001");
    n.Comment = "Web・IM";
    n.Add(std::make_unique<TKorvNetItemWeb>());
    auto im = std::make_unique<TKorvNetItemSipImGroup>();
    auto to = std::make_unique<TKorvSipImGroupNotify>();
    to->UserName = "demo";
    to->UseTel1 = true;
    im->Entries.Add(std::move(to));
    im->IMMessageType = 1;
    im->IMMessage = "probe";
    n.Add(std::move(im));
    // As the editor's save of a new net: the items' own files drawn afresh.
    n.AssignNewId(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001"), net, "001");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace korv::test
