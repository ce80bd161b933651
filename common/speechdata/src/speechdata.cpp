// Reading settings of the speech output and their word files.
#include "speechdata/talk.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/registry.h"
#include "korv/sysroot.h"
#include "korv/text.h"
#include "korvfilewrite.h"
#include "monhelper.h"

namespace {

constexpr std::string_view kHklm = "HKEY_LOCAL_MACHINE\\";

// Registry paths are handed on without the root key. "HKEY_LOCAL_MACHINE\A\B" gives "A\B"; a path
// without that exact prefix, case included, comes back unchanged.
std::string BelowHklm(std::string_view full) {
  return std::string(full.substr(0, kHklm.size()) == kHklm ? full.substr(kHklm.size()) : full);
}

// The file's lines; CR, LF and CR LF all end one. The file is CP932, or
// UTF-8 after its byte-order mark.
std::vector<std::string> SplitLines(const std::string& stored) {
  // Converted before the split, so that later tests may compare single bytes: the second byte of a
  // CP932 character can equal '[' or ']', whereas in UTF-8 no byte of a longer character equals an
  // ASCII one.
  const std::string text = korv::codec::StoredTextToUtf8(stored);
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // The LF of a CR LF pair is skipped, else every such line would be followed by an empty one.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Keeps a last line without a line end; a file that ends in one gets no extra empty line.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Any such line ends a section, not just the two headers: "[x]" and "[]" do, a single "[" does
// not.
bool IsBracketed(const std::string& l) { return l.size() >= 2 && l.front() == '[' && l.back() == ']'; }

// Index of the first line of the section after header, or 0 without one.
size_t SectionStart(const std::vector<std::string>& lines, std::string_view header) {
  // The whole line must match, so a header with blanks around it is an ordinary line. The result
  // may equal lines.size() when the header is the last line; callers test the bound before they
  // index. The 0 for a missing header makes them read from the first line.
  for (size_t i = 0; i < lines.size(); ++i)
    if (korv::text::EqualNoCase(lines[i], header)) return i + 1;
  return 0;
}

// Throws with the path and the system's error text. Callers catch it and put the write prefix in
// front.
void ReplaceWordFile(const std::string& path, const std::string& bytes) {
  // A read-only file is replaced all the same: the new one gets the mode.
  if (auto r = korv::files::ReplaceFileDurably(path, bytes); !r)
    throw EKorvError(path + ": " + std::strerror(r.err));
}

}  // namespace

// Splits at the first pair of blanks only: "a  b  c" gives the word "a" and the reading "b  c",
// and a line of just two blanks gives two empty strings. Without a pair it throws before either
// member is touched.
void TKorvTalkChgWord::Parse(std::string_view line) {
  const size_t sep = line.find("  ");
  if (sep == std::string_view::npos)
    throw TKorvException(std::string(kTalkReadErrorPrefix) + "ファイルフォーマットが不正です");
  Word = std::string(line.substr(0, sep));
  Reading = std::string(line.substr(sep + 2));
}

// Appends to both lists, so callers that reuse lists clear them first. When a line is malformed,
// the entries read before it stay in the lists.
void ReadWordFile(const std::string& path, std::vector<std::string>& notRead, TKorvTalkChgWordList& changed) {
  std::string bytes;
  try {
    if (!std::filesystem::exists(path)) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EKorvError(path + ": " + std::strerror(errno));
    std::ostringstream all;
    // An empty file inserts nothing, which only sets the fail bit of the string stream; bytes is
    // then empty and both loops below find no lines.
    all << in.rdbuf();
    bytes = all.str();
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kTalkReadErrorPrefix) + e.what());
  }
  const std::vector<std::string> lines = SplitLines(bytes);
  // Words are stored with their blanks; only empty lines are dropped. Without the header, reading
  // begins at the first line and runs to the next bracketed one.
  for (size_t i = SectionStart(lines, "[DeleteWord]"); i < lines.size() && !IsBracketed(lines[i]); ++i)
    if (!lines[i].empty()) notRead.push_back(lines[i]);
  // Without its header this loop also starts at the first line: it stops at once if that line is
  // bracketed, else it parses the lines there as word pairs.
  for (size_t i = SectionStart(lines, "[ChangeWord]"); i < lines.size() && !IsBracketed(lines[i]); ++i) {
    if (lines[i].empty()) continue;
    auto e = std::make_unique<TKorvTalkChgWord>();
    try {
      e->Parse(lines[i]);
    } catch (const TKorvException&) {
      // Replaces the message of Parse, which does not know the file, by one that names it.
      throw TKorvException("ファイル " + path + " のフォーマットが不正です");
    }
    changed.Add(std::move(e));
  }
}

// Bytes up to 0x20 cover blank, tab and control characters; every byte of a longer UTF-8 character
// is 0x80 or above and passes the loop. The length is that of the CP932 form: 86 ASCII letters and
// 86 kanji make 86 + 172 = 258 bytes and are refused. An empty word is accepted.
std::string SpeechWordFault(std::string_view word) {
  for (unsigned char c : word)
    if (c <= 0x20 || c == 0x7F) return "空白や制御文字を含む文字列は指定できません";
  std::string stored;
  if (!korv::codec::TryFromUtf8(word, korv::codec::Codepage::Cp932, stored))
    return "使用できない文字を含む文字列は指定できません";
  if (stored.size() > kSpeechWordMaxBytes)
    return std::to_string(kSpeechWordMaxBytes) + "バイトを超える文字列は指定できません";
  return {};
}

namespace {

std::string ReplaceAll(const std::string& text, const std::string& word, const std::string& by) {
  // An empty word would be found at every position without moving i on, and the loop would not
  // end.
  if (word.empty()) return text;
  std::string out;
  size_t i = 0;
  // Goes on behind each match in the source text, so a reading that contains its own word is not
  // replaced again. "aaa" with "aa" to "b" gives "ba".
  for (size_t at; (at = text.find(word, i)) != std::string::npos; i = at + word.size()) out.append(text, i, at - i) += by;
  return out.append(text, i, std::string::npos);
}

}  // namespace

std::string ApplySpeechWords(const std::string& text, const std::vector<std::string>& notRead,
                             const TKorvTalkChgWordList& changed) {
  std::string out;
  size_t pos = 0;
  // With <= an empty text, or the empty rest behind a final LF, still gets its round; the loop
  // ends through last.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(pos, end - pos);
    for (const std::string& w : notRead) {
      if (w.empty()) continue;
      // Looked up anew for each word, because taking out an earlier one can bring this one to the
      // front: with "(注)" and "えー" not read, "え(注)ーと" becomes "えーと" and is then left out.
      const size_t lead = line.find_first_not_of(' ');
      if (lead != std::string::npos && line.compare(lead, w.size(), w) == 0) {
        line.clear();
        break;
      }
      line = ReplaceAll(line, w, "");
    }
    // Runs in list order on the result so far, so a later entry can change the reading an earlier
    // one put in.
    for (const auto& c : changed)
      if (c) line = ReplaceAll(line, c->Word, c->Reading);
    out += line;
    if (last) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

// Both headers are written even for empty lists, since a missing header would make the reader
// start at the first line. Null entries are skipped.
std::string WordFileText(const std::vector<std::string>& notRead, const TKorvTalkChgWordList& changed) {
  std::string text = "[DeleteWord]\r\n";
  for (const auto& w : notRead) text += w + "\r\n";
  text += "[ChangeWord]\r\n";
  for (const auto& c : changed)
    if (c) text += c->ToText() + "\r\n";
  return korv::codec::StoredText(text);
}

// ---------------------------------------------------------------------------

TKorvTalk::TKorvTalk(std::string dataFolder) : DataFolder(std::move(dataFolder)) {}
TKorvTalk::TKorvTalk() = default;

// Cuts the last component of the product root: a root "A\B" gives "A\Zoradozerez".
std::string TKorvTalk::KeyPath() {
  const std::string root = BelowHklm(korv::reg::kProductRoot);
  return root.substr(0, root.rfind('\\')) + "\\Zoradozerez";
}

std::string TKorvTalk::RepeatKeyPath() { return BelowHklm(korv::reg::kProductRoot) + "\\Setting"; }

std::string TKorvTalk::WordFile() const { return KorvJoinPath(DataFolder, "speechtalk.wrd"); }

// Refills the lists, but does not reset the numbers: a missing value leaves its field as it was,
// which in a new object is the default. If the key cannot be opened, the lists stay empty and the
// numbers unchanged.
void TKorvTalk::Load() {
  FreeAll();
  NotRead.clear();
  // Taken before the first value is read; Save hands this stamp to its own turn.
  Stamp.Take(kSpeechRecord, "");
  if (DataFolder.empty()) DataFolder = korv::SystemDir().string();
  {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(KeyPath()))
      throw TKorvException("モデム設定の読み込みに失敗しました\n詳細: " + KorvKeyOpenErrorText(KeyPath()));
    for (auto [name, field] : {std::pair{"VoiceType", &VoiceType}, {"Tone", &Tone}, {"Volume", &Volume},
                               {"Speed", &Speed}, {"Accent", &Accent}, {"RuleForNumeral", &RuleForNumeral},
                               {"UnvoicedVowel", &UnvoicedVowel}})
      (void)TryReadRegInteger(reg, name, *field);
  }
  {
    TRegistryEx reg;
    // Unlike the key above, a missing Setting key is no error.
    if (reg.OpenKeyReadOnly(RepeatKeyPath())) (void)TryReadRegInteger(reg, kRepeatValue, RepeatCount);
  }
  // Remembered also when nothing was read, so that an untouched default does not count as a change
  // in Save.
  LoadedRepeatCount = RepeatCount;
  ReadWordFile(WordFile(), NotRead, *this);
}

void TKorvTalk::Save() {
  if (DataFolder.empty()) DataFolder = korv::SystemDir().string();
  const std::string prefix(kTalkWriteErrorPrefix);
  TKorvSaveTurn turn(kSpeechRecord, "", &Stamp);
  // An object that was never loaded counts as changed and writes its repeat count.
  const bool repeatChanged = !LoadedRepeatCount || *LoadedRepeatCount != RepeatCount;
  // Declared outside the registry block, so the claim lasts until Save returns.
  std::optional<TKorvSaveTurn> env;
  if (repeatChanged) env.emplace(kEnvRecord, "");
  {
    korv::reg::Transaction tx;
    TRegistryEx reg;
    if (tx.Begun() != korv::reg::Status::Ok || !reg.OpenKey(KeyPath(), true))
      throw TKorvException(prefix + KorvKeyOpenErrorText(KeyPath()));
    try {
      for (auto [name, value] : {std::pair{"VoiceType", VoiceType}, {"Tone", Tone}, {"Volume", Volume},
                                 {"Speed", Speed}, {"Accent", Accent}, {"RuleForNumeral", RuleForNumeral},
                                 {"UnvoicedVowel", UnvoicedVowel}})
        reg.WriteInteger(name, value);
      reg.CloseKey();
      if (repeatChanged) {
        TRegistryEx setting;
        if (!setting.OpenKey(RepeatKeyPath(), true)) throw EKorvError(KorvKeyOpenErrorText(RepeatKeyPath()));
        setting.WriteInteger(kRepeatValue, RepeatCount);
      }
      // Thrown inside the try so that the handler adds the write prefix to it too.
      if (tx.Commit() != korv::reg::Status::Ok) throw EKorvError("registry commit failed");
    } catch (const std::exception& e) {
      throw TKorvException(prefix + e.what());
    }
  }
  try {
    // Comes after the commit: if it throws, the registry already holds the new values.
    ReplaceWordFile(WordFile(), WordFileText(NotRead, *this));
  } catch (const std::exception& e) {
    throw TKorvException(prefix + e.what());
  }
  // Reached only when everything is written; after a failed save a changed repeat count is still
  // due and goes out with the next one.
  LoadedRepeatCount = RepeatCount;
}

// ---------------------------------------------------------------------------

namespace {

struct RuleValue {
  const char* name;
  int TKorvIPphoneVoiceRule::*field;
  int max;
};
// Load and Save both walk this table, so a value without a row is neither read nor written. max is
// inclusive, the lower bound is 0.
constexpr RuleValue kRuleValues[] = {
    {"VS_SpeakerName", &TKorvIPphoneVoiceRule::VS_SpeakerName, 4},
    {"VS_Pitch", &TKorvIPphoneVoiceRule::VS_Pitch, 9},
    {"VS_Volume", &TKorvIPphoneVoiceRule::VS_Volume, 9},
    {"VS_Speed", &TKorvIPphoneVoiceRule::VS_Speed, 9},
    {"VS_Intonation", &TKorvIPphoneVoiceRule::VS_Intonation, 9},
    {"VS_ReadNumberType", &TKorvIPphoneVoiceRule::VS_ReadNumberType, 1},
    {"VS_ReadEnglishType", &TKorvIPphoneVoiceRule::VS_ReadEnglishType, 3},
    {"VS_ReadDateType", &TKorvIPphoneVoiceRule::VS_ReadDateType, 2},
    {"VS_ReadTimeType", &TKorvIPphoneVoiceRule::VS_ReadTimeType, 2},
    {"VS_ReadDayWType", &TKorvIPphoneVoiceRule::VS_ReadDayWType, 1},
    {"VS_UnVoicingType", &TKorvIPphoneVoiceRule::VS_UnVoicingType, 1},
};

}  // namespace

// Starts from the defaults, so a rejected value ends as its default and not as the former one: a
// VS_Pitch of 12 is above 9 and gives 5.
void TKorvIPphoneVoiceRule::Load(TRegistryEx& reg) {
  SetDefaults();
  for (const auto& v : kRuleValues) {
    int value = 0;
    if (TryReadRegInteger(reg, v.name, value) && value >= 0 && value <= v.max) this->*v.field = value;
  }
}

// Writes without a range check; a value out of range is dropped by the next Load.
void TKorvIPphoneVoiceRule::Save(TRegistryEx& reg) const {
  for (const auto& v : kRuleValues) reg.WriteInteger(v.name, this->*v.field);
}

TKorvIPphoneVoiceConfig::TKorvIPphoneVoiceConfig(std::string installFolder)
    : installFolder_(std::move(installFolder)) {
  wordFile_ = KorvJoinPath(KorvJoinPath(KorvJoinPath(installFolder_, "lib"), "Other"), "koripvic.wrd");
  // Creates Rule and Changed, which the other methods use without a null test.
  SetDefaults();
}

std::string TKorvIPphoneVoiceConfig::KeyPath() { return BelowHklm(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\MakeVoice"; }

void TKorvIPphoneVoiceConfig::SetDefaults() {
  VS_EnginePATH.clear();
  VS_EngineType = 0;
  VS_UseLightVer = false;
  VS_UseOption = true;
  VS_UseTPVoiceSet = true;
  VS_DictionaryUse = false;
  VS_UerDictionaryPath.clear();
  VS_UerEnDictionaryPath.clear();
  VS_UerZhDictionaryPath.clear();
  // A new object each time: pointers to the former rule or word list are invalid after SetDefaults
  // and thus after Load.
  Rule = std::make_unique<TKorvIPphoneVoiceRule>();
  NotRead.clear();
  Changed = std::make_unique<TKorvTalkChgWordList>();
}

// Values are read in order into the members, so a throw midway leaves those already read and the
// defaults for the rest.
void TKorvIPphoneVoiceConfig::Load() {
  SetDefaults();
  {
    TKorvRegistry reg;
    reg.OpenKey(KeyPath(), false);
    TRegistryEx& r = *reg.Registry;
    VS_EnginePATH = r.ReadString("VS_EnginePATH");
    VS_EngineType = r.ReadInteger("VS_EngineType");
    // The stored type 4 is taken as 0, and the next Save writes 0.
    if (VS_EngineType == 4) VS_EngineType = 0;
    VS_UseLightVer = r.ReadBool("VS_UseLightVer");
    VS_UseOption = r.ReadBool("VS_UseOption");
    VS_UseTPVoiceSet = r.ReadBool("VS_UseTPVoiceSet");
    VS_DictionaryUse = r.ReadBool("VS_DictionaryUse");
    VS_UerDictionaryPath = r.ReadString("VS_UerDictionaryPath");
    VS_UerEnDictionaryPath = r.ReadString("VS_UerEnDictionaryPath");
    VS_UerZhDictionaryPath = r.ReadString("VS_UerZhDictionaryPath");
    Rule->Load(r);
  }
  LoadWords();
}

// The key is opened, not created. If it is missing this throws before the word file is touched.
void TKorvIPphoneVoiceConfig::Save() {
  {
    korv::reg::Transaction tx;
    TKorvRegistry reg;
    reg.OpenKey(KeyPath(), false);
    TRegistryEx& r = *reg.Registry;
    r.WriteStringValue("VS_EnginePATH", VS_EnginePATH);
    r.WriteInteger("VS_EngineType", VS_EngineType);
    r.WriteBool("VS_UseLightVer", VS_UseLightVer);
    r.WriteBool("VS_UseOption", VS_UseOption);
    r.WriteBool("VS_UseTPVoiceSet", VS_UseTPVoiceSet);
    r.WriteBool("VS_DictionaryUse", VS_DictionaryUse);
    r.WriteString("VS_UerDictionaryPath", VS_UerDictionaryPath);
    r.WriteString("VS_UerEnDictionaryPath", VS_UerEnDictionaryPath);
    r.WriteString("VS_UerZhDictionaryPath", VS_UerZhDictionaryPath);
    Rule->Save(r);
    if (tx.Commit() != korv::reg::Status::Ok) throw TKorvException(KorvKeyOpenErrorText(KeyPath()));
  }
  SaveWords();
}

void TKorvIPphoneVoiceConfig::LoadWords() {
  NotRead.clear();
  Changed->FreeAll();
  ReadWordFile(wordFile_, NotRead, *Changed);
}

// The result of making the folder is ignored because a folder that is still missing makes the
// replacement fail, and that is reported.
void TKorvIPphoneVoiceConfig::SaveWords() {
  try {
    (void)korv::files::MakeFolder(std::filesystem::path(wordFile_).parent_path());
    ReplaceWordFile(wordFile_, WordFileText(NotRead, *Changed));
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kTalkWriteErrorPrefix) + e.what());
  }
}
