// The contents of a host-down notification built from a host group of the
// network monitor's definitions (korvnotify/netmongroups.h) and the request.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvnotify/netmongroups.h"
#include "korvrecords/nrb.h"
#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {

// Contents of a host-down notification: each builder fills its field pair
// of out (texts CP932, the record's form) from the request (nrb as it came
// from the pipe, texts CP932): the request's text first, else the group's
// (UTF-8 in the loaded definitions, stored converted). With
// the request's temporary-files flag set, named files are replaced by
// fresh temporary copies (flagged temporary). 1, or 0 when a copy fails.
int drecb_contents_tel(const NetMonTel* tel, const KorvNrb& nrb, KorNotifyContents& out);
int drecb_contents_bell(const NetMonBell* bell, const KorvNrb& nrb, KorNotifyContents& out);
int drecb_contents_catcher(const NetMonCatcher* catcher, const KorvNrb& nrb, KorNotifyContents& out);
int drecb_contents_mail(const NetMonMail* mail, const KorvNrb& nrb, KorNotifyContents& out);
int drecb_contents_fax(const void* unused, const KorvNrb& nrb, KorNotifyContents& out);
// The whole request contents (copied files when temporary), then the
// group's net texts for the voice, pager, catcher and mail fields the
// request left empty, and NoNotifyId from NetNoNofifyID.
int drecb_contents_net(const NetMonNet* net, const KorvNrb& nrb, KorNotifyContents& out);

}  // namespace korv::notify
