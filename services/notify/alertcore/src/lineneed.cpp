// Whether any net of the installation holds an item that goes out over a
// line (a modem, voice or TP line): only then is a start without such a
// line worth a word to the operator.
#include "lineneed.h"

#include <string>

#include "korv/registry.h"
#include "korv/startcheck.h"
#include "korvnotify/netwalk.h"

namespace korv::alertcore {

namespace {

bool ItemNeedsLine(const KorGroupEntry& entry) {
  using korv::notify::MediaNeedsLine;
  korv::notify::NetUser user;
  const bool userKind = entry.Kind >= 0 && entry.Kind <= 7 && entry.Dest[0] != '\0';
  if (userKind && korv::notify::GetNetUserProperty(entry.Dest, user) && user.Known && entry.Kind == 0) {
    // A telephone item: one of the user's numbers that is not an IP telephone.
    for (int i = 0; i < 4; ++i)
      if (!user.Telephone[i].empty() && MediaNeedsLine(0, &user, &entry, i)) return true;
    return false;
  }
  return MediaNeedsLine(entry.Kind, userKind ? &user : nullptr, &entry, 0);
}

}  // namespace

bool AnyNetItemNeedsLine() {
  if (korv::reg::InstallPath().empty()) return true;  // nothing to read: say what the start always said
  return korv::startcheck::AnyNetItem(ItemNeedsLine);
}

}  // namespace korv::alertcore
