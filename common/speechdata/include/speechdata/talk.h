// Reading settings of the speech output.
//
// TKorvTalk: the TP lines' voice (registry key Zoradozerez beside the
// product root, REG_DWORD values; the repeat count in Setting\TpRepeatCount)
// and its word file speechtalk.wrd in the system folder. TKorvIPphoneVoiceConfig: the IP telephones' speech
// software (key Setting\IPPhone\MakeVoice of the product root) and its word
// file lib/Other/koripvic.wrd.
//
// Word file (CP932, CR LF after every line): "[DeleteWord]", one word not
// read a line, "[ChangeWord]", one "word  reading" a line (two blanks). A
// save writes the registry values in one transaction and replaces the word
// file whole, so no reader sees half of either. Failures: TKorvException.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvdat.h"
#include "envdata/envrecord.h"

inline constexpr std::string_view kTalkReadErrorPrefix = "テキスト音声変換情報の読み込みに失敗しました。詳細: ";
inline constexpr std::string_view kTalkWriteErrorPrefix = "テキスト音声変換情報の書き込みに失敗しました。詳細: ";

class TKorvTalkChgWord {
 public:
  TKorvTalkChgWord() = default;
  virtual ~TKorvTalkChgWord() = default;
  // Word before the first two blanks, reading after them.
  void Parse(std::string_view line);
  std::string ToText() const { return Word + "  " + Reading; }
  void Assign(const TKorvTalkChgWord& other) {
    Word = other.Word;
    Reading = other.Reading;
  }
  std::string Word;     // 読み替え前の文字列
  std::string Reading;  // 読み替え後の文字列
};

using TKorvTalkChgWordList = TKorvList<TKorvTalkChgWord>;

// What a word not read, a word read differently or its reading may hold so
// that every reader of a word file takes it whole: the line daemon and the
// AI voice driver split each line at every blank or tab and keep 256
// stored (CP932) bytes of a word. Empty when it may be stored, else why not.
inline constexpr size_t kSpeechWordMaxBytes = 256;
std::string SpeechWordFault(std::string_view word);

// The word lists applied to a text as the line daemon applies them, line
// by line: a line that begins with a word not read (after blanks) is left
// out, every other occurrence of it is taken out; each word read
// differently is replaced by its reading.
std::string ApplySpeechWords(const std::string& text, const std::vector<std::string>& notRead,
                             const TKorvTalkChgWordList& changed);

// The word lists of a word file; a missing file leaves both empty.
void ReadWordFile(const std::string& path, std::vector<std::string>& notRead, TKorvTalkChgWordList& changed);
// The file's bytes as a save writes them.
std::string WordFileText(const std::vector<std::string>& notRead, const TKorvTalkChgWordList& changed);

// The TP reading settings; the list holds the words read differently.
class TKorvTalk : public TKorvTalkChgWordList {
 public:
  explicit TKorvTalk(std::string dataFolder);
  TKorvTalk();  // a plain container for the word dialogs

  void Load();
  // In the record's store turn (refused while the speech window of another
  // program is open, or when loaded outside the turn). A repeat count this
  // object changed is the environment's value too: then the environment
  // window's lock is claimed as well; an unchanged one is not written.
  void Save();
  std::string WordFile() const;
  // Zoradozerez beside the product root.
  static std::string KeyPath();
  // The repeat count is the TP reading's: TpRepeatCount of the product's
  // Setting key, which the line daemon reads (the environment settings
  // window edits it too).
  static std::string RepeatKeyPath();
  static constexpr const char* kRepeatValue = "TpRepeatCount";

  std::string DataFolder;
  int VoiceType = 0;       // 0 男声, 1 女声
  int RepeatCount = 0;     // 0..30, the readings after the first
  int Tone = 4;            // 0..7
  int Volume = 7;          // 0..7
  int Speed = 4;           // 0..9
  int Accent = 1;          // 0..2
  int RuleForNumeral = 0;  // 0 自動判定, 1 棒読み, 2 桁読み
  int UnvoicedVowel = 0;   // 0 無音化する, 1 無音化しない
  std::vector<std::string> NotRead;
  TKorvLoadStamp Stamp;  // the turn of the last Load
  std::optional<int> LoadedRepeatCount;  // as the last Load read it
};

class TKorvIPphoneVoiceRule {
 public:
  virtual ~TKorvIPphoneVoiceRule() = default;
  void SetDefaults() { *this = TKorvIPphoneVoiceRule(); }
  // Each value only when readable and in its range.
  void Load(TRegistryEx& reg);
  void Save(TRegistryEx& reg) const;
  void Assign(const TKorvIPphoneVoiceRule& other) { *this = other; }

  int VS_SpeakerName = 0;
  int VS_Pitch = 5;
  int VS_Volume = 5;
  int VS_Speed = 5;
  int VS_Intonation = 5;
  int VS_ReadNumberType = 1;
  int VS_ReadEnglishType = 1;
  int VS_ReadDateType = 2;
  int VS_ReadTimeType = 2;
  int VS_ReadDayWType = 1;
  int VS_UnVoicingType = 1;
};

class TKorvIPphoneVoiceConfig {
 public:
  explicit TKorvIPphoneVoiceConfig(std::string installFolder);
  void SetDefaults();
  void Load();
  void Save();
  void LoadWords();
  void SaveWords();
  static std::string KeyPath();  // Setting\IPPhone\MakeVoice below the product root
  const std::string& WordFile() const { return wordFile_; }

  std::string VS_EnginePATH;
  int VS_EngineType = 0;
  bool VS_UseLightVer = false;
  bool VS_UseOption = true;
  bool VS_UseTPVoiceSet = true;
  bool VS_DictionaryUse = false;
  std::string VS_UerDictionaryPath;
  std::string VS_UerEnDictionaryPath;
  std::string VS_UerZhDictionaryPath;
  std::unique_ptr<TKorvIPphoneVoiceRule> Rule;
  std::vector<std::string> NotRead;
  std::unique_ptr<TKorvTalkChgWordList> Changed;

 private:
  std::string installFolder_;
  std::string wordFile_;
};
