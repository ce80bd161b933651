// The small services every kind of the device monitor shares: the debug and
// message logs, the installation folder and registry readers, message files
// of notification requests, the request command's argument vector, the
// notification calendar and schedule test, the manual-inhibit bits and the
// statistics record writer. None of them starts a thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logcore.h"

namespace korv::devmon {

// Process-wide state, set up by the main thread before the kind threads
// start (the flags are the only fields written afterwards).
struct DevMonProcess {
  std::string installPath;
  bool ipv6 = false;
  // Set before the threads start: take the previous states from the status file.
  std::atomic<bool> restartStart{false};
  // Set before the thread-term event at the daily restart: save the states.
  std::atomic<bool> restartRequest{false};
  std::mutex debugLock, messageLock, statusLock;
  KorvLogHandle debugLog = nullptr;
  KorvLogHandle messageLog = nullptr;
};

DevMonProcess& Proc();

// Debug log: "[<thread id>] <text>", the text cut at 2047 bytes.
void DevmonDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DevmonDebugLogV(const char* format, va_list args);
// Message log: the number's text of the table filled with the arguments
// (the 999 line for a number the table lacks).
void DevmonMessageLog(int number, ...);
// The text of a number before formatting (the 999 format for others).
std::string MessageFormat(int number);
// The line DevmonMessageLog writes (for tests and callers that need it).
std::string FormatMessageLine(int number, va_list args);

// The product root and its paths.
std::string RootKey(const std::string& sub);
// Registry reads below the product root: 0, or non-zero when missing.
int RegReadString(const std::string& subKey, const std::string& name, std::string& out);
int RegReadDword(const std::string& subKey, const std::string& name, uint32_t& out);

// PATH00 into out; false after the debug line.
bool GetKorvInstPath(std::string& out);

// <install>/service/lib/DevMon/<name>
std::string DevMonFile(const std::string& name);
// <install>/service/temp
std::string TempFolder();

// A new empty file <install>/service/temp/<prefix><unique><ext> (ext with
// its dot; the first three characters of the prefix count), mode 0600.
bool Create_TempFile(std::string& out, const std::string& prefix, const std::string& ext);

// A new message file (prefix "DVN", ".txt") copied from the template with
// every "~Observation~" replaced by the observation text; other variables
// are left for the notification service. False (no file left) on failure.
bool Make_Notify_File(const std::string& templatePath, const std::string& observation, std::string& out);

// Appends to the request command's argument vector: an empty vector first
// gets <install>/program/dialcmd; then the option and the value, each one
// element whatever it holds.
void AppendDialcmdArg(std::vector<std::string>& argv, const char* option, const std::string* value);

// True when a notification may be sent now.
bool Check_Notify_Schedule(int useSchedule, int useCalendar, const std::string& schedule,
                           const std::string& calendar);

// <install>/service/<CustomFileName of Setting\CustomFile\<key>>.
bool Get_Temprate_NotifyFile(const std::string& key, std::string& out);

// The manual-inhibit bits of a device: Service\DevMon\Inhibit\<kind word>,
// value named by the device key; 0 when missing.
uint32_t ReadDevmonInhibit(const std::string& kindWord, const std::string& deviceKey);

// One statistics record line of the kind; valueFields marks the fields
// (bit n = field n) that take an apostrophe with NumberType 1. False after
// a failure, with the error in lastError.
bool WriteDevRecord(const std::string& kind, const std::vector<std::string>& fields, uint32_t valueFields,
                    int* lastError);

// A field by index of a comma-separated entry line (empty when absent).
std::vector<std::string> SplitEntry(const std::string& line);
std::string Field(const std::vector<std::string>& f, size_t i);
int FieldInt(const std::vector<std::string>& f, size_t i, int def);
// Cut at a character boundary to at most n bytes of its stored form (CP932
// while CP932 holds the text: the sizes of DevMon.dat's fields); a cut
// says so in the message log, naming the section and the field.
std::string Cut(const std::string& s, size_t n, std::string_view section, std::string_view field);
// The deciphered password (empty when the stored text is empty or refused).
std::string Decipher(const std::string& enciphered);

// The state mark: "○" alive, "×" down, "△" anything else.
const char* StateMark(int state);

// Masked form of an argument vector for logs: the value after "-pw" as "********".
std::string ShowArgv(const std::vector<std::string>& argv);

}  // namespace korv::devmon
