// The notification block that every monitor definition carries: nets and
// their messages, patrol lamp, mail destinations, messenger, commands and the
// desktop notification. The block reads and writes a fixed set of keys inside
// the section of the monitor definition it belongs to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"
#include "korvkeys.h"

// Key numbering of every list ("NetIDEntry%d", "NetDtopFrame_%d",
// "MailEntry%d", "ExeCommand%d") is the 0-based list position.

// One frame of the desktop notification window. Stored form: comma text of
// the shown flag ("1"/"0") and the image file.
class TKorvNotifyDesktopFrame {
 public:
  explicit TKorvNotifyDesktopFrame(int number = 0) : Number(number) {}
  virtual ~TKorvNotifyDesktopFrame() = default;

  // A first field that is no integer raises EConvertError (the image file of a
  // second field is taken before that).
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyDesktopFrame& source);

  int Number = 0;  // 1 to 8
  bool Shown = false;
  std::string ImageFile;  // bitmap or JPEG shown in the frame
};

inline constexpr int kKorvNotifyDesktopFrames = 8;

// The desktop part: a sound, a message read aloud and exactly eight frames.
class TKorvNotifyDesktop {
 public:
  TKorvNotifyDesktop();
  virtual ~TKorvNotifyDesktop() = default;
  TKorvNotifyDesktop(const TKorvNotifyDesktop&) = delete;
  TKorvNotifyDesktop& operator=(const TKorvNotifyDesktop&) = delete;

  // 0-based; std::out_of_range outside the list.
  TKorvNotifyDesktopFrame* GetFrame(int index) const { return Frames.Get(index); }
  int GetFrameCount() const { return kKorvNotifyDesktopFrames; }
  void Assign(const TKorvNotifyDesktop& source);

  std::string WavFile;      // "NetDtopWavFile"
  std::string ReadMessage;  // "NetDtopReadMessage"
  TKorvList<TKorvNotifyDesktopFrame> Frames;
};

// One mail destination: comma text of address and message file.
class TKorvNotifyMail {
 public:
  virtual ~TKorvNotifyMail() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyMail& source);

  std::string Address;
  std::string MessageFile;
};

// One command: comma text of command and parameters.
class TKorvNotifyCmd {
 public:
  virtual ~TKorvNotifyCmd() = default;
  void FromCommaText(std::string_view text);
  std::string ToCommaText() const;
  void Assign(const TKorvNotifyCmd& source);

  std::string Command;
  std::string Parameters;
};

class TKorvNotifyMailList : public TKorvList<TKorvNotifyMail> {
 public:
  TKorvNotifyMail* GetItem(int index) const { return Get(index); }
};

class TKorvNotifyCmdList : public TKorvList<TKorvNotifyCmd> {
 public:
  TKorvNotifyCmd* GetItem(int index) const { return Get(index); }
};

// Append a copy of every entry of source to target.
void CopyNotifyMailList(TKorvNotifyMailList& target, const TKorvNotifyMailList& source);
void CopyNotifyCmdList(TKorvNotifyCmdList& target, const TKorvNotifyCmdList& source);

inline constexpr std::string_view kNotifyCmdReadErrorPrefix =
    "サービス監視情報の読み取りに失敗しました\n詳細:";
inline constexpr std::string_view kNotifyCmdWriteErrorPrefix =
    "サービス監視情報の書き込みに失敗しました\n詳細:";

// The notification block. Fields carry the names of their keys.
class TKorvNotifyCmn {
 public:
  // "PLampConverterCorp" starts as the installation's converter kind.
  TKorvNotifyCmn();
  virtual ~TKorvNotifyCmn() = default;
  TKorvNotifyCmn(const TKorvNotifyCmn&) = delete;
  TKorvNotifyCmn& operator=(const TKorvNotifyCmn&) = delete;

  // Every key defaults to the field's current value. A frame value whose
  // first field is no integer raises EConvertError unwrapped; a failure in
  // the command entries raises TKorvException behind kNotifyCmdReadErrorPrefix.
  void ReadFromIni(TKorvMemIniFile& ini, std::string_view section);
  // Writes every key, lists renumbered from 0. Keys of higher numbers left by
  // an earlier, longer list stay: the owner of the file clears the section.
  void WriteToIni(TKorvMemIniFile& ini, std::string_view section) const;
  void Assign(const TKorvNotifyCmn& source);

  bool UseNetSetting = false;
  bool UseNet = false;
  std::vector<std::string> NetIDList;  // "NetIDCount", "NetIDEntry%d"
  bool SpecifyNetGroupID = false;
  std::string NetGroupID;
  std::string NetSenderAddr;
  std::string NetSenderPort;
  int NetUserInfoType = 0;  // 1: NetUserInfo names a file; else the text itself
  std::string NetUserInfo;
  std::string NetNotifyID;
  bool NetConfirm = false;
  std::string NetTelMsg;
  std::string NetBellMsg;
  int NetBellMsgType = 2;  // 0 file, 1 SMS code, else the text itself
  std::string NetMessage;
  bool NetMailAttach = false;
  std::string NetMailAttachFile;
  bool NetMailCompressAttachFile = false;
  std::string NetBoardMsg;
  int NetBoardMsgType = 0;  // 1 file, else the text itself
  std::string NetFaxMsg;
  TKorvNotifyDesktop Desktop;
  bool UsePLamp = false;
  int PLampOn = 1;  // 0 off, 1 on, 2 on and off
  bool PLampAutoOff = false;
  int PLampInterval = 60;
  std::string RelayNo = "0";
  int PLampComNo = 0;
  int PLampChannelNo = 0;
  int PLampRelayCorp = 0;
  bool PLampRemote = false;
  std::string PLampAddr;
  std::string PLampPortNo;
  int PLampType = 0;  // 0 network, 1 telephone line, 2 converter
  std::string PLampPass;  // enciphered form (TKorvCrypt); never deciphered here
  int PLampConverterCorp = 1;
  bool UseMail = false;
  TKorvNotifyMailList MailList;  // "MailCount", "MailEntry%d"
  bool UseMessenger = false;
  std::string MessengerTo;
  bool UseCommand = false;
  TKorvNotifyCmdList CmdList;  // "ExeCommandCount", "ExeCommand%d"
  int ExeMethod = 0;           // 0 parallel, 1 one after the other
};

// The block's keys bound to its members, in the order the section stores
// them: its read, its write, its copy and the web console's reply take
// them from here.
TKorvRecordKeys<TKorvNotifyCmn>& KorvNotifyKeys();

// ---------------------------------------------------------------------------
// Runs of keys the block shares with the blocks built like it (a disk
// level's), for any record with the block's members.

namespace korv_notify_keys {

inline std::string Numbered(std::string_view key, int n) { return std::string(key) + std::to_string(n); }

template <bool PrefixAll, class F>
void Wrapped(std::string_view prefix, F&& body) {
  if constexpr (PrefixAll) {
    try {
      body();
    } catch (const std::exception& e) {
      throw TKorvException(std::string(prefix) + e.what());
    }
  } else {
    KorvWrapFailure(prefix, body);
  }
}

}  // namespace korv_notify_keys

// "NetIDCount" and "NetIDEntry%d": the list read anew.
template <class R>
std::vector<TKorvFieldKey<R>> KorvNetIdKeys() {
  using korv_notify_keys::Numbered;
  return {{{"NetIDCount", TKorvKeyKind::Number, 0, false, false},
           TKorvFieldCustom<R>{[](R& r, const TKorvKeyDef& d, TKorvKeyReader& in) {
                                 r.NetIDList.clear();
                                 int count = 0;
                                 in.Num(d, d.Key, count);
                                 for (int i = 0; i < count; ++i) {
                                   std::string id;
                                   in.Str(d, Numbered("NetIDEntry", i), id);
                                   r.NetIDList.push_back(std::move(id));
                                 }
                               },
                               [](const R& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
                                 out.Num(d, d.Key, static_cast<int>(r.NetIDList.size()));
                                 for (size_t i = 0; i < r.NetIDList.size(); ++i)
                                   out.Str(d, Numbered("NetIDEntry", static_cast<int>(i)), r.NetIDList[i]);
                               },
                               [](R& to, const R& from) { to.NetIDList = from.NetIDList; }}}};
}

// "NetTelMsg" to "NetFaxMsg", the desktop's sound and text and its frames
// ("NetDtopFrame_%d"); a frame missing from the section is left as it is
// (KeepFrames) or read as an empty text.
template <class R, bool KeepFrames>
std::vector<TKorvFieldKey<R>> KorvNetMessageKeys() {
  using K = TKorvKeyKind;
  using korv_notify_keys::Numbered;
  const TKorvFieldCustom<R> frames{
      [](R& r, const TKorvKeyDef& d, TKorvKeyReader& in) {
        for (int i = 0; i < r.Desktop.GetFrameCount(); ++i) {
          TKorvNotifyDesktopFrame* f = r.Desktop.GetFrame(i);
          std::string text = KeepFrames ? f->ToCommaText() : std::string();
          in.Str(d, Numbered(d.Key, i), text);
          f->FromCommaText(text);
        }
      },
      [](const R& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
        for (int i = 0; i < r.Desktop.GetFrameCount(); ++i)
          out.Str(d, Numbered(d.Key, i), r.Desktop.GetFrame(i)->ToCommaText());
      },
      [](R& to, const R& from) {
        for (int i = 0; i < from.Desktop.GetFrameCount(); ++i) to.Desktop.GetFrame(i)->Assign(*from.Desktop.GetFrame(i));
      }};
  auto quiet = [](std::string_view key, K kind) { return TKorvKeyDef{key, kind, 0, false, false}; };
  return {
      {{"NetTelMsg", K::Text}, &R::NetTelMsg},
      {{"NetBellMsg", K::Text}, &R::NetBellMsg},
      {{"NetBellMsgType", K::Number}, &R::NetBellMsgType},
      {quiet("NetMessage", K::Text), &R::NetMessage},
      {quiet("NetMailAttach", K::Flag), &R::NetMailAttach},
      {quiet("NetMailAttachFile", K::Path), &R::NetMailAttachFile},
      {quiet("NetMailCompressAttachFile", K::Flag), &R::NetMailCompressAttachFile},
      {quiet("NetBoardMsg", K::Text), &R::NetBoardMsg},
      {quiet("NetBoardMsgType", K::Number), &R::NetBoardMsgType},
      {quiet("NetFaxMsg", K::Text), &R::NetFaxMsg},
      {quiet("NetDtopWavFile", K::Path), KorvPartField<&R::Desktop, &TKorvNotifyDesktop::WavFile, R>()},
      {quiet("NetDtopReadMessage", K::Text), KorvPartField<&R::Desktop, &TKorvNotifyDesktop::ReadMessage, R>()},
      {quiet("NetDtopFrame_", K::Text), frames},
  };
}

// "ExeCommandCount" and "ExeCommand%d", an empty entry skipped; a failure
// behind kNotifyCmdReadErrorPrefix or kNotifyCmdWriteErrorPrefix (with
// PrefixAll, a TKorvException of its own as well).
template <class R, bool PrefixAll>
std::vector<TKorvFieldKey<R>> KorvCommandKeys() {
  using korv_notify_keys::Numbered;
  return {{{"ExeCommandCount", TKorvKeyKind::Number, 0, false, false},
           TKorvFieldCustom<R>{[](R& r, const TKorvKeyDef& d, TKorvKeyReader& in) {
                                 korv_notify_keys::Wrapped<PrefixAll>(kNotifyCmdReadErrorPrefix, [&] {
                                   r.CmdList.FreeAll();
                                   int count = 0;
                                   in.Num(d, d.Key, count);
                                   for (int i = 0; i < count; ++i) {
                                     std::string text;
                                     in.Str(d, Numbered("ExeCommand", i), text);
                                     if (text.empty()) continue;
                                     auto c = std::make_unique<TKorvNotifyCmd>();
                                     c->FromCommaText(text);
                                     r.CmdList.Add(std::move(c));
                                   }
                                 });
                               },
                               [](const R& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
                                 korv_notify_keys::Wrapped<PrefixAll>(kNotifyCmdWriteErrorPrefix, [&] {
                                   out.Num(d, d.Key, r.CmdList.Count());
                                   for (int i = 0; i < r.CmdList.Count(); ++i)
                                     out.Str(d, Numbered("ExeCommand", i), r.CmdList.Get(i)->ToCommaText());
                                 });
                               },
                               [](R& to, const R& from) {
                                 to.CmdList.FreeAll();
                                 CopyNotifyCmdList(to.CmdList, from.CmdList);
                               }}}};
}

// "PLampOn" to "RelayNo".
template <class R>
std::vector<TKorvFieldKey<R>> KorvLampKeys() {
  using K = TKorvKeyKind;
  return {
      {{"PLampOn", K::Number}, &R::PLampOn},
      {{"PLampAutoOff", K::Flag}, &R::PLampAutoOff},
      {{"PLampInterval", K::Number}, &R::PLampInterval},
      {{"RelayNo", K::Name}, &R::RelayNo},
  };
}

namespace korv_notify_keys {
// Console: the keys the web console's reply carries with the block's values.
inline TKorvKeyDef Quiet(std::string_view key, TKorvKeyKind kind) { return {key, kind, 0, false, false}; }
}  // namespace korv_notify_keys

// "UsePLamp".
template <class R>
std::vector<TKorvFieldKey<R>> KorvLampUseKeys() {
  return {{{"UsePLamp", TKorvKeyKind::Flag}, &R::UsePLamp}};
}

// "PLampComNo" to "PLampAddr": the lamp's line and where it stands.
template <class R>
std::vector<TKorvFieldKey<R>> KorvLampLineKeys() {
  using K = TKorvKeyKind;
  using korv_notify_keys::Quiet;
  return {
      {{"PLampComNo", K::Number}, &R::PLampComNo},
      {Quiet("PLampChannelNo", K::Number), &R::PLampChannelNo},
      {Quiet("PLampRelayCorp", K::Number), &R::PLampRelayCorp},
      {{"PLampRemote", K::Flag}, &R::PLampRemote},
      {{"PLampAddr", K::Name}, &R::PLampAddr},
  };
}

// "PLampType" and "PLampPass" (kept enciphered, TKorvCrypt, as the services read it).
template <class R>
std::vector<TKorvFieldKey<R>> KorvLampKindKeys() {
  return {
      {{"PLampType", TKorvKeyKind::Number}, &R::PLampType},
      {{.Key = "PLampPass", .Kind = TKorvKeyKind::Text, .Secret = true}, &R::PLampPass},
  };
}

// "UseMessenger" and "MessengerTo".
template <class R>
std::vector<TKorvFieldKey<R>> KorvMessengerKeys() {
  using korv_notify_keys::Quiet;
  return {
      {Quiet("UseMessenger", TKorvKeyKind::Flag), &R::UseMessenger},
      {Quiet("MessengerTo", TKorvKeyKind::Name), &R::MessengerTo},
  };
}

// "UseCommand" and "ExeMethod".
template <class R>
std::vector<TKorvFieldKey<R>> KorvCommandUseKeys() {
  using korv_notify_keys::Quiet;
  return {
      {{"UseCommand", TKorvKeyKind::Flag}, &R::UseCommand},
      {Quiet("ExeMethod", TKorvKeyKind::Number), &R::ExeMethod},
  };
}

// The name of the block's key bound to the member, as the table spells it:
// for the readers and writers of records that hold the block's keys in a
// layout of their own (a file or network monitor group, a stack entry).
template <class T>
std::string_view KorvNotifyKey(T TKorvNotifyCmn::*member) {
  return KorvNotifyKeys().Of(member).Def.Key;
}

// The name of the block's key bound to a member of its desktop part
// (KorvNotifyDesktopKey<&TKorvNotifyDesktop::WavFile>()).
template <auto Inner>
std::string_view KorvNotifyDesktopKey() {
  const auto read = KorvPartField<&TKorvNotifyCmn::Desktop, Inner, TKorvNotifyCmn>().Read;
  for (const auto& k : KorvNotifyKeys().All())
    if (const auto* c = std::get_if<TKorvFieldCustom<TKorvNotifyCmn>>(&k.Field); c && c->Read == read) return k.Def.Key;
  throw std::out_of_range("a member of the desktop part without its key in the notification block's table");
}

// The keys of the block's lists ("NetIDCount", "MailCount", "NetDtopFrame_",
// "ExeCommandCount", each with its numbered entries).
enum class TKorvNotifyList { NetIds, Mails, Frames, Commands };
const TKorvFieldKey<TKorvNotifyCmn>& KorvNotifyListKey(TKorvNotifyList list);
// The name of a list's entry i ("ExeCommand3").
std::string KorvNotifyListEntry(TKorvNotifyList list, int i);
// What the names of a list's entries start with ("ExeCommand").
std::string_view KorvNotifyListEntryPrefix(TKorvNotifyList list);

// The block's key of a member, bound to the member of another record that
// holds the key in a layout of its own (a file or message monitor group):
// one spelling, the table's.
template <class R, class T>
TKorvFieldKey<R> KorvNotifyKeyFor(T TKorvNotifyCmn::*key, T R::*member) {
  return {KorvNotifyKeys().Of(key).Def, member};
}

// Reads every key of the table from in (a section of a definition file, a
// request), one at a time: a key whose value cannot be taken (a frame that
// is no number) leaves its member as it was. The keys that failed, for the
// caller's log.
std::vector<std::string> KorvReadNotifyBlock(TKorvKeyReader& in, TKorvNotifyCmn& block);
// The keys named (KorvNotifyKeys().Of(member), KorvNotifyListKey), then any
// a test added to the table, read the same way: for a record that holds
// some of the block's keys in a layout of its own.
std::vector<std::string> KorvReadNotifyKeys(TKorvKeyReader& in, TKorvNotifyCmn& block,
                                            std::initializer_list<const TKorvFieldKey<TKorvNotifyCmn>*> keys);

// The keys a test added to the block's table (KorvNotifyKeys().Added()),
// held by a record that keeps the block's keys in a layout of its own (a
// monitor group): read, written and copied with the record, so that its
// editor's save writes every key of the table. Empty in a program, whose
// table has no added key.
class TKorvNotifyAddedKeys {
 public:
  TKorvNotifyAddedKeys() = default;
  TKorvNotifyAddedKeys(const TKorvNotifyAddedKeys& source) { Assign(source); }
  TKorvNotifyAddedKeys& operator=(const TKorvNotifyAddedKeys& source) {
    Assign(source);
    return *this;
  }
  ~TKorvNotifyAddedKeys();

  void Read(TKorvKeyReader& in);
  void Write(TKorvKeyWriter& out) const;
  void Assign(const TKorvNotifyAddedKeys& source);
  // The block whose values the added keys are (made on first use).
  TKorvNotifyCmn& Block() const;

 private:
  mutable std::unique_ptr<TKorvNotifyCmn> block_;
};
