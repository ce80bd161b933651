// Guidance voices of the IP telephone service: the guidance texts of the
// installation and their language variants, their voices made through
// voicemaker (once at start-up, per notification, or at the moment of
// playing), the opening call-out and password prompts, the recorded
// standard voices as fall-back, and the playing operations of the script.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "varconvlib.h"

namespace korv::ipphone {

struct ScriptCtl;

struct GuidanceItem {
  int type = 1;       // 1-3 a text of that class, 4 a recording
  int origin = 1;     // 1 service list, 2 one notification or call
  std::string name;   // full path, or "opening_callout"[.en|.zh]
  bool ready = false;
  bool failed = false;
  bool listMember = false;
  int lastError = 0;
  bool hasText = false;
  std::string text;     // UTF-8
  int outputKind = 1;   // 0/1 voice file, 2 memory buffer
  std::string file;     // the voice file (made, or the recording of type 4)
  bool madeFile = false;  // the file was made here (deleted with the item when the rule says)
  void* buffer = nullptr;
  unsigned length = 0;
  int lang = 0;         // 0 ja, 1 en, 2 zh
  int number = -1;      // the notification a voice of one is made for (Message.log), else -1
  ~GuidanceItem();
};
using GuidancePtr = std::shared_ptr<GuidanceItem>;
using GuidanceList = std::vector<GuidancePtr>;

// The guidance text folder of the installation.
std::string GuidanceFolder();
// Language index of a code ("en" 1, "zh" 2, else 0) and its suffix.
int LangIndexOf(const std::string& code);
const char* LangCode(int index);
// True when the name after its first dot starts with ".en", ".zh" or ".ko".
bool HasLanguagePart(const std::string& fileName);
bool IsWavFileName(const std::string& path);
// The class of a guidance text (1, 2 or 3).
int GetGuidanceType(const std::string& text);

// Loads one guidance (text file or recording); error 1001, 1005, 1009, 1010 or 1011.
GuidancePtr LoadGuidanceItem(const std::string& name, int origin, int* error);
// The text file of an opening name for the language (empty when not an opening name).
std::string OpeningTextPath(const std::string& name);
// Loads every guidance of the installation; null on failure.
std::unique_ptr<GuidanceList> LoadIpPhoneGuidanceList();
bool ResolveGuidanceText(GuidanceItem& item, const korv::varconv::VarSet* vars);
GuidancePtr CloneGuidanceItem(const GuidanceItem& item);
GuidancePtr FindGuidanceItem(const GuidanceList& list, const std::string& name);
// The per-notification list: class-2 items copied and resolved, the others shared.
std::unique_ptr<GuidanceList> CloneGuidanceListForNotify(const GuidanceList& list, const korv::varconv::VarSet* vars);
bool ResetGuidanceToStdWav(GuidanceList& list, int highestType);
bool GetIPVStdWavFile(GuidanceItem& item);
// The voice to play: false when not ready; a text item without text gives
// no data (nothing to play).
bool GetGuidanceVoiceData(const GuidanceItem& item, std::string& file, const void*& data, unsigned& length,
                          int& kind);

// Starts speech, loads the service list and makes its voices (recordings
// as fall-back); false when the guidance is unusable.
bool IpmnInitGuidance();

// Voice preparation (voicemaker).
int InitMakeVoiceDll();
bool LanguageReady(int index);
bool MakeTempConvertVoiceFile(GuidanceItem& item);
bool MakeVoiceData(GuidanceItem& item);
int MakeVoiceDataByList(int highestType, GuidanceList& list);
void ReportInitMakeVoice(int result, const char* language);

// A voice name of a script or message as a guidance name: Windows paths
// mapped, a relative name taken in the guidance folder.
std::string GuidanceName(const std::string& name);

// Playing on the call line of the script (set the control block's error code).
GuidancePtr Ipp_Get_TextVoice(ScriptCtl& sc, const std::string& name, bool* madeHere);
int Ipp_Play_TextVoice(ScriptCtl& sc, const std::string& name);
int Ipp_StoppablePlay_TextVoice(ScriptCtl& sc, const std::string& name, int digits, int timeoutSec, char endKey,
                                std::string& input);
int Ipp_Send_DTMF(ScriptCtl& sc, const std::string& chars);
bool PlayWavVoice(ScriptCtl& sc, const std::string& wav);

// The service letter conversion (no entries in the service's table).
std::string ConvertLetters(const std::string& text);

}  // namespace korv::ipphone
