// Helpers of the power and ping programs: whole-file reads, the system's
// error text in debug lines, registry strings with a default, the two log
// handles of a command, the product's temporary folder, and the split and
// join of CSV-like item lists.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logcore.h"

namespace korv::reg {
class Key;
}

namespace korv::power {

// The file's bytes and a terminating zero in a buffer the caller frees
// with free(); null with *code 1005 (no such file), 1009 (cannot be opened
// or read) or 1001 (no memory). size (may be null) gets the byte count.
char* ReadWholeFile(const char* path, int* code, size_t* size = nullptr);

// "  (LE:%d=%s)": the error number and the system's text for it ("[N/A]"
// when there is none).
std::string LastErrorText(int code);
// Writes that line to the kept debug log.
void LogLastErrorText(int code);

// A string value of an open key: 0 with the value (or the default) in buf,
// which has room for size bytes plus a terminator; 9001 null key or name,
// 1003 missing or not a string and no default, 1002 too long, 9000 read error.
int ReadRegString(const korv::reg::Key* key, const char* name, const char* def, char* buf, size_t size);

// The running command's two log handles.
void SetLogHandles(KorvLogHandle debug, KorvLogHandle pub);
KorvLogHandle DebugLogHandle();
KorvLogHandle PublicLogHandle();

// One line to a debug log (logcore entry 13) under the named mutex
// "KorvanePowerlibDebugLogMutex" (waited for at most 10 s, else dropped).
void PutDebugLine(KorvLogHandle log, const std::string& text);

// The items joined by the separator (clibutil::SplitCString splits them again); an item holding the separator, a
// blank or a double quote is quoted, its quotes doubled.
std::string JoinCString(const std::vector<std::string>& items, char separator);

}  // namespace korv::power
