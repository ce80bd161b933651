/*
 * Implements the desktop item of a notification net: its default frames, its copying and the
 * reading of its settings file, along with a check on attached file names. A new item gets eight
 * frames from built-in texts, and LoadSettingsFile then lays the file's entries over the present
 * values, which mostly serve as defaults for missing entries. While reading, it also decides from
 * this PC's host name and addresses whether the PC may cancel. Notify entries and frames are
 * parsed from comma-separated text, and KorvWrapFailure puts the read or write prefix on failures.
 */
#include "desktop/deskitem.h"

#include <cctype>

#include "desktop/deskenv.h"

using namespace netdat_detail;

namespace korv::desktop {

namespace {
constexpr std::string_view kReadPrefix = "連絡網の読み込みに失敗しました.\n詳細: ";
constexpr std::string_view kWritePrefix = "連絡網の書き込みに失敗しました.\n詳細: ";
// The position in this table is the frame's index, the same k as in the file's "Frame_" entries.
const char* const kDefaultFrames[8] = {"0,255,0,0,0,",     "0,0,255,0,0,",    "0,0,0,255,0,",
                                       "0,255,255,0,0,",   "0,255,0,255,0,",  "0,0,255,255,0,",
                                       "0,255,255,255,0,", "0,128,128,128,0,"};

std::string ColourText(const std::array<int, 3>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}
// The reverse of ColourText: {255, 128, 0} becomes "255,128,0" there and the same three numbers
// here.
std::array<int, 3> ParseColour(std::string_view text) {
  std::vector<std::string> f = KorvSplitCommaText(text);
  return {IntField(f, 0), IntField(f, 1), IntField(f, 2)};
}
}  // namespace

void TKorvDesktopItemNotify::FromCommaText(std::string_view text) {
  KorvWrapFailure(kReadPrefix, [&] {
    std::vector<std::string> f = KorvSplitCommaText(text);
    Flag = IntField(f, 0) != 0;
    // A text with a single field sets Flag only and leaves Addr as it was.
    if (f.size() > 1) Addr = f[1];
  });
}

std::string TKorvDesktopItemNotify::ToCommaText() const {
  return KorvWrapFailure(kWritePrefix, [&] { return KorvCommaText({Flag ? "1" : "0", Addr}); });
}

void TKorvDesktopItemNotify::Assign(const TKorvDesktopItemNotify& o) {
  Flag = o.Flag;
  Addr = o.Addr;
}

TKorvNetItemDesktop::TKorvNetItemDesktop() {
  KindCode = 260;
  // The frames have to exist from the start, because Assign and LoadSettingsFile fill the ones
  // present and add none.
  for (const char* text : kDefaultFrames) {
    auto f = std::make_unique<TKorvDesktopItemFrame>();
    f->FromCommaText(text);
    Frames.Add(std::move(f));
  }
}

void TKorvNetItemDesktop::Assign(const ::TKorvNetItem& other) {
  ::TKorvNetItem::Assign(other);
  const auto* o = dynamic_cast<const TKorvNetItemDesktop*>(&other);
  // An item of another kind hands over only the base part copied above. Assigning an item to
  // itself must stop here, since Notifies.FreeAll below would empty the source too.
  if (!o || o == this) return;
  Title = o->Title;
  // The file names are cleared, not copied; the calendar and the schedule come across as objects
  // through CopyOf.
  DetailFileName.clear();
  CalenderFileName.clear();
  ScheduleFileName.clear();
  UseCalender = o->UseCalender;
  UseSchedule = o->UseSchedule;
  Calender = CopyOf(o->Calender.get());
  Schedule = CopyOf(o->Schedule.get());
  Notifies.FreeAll();
  for (int i = 0; i < o->Notifies.Count(); ++i) {
    // Empty slots are left out, so the copy can be shorter than the source and its indexes can
    // differ.
    if (!o->Notifies[i]) continue;
    auto n = std::make_unique<TKorvDesktopItemNotify>();
    n->Assign(*o->Notifies[i]);
    Notifies.Add(std::move(n));
  }
  NotifyPortNo = o->NotifyPortNo;
  NoWaitNotify = o->NoWaitNotify;
  CancelPermitted = o->CancelPermitted;
  AdminUserName = o->AdminUserName;
  AdminPassword = o->AdminPassword;
  NotifySequenceNo = o->NotifySequenceNo;
  Sender = o->Sender;
  Sender_Unix = o->Sender_Unix;
  UsePatoLamp = o->UsePatoLamp;
  Switch = o->Switch;
  AutoOff = o->AutoOff;
  AutoOffInterval = o->AutoOffInterval;
  Frame = o->Frame;
  // Frames are overwritten in place, pair by pair; a slot missing on either side is passed over
  // and the count does not change.
  for (int i = 0; i < 8 && i < Frames.Count() && i < o->Frames.Count(); ++i)
    if (Frames[i] && o->Frames[i]) Frames[i]->Assign(*o->Frames[i]);
  // Assigns the whole TKorvDesktopOutput base part at once. A field added to that base comes along
  // by itself, whereas a new field of this class has to be added to the list by hand.
  static_cast<::TKorvDesktopOutput&>(*this) = *o;
  BmpFile = o->BmpFile;
  CaptureImage = o->CaptureImage;
}

void TKorvNetItemDesktop::LoadSettingsFile(const std::string& path) {
  // Fields are assigned as they are read, so after a failure the item holds a mix of new and
  // former values.
  KorvWrapFailure(kReadPrefix, [&] {
    TKorvMemIniFile f(path);
    const char* c = "Common";
    NotifyPortNo = f.ReadString(c, "NotifyPortNo", NotifyPortNo);
    NoWaitNotify = f.ReadBool(c, "NoWaitNotify", NoWaitNotify);
    // This PC may cancel when a key named after it or one of its addresses is set.
    CancelPermitted = false;
    std::string host;
    GetLocalHostName(host);
    // The host name itself is the key. A 0 under it does not forbid cancelling: the addresses are
    // still tried, and one nonzero entry among them is enough.
    if (!host.empty() && f.ReadInteger(c, host, 0) != 0) CancelPermitted = true;
    if (!CancelPermitted) {
      std::vector<std::string> addresses;
      GetLocalIPAddresses(addresses);
      for (const auto& a : addresses)
        if (f.ReadInteger(c, a, 0) != 0) {
          CancelPermitted = true;
          break;
        }
    }
    AdminUserName = f.ReadString(c, "AdminUserName", AdminUserName);
    AdminPassword = f.ReadString(c, "AdminPassword", AdminPassword);
    NotifySequenceNo = f.ReadString(c, "NotifySequenceNo", NotifySequenceNo);
    Sender = f.ReadString(c, "Sender", Sender);
    Sender_Unix = f.ReadBool(c, "Sender_Unix", Sender_Unix);

    const char* p = "PatoLamp";
    UsePatoLamp = f.ReadBool(p, "UsePatoLamp", UsePatoLamp);
    Switch = f.ReadInteger(p, "Switch", Switch);
    AutoOff = f.ReadBool(p, "AutoOff", AutoOff);
    AutoOffInterval = f.ReadInteger(p, "AutoOffInterval", AutoOffInterval);
    Frame = f.ReadString(p, "Frame", Frame);
    UsePlampBeep = f.ReadBool(p, "UsePlampBeep", UsePlampBeep);
    PlampBeepRepeat = f.ReadInteger(p, "PlampBeepRepeat", PlampBeepRepeat);
    PlampBeepPattern = f.ReadString(p, "PlampBeepPattern", PlampBeepPattern);
    UsePlampMesssage = f.ReadBool(p, "UsePlampMesssage", UsePlampMesssage);
    PlampMessageType = f.ReadInteger(p, "PlampMessageType", PlampMessageType);
    PlampMessage = f.ReadString(p, "PlampMessage", PlampMessage);
    // The present colour is passed as default text, so a missing entry comes back from ParseColour
    // as the same three numbers.
    const std::string stringColour = f.ReadString(p, "PlampMsgStringColor", ColourText(PlampMsgStringColor));
    const std::string backColour = f.ReadString(p, "PlampMsgBackColor", ColourText(PlampMsgBackColor));

    BmpFile = f.ReadString("Desktop", "BmpFile", BmpFile);
    CaptureImage = f.ReadString("Desktop", "CaptureImage", CaptureImage);
    UseSound = f.ReadBool("Sound", "UseSound", UseSound);
    WavFileType = f.ReadInteger("Sound", "WavFileType", WavFileType);
    WavFile = f.ReadString("Sound", "WavFile", WavFile);
    SoundRepeat = f.ReadInteger("Sound", "SoundRepeat", SoundRepeat);
    UseReadMsg = f.ReadBool("ReadMessage", "UseReadMsg", UseReadMsg);
    ReadMsgType = f.ReadInteger("ReadMessage", "ReadMsgType", ReadMsgType);
    ReadMsg = f.ReadString("ReadMessage", "ReadMsg", ReadMsg);
    ReadRepeat = f.ReadInteger("ReadMessage", "ReadRepeat", ReadRepeat);
    UseBeep = f.ReadBool("Beep", "UseBeep", UseBeep);
    BeepRepeat = f.ReadInteger("Beep", "BeepRepeat", BeepRepeat);
    BeepPattern = f.ReadString("Beep", "BeepPattern", BeepPattern);

    PlampMsgStringColor = ParseColour(stringColour);
    PlampMsgBackColor = ParseColour(backColour);

    // Entries are added behind those already in Notifies, so the item is expected to come with an
    // empty list. Gaps in the numbering are passed over: a NotifyCount of 3 without Notify_1 adds
    // two entries, from Notify_0 and Notify_2.
    const int count = f.ReadInteger(c, "NotifyCount", 0);
    for (int i = 0; i < count; ++i) {
      const std::string text = f.ReadString(c, "Notify_" + std::to_string(i), "");
      if (text.empty()) continue;
      auto n = std::make_unique<TKorvDesktopItemNotify>();
      n->FromCommaText(text);
      Notifies.Add(std::move(n));
    }
    for (int k = 0; k < 8 && k < Frames.Count(); ++k) {
      const std::string text = f.ReadString(p, "Frame_" + std::to_string(k), "");
      // A frame without an entry in the file keeps what it had, for a new item the built-in
      // default.
      if (!text.empty() && Frames[k]) Frames[k]->FromCommaText(text);
    }
  });
}

}  // namespace korv::desktop

#include "korv/path.h"

namespace korv::desktop {
// On top of IsSafeFileName, this refuses a drive prefix such as "C:x" and two dots in a row
// anywhere, so even "a..b" is turned down.
bool IsPlainAttachedName(std::string_view name) {
  if (!korv::path::IsSafeFileName(name)) return false;
  // isalpha is undefined for negative values, which a plain char can hold for bytes of a Japanese
  // name, hence the cast.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return name.find("..") == std::string_view::npos;
}
}  // namespace korv::desktop
