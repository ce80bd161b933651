// The group information library: notification groups, their nets, the
// destinations of a net and the item files a destination refers to.
#include "groupinfolib.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/folderwatch.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/scopememo.h"
#include "korvdat.h"
#include "strcipher.h"

// The longest entry line the readers take, in stored bytes: every text an
// editor may put into one item's line, whole.
constexpr size_t kEntryLineMax = 8191;
// The stored bytes the writers may give a text; its field holds 3n bytes.
constexpr size_t Chars(size_t n) { return 2 * n; }  // an editor's n characters

namespace {

namespace profile = korv::profile;

// ---- paths ---------------------------------------------------------------------

std::string Install() {
  std::string p = korv::reg::InstallPath();
  // The path may come back empty; errno is set here so that callers can return false at once with
  // ENOENT already in place.
  if (p.empty()) errno = ENOENT;
  return p;
}

// A read scope of the thread (KORGroupReadScopeBegin): its profile scope and
// the group files found in it.
thread_local int t_scopeDepth = 0;
// Holds a value exactly while t_scopeDepth is above zero: the outermost Begin fills it and the
// matching End resets it.
thread_local std::optional<profile::ReadScope> t_scope;
// Keyed by the service path whichever file was chosen; the value is the chosen path, which may be
// the settings' one.
thread_local std::unordered_map<std::string, std::string> t_scopeFiles;
// Whether each group file found in the scope is there (KORGroupExists).
thread_local std::unordered_map<std::string, bool> t_scopeExists;

// The service's copies of group files found there, known to be there in
// the next scopes too while a watch of each raises no flag: whatever takes
// one away (removed, renamed, replaced, its folder moved) raises it, and a
// write in place leaves it there. A copy found missing is looked for again
// in each scope (a watch cannot see one made). Each thread its own: no lock
// between the threads that make entries side by side.
thread_local std::unordered_map<std::string, std::unique_ptr<korv::FileWatch>> t_copies;
// A full table takes no further watches. Copies beyond it still work, at the cost of one file
// check in each scope; room comes back only when CopyKnown drops an entry.
constexpr size_t kWatchedCopies = 64;

// True spares GroupFile its file check. A watch that is no longer live counts like a raised flag:
// the entry is dropped, and GroupFile then looks at the disk and may set up a new watch.
bool CopyKnown(const std::string& service) {
  auto it = t_copies.find(service);
  if (it == t_copies.end()) return false;
  if (it->second->Live() && !it->second->Changed()) return true;
  t_copies.erase(it);
  return false;
}

// Best effort, so nothing is reported: with a full table, a failed open or no watch, the copy just
// stays unknown and is checked again in the next scope.
void WatchCopy(const std::string& service) {
  if (t_copies.size() >= kWatchedCopies) return;
  // Non-blocking: a FIFO put there meanwhile cannot hang us.
  const int fd = ::open(service.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  auto watch = korv::FileWatch::Create(fd, std::filesystem::path(service).parent_path());
  ::close(fd);
  if (watch) t_copies[service] = std::move(watch);
}

// The group file: the service's copy when it exists, else the settings' one.
bool GroupFile(const char* groupId, std::string& file) {
  // The id becomes part of a file name, so the whole "group.<id>" name must pass the check before
  // a path is built. Null is tested first because it cannot be joined to a string.
  if (!groupId || !*groupId || !korv::path::IsSafeFileName(std::string("group.") + groupId)) {
    errno = EINVAL;
    return false;
  }
  const std::string install = Install();
  if (install.empty()) return false;
  const std::string name = std::string("group.") + groupId;
  const std::string service = install + "/service/lib/group/" + name;
  // The first choice holds until the scope ends. A service copy that appears halfway through is
  // taken up in the next scope, so one scope does not mix the values of two files.
  if (t_scopeDepth > 0)
    if (auto it = t_scopeFiles.find(service); it != t_scopeFiles.end()) {
      file = it->second;
      return true;
    }
  std::error_code ec;
  bool own = false;
  if (t_scopeDepth > 0 && CopyKnown(service)) {
    own = true;
  } else {
    // The error_code form does not throw; a path that cannot be examined counts as no service copy
    // and the settings' file is chosen.
    own = std::filesystem::is_regular_file(service, ec);
    if (own && t_scopeDepth > 0) WatchCopy(service);
  }
  // The settings' path is returned without a look at the disk, so true means "this is the path to
  // use", not "the file exists". KORGroupExists answers that second question.
  file = own ? service : install + "/lib/group/" + name;
  if (t_scopeDepth > 0) {
    t_scopeFiles.emplace(service, file);
    // Only the service's copy has been seen at this point. For a settings' file no answer is
    // stored, so KORGroupExists makes its own check.
    if (own) t_scopeExists.emplace(file, true);  // seen just now
  }
  return true;
}

// An item file named by an entry; only plain names are accepted.
bool ItemFile(const std::string& name, std::string& file) {
  // The name comes from the text of an entry line, so it must pass the check before it is joined
  // to the folder.
  if (!korv::path::IsSafeFileName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string install = Install();
  if (install.empty()) return false;
  // Unlike group files, item files have no settings' fallback, and whether the file is there is
  // not checked here.
  file = install + "/service/lib/group/" + name;
  return true;
}

// ---- texts -----------------------------------------------------------------------

// Copies text into a record array: cut to `limit` stored (CP932) bytes and to
// the array, at a character boundary; always terminated.
void Put(char* dst, size_t size, std::string_view text, size_t limit) {
  // Needs size of at least 1, as size - 1 would wrap round for 0. The default limit of the array
  // form is N - 1, so there the array decides alone.
  if (limit > size - 1) limit = size - 1;
  // Two cuts are needed because the units differ: limit counts CP932 bytes, the array holds UTF-8.
  // Two kanji are 4 stored bytes but 6 bytes here, so a text within its limit can still be too
  // long for a small array.
  std::string t = korv::codec::HeadForCp932(text, limit);
  size_t len = korv::codec::CutUtf8(t, size - 1);
  std::memcpy(dst, t.data(), len);
  dst[len] = '\0';
}
template <size_t N>
void Put(char (&dst)[N], std::string_view text, size_t limit = N - 1) {
  Put(dst, N, text, limit);
}

// A stored password; one that cannot be deciphered reads as empty.
std::string Decipher(const std::string& stored) {
  if (stored.empty()) return {};
  std::string plain;
  // Whatever Decode may have left in plain is dropped on failure, so a caller gets a whole
  // password or none.
  if (korv::strcipher::Decode(stored, plain) != 0) return {};
  return plain;
}

// Values of one INI file.
class Ini {
 public:
  explicit Ini(std::string file) : file_(std::move(file)) {}
  const std::string& File() const { return file_; }
  std::string Str(const char* section, const std::string& key, const char* def, size_t limit) const {
    // The size passed on is one more than the limit: kEntryLineMax of 8191 asks for 8192.
    return profile::GetString(file_, std::string_view(section), std::string_view(key), def,
                              static_cast<uint32_t>(limit + 1))
        .text;
  }
  int Int(const char* section, const std::string& key, int def) const {
    return profile::ReadInt(file_, section, key, def);
  }
  template <size_t N>
  void Text(char (&dst)[N], const char* section, const std::string& key, const char* def = "",
            size_t limit = N - 1) const {
    // The limit is applied twice: Str bounds what is read, then Put cuts by CP932 size and by the
    // array, at a character boundary.
    Put(dst, Str(section, key, def, limit), limit);
  }

 private:
  std::string file_;
};

// The fields of a comma text; a missing or empty field gives the default.
class Fields {
 public:
  explicit Fields(std::string_view text) : f_(KorvSplitCommaText(text)) {}
  size_t Size() const { return f_.size(); }
  // The single test for "given" that Text and Int share: a field past the end and an empty one are
  // treated alike.
  bool Has(size_t i) const { return i < f_.size() && !f_[i].empty(); }
  std::string Text(size_t i, const char* def = "") const { return Has(i) ? f_[i] : std::string(def); }
  int Int(size_t i, int def = 0) const {
    int v = 0;
    // A field that is not a number also gives the default: with the text "5,x", Int(0, 9) is 5,
    // while Int(1, 9) and Int(2, 9) are both 9.
    return Has(i) && KorvTryStrToInt(f_[i], v) ? v : def;
  }
  template <size_t N>
  void Text(char (&dst)[N], size_t i, const char* def = "", size_t limit = N - 1) const {
    Put(dst, Text(i, def), limit);
  }

 private:
  std::vector<std::string> f_;
};

// A list the library allocates (malloc, so that a C caller's view is plain).
template <typename T>
bool Hand(const std::vector<T>& items, T*& out, int32_t& count) {
  // Cleared before anything can fail, so after an error or for an empty list the caller holds null
  // and 0, which Release accepts.
  out = nullptr;
  count = 0;
  if (items.empty()) return true;
  out = static_cast<T*>(std::calloc(items.size(), sizeof(T)));
  if (!out) {
    errno = ENOMEM;
    return false;
  }
  // A plain byte copy, so T must be trivially copyable; a type with a std::string in it would
  // break here.
  std::memcpy(out, items.data(), items.size() * sizeof(T));
  count = static_cast<int32_t>(items.size());
  return true;
}

// Frees what Hand allocated, hence free and not delete. Clearing the pointer and count makes a
// second call on the same list harmless.
template <typename T>
void Release(T*& items, int32_t& count) {
  std::free(items);
  items = nullptr;
  count = 0;
}

// Reads "<prefix><i>" from 0 up to count - 1 through parse(); an empty line
// or one parse() refuses ends the list, which is then reported empty.
template <typename T, typename Parse>
std::vector<T> ReadList(const Ini& ini, const char* section, const char* prefix, int count, Parse parse) {
  std::vector<T> items;
  // A count of zero or less gives an empty list. A count far too large costs little, because the
  // first missing line ends the loop.
  for (int i = 0; i < count; ++i) {
    const std::string line = ini.Str(section, prefix + std::to_string(i), "", 2047);
    T item{};
    if (line.empty() || !parse(Fields(line), item)) return {};
    items.push_back(item);
  }
  return items;
}

// ---- net properties ------------------------------------------------------------

void ReadMain(const Ini& ini, const char* net, KorGroupProperty& p) {
  // Only KORGetGroupProperty runs this reader; the calls for the contents, calendar or schedule
  // alone leave these fields untouched.
  p.ReNotify = ini.Int(net, "ReNotify", 1);
  p.AllNotify = ini.Int(net, "AllNotify", 0);
  p.NoNotifyID = ini.Int(net, "NoNotifyID", 0);
  p.UseTP = ini.Int(net, "UseTP", 0);
  p.NoConfirm = ini.Int(net, "NoConfirm", 1);
  p.Count = ini.Int(net, "Count", 0);
}

void ReadContents(const Ini& ini, const char* net, KorGroupProperty& p) {
  p.VoiceType = ini.Int(net, "VoiceType", 0);
  // For type 2 Voice is not written: it is empty after KORGetGroupProperty, which clears the
  // record first, but keeps the caller's content in KORGetGroupContentsProperty.
  if (p.VoiceType != 2) ini.Text(p.Voice, net, "Voice", "", Chars(260));
  p.BellMessageType = ini.Int(net, "BellMessageType", 2);
  ini.Text(p.BellMessage, net, "BellMessage");
  ini.Text(p.MailFile, net, "MailFile", "", Chars(260));
  ini.Text(p.MailAtach, net, "MailAtach", "", Chars(260));
  ini.Text(p.NewDesktopMsgText, net, "NewDesktopMsgText", "", 1024);
  p.NewDesktopMsgSeverity = ini.Int(net, "NewDesktopMsgSeverity", 4);
  p.NewDesktopMsgNoWaitForCompletion = ini.Int(net, "NewDesktopMsgNoWaitForCompletion", 0);
}

void ReadCalendar(const Ini& ini, const char* net, KorGroupProperty& p) {
  p.CalenderType = ini.Int(net, "CalenderType", 0);
  // The reference is read for type 2 only; for other types the field keeps what it held before the
  // call. ReadSchedule follows the same rule.
  if (p.CalenderType == 2) ini.Text(p.CalenderRef, net, "CalenderRef");
}

void ReadSchedule(const Ini& ini, const char* net, KorGroupProperty& p) {
  p.ScheduleType = ini.Int(net, "ScheduleType", 0);
  if (p.ScheduleType == 2) ini.Text(p.ScheduleRef, net, "ScheduleRef");
}

void ReadMailConfirm(const Ini& ini, const char* net, KorGroupProperty& p) {
  p.UseMailConfirm = ini.Int(net, "UseMailConfirm", 0);
  // Without mail confirmation the fields below are not read and stay as they were, zero in the
  // record KORGetGroupProperty clears.
  if (!p.UseMailConfirm) return;
  p.ConfirmReply = ini.Int(net, "ConfirmReply", 0);
  p.ConfirmWeb = ini.Int(net, "ConfirmWeb", 0);
  ini.Text(p.ReplyAddr, net, "ReplyAddr", "", 512);
  p.Request_MDN = ini.Int(net, "Request_MDN", 0);
  p.ReplyRequestMsgType = ini.Int(net, "ReplyRequestMsgType", 0);
  ini.Text(p.ReplyRequestMsg, net, "ReplyRequestMsg", "", Chars(520));
  p.WebRequestMsgType = ini.Int(net, "WebRequestMsgType", 0);
  ini.Text(p.WebRequestMsg, net, "WebRequestMsg", "", Chars(520));
}

// Runs one reader of the net's section.
template <typename Reader>
int ReadPart(const char* groupId, const char* netId, KorGroupProperty* prop, Reader reader) {
  // groupId is not tested here because GroupFile refuses a null or empty one with the same EINVAL.
  if (!prop || !netId) {
    errno = EINVAL;
    return 0;
  }
  std::string file;
  if (!GroupFile(groupId, file)) return 0;
  // Set only once the path is known. The rest of the record is not cleared here, so the part
  // readers can fill one record one after another.
  prop->Size = sizeof(KorGroupProperty);
  // Many keys of one file: one stat, not one per key.
  profile::ReadScope scope;
  reader(Ini(file), netId, *prop);
  // Success means that the ids were accepted and a path was found; nobody has checked that the
  // file or the net's section is there.
  return 1;
}

// ---- entries ----------------------------------------------------------------------

bool ReadCommand(const Fields& f, KorGrpCommand& c) {
  // Fields 0 and 1 were taken by KORGetGroupEntryN_Full. Field 4 must be present, and its absence
  // makes the whole entry malformed.
  if (!f.Has(4)) {
    errno = EBADMSG;
    return false;
  }
  c.CommandNoMode = f.Int(4);
  f.Text(c.CommandLine, 3, "", 1023);
  f.Text(c.CommandFile, 6, "", 520);
  // Either a command line or a command file is enough; with neither, the entry still reads
  // successfully but Valid is 0.
  c.Valid = f.Has(3) || f.Has(6);
  // These three apply when no command file is named. They repeat the defaults used for the file
  // below and must be changed together with them.
  c.WaitEndTime = 60;
  c.RtnValueMax = 1;
  c.ActionCnt = 2;
  if (!c.CommandFile[0]) return true;
  std::string file;
  if (!ItemFile(c.CommandFile, file)) return false;
  const Ini ini(file);
  const char* s = "Command";
  c.WaitEndTime = ini.Int(s, "WaitEndTime", 60);
  c.WaitEndTimeUnit = ini.Int(s, "WaitEntTimeUnit", 0);
  c.RtnValueType = ini.Int(s, "RtnValueType", 0);
  c.RtnValueMin = ini.Int(s, "RtnValueMin", 0);
  c.RtnValueMax = ini.Int(s, "RtnValueMax", 1);
  c.ActionCnt = ini.Int(s, "ActionCnt", 2);
  auto action = [&](int i, KorGrpCmdAction& a) {
    const std::string n = std::to_string(i);
    a.DoAction = ini.Int(s, "DoAction_" + n, 0);
    a.CommandType = ini.Int(s, "CommandType_" + n, 0);
    ini.Text(a.CommandLine, s, "CommandLine_" + n, "", 1023);
  };
  // Actions from the second on each fill slot 1 in turn: the last one stays.
  if (c.ActionCnt >= 1) action(0, c.Action[0]);
  // Reading the last action directly gives the same result: with ActionCnt 5, slot 0 gets the "_0"
  // keys and slot 1 the "_4" keys, while 1 to 3 are not read. Two slots are enough for any count.
  if (c.ActionCnt >= 2) action(c.ActionCnt - 1, c.Action[1]);
  return true;
}

void ReadPLamp(const Fields& f, KorGrpPLamp& p) {
  p.Action = f.Int(3, 1);
  f.Text(p.RelayNo, 4, "1", 63);
  p.SerialPort = f.Int(5);
  p.IsRemote = f.Int(6);
  // Fields 7 to 9 count only for a remote lamp; for a local one they are ignored even when filled,
  // and the zeroed record stays as it is.
  if (p.IsRemote) {
    f.Text(p.Location, 7, "", Chars(256));
    p.RemoteType = f.Int(8);
    Put(p.Password, Decipher(f.Text(9)), Chars(256));
  }
  p.UseCalender = f.Int(10);
  if (p.UseCalender) f.Text(p.CalenderFile, 11, "", 31);
  p.UseSchedule = f.Int(12);
  if (p.UseSchedule) f.Text(p.ScheduleFile, 13, "", 31);
  p.EnableAutoOff = f.Int(14);
  if (p.EnableAutoOff) p.AutoOffTime = f.Int(15);
  // The numbering jumps here: field 16 is not read.
  p.ChannelNo = f.Int(17);
  p.PLampType = f.Int(18);
  p.NoWaitOfAction = f.Int(19);
  p.LocationFileSpecify = f.Int(20);
  f.Text(p.NHLamp, 21, "20000", 7);
  f.Text(p.NHBuzzer, 22, "0", 7);
  f.Text(p.UserName, 23, "", Chars(16));
  // Defaults first, because the sound text is taken whole or not at all.
  p.SoundAction = 0;
  p.SoundFileNo = 1;
  p.SoundCount = 0;
  const std::string sound = f.Text(24);
  int a = 0, b = 0, c = 0;
  char end = 0;
  // The extra %c catches trailing characters: "1:2:3" converts three values and is taken, "1:2:3x"
  // converts four and "1:2" only two, so both leave the defaults 0, 1 and 0.
  if (std::sscanf(sound.c_str(), "%d:%d:%d%c", &a, &b, &c, &end) == 3) {
    p.SoundAction = a;
    p.SoundFileNo = b;
    p.SoundCount = c;
  }
}

void ReadWeb(const Fields& f, KorGrpWeb& w) {
  f.Text(w.Message, 3, "", 520);
  f.Text(w.Image, 4, "", 520);
  w.ImageType = f.Int(5);
  w.ImageLocation = f.Int(6);
  w.UseCalender = f.Int(7);
  // Only the value 1 makes the file name count, here and in ReadBoard; ReadPLamp and ReadItemHead
  // take any value but zero.
  if (w.UseCalender == 1) f.Text(w.CalenderFile, 8);
  w.UseSchedule = f.Int(9);
  if (w.UseSchedule == 1) f.Text(w.ScheduleFile, 10);
  w.AutoRead = f.Int(11);
}

void ReadBoardAct(const std::string& text, KorGrpBoardAct& a) {
  // One field of the entry line is itself a comma text and is split a second time here, so these
  // indexes start again from 0.
  const Fields s(text);
  a.Enabled = s.Int(0);
  // A disabled action keeps the zeros of the cleared entry; the defaults below, such as 10 for
  // AutoOffTime, apply to enabled ones only.
  if (!a.Enabled) return;
  a.MessageType = s.Int(1, 0);
  s.Text(a.Message, 2, "", Chars(520));
  a.Action = s.Int(3, 1);
  a.AutoOffTime = s.Int(4, 10);
  a.DisplayMode1 = s.Int(5);
  a.BgColor = s.Int(6);
  a.Scroll = s.Int(7);
  a.DisplayMode2 = s.Int(8);
  a.ZoomRate = s.Int(9, 0);
  a.FontColor = s.Int(10, 2);
}

void ReadBoard(const Fields& f, KorGrpBoard& b) {
  b.IsRemote = f.Int(3);
  if (b.IsRemote) {
    b.RemoteType = f.Int(4);
    f.Text(b.Location, 6, "", 256);
    b.TcpPort = f.Int(7);
    Put(b.AgentPassword, Decipher(f.Text(8)));
    Put(b.CmdPassword, Decipher(f.Text(9)));
  }
  // Field 5 lies between the remote fields but is read for local and remote boards alike.
  b.SerialPort = f.Int(5);
  b.ChannelNo = f.Int(10);
  b.UseCalender = f.Int(11);
  if (b.UseCalender == 1) f.Text(b.CalenderFile, 12);
  b.UseSchedule = f.Int(13);
  if (b.UseSchedule == 1) f.Text(b.ScheduleFile, 14);
  b.NoWaitOfAction = f.Int(15);
  ReadBoardAct(f.Text(16), b.Act[0]);
  ReadBoardAct(f.Text(17), b.Act[1]);
}

// Fields 3 to 7 that the desktop and group kinds share: the item file and
// the item's own calendar and schedule.
template <typename T>
void ReadItemHead(const Fields& f, T& t) {
  // Callers test DetailFile[0] afterwards: an empty name means that the item has no file, which is
  // not an error.
  f.Text(t.DetailFile, 3, "", 520);
  t.UseCalender = f.Int(4);
  if (t.UseCalender) f.Text(t.CalenderFile, 5);
  t.UseSchedule = f.Int(6);
  if (t.UseSchedule) f.Text(t.ScheduleFile, 7);
}

bool ReadDesktop(const Fields& f, KorGrpDesktop& d) {
  ReadItemHead(f, d);
  // Must come before the early return below, since an item without a file ends there. The values
  // match the defaults of the reads further down.
  Put(d.NotifyPortNo, "39000");
  d.Switch = 1;
  d.AutoOffInterval = 60;
  Put(d.Frame, "0");
  d.PlampBeepRepeat = 60;
  Put(d.PlampBeepPattern, "0");
  Put(d.PlampMsgStringColor, "0,0,0");
  Put(d.PlampMsgBackColor, "255,255,255");
  if (!d.DetailFile[0]) return true;
  std::string file;
  if (!ItemFile(d.DetailFile, file)) return false;
  const Ini ini(file);
  const char* common = "Common";
  d.NoWaitNotify = ini.Int(common, "NoWaitNotify", 0);
  ini.Text(d.NotifyPortNo, common, "NotifyPortNo", "39000", 7);
  const auto notify = ReadList<KorGrpDesktopNotify>(
      ini, common, "Notify_", ini.Int(common, "NotifyCount", 0), [](const Fields& l, KorGrpDesktopNotify& n) {
        // Two fields are enough because a local line needs no host; a shorter line empties the
        // whole list, as ReadList does with a refused line.
        if (l.Size() < 2) return false;
        n.Local = l.Int(0);
        n.AllowCancel = l.Int(1);
        // A local line gets the loopback address and its third field is ignored.
        Put(n.Host, n.Local ? "127.0.0.1" : l.Text(2), 256);
        return true;
      });
  // On failure nothing is cleaned up here: KORGetGroupEntryN_Full frees the entry's lists and
  // keeps errno.
  if (!Hand(notify, d.Notify, d.NotifyCount)) return false;

  const char* lamp = "PatoLamp";
  d.UsePatoLamp = ini.Int(lamp, "UsePatoLamp", 0);
  d.Switch = ini.Int(lamp, "Switch", 1);
  d.AutoOff = ini.Int(lamp, "AutoOff", 0);
  d.AutoOffInterval = ini.Int(lamp, "AutoOffInterval", 60);
  ini.Text(d.Frame, lamp, "Frame", "0");
  d.UsePlampBeep = ini.Int(lamp, "UsePlampBeep", 0);
  d.PlampBeepRepeat = ini.Int(lamp, "PlampBeepRepeat", 60);
  ini.Text(d.PlampBeepPattern, lamp, "PlampBeepPattern", "0");
  d.UsePlampMesssage = ini.Int(lamp, "UsePlampMesssage", 0);
  d.PlampMessageType = ini.Int(lamp, "PlampMessageType", 0);
  // Read past the bound, so that a longer text is known as cut.
  auto text = [&](char* dst, size_t size, const char* section, const char* key) {
    const std::string v = ini.Str(section, key, "", 3 * KOR_GRP_DESKTOP_TEXT_MAX + 4);
    // One flag serves both the lamp message and the text to read out. It starts at 0 from the
    // cleared entry and is only ever raised, so it tells that at least one of them was cut.
    if (korv::codec::Cp932Size(v) > KOR_GRP_DESKTOP_TEXT_MAX) d.TextCut = 1;
    Put(dst, size, v, KOR_GRP_DESKTOP_TEXT_MAX);
  };
  text(d.PlampMessage, sizeof d.PlampMessage, lamp, "PlampMessage");
  ini.Text(d.PlampMsgStringColor, lamp, "PlampMsgStringColor", "0,0,0");
  ini.Text(d.PlampMsgBackColor, lamp, "PlampMsgBackColor", "255,255,255");
  for (int i = 0; i < 8; ++i) {
    const std::string line = ini.Str(lamp, "Frame_" + std::to_string(i), "", 2047);
    // Unlike the lines of ReadList, a missing frame does not affect the others: its slot stays
    // zero and the loop goes on.
    if (line.empty()) continue;
    const Fields fr(line);
    KorGrpDesktopFrame& frame = d.Frames[i];
    frame.FrameType = fr.Int(0);
    frame.Red = fr.Int(1);
    frame.Green = fr.Int(2);
    frame.Blue = fr.Int(3);
    // The image is field 5; field 4 is not read.
    fr.Text(frame.FrameImage, 5, "", 520);
  }
  d.UseSound = ini.Int("Sound", "UseSound", 0);
  ini.Text(d.WavFile, "Sound", "WavFile", "", 520);
  d.SoundRepeat = ini.Int("Sound", "SoundRepeat", 0);
  d.UseReadMsg = ini.Int("ReadMessage", "UseReadMsg", 0);
  d.ReadMsgType = ini.Int("ReadMessage", "ReadMsgType", 0);
  text(d.ReadMsg, sizeof d.ReadMsg, "ReadMessage", "ReadMsg");
  d.ReadRepeat = ini.Int("ReadMessage", "ReadRepeat", 0);
  d.UseBeep = ini.Int("Beep", "UseBeep", 0);
  d.BeepRepeat = ini.Int("Beep", "BeepRepeat", 0);
  ini.Text(d.BeepPattern, "Beep", "BeepPattern", "", 255);
  return true;
}

void ReadMailConfirm(const Fields& f, const std::string& groupFile, KorGrpMailConfirm& m) {
  m.WaitConfirmTime = f.Int(3, 10);
  m.ConfirmCondition = f.Int(4);
  if (m.ConfirmCondition == 2) {
    f.Text(m.UserSection, 5);
    // The path is kept beside the section name because the two belong together:
    // GetConfirmSpecUserList takes such a pair to list the users.
    Put(m.GroupFile, groupFile);
    m.UserScope = f.Int(6);
  }
  m.ConfirmAction = f.Int(7);
  m.NoConfirmAction = f.Int(8);
  m.NotifyOthersNet = f.Int(9);
  if (!m.NotifyOthersNet) return;
  f.Text(m.NotifyNetID, 10);
  // Keeps the rule that a set NotifyOthersNet comes with a net ID: a request without one is
  // switched off, and the message fields stay empty.
  if (!m.NotifyNetID[0]) {
    m.NotifyOthersNet = 0;
    return;
  }
  f.Text(m.Message, 11, "", Chars(520));
  f.Text(m.UserInfo, 12, "", Chars(520));
  m.UserInfoType = f.Int(13);
}

// One addressee list of a mail group or IP telephone group file.
bool ReadAddressees(const Ini& ini, const char* section, bool telephone, KorGrpAddressList& list) {
  const auto items = ReadList<KorGrpAddressee>(
      ini, section, "Entry", ini.Int(section, "EntryCount", 0), [&](const Fields& l, KorGrpAddressee& a) {
        // Kind, number and text must be there, though they may be empty; the fourth field may be
        // missing and then gives 0.
        if (l.Size() < 3) return false;
        a.Kind = l.Int(0);
        a.Number = l.Int(1);
        // For this kind the telephone files count from 1 and the record from 0, so a stored 3 is
        // handed out as 2. Mail group files pass false and keep their numbers.
        if (telephone && a.Kind == 0) a.Number -= 1;
        l.Text(a.Text, 2, "", 520);
        a.Index = l.Int(3);
        return true;
      });
  return Hand(items, list.Items, list.Count);
}

bool ReadMailGroup(const Fields& f, KorGrpMailGroup& m) {
  ReadItemHead(f, m);
  if (!m.DetailFile[0]) return true;
  std::string file;
  if (!ItemFile(m.DetailFile, file)) return false;
  const Ini ini(file);
  // The && stops at the first list that cannot be allocated. Lists made before it stay in the
  // entry and are freed by KORGetGroupEntryN_Full.
  return ReadAddressees(ini, "To", false, m.To) && ReadAddressees(ini, "Cc", false, m.Cc) &&
         ReadAddressees(ini, "Bcc", false, m.Bcc) && ReadAddressees(ini, "ReplyTo", false, m.ReplyTo);
}

bool ReadIpTelGroup(const Fields& f, KorGrpIpTelGroup& g) {
  ReadItemHead(f, g);
  if (!g.DetailFile[0]) return true;
  std::string file;
  if (!ItemFile(g.DetailFile, file)) return false;
  return ReadAddressees(Ini(file), "To", true, g.To);
}

bool ReadSipImGroup(const Fields& f, KorGrpSipImGroup& g) {
  ReadItemHead(f, g);
  // Set before the early return so that an item without a file has the same type as a file without
  // the key.
  g.IMMessageType = 1;
  if (!g.DetailFile[0]) return true;
  std::string file;
  if (!ItemFile(g.DetailFile, file)) return false;
  const Ini ini(file);
  const char* s = "SipIMGroup";
  g.IMMessageType = ini.Int(s, "IMMessageType", 1);
  ini.Text(g.IMMessage, s, "IMMessage", "", Chars(4096));
  const auto members = ReadList<KorGrpSipImMember>(
      ini, s, "Entry", ini.Int(s, "EntryCount", 0), [](const Fields& l, KorGrpSipImMember& m) {
        // A line needs all six fields: the user ID, four telephone flags and the schedule flag. A
        // shorter one empties the whole member list.
        if (l.Size() < 6) return false;
        l.Text(m.UserId, 0, "", Chars(20));
        // Fields 1 to 4 go to UseTel[0] to UseTel[3].
        for (int i = 0; i < 4; ++i) m.UseTel[i] = l.Int(static_cast<size_t>(1 + i));
        m.UseUserSchedule = l.Int(5);
        return true;
      });
  return Hand(members, g.Members, g.Count);
}

// Kind tells which member of the union is in use, so it must be right before this is called. Only
// the lists go; the other fields stay usable, which KORGetGroupEntryN relies on.
void FreeLists(KorGroupEntry& e) {
  switch (e.Kind) {
    case KOR_GRPKIND_DESKTOP:
      Release(e.u.Desktop.Notify, e.u.Desktop.NotifyCount);
      break;
    case KOR_GRPKIND_MAILGROUP:
      for (KorGrpAddressList* l : {&e.u.MailGroup.To, &e.u.MailGroup.Cc, &e.u.MailGroup.Bcc, &e.u.MailGroup.ReplyTo})
        Release(l->Items, l->Count);
      break;
    case KOR_GRPKIND_IPTELGROUP:
      Release(e.u.IpTelGroup.To.Items, e.u.IpTelGroup.To.Count);
      break;
    case KOR_GRPKIND_SIPIMGROUP:
      Release(e.u.SipImGroup.Members, e.u.SipImGroup.Count);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

// Scopes nest and belong to the calling thread; each Begin needs an End on that same thread. Only
// the outermost one opens the profile scope.
void KORGroupReadScopeBegin(void) {
  if (t_scopeDepth++ == 0) t_scope.emplace();
}

void KORGroupReadScopeEnd(void) {
  // An End without a Begin is ignored instead of taking the depth below zero, and an inner End
  // only counts down.
  if (t_scopeDepth == 0 || --t_scopeDepth > 0) return;
  t_scope.reset();
  // The choices and answers of this scope end here, so the next one sees files that came or went.
  // The watched copies in t_copies are kept across scopes.
  t_scopeFiles.clear();
  t_scopeExists.clear();
}

int KOREnumGroupId(const char* groupId, char* buffer, int32_t* length) {
  if (!length) {
    errno = EINVAL;
    return 0;
  }
  std::string file;
  if (!GroupFile(groupId, file)) return 0;
  // Each request's net is looked up in its group's list (asked for its
  // length first): the list is made once per read scope.
  thread_local profile::ScopeMemo<std::string, std::string> known;
  std::string names;
  if (const std::string* k = known.Find(file)) {
    names = *k;
  } else {
    profile::NameList list = profile::GetNames(file, std::nullopt, 8192);
    if (list.cut && !list.names.empty()) list.names.pop_back();  // never hand out half a name
    auto first = list.names.begin();
    // A "Settings" section is left out only when it stands first; the compare ignores letter case.
    if (first != list.names.end() && ::strcasecmp(first->c_str(), "Settings") == 0) ++first;
    for (auto it = first; it != list.names.end(); ++it) {
      names += *it;
      names += '\0';
    }
    // A list from a failed read is used for this call but not kept, so the next call tries again.
    if (list.error == 0) known.Keep(file, names, 64);
  }
  // Asks for the length only. It leaves out the two closing zeros, so the buffer must hold 2 more:
  // for the nets A and BC the length is 4 and the buffer needs 6 bytes.
  if (!buffer) {
    *length = names.empty() ? 0 : static_cast<int32_t>(names.size() - 1);
    return 1;
  }
  const size_t size = *length > 0 ? static_cast<size_t>(*length) : 0;
  // Two bytes are the least an empty list takes; a smaller buffer gets at most one zero, and
  // length 0.
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    *length = 0;
    return 1;
  }
  // Whole names that fit with the closing extra zero.
  size_t used = 0, pos = 0;
  while (pos < names.size()) {
    const size_t end = names.find('\0', pos) + 1;
    // The extra byte is the list's closing zero. With A and BC and a buffer of 5, BC would need 6
    // bytes, so only A is copied and the length is 1. The call still returns 1.
    if (end + 1 > size) break;
    used = end;
    pos = end;
  }
  std::memcpy(buffer, names.data(), used);
  buffer[used] = '\0';
  // An empty list has no name whose zero could serve as the first of the two, so both are written
  // here.
  if (used == 0) buffer[1] = '\0';
  const size_t copied = used == 0 ? 2 : used + 1;
  *length = static_cast<int32_t>(copied - 2);
  return 1;
}

int KORGroupExists(const char* groupId) {
  std::string file;
  if (!GroupFile(groupId, file)) return 0;
  // Every request asks for its group: once per read scope.
  bool there = false;
  // Outside a scope the end iterator stands for "not known", so the disk is asked in every call.
  if (auto it = t_scopeDepth > 0 ? t_scopeExists.find(file) : t_scopeExists.end(); it != t_scopeExists.end()) {
    there = it->second;
  } else {
    std::error_code ec;
    there = std::filesystem::is_regular_file(file, ec);
    // A "no" is kept as well: a group file made during the scope is noticed only in the next one.
    if (t_scopeDepth > 0) t_scopeExists.emplace(file, there);
  }
  if (there) return 1;
  errno = ENOENT;
  return 0;
}

int KORGetGroupProperty(const char* groupId, const char* netId, KorGroupProperty* prop) {
  // The dispatch asks for the same net many times in one read scope, and
  // the group file reads the same in it: each net is read once per scope.
  thread_local profile::ScopeMemo<std::string, KorGroupProperty> known;
  std::string id;
  if (prop && groupId && netId) {
    // The zero between the two ids cannot occur inside a C string, so "a" with "bc" and "ab" with
    // "c" give different keys.
    id.append(groupId).append(1, '\0').append(netId);
    if (const KorGroupProperty* k = known.Find(id)) {
      *prop = *k;  // written whole: no clearing before it (some 19 KB a call)
      return 1;
    }
  }
  // Several readers skip fields that do not apply; clearing first makes those read as 0 or empty
  // instead of holding old content.
  if (prop) std::memset(prop, 0, sizeof *prop);
  const int r = ReadPart(groupId, netId, prop, [&](const Ini& ini, const char* net, KorGroupProperty& p) {
    ReadMain(ini, net, p);
    ReadContents(ini, net, p);
    ReadCalendar(ini, net, p);
    ReadSchedule(ini, net, p);
    ReadMailConfirm(ini, net, p);
    // Kept from inside the reader, after the last part and with Size already set, so only a
    // complete record is stored and a repeat call gets the same bytes.
    if (!id.empty()) known.Keep(id, p, 256);
  });
  return r;
}

// This call and the two below do not clear the record: fields outside their part, and those the
// part skips, keep the caller's values.
int KORGetGroupContentsProperty(const char* groupId, const char* netId, KorGroupProperty* prop) {
  return ReadPart(groupId, netId, prop, ReadContents);
}

int KORGetGroupCalProperty(const char* groupId, const char* netId, KorGroupProperty* prop) {
  return ReadPart(groupId, netId, prop, ReadCalendar);
}

int KORGetGroupSchProperty(const char* groupId, const char* netId, KorGroupProperty* prop) {
  return ReadPart(groupId, netId, prop, ReadSchedule);
}

// On success the caller owns the lists in the entry and must free them with KORFreeGroupEntryN. An
// entry that still holds lists must be freed before it is used again, because the clearing below
// forgets their pointers.
int KORGetGroupEntryN_Full(const char* groupId, const char* netId, int n, KorGroupEntry* entry) {
  if (!entry) {
    errno = EINVAL;
    return 0;
  }
  // Done before the other checks, so a refused call leaves an empty entry. The null list pointers
  // also let FreeLists run after a reader that stopped early.
  std::memset(entry, 0, sizeof *entry);
  if (!netId || n < 0) {
    errno = EINVAL;
    return 0;
  }
  std::string file;
  if (!GroupFile(groupId, file)) return 0;
  profile::ReadScope scope;  // the entry line and its item's detail file
  const std::string line = Ini(file).Str(netId, "Entry" + std::to_string(n), "", kEntryLineMax);
  if (line.empty()) {
    errno = ENOENT;
    return 0;
  }
  const Fields f(line);
  int kind = 0;
  // The kind must be a number, as there is no default for it; Dest in field 0 may be empty.
  if (f.Size() < 2 || !KorvTryStrToInt(f.Text(1), kind)) {
    errno = EBADMSG;
    return 0;
  }
  Put(entry->GroupId, groupId);
  Put(entry->NetId, netId);
  entry->EntryNo = n;
  // Must be set before the readers run: after a failure FreeLists uses it to find the lists
  // already made.
  entry->Kind = kind;
  f.Text(entry->Dest, 0, "", 587);
  bool ok = true;
  switch (kind) {
    // These kinds have nothing beyond the common fields, so the union stays zero.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
      break;
    case KOR_GRPKIND_COMMAND:
      ok = ReadCommand(f, entry->u.Command);
      break;
    case KOR_GRPKIND_PLAMP:
      ReadPLamp(f, entry->u.PLamp);
      break;
    case KOR_GRPKIND_WEB:
      ReadWeb(f, entry->u.Web);
      break;
    case KOR_GRPKIND_BOARD:
      ReadBoard(f, entry->u.Board);
      break;
    case KOR_GRPKIND_DESKTOP:
      ok = ReadDesktop(f, entry->u.Desktop);
      break;
    case KOR_GRPKIND_MAILCONFIRM:
      ReadMailConfirm(f, file, entry->u.MailConfirm);
      break;
    case KOR_GRPKIND_MAILGROUP:
      ok = ReadMailGroup(f, entry->u.MailGroup);
      break;
    case KOR_GRPKIND_IPTELGROUP:
      ok = ReadIpTelGroup(f, entry->u.IpTelGroup);
      break;
    case KOR_GRPKIND_SIPIMGROUP:
      ok = ReadSipImGroup(f, entry->u.SipImGroup);
      break;
    default:
      errno = ENOTSUP;
      ok = false;
      break;
  }
  if (!ok) {
    // Saved because freeing may change errno, and the caller is to see why the read failed.
    const int e = errno;
    FreeLists(*entry);
    errno = e;
    return 0;
  }
  return 1;
}

int KORGetGroupEntryN(const char* groupId, const char* netId, int n, KorGroupEntry* entry) {
  // The dispatch reads a net's item where its walk found it and again to
  // send it, for each request: each item is read once per scope, as the
  // nets' properties are (an item without its lists is plain data).
  thread_local profile::ScopeMemo<std::string, KorGroupEntry> known;
  std::string id;
  // Bad arguments leave the key empty; the full read then refuses them and sets errno.
  if (entry && groupId && netId && n >= 0) {
    id.append(groupId).append(1, '\0').append(netId).append(1, '\0').append(std::to_string(n));
    if (const KorGroupEntry* k = known.Find(id)) {
      *entry = *k;  // written whole (some 31 KB): no clearing before it
      return 1;
    }
  }
  const int r = KORGetGroupEntryN_Full(groupId, netId, n, entry);
  if (r) {
    // The lists must go before the entry is kept. Otherwise all copies handed out would share the
    // same pointers, and freeing one would leave the others dangling. Callers of this function get
    // null lists with counts of 0; the lists come from KORGetGroupEntryN_Full.
    FreeLists(*entry);
    if (!id.empty()) known.Keep(id, *entry, 16);
  }
  return r;
}

void KORFreeGroupEntryN(KorGroupEntry* entry) {
  // Only the lists are released, not the entry itself, which is the caller's. A second call finds
  // null pointers and does nothing.
  if (entry) FreeLists(*entry);
}

// This and the three calls below act only on an entry of their own kind; any other entry is left
// alone with its lists.
void KORFreeDesktopNotifyList(KorGroupEntry* entry) {
  if (entry && entry->Kind == KOR_GRPKIND_DESKTOP) FreeLists(*entry);
}

void KORFreeMailGroupNotifyList(KorGroupEntry* entry) {
  if (entry && entry->Kind == KOR_GRPKIND_MAILGROUP) FreeLists(*entry);
}

void KORFreeIpTelGroupNotifyList(KorGroupEntry* entry) {
  if (entry && entry->Kind == KOR_GRPKIND_IPTELGROUP) FreeLists(*entry);
}

void KORFreeIMsgGroupNotifyList(KorGroupEntry* entry) {
  if (entry && entry->Kind == KOR_GRPKIND_SIPIMGROUP) FreeLists(*entry);
}

int KORGetGroupCommand(const char* groupId, const char* section, const char* key, char* buffer) {
  if (!section || !key || !buffer) {
    errno = EINVAL;
    return 0;
  }
  // From here on a failure leaves an empty text; with a null argument the buffer is not touched.
  buffer[0] = '\0';
  std::string file;
  if (!GroupFile(groupId, file)) return 0;
  // No size is passed in, so the caller's buffer must hold 1024 bytes.
  Put(buffer, 1024, Ini(file).Str(section, key, "", 1023), 1023);
  return 1;
}

// Adds to the list and does not replace it, so users of several sections can be gathered in turn.
// A new list must start with a null UserId and a Count of 0.
int GetConfirmSpecUserList(KorConfirmUserList* list, const char* section, const char* filePath) {
  if (!list || !section || !filePath) {
    errno = EINVAL;
    return 0;
  }
  const std::string file(filePath);
  const int count = profile::ReadInt(file, section, "SelectUserCount", 0);
  // Only the keys that are there are read, however large the count.
  std::map<int, std::string> present;
  for (const std::string& key : profile::KeyNames(file, section)) {
    // 11 is the length of "SelectUser_", and at least one character must follow it.
    // "SelectUserCount" differs in the last of these 11 and is passed over.
    if (key.size() <= 11 || ::strncasecmp(key.c_str(), "SelectUser_", 11) != 0) continue;
    int i = 0;
    // Only the plain form of a number within the count is taken: "SelectUser_7" fits a count of 8,
    // while "SelectUser_07" is refused because 7 turns back into "7".
    if (!KorvTryStrToInt(key.substr(11), i) || i < 0 || i >= count || std::to_string(i) != key.substr(11)) continue;
    if (present.count(i)) continue;
    present[i] = profile::GetString(file, std::string_view(section), std::string_view(key), "", Chars(20) + 1).text;
  }
  std::vector<std::string> ids;
  // The map goes by number, so the users come out in the order of their indexes, whatever the
  // order in the file. Empty values leave no gap.
  for (const auto& [i, id] : present)
    if (!id.empty()) ids.push_back(id);
  if (ids.empty()) return 1;
  // With a null UserId this allocates a new block. On failure the old block stays valid and the
  // list is unchanged, so it is stored only after the check.
  auto* grown = static_cast<char(*)[121]>(
      std::realloc(list->UserId, (static_cast<size_t>(list->Count) + ids.size()) * sizeof(char[121])));
  if (!grown) {
    errno = ENOMEM;
    return 0;
  }
  list->UserId = grown;
  // Chars(20) allows 40 stored bytes, at 3 bytes each at most 120 here, plus the closing zero: the
  // 121 of a row.
  for (const std::string& id : ids) Put(list->UserId[list->Count++], 121, id, Chars(20));
  return 1;
}

void FreeConfirmSpecUserList(KorConfirmUserList* list) {
  if (!list) return;
  std::free(list->UserId);
  // Back to the empty state, so the list can be freed again or filled anew.
  list->UserId = nullptr;
  list->Count = 0;
}

int isKORVTel(int kind) { return kind == 0; }
int isKORVBell(int kind) { return kind == 1; }
int isKORVMail(int kind) { return kind == 2; }
int isKORVFax(int kind) { return kind == 3; }
// The numbers are not consecutive: this one is 5, and 4 has no test here.
int isKORVCatch(int kind) { return kind == 5; }

// n does not count the closing zero, so dst needs n + 1 bytes. The result tells whether the text
// was cut, not whether the call worked: a null dst gives 0.
int CopyStringLimited(char* dst, size_t n, const char* src) {
  if (!dst) return 0;
  if (!src) src = "";
  const std::string_view s(src);
  // A text of exactly n bytes still fits: with n = 4, "abcd" is copied whole and gives 0, while
  // "abcde" becomes "abcd" and gives 1.
  if (s.size() <= n) {
    std::memcpy(dst, s.data(), s.size());
    dst[s.size()] = '\0';
    return 0;
  }
  // The cut falls between UTF-8 characters, so the result may be shorter than n: with n = 4, two
  // characters of 3 bytes each leave only the first.
  const size_t len = korv::codec::CutUtf8(s, n);
  std::memcpy(dst, s.data(), len);
  dst[len] = '\0';
  return 1;
}

}  // extern "C"
