// Guidance voices: the guidance texts and recordings of the installation,
// their voices through voicemaker, and the playing operations of the script.
#include "korv/filemode.h"
#include "ipphonesvc/guidance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/script.h"
#include "ipphonesvc/service.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korvletter/letter.h"
#include "linedaemon/letter.h"
#include "mediatext/mediatext.h"
#include "speechdata/talk.h"
#include "voicemaker.h"

namespace korv::ipphone {

namespace fs = std::filesystem;

namespace {

// Applies to the path of a guidance file, where a longer one is error 1010, and to the name on a
// <wav> line, where a longer one is ignored.
constexpr size_t kMaxPath = 520;
// The position is the language number used throughout: 0 ja, 1 en, 2 zh. g_langReady,
// GuidanceItem::lang, LangIndexOf and OpeningLang depend on this order.
const char* const kCodes[3] = {"ja", "en", "zh"};

// Guards the two flags below. InitMakeVoiceDll holds it for its whole run, so nothing called from
// there may ask LanguageReady.
std::mutex g_engineMu;
bool g_langReady[3] = {false, false, false};
bool g_anyReady = false;

std::string WavFolder() { return InstFile("data/wav"); }

// Only a path with a backslash is mapped; others are used as they are.
std::string MapPath(const std::string& p) {
  return p.find('\\') != std::string::npos ? korv::path::MapWindowsPath(p) : p;
}

bool FileExists(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ToLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "name.en.txt" -> ("name", "en") style cut: the name up to its first dot,
// kept whole when the rest after that dot is exactly a language code.
std::string BaseName(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  if (dot == std::string::npos) return fileName;
  const std::string rest = fileName.substr(dot + 1);
  // "guide.en.txt" has the rest "en.txt" and is cut to "guide", while "opening_callout.en" has the
  // rest "en" and stays whole.
  if (rest == "ja" || rest == "en" || rest == "zh") return fileName;
  return fileName.substr(0, dot);
}

// The opening names and their language.
int OpeningLang(const std::string& name) {
  if (name == "opening_callout") return 0;
  if (name == "opening_callout.en") return 1;
  if (name == "opening_callout.zh") return 2;
  return -1;
}

// An empty result means that no name could be built; OpeningText then goes on as if there were no
// variant.
std::string WithSuffix(const std::string& path, int lang) {
  char out[QU_LANGFILE_MAX] = {};
  if (MakeLanguageFileName(kCodes[lang], path.c_str(), out) != 0) return {};
  return out;
}

// The opening's text file (Japanese: OpeningCalloutIP, else OpeningCallout).
std::string OpeningText(int lang) {
  // The text is looked for on each call, so the answer can change when files are added or removed.
  IpSvc& s = Svc();
  const std::string ip = s.setting ? MapPath(s.setting->OpeningCalloutIP) : std::string();
  if (lang == 0) {
    if (!ip.empty() && FileExists(ip)) return ip;
    return s.setting ? MapPath(s.setting->OpeningCallout) : std::string();
  }
  // For English and Chinese the variant of OpeningCalloutIP comes first, then the installation's
  // template, for example ippasswd.en.txt. Whether the template exists is left to the reader of
  // the path.
  const std::string variant = ip.empty() ? std::string() : WithSuffix(ip, lang);
  if (!variant.empty() && FileExists(variant)) return variant;
  return InstFile(std::string("data/Template/ippasswd.") + kCodes[lang] + ".txt");
}

// The recording of an opening when no speech can be made.
std::string OpeningWav(int lang) {
  // A recording named after the text wins: a text greet.txt looks for greet.wav in data/wav.
  // Otherwise the standard name is returned without a look at the disk; GetIPVStdWavFile checks
  // it.
  const std::string text = OpeningText(lang);
  if (!text.empty()) {
    const std::string wav = (fs::path(WavFolder()) / (fs::path(text).stem().string() + ".wav")).string();
    if (FileExists(wav)) return wav;
  }
  return (fs::path(WavFolder()) / (lang == 0 ? std::string("ippasswd.wav")
                                             : std::string("ippasswd.") + kCodes[lang] + ".wav"))
      .string();
}

// A guidance file's text: UTF-8 or CP932, as an operator wrote it.
std::string DecodeText(const std::string& bytes) { return korv::codec::TextFileToUtf8(bytes); }

// The class says when the text can be completed: 1 when the list is loaded, 2 for each
// notification, 3 only during the call. GetGuidanceType takes the highest class found in a text.
struct VarClass {
  const char* name;
  int cls;
};
// Names are compared as prefixes. The closing tilde keeps ~date~ from matching ~date1~, and a name
// ending in a colon matches whatever argument follows it.
const VarClass kVarClasses[] = {
    {"~KorvLocalInstPath~", 1}, {"~ComputerName~", 1}, {"~IPaddress~", 1}, {"~attachfile:", 1},
    {"~TelphoneCurrentNumber~", 2}, {"~UserInfomation~", 2}, {"~UserInformation~", 2}, {"~UserExplanation~", 2},
    {"~NotifyGroupID~", 2}, {"~notifynumber~", 2}, {"~UserName~", 2}, {"~faxfile~", 2}, {"~date1~", 2},
    {"~date2~", 2}, {"~date~", 2}, {"~time1~", 2}, {"~time~", 2}, {"~node1~", 2}, {"~node2~", 2}, {"~node~", 2},
    {"~id1~", 2}, {"~id2~", 2}, {"~Mail1:", 2}, {"~Mail2:", 2}, {"~Mail3:", 2}, {"~Telno1:", 2}, {"~Telno2:", 2},
    {"~Telno3:", 2}, {"~Telno4:", 2}, {"~FAXno:", 2}, {"~RecordInformation~", 3}, {"~CommandNumber~", 3},
};

// Both characters must stand on one line: "%A%" counts, but "100%" on one line and "50%" on the
// next do not.
bool HasPairOn(const std::string& text, char c) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::count(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(end), c) >= 2) return true;
    start = end + 1;
  }
  return false;
}

// Gives back what the item owns and leaves it ready to be made again. Only a file marked madeFile
// is deleted, so recordings of the installation stay. Pointers taken earlier from
// GetGuidanceVoiceData are invalid afterwards.
void ReleaseVoice(GuidanceItem& item) {
  if (item.buffer) {
    // The engine frees its own memory, so the request must name the same output kind and the
    // pointer it returned.
    KorvMkvRequest r{};
    r.dwOutputKind = KORV_MKV_OUT_MEMORY;
    r.pOutput = item.buffer;
    KorvIPV_FreeVoice(&r);
    item.buffer = nullptr;
    item.length = 0;
  }
  if (item.madeFile && !item.file.empty()) {
    Log("DeleteFile(%s)", item.file.c_str());
    ::unlink(item.file.c_str());
  }
  if (item.madeFile) item.file.clear();
  item.madeFile = false;
  item.ready = false;
}

// The temporary files of a notification: a unique name in temp.
bool TempVoiceFile(std::string& out) {
  const std::string folder = InstFile("temp");
  std::error_code ec;
  ec = korv::files::MakeFolder(folder) ? std::error_code() : std::error_code(errno, std::generic_category());
  std::string templ = (fs::path(folder) / "mkvXXXXXX.wav").string();
  // mkstemps writes the chosen name into its argument, which therefore has to be a writable,
  // terminated copy. The 4 is the length of ".wav", which stays behind the random part.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) {
    Log("%s: GetTempFileName() Error -- Code[%d]", "MakeTempConvertVoiceFile", errno);
    return false;
  }
  ::close(fd);
  out = buf.data();
  return true;
}

bool ReadOptions(KorvIPVOption& a, KorvIPVOption& b) { return KorvIPV_GetOptionA(&a) && KorvIPV_GetOptionB(&b); }

// The text as the speech settings' word lists have it read: the TP lines'
// lists while VS_UseTPVoiceSet is on, else the IP telephones' own.
std::string SpokenText(const std::string& text) {
  // Stays 1 when the settings key cannot be opened, so the TP lines' lists are the default.
  uint32_t useTp = 1;
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\MakeVoice", key) ==
      korv::reg::Status::Ok)
    key->GetDword("VS_UseTPVoiceSet", useTp);
  const std::string file =
      useTp ? (korv::SystemDir() / "speechtalk.wrd").string() : InstFile("lib/Other/koripvic.wrd");
  std::vector<std::string> notRead;
  TKorvTalkChgWordList changed;
  try {
    ReadWordFile(file, notRead, changed);
  } catch (const std::exception& e) {
    Log("ReadWordFile(%s) error. %s", file.c_str(), e.what());
    return text;
  }
  return ApplySpeechWords(text, notRead, changed);
}

// How Message.log names the voice of an item: its text file.
std::string VoiceField(const GuidanceItem& item) {
  return "音声メッセージ[" + fs::path(item.name).filename().string() + "]";
}

// Makes the voice of one item (0 success, 1 failure).
int MakeVoiceThread(GuidanceItem& item, const KorvIPVOption& a, const KorvIPVOption& b) {
  if (item.ready) return 0;
  Log("KorvIPV_MakeVoice(%s) start.", item.name.c_str());
  const std::string spoken = SpokenText(item.text);
  KorvMkvRequest r{};
  r.dwInputKind = 1;
  r.dwInputLength = static_cast<uint32_t>(spoken.size());
  // The request points into the local string, so that string must live until the engine call
  // returns.
  r.pInput = spoken.c_str();
  r.dwOutputKind = static_cast<uint32_t>(item.outputKind == 2 ? KORV_MKV_OUT_MEMORY : item.outputKind);
  // For file output the engine gets the item's own file name, so MakeTempConvertVoiceFile must
  // have set it before. For memory output the engine fills in the pointer.
  r.pOutput = item.outputKind == 2 ? nullptr : item.file.data();
  r.lLanguage = item.lang;
  if (KorvIPV_MakeVoice(&r, &a, &b)) {
    if (item.outputKind == 2) {
      // From here on the item owns the engine's buffer, and ReleaseVoice frees it.
      item.buffer = r.pOutput;
      item.length = r.dwOutputLength;
    }
    item.ready = true;
    item.failed = false;
    Log("KorvIPV_MakeVoice(%s) completed.", item.name.c_str());
    // Characters left out do not make the voice a failure; they are only logged, under the item's
    // number.
    if (r.dwLeftOut) {
      Log("KorvIPV_MakeVoice(%s) left out %u characters the engine cannot read.", item.name.c_str(),
          static_cast<unsigned>(r.dwLeftOut));
      korv::mediatext::LogLeftOut(item.number, VoiceField(item), r.dwLeftOut);
    }
    return 0;
  }
  item.lastError = static_cast<int>(KorvGetLastError());
  item.failed = true;
  item.ready = false;
  Log("KorvIPV_MakeVoice(%s) error. Code=%d", item.name.c_str(), item.lastError);
  // Removes the empty or partial file. The failed flag survives this, and MakeVoiceDataByList
  // looks for it afterwards.
  if (item.outputKind != 2 && item.madeFile) ReleaseVoice(item);
  return 1;
}

}  // namespace

// Items are shared between the service list and the lists of single notifications, so this runs
// when the last holder lets go.
GuidanceItem::~GuidanceItem() {
  // Voices made for one notification (and list voices above class 1) go
  // with their item; class-1 list voices stay on disk.
  if (buffer || (madeFile && (origin == 2 || type != 1))) ReleaseVoice(*this);
}

std::string GuidanceFolder() {
  std::error_code ec;
  if (fs::is_directory(InstFile("data/SCRIPT/IpTelScript"), ec)) return InstFile("data/SCRIPT/IpTelScript/guidance");
  return InstFile("data/SCRIPT/IpTelScript2/guidance");
}

// Every code other than en and zh, an empty one included, counts as Japanese.
int LangIndexOf(const std::string& code) {
  if (code == "en") return 1;
  if (code == "zh") return 2;
  return 0;
}

const char* LangCode(int index) { return index >= 0 && index <= 2 ? kCodes[index] : "ja"; }

// Used to keep variants out of the Japanese pass. A .ko file is recognised too, and as kCodes has
// no such language, no other pass takes it.
bool HasLanguagePart(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  if (dot == std::string::npos) return false;
  const std::string rest = fileName.substr(dot);
  return rest.compare(0, 3, ".en") == 0 || rest.compare(0, 3, ".zh") == 0 || rest.compare(0, 3, ".ko") == 0;
}

// The comparison is case-sensitive: a name ending in ".WAV" is handled as a text file.
bool IsWavFileName(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".wav") == 0; }

// "~UserName~ on ~ComputerName~" has classes 2 and 1 and gives 2. A class 3 name ends the search
// at once, since nothing is higher. A text without variables gives 1.
int GetGuidanceType(const std::string& text) {
  int cls = 1;
  bool any = false;
  // The search goes on one character after each tilde, so a closing tilde is tried as an opening
  // one as well; it simply matches no name.
  for (size_t at = text.find('~'); at != std::string::npos; at = text.find('~', at + 1)) {
    for (const VarClass& v : kVarClasses) {
      if (text.compare(at, std::strlen(v.name), v.name) != 0) continue;
      any = true;
      cls = std::max(cls, v.cls);
      if (v.cls == 3) return 3;
      break;
    }
  }
  (void)any;
  // A pair of percent or question marks on a line also lifts class 1 to 2, so such a text is
  // resolved for each notification.
  if (cls < 2 && (HasPairOn(text, '%') || HasPairOn(text, '?'))) cls = 2;
  return cls;
}

std::string OpeningTextPath(const std::string& name) {
  const int lang = OpeningLang(name);
  return lang < 0 ? std::string() : OpeningText(lang);
}

// Reads a guidance into an item without making its voice. Null comes with 1005 for a missing file,
// 1011 for denied access, 1009 for other read errors and 1010 for a path too long. The name is
// kept as given, because FindGuidanceItem compares it.
GuidancePtr LoadGuidanceItem(const std::string& name, int origin, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  auto item = std::make_shared<GuidanceItem>();
  item->origin = origin;
  item->name = name;
  item->outputKind = Svc().s.convVoiceType;
  const int opening = OpeningLang(name);
  // Only openings show their language in the name; for other items the caller sets it.
  if (opening >= 0) item->lang = opening;
  const std::string path = opening >= 0 ? OpeningText(opening) : MapPath(name);
  if (path.size() > kMaxPath) {
    err = 1010;
    return nullptr;
  }
  // A recording is taken as ready without a look at the disk, so a missing file shows only when it
  // is played.
  if (IsWavFileName(path)) {
    item->type = 4;
    item->file = path;
    item->ready = true;
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      err = errno == ENOENT || !fs::exists(path) ? 1005 : errno == EACCES ? 1011 : 1009;
      return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      err = 1009;
      return nullptr;
    }
    const std::string text = DecodeText(bytes);
    std::string kept, wav;
    size_t start = 0;
    // Each line is cut with its line break, so the kept lines join up again exactly as they were.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      const size_t next = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(start, next - start);
      start = next;
      // Lines starting with $ or # are not spoken and do not count for the class.
      if (!line.empty() && (line[0] == '$' || line[0] == '#')) continue;
      // "<wav>greet.wav" plays that recording from data/wav. The last usable line of this kind
      // wins, and the text of the file is then not used at all.
      if (line.size() >= 5 && ToLower(line.substr(0, 5)) == "<wav>") {
        std::string f = line.substr(5);
        while (!f.empty() && (f.back() == '\r' || f.back() == '\n')) f.pop_back();
        if (!f.empty() && f.size() <= kMaxPath) {
          f = MapPath(f);
          wav = fs::path(f).is_absolute() ? f : (fs::path(WavFolder()) / f).string();
        }
        continue;
      }
      kept += line;
    }
    if (!wav.empty()) {
      item->type = 4;
      item->file = wav;
      item->ready = true;
    } else if (text.empty()) {
      // An empty file is a valid guidance that says nothing. A file with only comment lines ends
      // the same way below, through the empty kept text.
      item->type = 1;
      item->hasText = false;
      item->ready = true;  // nothing to say
    } else {
      item->type = GetGuidanceType(kept);
      item->hasText = !kept.empty();
      item->text = kept;
      if (!item->hasText) item->ready = true;
    }
  }
  Log("File=[%s] Type=[%d]", path.c_str(), item->type);
  return item;
}

// Overwrites the text with its resolved form, so the variables are gone afterwards. That is why a
// shared item is copied before it is resolved for one notification or call. On a failed
// substitution the text stays unchanged.
bool ResolveGuidanceText(GuidanceItem& item, const korv::varconv::VarSet* vars) {
  if (!item.hasText || item.type == 4) return true;
  std::string out = item.text;
  if (vars && !vars->Solve(item.text, out, korv::varconv::TextOrigin::Admin)) return false;
  item.text = ConvertLetters(out);
  return true;
}

// Copies the description but not a made voice: buffer and madeFile are left out, so each voice has
// one owner and the copy needs its own. A recording is shared by its path only.
GuidancePtr CloneGuidanceItem(const GuidanceItem& item) {
  auto c = std::make_shared<GuidanceItem>();
  c->type = item.type;
  c->origin = item.origin;
  c->name = item.name;
  c->listMember = item.listMember;
  c->hasText = item.hasText;
  c->text = item.text;
  c->outputKind = item.outputKind;
  c->lang = item.lang;
  if (item.type == 4) {
    c->file = item.file;
    c->ready = true;
  } else if (!item.hasText) {
    c->ready = true;
  }
  return c;
}

// Returns the first match without regard to case. List items carry full paths, or the bare opening
// names, so the name should first go through GuidanceName.
GuidancePtr FindGuidanceItem(const GuidanceList& list, const std::string& name) {
  const std::string want = ToLower(name);
  for (const GuidancePtr& g : list)
    if (ToLower(g->name) == want) return g;
  return nullptr;
}

// Turns an item into a plain recording, type 4, for when speech cannot be made. Items of a
// notification share one recording per language; list items have one by name. False leaves the
// item as it was.
bool GetIPVStdWavFile(GuidanceItem& item) {
  static const char* const me = "GetIPVStdWavFile";
  std::string wav;
  if (item.origin == 2) {
    char out[QU_LANGFILE_MAX] = {};
    const int rc = MakeLanguageFileName(LangCode(item.lang), "lettertp.wav", out);
    if (rc != 0) {
      Log("%s: GetLocalizedFileName() failed. (MPC:%d=%s)", me, rc, QU_GetErrorName(rc));
      return false;
    }
    wav = (fs::path(WavFolder()) / out).string();
  } else if (OpeningLang(item.name) >= 0) {
    wav = OpeningWav(OpeningLang(item.name));
  } else {
    const std::string base = BaseName(fs::path(MapPath(item.name)).filename().string());
    // A variant's own recording first, then the Japanese one.
    if (item.lang != 0) {
      // guide.en.txt is tried as guide.en.wav first and then as guide.wav.
      const std::string own = (fs::path(WavFolder()) / (base + "." + kCodes[item.lang] + ".wav")).string();
      if (FileExists(own)) wav = own;
    }
    if (wav.empty()) wav = (fs::path(WavFolder()) / (base + ".wav")).string();
  }
  // Checked before the release below, so an item without a standard recording keeps its text and
  // voice.
  if (!FileExists(wav)) {
    Log("%s: stat(%s) error. errno=%d", me, wav.c_str(), ENOENT);
    return false;
  }
  ReleaseVoice(item);
  item.type = 4;
  item.file = wav;
  item.madeFile = false;
  item.text.clear();
  item.hasText = false;
  item.ready = true;
  item.failed = false;
  Log("standard wav.[%s]->[%s]", item.name.c_str(), wav.c_str());
  return true;
}

// Builds the service's list in three passes, one per language, each followed by its opening. A
// guidance text that cannot be read or resolved makes the whole list null; an opening that fails
// is left out.
std::unique_ptr<GuidanceList> LoadIpPhoneGuidanceList() {
  static const char* const me = "LoadIpPhoneGuidanceList";
  IpSvc& s = Svc();
  korv::varconv::VarSet vars;
  vars.Add("~KorvLocalInstPath~", s.instPath, korv::varconv::kVarText);
  vars.Add("~ComputerName~", s.computerName, korv::varconv::kVarText);
  vars.Add("~IPaddress~", korv::letter::OwnAddress(), korv::varconv::kVarText);
  auto list = std::make_unique<GuidanceList>();
  const std::string folder = GuidanceFolder();
  std::error_code ec;
  std::vector<std::string> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe)) continue;
    files.push_back(it->path().filename().string());
  }
  if (ec) {
    Log("%s: FindFirstFile(%s) error. errno=%d", me, folder.c_str(), ec.value());
    return nullptr;
  }
  // The directory gives its names in no fixed order; sorting makes the list the same on every
  // start.
  std::sort(files.begin(), files.end());
  auto add = [&](const std::string& name, int lang, bool mustLoad) {
    int err = 0;
    GuidancePtr item = LoadGuidanceItem(name, 1, &err);
    if (!item) return !mustLoad;
    // Only class 1 can be completed now. Classes 2 and 3 keep their variables until a notification
    // or call supplies the values.
    if (item->type == 1 && !ResolveGuidanceText(*item, &vars)) return false;
    item->listMember = true;
    item->lang = lang;
    // Needs InitMakeVoiceDll to have run, or every language counts as not ready. If no recording
    // is found either, the item stays in the list with its text.
    if (!LanguageReady(lang) && item->type != 4 && item->hasText) GetIPVStdWavFile(*item);
    list->push_back(std::move(item));
    return true;
  };
  for (int lang = 0; lang < 3; ++lang) {
    for (const std::string& f : files) {
      const bool txt = f.size() > 4 && f.compare(f.size() - 4, 4, ".txt") == 0;
      if (!txt) continue;
      // The Japanese pass skips "a.en.txt" because of its language part; the English pass takes it
      // by its ending ".en.txt".
      if (lang == 0 ? HasLanguagePart(f)
                    : !(f.size() > 7 && f.compare(f.size() - 7, 7, std::string(".") + kCodes[lang] + ".txt") == 0))
        continue;
      if (!add((fs::path(folder) / f).string(), lang, true)) return nullptr;
    }
    add(lang == 0 ? std::string("opening_callout") : std::string("opening_callout.") + kCodes[lang], lang, false);
  }
  return list;
}

// Copies only class 2 items and resolves them for this notification; the others are shared
// pointers, so voices made at start-up are used again. Null means that a substitution failed; the
// service list is not changed by this.
std::unique_ptr<GuidanceList> CloneGuidanceListForNotify(const GuidanceList& list,
                                                         const korv::varconv::VarSet* vars) {
  auto copy = std::make_unique<GuidanceList>();
  for (const GuidancePtr& g : list) {
    if (g->type == 2) {
      GuidancePtr c = CloneGuidanceItem(*g);
      c->origin = 2;
      if (!ResolveGuidanceText(*c, vars)) return nullptr;
      copy->push_back(std::move(c));
    } else {
      copy->push_back(g);
    }
  }
  return copy;
}

// Replaces the items of types 1 up to highestType by their recordings and leaves type 4 alone. It
// stops at the first item without a recording, and the items before it stay switched.
bool ResetGuidanceToStdWav(GuidanceList& list, int highestType) {
  for (GuidancePtr& g : list) {
    if (g->type < 1 || g->type > 3 || g->type > highestType) continue;
    // An item may be changed in place during the start-up pass, when it is no list member, or when
    // nobody else holds it. In the other cases a change would reach the service list and other
    // calls.
    if (highestType == 1 || !g->listMember || g.use_count() == 1) {
      ReleaseVoice(*g);
      g->text.clear();
      g->hasText = false;
    } else {
      // A record shared with the service list: this list gets its own.
      auto own = std::make_shared<GuidanceItem>();
      own->type = g->type;
      own->origin = g->origin;
      own->name = g->name;
      own->listMember = true;
      own->lang = g->lang;
      own->outputKind = g->outputKind;
      g = own;
    }
    if (!GetIPVStdWavFile(*g)) return false;
  }
  return true;
}

// There are three outcomes: false when the voice is not ready, true with null data when there is
// nothing to say, and true with data to play.
bool GetGuidanceVoiceData(const GuidanceItem& item, std::string& file, const void*& data, unsigned& length,
                          int& kind) {
  file.clear();
  data = nullptr;
  length = 0;
  kind = item.type == 4 ? 0 : item.outputKind;
  if (!item.ready) return false;
  if (item.type != 4 && !item.hasText) return true;
  if (item.type != 4 && item.outputKind == 2) {
    data = item.buffer;
    length = item.length;
    return true;
  }
  file = item.file;
  // Points into the caller's string, which must stay alive and unchanged while the voice is
  // played.
  data = file.c_str();
  return true;
}

// ---- voice preparation ------------------------------------------------------------------

void ReportInitMakeVoice(int result, const char* language) {
  // The block is zeroed so that the fields not set here go out as zero. A null language is sent
  // when the result concerns all languages together.
  auto m = std::make_unique<KorvMrb>();
  std::memset(m.get(), 0, sizeof *m);
  m->mrb_type = KORV_MRB_IPTEL_SETUP_NOTICE;
  m->mrb_rcode = 0;
  m->mrb_result = result;
  if (language) {
    // The service reads the code from the block's text; the language field carries it too.
    MrbSetTextOf(*m, language);
    SetFieldText(m->mrb_notifyinfo.SpeakLang, language);
  }
  const int n = WriteToMain(*m);
  if (n != KORV_MRB_SIZE) Log("%s:WRITE(MRB_MKV_INIT) error.[%d][%s][%d]", "ReportInitMakeVoice", n, "", errno);
}

// Starts the engine for each language and returns 1 if at least one is ready. Once one is ready,
// later calls return at once; if none is, they try all three again.
int InitMakeVoiceDll() {
  std::lock_guard<std::mutex> lk(g_engineMu);
  if (g_anyReady) return 1;
  int notInstalled = 0;
  for (int i = 0; i < 3; ++i) {
    Log("KorvIPV_MakeVoiceInit() Lang[%s] start.", kCodes[i]);
    int cause = 0;
    if (KorvIPV_MakeVoiceInit(kCodes[i], &cause, Svc().log)) {
      Log("KorvIPV_MakeVoiceInit() Lang[%s] ended.", kCodes[i]);
      g_langReady[i] = true;
      g_anyReady = true;
      ReportInitMakeVoice(311, kCodes[i]);
      continue;
    }
    Log("KorvIPV_MakeVoiceInit() Lang[%s] error. rc[%d]", kCodes[i], cause);
    g_langReady[i] = false;
    // Only causes 1000 and 2 are reported onward. The count reaches 3 only if every language fails
    // with cause 2, so 313 goes out once and not per language; other causes are just logged.
    if (cause == 1000) ReportInitMakeVoice(312, kCodes[i]);
    if (cause == 2 && ++notInstalled == 3) ReportInitMakeVoice(313, nullptr);
  }
  return g_anyReady ? 1 : 0;
}

bool LanguageReady(int index) {
  std::lock_guard<std::mutex> lk(g_engineMu);
  return index >= 0 && index <= 2 && g_langReady[index];
}

// Chooses and creates the output file, which must happen before the engine runs. A class 1 list
// item gets a fixed name beside its text, so the next start overwrites it; other items get a
// unique file in temp.
bool MakeTempConvertVoiceFile(GuidanceItem& item) {
  static const char* const me = "MakeTempConvertVoiceFile";
  std::string path;
  const std::string text = OpeningLang(item.name) >= 0 ? OpeningText(OpeningLang(item.name)) : MapPath(item.name);
  if (item.origin == 1 && item.type == 1) {
    const fs::path p(text);
    const std::string name = BaseName(p.filename().string()) + ".wav";
    path = p.has_parent_path() ? (p.parent_path() / name).string() : name;
  } else if (!TempVoiceFile(path)) {
    return false;
  }
  // Creates or empties the file, which also shows early whether it can be written.
  FILE* f = korv::files::OpenStream(path.c_str(), korv::files::Kind::File, "wb");
  if (!f) {
    Log("%s: fopen(%s) error. errno=%d", me, path.c_str(), errno);
    ::unlink(path.c_str());
    return false;
  }
  std::fclose(f);
  item.file = path;
  // Marks the file as the item's own, which allows ReleaseVoice to delete it.
  item.madeFile = true;
  return true;
}

// True means that there is something to play or nothing to say. After an engine failure it may be
// the standard recording instead of speech. Unreadable options or a file that cannot be created
// give false without that fallback.
bool MakeVoiceData(GuidanceItem& item) {
  if (!item.hasText || item.type == 4 || item.ready) return true;
  KorvIPVOption a{}, b{};
  if (!ReadOptions(a, b)) return false;
  if (item.outputKind != 2 && !MakeTempConvertVoiceFile(item)) {
    Log("%s: MakeTempConvertVoiceFile(%s) error. Code=%d errno=%d", "MakeVoiceData", item.name.c_str(), 0, errno);
    return false;
  }
  if (MakeVoiceThread(item, a, b) == 0) return true;
  return GetIPVStdWavFile(item);
}

// Makes the missing voices of types 1 up to highestType and returns 1 only if none failed. It does
// not fall back to recordings; the caller does that with ResetGuidanceToStdWav.
int MakeVoiceDataByList(int highestType, GuidanceList& list) {
  static const char* const me = "MakeVoiceDataByList";
  KorvIPVOption a{}, b{};
  bool haveOptions = false, ok = true;
  for (GuidancePtr& g : list) {
    if (g->type < 1 || g->type > 3 || g->type > highestType || !g->hasText || g->ready) continue;
    // The options are read at the first item that needs a voice, so a list with nothing to make
    // does not depend on them.
    if (!haveOptions && !(haveOptions = ReadOptions(a, b))) {
      ok = false;
      break;
    }
    if (g->outputKind != 2 && !MakeTempConvertVoiceFile(*g)) {
      Log("%s: MakeTempConvertVoiceFile(%s) error. Code=%d errno=%d", me, g->name.c_str(), 0, errno);
      ok = false;
      break;
    }
    try {
      GuidanceItem* item = g.get();
      std::thread t([item, &a, &b] { MakeVoiceThread(*item, a, b); });
      // Joined at once, so voices are made one after another and the references to the options
      // stay valid while the thread runs.
      t.join();
    } catch (...) {
      Log("%s: _beginthreadex(%s) error. errno=%d", me, g->name.c_str(), errno);
      ok = false;
      break;
    }
  }
  if (ok) {
    // An engine failure does not stop the loop above; it is found here by the failed flag.
    for (const GuidancePtr& g : list)
      if (g->type >= 1 && g->type <= highestType && g->failed) ok = false;
  }
  if (ok) return 1;
  for (GuidancePtr& g : list) {
    if (g->type != highestType || !(g->madeFile || g->buffer)) continue;
    // Only voices of the highest type are taken back. Class 1 voices of the service list are kept.
    if (g->origin == 2 || (g->origin == 1 && g->type != 1)) ReleaseVoice(*g);
  }
  return 0;
}

// The engine comes first because the loading asks which languages are ready; its failure is only
// logged, since recordings can stand in. The list is published at the very end, so s.guidance does
// not show a half-made one.
bool IpmnInitGuidance() {
  IpSvc& s = Svc();
  const char* me = s.progname.c_str();
  if (!InitMakeVoiceDll()) Log("InitIPVDll() error.");
  auto list = LoadIpPhoneGuidanceList();
  if (!list) {
    Log("%s: LoadIpPhoneGuidanceList() error. errno=%d", me, errno);
    return false;
  }
  if (!MakeVoiceDataByList(1, *list)) {
    Log("%s: MakeVoiceDataByList() error. errno=%d", me, errno);
    // One failed voice switches all class 1 texts to recordings. Only if one of those is missing
    // too is the guidance marked unusable.
    if (!ResetGuidanceToStdWav(*list, 1)) {
      s.guidanceUnusable = true;
      return false;
    }
  }
  s.guidance = std::move(list);
  return true;
}

// ---- letters ---------------------------------------------------------------------------------

namespace {

// A drop entry removes a whole line that starts with the pattern after leading blanks; other
// entries replace the pattern wherever it occurs.
struct LetterEntry {
  bool drop;
  std::string pattern, replacement;
};
// The service's reading table (custom file LetterTP of the line daemon's
// kind): the IP telephone service keeps none.
const std::vector<LetterEntry>& ServiceLetterTable() {
  static const std::vector<LetterEntry> t;
  return t;
}

}  // namespace

// With the empty table of this service the text comes back unchanged; the steps below apply once
// the table has entries.
std::string ConvertLetters(const std::string& text) {
  const auto& table = ServiceLetterTable();
  if (table.empty()) return text;
  std::string out;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t lead = line.find_first_not_of(' ');
    bool drop = false;
    for (const LetterEntry& e : table)
      if (e.drop && lead != std::string::npos && line.compare(lead, e.pattern.size(), e.pattern) == 0) drop = true;
    if (drop) continue;
    for (const LetterEntry& e : table) {
      // An empty pattern would match at every position, so it is skipped.
      if (e.drop || e.pattern.empty()) continue;
      // The search resumes behind the inserted text, so a replacement that contains its own
      // pattern, such as "a" to "aa", is not replaced again.
      for (size_t at = line.find(e.pattern); at != std::string::npos; at = line.find(e.pattern, at + e.replacement.size()))
        line.replace(at, e.pattern.size(), e.replacement);
    }
    // The break goes before each kept line but the first, so a dropped line leaves no empty line
    // behind.
    if (!first) out += '\n';
    out += line;
    first = false;
    if (end == text.size()) break;
  }
  return out;
}

// ---- playing -----------------------------------------------------------------------------------

std::string GuidanceName(const std::string& name) {
  std::string p = MapPath(name);
  if (OpeningLang(p) >= 0) return p;
  // Recordings are in data/wav, texts in the guidance folder.
  if (!p.empty() && !fs::path(p).is_absolute())
    p = (fs::path(IsWavFileName(p) ? WavFolder() : GuidanceFolder()) / p).string();
  return p;
}

namespace {

// One 20 ms packet of mu-law silence: the voice of an input without a prompt.
const unsigned char kSilence[160] = {
#define S8 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define S40 S8, S8, S8, S8, S8
    S40, S40, S40, S40
#undef S40
#undef S8
};

}  // namespace

// Finds or makes the voice for a name: a recording directly, then the call's list, then the file
// itself. Null comes with sc.dwErrCode set. The caller must hold the returned item while playing,
// since a temporary voice file is deleted with it.
GuidancePtr Ipp_Get_TextVoice(ScriptCtl& sc, const std::string& rawName, bool* madeHere) {
  static const char* const me = "Ipp_Get_TextVoice";
  *madeHere = false;
  const std::string name = GuidanceName(rawName);
  Log("%s: start. VoiceFile=[%s]", me, name.c_str());
  GuidancePtr item;
  if (IsWavFileName(name)) {
    item = std::make_shared<GuidanceItem>();
    item->type = 4;
    item->origin = 2;
    item->name = name;
    item->file = name;
    item->ready = true;
    *madeHere = true;
    Log("%s: ended. return(%d)", me, 1);
    return item;
  }
  if (sc.guidance) item = FindGuidanceItem(*sc.guidance, name);
  bool found = item != nullptr;
  if (!found) {
    int err = 0;
    // Origin 2 makes the voice a temporary one that goes with the item. Only a missing file gives
    // 314; the other load errors give 300.
    item = LoadGuidanceItem(name, 2, &err);
    if (!item) {
      sc.dwErrCode = err == 1005 ? 314 : 300;
      Log("%s: ended. return(%d)", me, 0);
      return nullptr;
    }
    item->lang = LangIndexOf(sc.lang);
    *madeHere = true;
  }
  // List items of the other types were resolved before the call, so they are returned as they are.
  // Type 3 needs the values of this moment.
  if (found && item->type != 3) {
    Log("%s: ended. return(%d)", me, 1);
    return item;
  }
  if (item->type == 4 || !item->hasText) {
    Log("%s: ended. return(%d)", me, 1);
    return item;
  }
  // A set of its own for this voice, so that the record information and the command number can be
  // added without changing the call's variables.
  korv::varconv::VarSet vars;
  if ((sc.vars && !korv::linedaemon::MergeVarList(*sc.vars, vars)) ||
      !vars.Add("~RecordInformation~", sc.recordInfo, korv::varconv::kVarText) ||
      !vars.Add("~CommandNumber~", sc.cmdNumber, korv::varconv::kVarText)) {
    Log("PlayVoice: KorvAddNotifyVarItem() error. errno=%d", errno);
    sc.dwErrCode = 300;
    return nullptr;
  }
  // The list item must keep its variables for the next time it is played, when the values may
  // differ, so a copy is resolved.
  if (found) {
    item = CloneGuidanceItem(*item);
    item->origin = 2;
    *madeHere = true;
  }
  item->number = sc.number;
  if (!ResolveGuidanceText(*item, &vars) || !MakeVoiceData(*item)) {
    sc.dwErrCode = 300;
    Log("%s: ended. return(%d)", me, 0);
    return nullptr;
  }
  Log("%s: ended. return(%d)", me, 1);
  return item;
}

// Plays a voice to its end and returns 1, or 0 with sc.dwErrCode set. The local pointer keeps the
// item, and with it a temporary file, until the playing is over.
int Ipp_Play_TextVoice(ScriptCtl& sc, const std::string& name) {
  static const char* const me = "Ipp_Play_TextVoice";
  bool made = false;
  GuidancePtr item = Ipp_Get_TextVoice(sc, name, &made);
  if (!item) return 0;
  std::string file;
  const void* data = nullptr;
  unsigned length = 0;
  int kind = 0;
  if (!GetGuidanceVoiceData(*item, file, data, length, kind)) {
    sc.dwErrCode = 300;
    return 0;
  }
  if (!data) return 1;  // a guidance without text says nothing
  if (!file.empty())
    Log("PlayVoice: FileName=[%s]->[%s]", item->name.c_str(), file.c_str());
  else
    Log("PlayVoice: FileName=[%s] memory.ptr=[%08lx] len=[%u]", item->name.c_str(),
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)), length);
  if (!Sip_PlayVoice(sc.line, kind, static_cast<int>(length), data)) {
    Log("%s: Sip_PlayVoice() error.", me);
    // Taken directly after the failure, while the line still holds its details.
    sc.dwErrCode = ClassifySipError(sc.line);
    return 0;
  }
  return 1;
}

// Plays a voice that key presses can interrupt and collects digits. The line needs some voice for
// this, so an empty name, or a guidance without text, plays silence instead.
int Ipp_StoppablePlay_TextVoice(ScriptCtl& sc, const std::string& name, int digits, int timeoutSec, char endKey,
                                std::string& input) {
  static const char* const me = "Ipp_StoppablePlay_TextVoice";
  input.clear();
  GuidancePtr item;
  std::string file;
  // 160 bytes at 8000 mu-law samples a second are 20 ms. This is the start value, kept when no
  // name is given.
  const void* data = kSilence;
  unsigned length = sizeof kSilence;
  int kind = 2;
  if (!name.empty()) {
    bool made = false;
    item = Ipp_Get_TextVoice(sc, name, &made);
    if (!item) return 0;
    if (!GetGuidanceVoiceData(*item, file, data, length, kind)) {
      sc.dwErrCode = 300;
      return 0;
    }
    if (!data) {
      data = kSilence;
      length = sizeof kSilence;
      kind = 2;
    } else if (!file.empty()) {
      Log("PlayVoice: FileName=[%s]->[%s]", item->name.c_str(), file.c_str());
    }
  }
  // The address tells silence from a real voice. The box gets the WAV file written by BeginCtBox
  // as kind 0; without that file the null makes the input fail.
  if (data == kSilence && Svc().s.devType != 1) {
    // The CT box plays files only.
    data = Svc().ctSilence.empty() ? nullptr : Svc().ctSilence.c_str();
    length = 0;
    kind = 0;
  }
  if (!Sip_Inputdial(sc.line, kind, static_cast<int>(length), data, digits, timeoutSec, endKey, input)) {
    Log("%s: Sip_Inputdial() error.", me);
    sc.dwErrCode = ClassifySipError(sc.line);
    return 0;
  }
  return 1;
}

// Kind 0 with a length of 0: a file is passed by its name, so there is no size to give.
bool PlayWavVoice(ScriptCtl& sc, const std::string& wav) {
  Log("PlayWavVoice: FileName=[%s]", wav.c_str());
  if (!Sip_PlayVoice(sc.line, 0, 0, wav.c_str())) {
    sc.dwErrCode = ClassifySipError(sc.line);
    return false;
  }
  return true;
}

// Sends the tones as recordings from data/wav, one after another. "1*A?" plays dtmf_1.wav,
// dtmf_star.wav and dtmf_a.wav and skips the question mark. The first failure ends it with 0 and
// the remaining characters are not played; an empty string gives 1.
int Ipp_Send_DTMF(ScriptCtl& sc, const std::string& chars) {
  static const char* const me = "Ipp_Send_DTMF";
  for (char c : chars) {
    std::string name;
    if (c >= '0' && c <= '9') name = std::string("dtmf_") + c + ".wav";
    else if ((c >= 'a' && c <= 'd') || (c >= 'A' && c <= 'D'))
      name = std::string("dtmf_") + static_cast<char>(std::tolower(static_cast<unsigned char>(c))) + ".wav";
    else if (c == '*') name = "dtmf_star.wav";
    else if (c == '#') name = "dtmf_sharp.wav";
    else continue;
    const std::string wav = (fs::path(WavFolder()) / name).string();
    if (!PlayWavVoice(sc, wav)) {
      Log("%s: Failed to play the specified file.(code:%d, LE:%d, file:%s)", me, sc.dwErrCode,
          sc.line ? sc.line->sysError : 0, wav.c_str());
      return 0;
    }
  }
  return 1;
}

}  // namespace korv::ipphone
