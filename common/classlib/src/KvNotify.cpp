// The notification block of the monitor definitions.
#include "KvNotify.h"

namespace {

std::string Num(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

}  // namespace

// ---------------------------------------------------------------------------
// Entries

void TKorvNotifyDesktopFrame::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) ImageFile = f[1];
  if (!f.empty()) Shown = KorvStrToInt(f[0]) != 0;
}

std::string TKorvNotifyDesktopFrame::ToCommaText() const {
  return KorvCommaText({Shown ? "1" : "0", ImageFile});
}

void TKorvNotifyDesktopFrame::Assign(const TKorvNotifyDesktopFrame& source) {
  Number = source.Number;
  Shown = source.Shown;
  ImageFile = source.ImageFile;
}

TKorvNotifyDesktop::TKorvNotifyDesktop() {
  for (int i = 1; i <= kKorvNotifyDesktopFrames; ++i)
    Frames.Add(std::make_unique<TKorvNotifyDesktopFrame>(i));
}

void TKorvNotifyDesktop::Assign(const TKorvNotifyDesktop& source) {
  WavFile = source.WavFile;
  ReadMessage = source.ReadMessage;
  for (int i = 0; i < source.Frames.Count(); ++i) {
    const TKorvNotifyDesktopFrame* from = source.Frames.Get(i);
    if (from && i < Frames.Count() && Frames.Get(i)) Frames.Get(i)->Assign(*from);
  }
}

void TKorvNotifyMail::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) MessageFile = f[1];
  if (!f.empty()) Address = f[0];
}

std::string TKorvNotifyMail::ToCommaText() const { return KorvCommaText({Address, MessageFile}); }

void TKorvNotifyMail::Assign(const TKorvNotifyMail& source) {
  Address = source.Address;
  MessageFile = source.MessageFile;
}

void TKorvNotifyCmd::FromCommaText(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  if (f.size() >= 2) Parameters = f[1];
  if (!f.empty()) Command = f[0];
}

std::string TKorvNotifyCmd::ToCommaText() const { return KorvCommaText({Command, Parameters}); }

void TKorvNotifyCmd::Assign(const TKorvNotifyCmd& source) {
  Command = source.Command;
  Parameters = source.Parameters;
}

void CopyNotifyMailList(TKorvNotifyMailList& target, const TKorvNotifyMailList& source) {
  target.AppendCopies(source);
}

void CopyNotifyCmdList(TKorvNotifyCmdList& target, const TKorvNotifyCmdList& source) {
  target.AppendCopies(source);
}

// ---------------------------------------------------------------------------
// TKorvNotifyCmn

TKorvNotifyCmn::TKorvNotifyCmn() : PLampConverterCorp(ReadConverterCorp()) {}

TKorvRecordKeys<TKorvNotifyCmn>& KorvNotifyKeys() {
  using C = TKorvNotifyCmn;
  using K = TKorvKeyKind;
  // Console: the keys the web console's reply carries with the block's
  // values; it has no place for the others.
  auto quiet = [](std::string_view key, K kind) { return TKorvKeyDef{key, kind, 0, false, false}; };
  const TKorvFieldCustom<C> mails{
      [](C& r, const TKorvKeyDef& d, TKorvKeyReader& in) {
        r.MailList.FreeAll();
        int count = 0;
        in.Num(d, d.Key, count);
        for (int i = 0; i < count; ++i) {
          std::string text;
          in.Str(d, Num("MailEntry", i), text);
          auto m = std::make_unique<TKorvNotifyMail>();
          m->FromCommaText(text);
          r.MailList.Add(std::move(m));
        }
      },
      [](const C& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
        out.Num(d, d.Key, r.MailList.Count());
        for (int i = 0; i < r.MailList.Count(); ++i) out.Str(d, Num("MailEntry", i), r.MailList.Get(i)->ToCommaText());
      },
      [](C& to, const C& from) {
        to.MailList.FreeAll();
        CopyNotifyMailList(to.MailList, from.MailList);
      }};
  static TKorvRecordKeys<C> keys(
      "通知設定", KorvJoinKeys<C>({
                      {
                          {quiet("UseNetSetting", K::Flag), &C::UseNetSetting},
                          {{"UseNet", K::Flag}, &C::UseNet},
                      },
                      KorvNetIdKeys<C>(),
                      {
                          {quiet("SpecifyNetGroupID", K::Flag), &C::SpecifyNetGroupID},
                          {quiet("NetGroupID", K::Id), &C::NetGroupID},
                          {quiet("NetSenderAddr", K::Name), &C::NetSenderAddr},
                          {quiet("NetSenderPort", K::Name), &C::NetSenderPort},
                          {quiet("NetUserInfoType", K::Number), &C::NetUserInfoType},
                          {quiet("NetUserInfo", K::Text), &C::NetUserInfo},
                          {quiet("NetNotifyID", K::Id), &C::NetNotifyID},
                          {quiet("NetConfirm", K::Flag), &C::NetConfirm},
                      },
                      KorvNetMessageKeys<C, false>(),
                      KorvLampUseKeys<C>(),
                      KorvLampKeys<C>(),
                      KorvLampLineKeys<C>(),
                      {{quiet("PLampPortNo", K::Name), &C::PLampPortNo}},
                      KorvLampKindKeys<C>(),
                      {
                          {quiet("PLampConverterCorp", K::Number), &C::PLampConverterCorp},
                          {{"UseMail", K::Flag}, &C::UseMail},
                          {quiet("MailCount", K::Number), mails},
                      },
                      KorvMessengerKeys<C>(),
                      KorvCommandUseKeys<C>(),
                      KorvCommandKeys<C, false>(),
                  }));
  return keys;
}

const TKorvFieldKey<TKorvNotifyCmn>& KorvNotifyListKey(TKorvNotifyList list) {
  static const std::string_view names[] = {"NetIDCount", "MailCount", "NetDtopFrame_", "ExeCommandCount"};
  const TKorvFieldKey<TKorvNotifyCmn>* k = KorvNotifyKeys().Find(names[static_cast<int>(list)]);
  if (!k) throw std::out_of_range("a list without its key in the notification block's table");
  return *k;
}

std::string_view KorvNotifyListEntryPrefix(TKorvNotifyList list) {
  static const std::string_view entries[] = {"NetIDEntry", "MailEntry", "NetDtopFrame_", "ExeCommand"};
  return entries[static_cast<int>(list)];
}

std::string KorvNotifyListEntry(TKorvNotifyList list, int i) { return Num(KorvNotifyListEntryPrefix(list), i); }

namespace {

void ReadOne(const TKorvFieldKey<TKorvNotifyCmn>& k, TKorvKeyReader& in, TKorvNotifyCmn& block,
             std::vector<std::string>& failed) {
  try {
    KorvReadKey(k, in, block);
  } catch (const std::exception& e) {
    failed.push_back(std::string(k.Def.Key) + ": " + e.what());
  }
}

}  // namespace

std::vector<std::string> KorvReadNotifyKeys(TKorvKeyReader& in, TKorvNotifyCmn& block,
                                            std::initializer_list<const TKorvFieldKey<TKorvNotifyCmn>*> keys) {
  std::vector<std::string> failed;
  for (const auto* k : keys) ReadOne(*k, in, block, failed);
  for (const auto& k : KorvNotifyKeys().Added()) ReadOne(k, in, block, failed);
  return failed;
}

std::vector<std::string> KorvReadNotifyBlock(TKorvKeyReader& in, TKorvNotifyCmn& block) {
  std::vector<std::string> failed;
  for (const auto& k : KorvNotifyKeys().All()) ReadOne(k, in, block, failed);
  return failed;
}

void TKorvNotifyCmn::ReadFromIni(TKorvMemIniFile& ini, std::string_view s) {
  TKorvIniKeyReader in(ini, s);
  KorvReadKeys(KorvNotifyKeys().All(), in, *this);
}

void TKorvNotifyCmn::WriteToIni(TKorvMemIniFile& ini, std::string_view s) const {
  TKorvIniKeyWriter out(ini, s);
  KorvWriteKeys(KorvNotifyKeys().All(), out, *this);
}

void TKorvNotifyCmn::Assign(const TKorvNotifyCmn& source) {
  if (&source == this) return;
  KorvCopyKeys(KorvNotifyKeys().All(), *this, source);
}

// ---------------------------------------------------------------------------
// TKorvNotifyAddedKeys

TKorvNotifyAddedKeys::~TKorvNotifyAddedKeys() = default;

TKorvNotifyCmn& TKorvNotifyAddedKeys::Block() const {
  if (!block_) block_ = std::make_unique<TKorvNotifyCmn>();
  return *block_;
}

void TKorvNotifyAddedKeys::Read(TKorvKeyReader& in) {
  const auto added = KorvNotifyKeys().Added();
  if (!added.empty()) KorvReadKeys(added, in, Block());
}

void TKorvNotifyAddedKeys::Write(TKorvKeyWriter& out) const {
  const auto added = KorvNotifyKeys().Added();
  if (!added.empty()) KorvWriteKeys(added, out, Block());
}

void TKorvNotifyAddedKeys::Assign(const TKorvNotifyAddedKeys& source) {
  if (&source == this) return;
  if (!source.block_) {
    block_.reset();
    return;
  }
  KorvCopyKeys(KorvNotifyKeys().Added(), Block(), *source.block_);
}
