#include "korvnotify/netmondef.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvnotify/mrb.h"
#include "korvnotify/tempcopy.h"

namespace korv::notify {

namespace {

// A file list of the definition file: each "+"-joined name mapped.
std::string MapList(std::string_view list) {
  std::string out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find('+', i);
    if (j == std::string_view::npos) j = list.size();
    if (!out.empty() || i > 0) out += '+';
    out += path::MapWindowsPath(list.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// One field pair: the request's text first, else the group's; copies of the
// named files when the request's files are temporary. Both are UTF-8; the
// field keeps its stored form, cut to limit bytes of it.
template <size_t N, size_t L>
bool Fill(const std::string& reqText, int32_t reqType, const std::string& grpText, int32_t grpType,
          bool namesFiles, bool typed, const KorvNrb& nrb, records::TextField<N, L>& field, size_t,
          size_t limit, int32_t* outType, int32_t* outTemp) {
  std::string text;
  int32_t type = 0;
  const bool fromGroup = reqText.empty();
  if (!fromGroup) {
    text = reqText;
    type = reqType;
  } else {
    type = grpType;
    text = (!typed || grpType == 0) && namesFiles ? MapList(grpText) : grpText;
  }
  if (text.empty()) return true;
  int32_t temp = 0;
  if (nrb.nrb_delfiles && namesFiles && (!typed || type == 0)) {
    std::string copies;
    if (!CopyTempFile(text.c_str(), copies)) return false;
    text = copies;
    temp = 1;
  }
  (void)records::SetFieldText(field, text, limit);
  if (outType) *outType = type;
  if (outTemp) *outTemp = temp;
  return true;
}

std::unique_ptr<KorNotifyContents> RequestContents(const KorvNrb& nrb) {
  auto c = std::make_unique<KorNotifyContents>();
  std::memset(c.get(), 0, sizeof *c);
  if (nrb.nrb_hascontents) ContentsFromWire(nrb.nrb_contents, *c);
  return c;
}

}  // namespace

int drecb_contents_tel(const NetMonTel* tel, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  return Fill(records::FieldText(req->Voice), req->VoiceType, tel ? tel->TelMessage : "", tel ? tel->TelMessageType : 0,
              true, true, nrb, out.Voice, sizeof out.Voice, 520, &out.VoiceType, &out.VoiceTemp)
             ? 1
             : 0;
}

int drecb_contents_bell(const NetMonBell* bell, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  return Fill(records::FieldText(req->BellMessage), req->BellMessageType, bell ? bell->BellMessage : "",
              bell ? bell->BellMsgType : 0, true, true, nrb, out.BellMessage,
              sizeof out.BellMessage, 2048, &out.BellMessageType, &out.BellMessageTemp)
             ? 1
             : 0;
}

int drecb_contents_catcher(const NetMonCatcher* catcher, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  return Fill(records::FieldText(req->MailAtach), 0, catcher ? catcher->CatcherFile : "", 0, true, false, nrb,
              out.MailAtach, sizeof out.MailAtach, 520, nullptr, &out.MailAtachTemp)
             ? 1
             : 0;
}

int drecb_contents_mail(const NetMonMail* mail, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  return Fill(records::FieldText(req->MailFile), 0, mail ? mail->MailFile : "", 0, true, false, nrb, out.MailFile,
              sizeof out.MailFile, 520, nullptr, &out.MailFileTemp)
             ? 1
             : 0;
}

int drecb_contents_fax(const void*, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  return Fill(records::FieldText(req->FaxFile), 0, "", 0, true, false, nrb, out.FaxFile, sizeof out.FaxFile, 520,
              nullptr, &out.FaxFileTemp)
             ? 1
             : 0;
}

int drecb_contents_net(const NetMonNet* net, const KorvNrb& nrb, KorNotifyContents& out) {
  auto req = RequestContents(nrb);
  if (nrb.nrb_hascontents && nrb.nrb_delfiles) {
    if (!CopyTempAddInfo(*req, out)) return 0;
  } else {
    std::memcpy(&out, req.get(), sizeof out);
  }
  if (!net) return 1;
  // The request's own texts stay; only the empty ones take the group's net texts.
  KorvNrb none{};
  none.nrb_delfiles = nrb.nrb_delfiles;
  const char* empty = "";
  if (req->Voice.empty() &&
      !Fill(empty, 0, net->NetTelMsg, net->NetTelMsgType, true, true, none, out.Voice,
            sizeof out.Voice, 520, &out.VoiceType, &out.VoiceTemp))
    return 0;
  if (req->BellMessage.empty() &&
      !Fill(empty, 0, net->NetBellMsg, net->NetBellMsgType, true, true, none, out.BellMessage,
            sizeof out.BellMessage, 2048, &out.BellMessageType, &out.BellMessageTemp))
    return 0;
  if (req->MailAtach.empty() && !Fill(empty, 0, net->NetCatchFile, 0, true, false, none, out.MailAtach,
                                  sizeof out.MailAtach, 520, nullptr, &out.MailAtachTemp))
    return 0;
  if (req->MailFile.empty() && !Fill(empty, 0, net->NetMailFile, 0, true, false, none, out.MailFile,
                                 sizeof out.MailFile, 520, nullptr, &out.MailFileTemp))
    return 0;
  out.NoNotifyId = net->NetNoNofifyID;
  return 1;
}

}  // namespace korv::notify
