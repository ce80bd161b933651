// The operation status viewer's debug log, its per-user folder and the
// small text operations its views share.
//
// The debug log "statusviewdbg.log" is shared by every instance through the
// named mutex "Global\KorvaneMutex_statusview_DebugLog"; a line whose
// format starts with '-' drops two blanks of indentation first, '+' adds two
// after the line, '#' only escapes a text that starts with one of these.
#pragma once
#include <cstdint>
#include <string>

namespace korv::statusview {

void DbgLogOpen();
// 0 written; 1 the mutex was not had within 4 s; 2 no debug log.
int DbgPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "  (LE:%d=%s)" with the system's text of the error number ("[N/A]").
void DbgPrintLastError(int code);
// Appends the formatted text (at most 1023 bytes), led by the indentation.
void DbgFormatAppend(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A programming error: logged as "***ASSERTION FAILED*** ..." and the
// process ends at once.
[[noreturn]] void AssertionFailed(const char* condition, const char* unit, int line);
#define KORV_SV_ASSERT(cond, unit) \
  do {                             \
    if (!(cond)) ::korv::statusview::AssertionFailed(#cond, unit, __LINE__); \
  } while (0)

// <per-user settings folder>/statusview, created; empty when there is none.
std::string GetProfileFolder();

// Match methods (the low 16 bits) and the case flag.
enum : int {
  kMatchEquals = 1,
  kMatchContains = 2,
  kMatchNotContains = 4,
  kMatchStartsWith = 8,
  kMatchNotStartsWith = 16,
  kMatchEndsWith = 32,
  kMatchNotEndsWith = 64,
  kMatchCaseSensitive = 0x10000
};
// UTF-8 texts, compared character by character (case folding of A-Z and
// the full-width capitals only, as the CP932 comparison did). Null text or
// pattern: false.
bool MatchText(const char* text, const char* pattern, int method);
// Ordering of two UTF-8 texts ignoring case: CP932's order while CP932
// holds both.
int CompareTextNoCase(const std::string& a, const std::string& b);

// The code when it is one of the shared table's known codes, else 9000.
int NormalizeResultCode(int code);

}  // namespace korv::statusview
