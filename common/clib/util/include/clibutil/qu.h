/* Small utility modules of the service side: growable strings, CSV fields,
 * multi-byte character helpers, arrays, string maps, INI documents in
 * memory, named mutexes, tilde-variable expansion and language file names.
 *
 * Results are the shared codes of clibutil/errcode.h. Functions that give
 * a pointer or a count give null or 0 on failure instead. The objects are
 * not thread-safe: one thread at a time, or guarded by their user. */
#ifndef CLIBUTIL_QU_H
#define CLIBUTIL_QU_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "clibutil/errcode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Character code types of the multi-byte helpers. */
enum {
  QU_CODE_SBCS = 0,  /* single-byte */
  QU_CODE_SJIS = 1,  /* Shift_JIS (CP932) */
  QU_CODE_EUCJP = 3,
  QU_CODE_UTF8 = 4,
  QU_CODE_SJIS2 = 7  /* Shift_JIS as well */
};

/* ---- string objects ---------------------------------------------------- */

typedef struct QU_STR QU_STR;

QU_STR* QU_Str_Create(size_t sizeHint);
QU_STR* QU_Str_CreateFromString(const char* text);
/* Copy of [text, end); end null copies up to the terminator; end < text gives null. */
QU_STR* QU_Str_CreateFromStringEx(const char* text, const char* end);
void QU_Str_Free(QU_STR* s);
/* A new string object holding text converted from one encoding to another:
 * 0, 1 and 7 the system's ANSI code page (CP932), 2 ISO-2022-JP (source
 * only), 4 UTF-8. Null on failure with *error (may be null): 9001 null
 * text, 1008 an encoding not supported, 1001 no memory, 1000 the
 * conversion failed (an empty text too). Equal encodings give a copy. */
QU_STR* QU_Str_ConvertEncoding(const char* text, int from, int to, int* error);
/* Frees the object and hands over its terminated buffer (release with free()). */
char* QU_Str_Detach(QU_STR* s);
size_t QU_Str_GetLength(const QU_STR* s);
char* QU_Str_GetString(const QU_STR* s);
int QU_Str_Set(QU_STR* s, const char* text);
int QU_Str_Append(QU_STR* s, const char* text);
/* Appends [begin, end); end null appends up to the terminator. */
int QU_Str_AppendEx(QU_STR* s, const char* begin, const char* end);
int QU_Str_AppendChar(QU_STR* s, char c);
/* Formatted forms take at most 4095 bytes of output (1002 when longer, nothing added). */
int QU_Str_AppendFormat(QU_STR* s, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int QU_Str_AppendFormatV(QU_STR* s, const char* format, va_list args);
int QU_Str_Insert(QU_STR* s, size_t pos, const char* text);
int QU_Str_InsertChar(QU_STR* s, size_t pos, char c);
int QU_Str_InsertFormat(QU_STR* s, size_t pos, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;
/* Replaces bytes [from, to) with [begin, end) (end null: up to the terminator);
 * 9002 unless from <= to <= length. */
int QU_Str_ReplaceEx(QU_STR* s, size_t from, size_t to, const char* begin, const char* end);
int QU_Str_Clear(QU_STR* s);
/* Byte offset of the first occurrence at or after from, -1 when absent. */
long QU_Str_Find(const QU_STR* s, size_t from, const char* pattern, int codeType);
/* As QU_Str_Find, the match lying wholly before endLimit (-1: no limit). */
long QU_Str_FindEx(const QU_STR* s, size_t from, long endLimit, const char* pattern, int codeType);
/* One line without its CR, LF or CR LF: 0; 1 when the stream was at its end. */
int QU_Str_ReadLine(QU_STR* s, FILE* stream);
/* Cuts to the longest whole-character prefix of at most maxBytes. */
int QU_Str_Truncate(QU_STR* s, size_t maxBytes, int codeType);
/* 1 when text starts with prefix, 0 otherwise, 9001 for a null argument. */
int QU_StartsWith(const char* text, const char* prefix);
/* 1 when the last bytes of text equal suffix (a longer suffix gives 0), 9001 for null. */
int QU_EndsWith(const char* text, const char* suffix);

/* Wraps a malloc'd string without copying: the object owns it from now on
 * (capacity length + 1). Null for a null string or no memory. */
QU_STR* QU_Str_Attach(char* text);
/* The byte at pos; 0 for a null object or pos >= length. */
char QU_Str_GetChar(const QU_STR* s, size_t pos);
/* Copies bytes [from, to) into out and terminates it (out holds to - from + 1
 * bytes); 9002 unless from < length and from <= to <= length. */
int QU_Str_CopyRange(const QU_STR* s, size_t from, size_t to, char* out);
/* Whole text replaced by [begin, end) (end null: up to the terminator). */
int QU_Str_SetEx(QU_STR* s, const char* begin, const char* end);
int QU_Str_InsertEx(QU_STR* s, size_t pos, const char* begin, const char* end);
/* Removes bytes [from, to). */
int QU_Str_Delete(QU_STR* s, size_t from, size_t to);
/* Replaces bytes [from, to) with text. */
int QU_Str_Replace(QU_STR* s, size_t from, size_t to, const char* text);
/* Replaces every byte-wise occurrence of pattern, left to right; inserted
 * text is not searched again. 9002 for an empty pattern; 1001 when memory
 * runs out (what was replaced before stays replaced). */
int QU_Str_ReplaceAll(QU_STR* s, const char* pattern, const char* replacement);
/* Offset just after the first line break at or after pos (QU_NextLineEx
 * rules), -1 when there is none; the Ex form looks only before end (0: no limit). */
long QU_Str_NextLineOffset(const QU_STR* s, size_t pos);
long QU_Str_NextLineOffsetEx(const QU_STR* s, size_t pos, size_t end);
/* QU_StartsWith / QU_EndsWith on the object's text. */
int QU_Str_StartsWith(const QU_STR* s, const char* prefix);
int QU_Str_EndsWith(const QU_STR* s, const char* suffix);

/* ---- CSV ---------------------------------------------------------------- */

typedef struct QU_CSV {
  const char* text;  /* the line, not owned */
  const char* pos;   /* where the next field begins */
  char separator;
  int fieldIndex;    /* fields read so far */
  int more;          /* a separator was just passed: one more (maybe empty) field follows */
  int codeType;      /* code type of the text for full-width digits (UTF-8) */
  int line;          /* line breaks passed by QU_Csv_NextLine */
} QU_CSV;

/* Reader over line (not copied); null for a null line or a separator that is
 * '"', CR or LF. Release with free(). */
QU_CSV* QU_Csv_Create(const char* line, char separator);
/* Next field into s: 0, 1003 when none is left, 1004 for a bad quoted field. */
int QU_Csv_NextField(QU_CSV* csv, QU_STR* s);
/* The same into a buffer; 1002 when cut (at a character boundary). */
int QU_Csv_GetNextField(QU_CSV* csv, char* buffer, size_t size);
int QU_Csv_SkipField(QU_CSV* csv);
/* Over a text of many lines: moves to the start of the next line (CR, LF or
 * CR LF; breaks inside a quoted part do not count), clearing the field
 * count; 1003 when the text ends before or right after the break. */
int QU_Csv_NextLine(QU_CSV* csv);
/* The 1-based number of the current line, for messages. */
int QU_Csv_GetLineNo(const QU_CSV* csv);
/* Next field as a decimal number in [minimum, maximum]: 1019 empty, 1017 not a
 * number, 1015 out of range (the reader then stays in front of the field);
 * 9002 when maximum < minimum. Full-width digits count as digits. */
int QU_Csv_GetNextInt(QU_CSV* csv, int minimum, int maximum, int* value);
/* Appends value as one field of a line separated by separator: quoted only
 * when it holds the separator, '"', CR or LF. */
int QU_Csv_Quote(const char* value, char separator, QU_STR* out);
/* Appends value in double quotes, inner double quotes doubled. */
int QU_Csv_AppendQuoted(QU_STR* out, const char* value);

/* ---- multi-byte characters ------------------------------------------- */

/* Length (and, when bytes is not null, the bytes: up to 4) of the character
 * at text: 0; 1003 at the terminator; 1017 for a byte that cannot start a
 * character (or a character cut by the terminator); 1008 unknown code type. */
int QU_Mb_GetChar(const char* text, int codeType, size_t* length, unsigned char* bytes);
/* The same for one code type each (Shift_JIS, EUC-JP, UTF-8). */
int QU_Mb_GetCharSjis(const char* text, size_t* length, unsigned char* bytes);
int QU_Mb_GetCharEuc(const char* text, size_t* length, unsigned char* bytes);
int QU_Mb_GetCharUtf8(const char* text, size_t* length, unsigned char* bytes);
/* 1 for a CP932 lead byte: 0x81-0x9F and 0xE0-0xFC (the IBM extensions included). */
int QU_Mb_IsSjisLeadByte(unsigned char b);
/* Pointer after the character at text (one byte on error, text itself at the terminator). */
const char* QU_Mb_NextChar(const char* text, int codeType);
int QU_Mb_CharEqual(const char* a, const char* b, int codeType);
const char* QU_Mb_FindString(const char* text, const char* pattern, int codeType);
/* end null: up to the terminator; the match lies wholly before end. */
const char* QU_Mb_FindStringEx(const char* text, const char* end, const char* pattern, int codeType);

/* Comparison of two Shift_JIS characters given as lead + 256 x trail. */
typedef int (*QU_MB_CHARCMP)(unsigned a, unsigned b);
int QU_Mb_CompareByte(unsigned a, unsigned b); /* a - b */
/* a - b after folding A-Z and the full-width capitals (0x8260-0x8279) to
 * their small forms; no other character is folded. Two names, one function. */
int QU_Mb_CompareCharNoCase(unsigned a, unsigned b);
int QU_Mb_CompareByteNoCase(unsigned a, unsigned b);
/* Case-blind comparison and search (QU_Mb_CompareCharNoCase). */
int QU_Mb_StrICmpSjis(const char* a, const char* b);
const char* QU_Mb_StrIStrSjis(const char* text, const char* pattern);
/* At most n bytes' worth of whole characters, plain or case-blind. */
int QU_Mb_StrNCmpSjis(const char* a, const char* b, size_t n);
int QU_Mb_StrNICmpSjis(const char* a, const char* b, size_t n);
/* Null compare uses QU_Mb_CompareByte. */
int QU_Mb_StrCmpSjis(const char* a, const char* b, QU_MB_CHARCMP compare);
/* Compares at most n bytes' worth of whole characters. */
int QU_Mb_StrNCmpSjisEx(const char* a, const char* b, size_t n, QU_MB_CHARCMP compare);
const char* QU_Mb_StrStrSjis(const char* text, const char* pattern);
const char* QU_Mb_StrStrSjisEx(const char* text, const char* pattern, QU_MB_CHARCMP compare);

/* Lowers *limit to the largest character boundary not above min(length, *limit). */
int QU_Mb_FitLength(const char* text, size_t length, size_t* limit, int codeType);
/* The same for a terminated text, which is then terminated there. */
int QU_Mb_TruncateString(char* text, size_t* limit, int codeType);
/* Copies text turning full-width digits into ASCII; 1002 when buffer is too small. */
int QU_Mb_ToHalfWidthDigits(const char* text, int codeType, char* buffer, size_t size);
/* 1 when the whole text matches pattern ('*' any run, '?' one character). */
int QU_Mb_MatchWildcard(const char* text, int codeType, const char* pattern);
/* Start of the next line (after CR, LF or CR LF), null when none; end null: terminator. */
const char* QU_NextLineEx(const char* text, const char* end);
const char* QU_NextLine(const char* text);

/* ---- arrays of fixed-size items -------------------------------------- */

typedef struct QU_ARY QU_ARY;
typedef int (*QU_ARY_COMPARE)(const void* a, const void* b);

QU_ARY* QU_Ary_Create(size_t itemSize, size_t sizeHint);
void QU_Ary_Free(QU_ARY* ary);
int QU_Ary_Clear(QU_ARY* ary);
size_t QU_Ary_GetCount(const QU_ARY* ary);
int QU_Ary_GetAt(const QU_ARY* ary, size_t index, void* item);
int QU_Ary_SetAt(QU_ARY* ary, size_t index, const void* item);
int QU_Ary_Add(QU_ARY* ary, const void* item);
int QU_Ary_Insert(QU_ARY* ary, size_t index, const void* item);
int QU_Ary_Delete(QU_ARY* ary, size_t index);
int QU_Ary_DeleteRange(QU_ARY* ary, size_t from, size_t to);
int QU_Ary_Sort(QU_ARY* ary, QU_ARY_COMPARE compare);
/* Binary search of an array sorted by compare: the index of a matching item,
 * -1 when none; -9001 for a null argument, -9002 for an invalid array (the
 * codes negated so that no error reads as an index). */
long QU_Ary_Search(const QU_ARY* ary, const void* key, QU_ARY_COMPARE compare);
/* Pointer to item index, null when index >= count or ary is no array. */
void* QU_Ary_GetPtr(const QU_ARY* ary, size_t index);
/* The item buffer of a valid array, else null. */
void* QU_Ary_GetBuffer(const QU_ARY* ary);
/* Frees the object but not its buffer, which is returned (release with
 * free()); the count goes to *count when count is not null. Null for a null
 * pointer or no array. */
void* QU_Ary_Detach(QU_ARY* ary, size_t* count);

/* ---- string maps ------------------------------------------------------ */

typedef struct QU_STRMAP QU_STRMAP;
typedef struct QU_STRMAP_ENTRY QU_STRMAP_ENTRY;

QU_STRMAP* QU_StrMap_Create(void);
/* Frees entries and keys, not the values. */
void QU_StrMap_Free(QU_STRMAP* map);
int QU_StrMap_Set(QU_STRMAP* map, const char* key, void* value);
int QU_StrMap_Find(const QU_STRMAP* map, const char* key, void** value);
int QU_StrMap_Remove(QU_STRMAP* map, const char* key);
size_t QU_StrMap_GetCount(const QU_STRMAP* map);
/* Iteration in bucket order, then chain order; null at the end. */
QU_STRMAP_ENTRY* QU_StrMap_First(const QU_STRMAP* map);
QU_STRMAP_ENTRY* QU_StrMap_Next(const QU_STRMAP* map, const QU_STRMAP_ENTRY* entry);
const char* QU_StrMap_GetKey(const QU_STRMAP_ENTRY* entry);
void* QU_StrMap_GetValue(const QU_STRMAP_ENTRY* entry);

/* ---- INI documents ---------------------------------------------------- */

/* Files are CP932 on disk and UTF-8 in the document. Names and keys are
 * case-sensitive and kept as written; no blanks are trimmed. Sections and
 * the keys of a section keep their document order: as loaded (a section
 * named twice where it first stood), then new ones after them; a changed
 * value keeps its key's place. Saves and walks follow that order, with the
 * unnamed section first. */
typedef struct QU_INI QU_INI;
/* Called once per named section (key and value null) and once per key. */
typedef int (*QU_INI_ENUMPROC)(const char* section, const char* key, const char* value,
                               const char* lineEnd, void* context);

QU_INI* QU_Ini_Create(void);
int QU_Ini_Clear(QU_INI* ini);
void QU_Ini_Free(QU_INI* ini);
int QU_Ini_SelectSection(QU_INI* ini, const char* section);
const char* QU_Ini_GetValue(const QU_INI* ini, const char* key);
const char* QU_Ini_GetValueEx(const QU_INI* ini, const char* section, const char* key);
int QU_Ini_GetInt(const QU_INI* ini, const char* key, int* value);
int QU_Ini_GetIntEx(const QU_INI* ini, const char* section, const char* key, int* value);
int QU_Ini_SetValue(QU_INI* ini, const char* key, const char* value);
int QU_Ini_SetValueEx(QU_INI* ini, const char* section, const char* key, const char* value);
int QU_Ini_SetInt(QU_INI* ini, const char* key, int value);
int QU_Ini_SetIntEx(QU_INI* ini, const char* section, const char* key, int value);
int QU_Ini_DeleteSection(QU_INI* ini, const char* section);
/* Removes one key of a section: 0; 1003 when the section or the key is missing. */
int QU_Ini_DeleteKey(QU_INI* ini, const char* section, const char* key);
int QU_Ini_FirstKey(QU_INI* ini, char* buffer, size_t size);
int QU_Ini_NextKey(QU_INI* ini, char* buffer, size_t size);
/* Select the first / next section in the order a save writes them and copy
   its name (a null buffer only moves): 0; 1002 when the name was cut to
   size - 1 bytes; 1003 at the end, nothing selected then; the next one
   without a selected section gives 9003. */
int QU_Ini_FirstSection(QU_INI* ini, char* buffer, size_t size);
int QU_Ini_NextSection(QU_INI* ini, char* buffer, size_t size);
/* Parses INI text, in the document's own encoding as the other calls take
   it, into the document (loading merges, as from a file). */
int QU_Ini_LoadFromText(QU_INI* ini, const char* text);
int QU_Ini_LoadFromFile(QU_INI* ini, const char* path);
int QU_Ini_SaveToStream(const QU_INI* ini, FILE* stream);
int QU_Ini_SaveToFile(const QU_INI* ini, const char* path);
int QU_Ini_Enum(const QU_INI* ini, QU_INI_ENUMPROC callback, void* context);

/* ---- named mutexes ---------------------------------------------------- */

#ifndef KOR_SECURITY_ATTRIBUTES_DEFINED
#define KOR_SECURITY_ATTRIBUTES_DEFINED
/* Kept for the callers' sake: objects are always open to the service group. */
typedef struct KOR_SECURITY_ATTRIBUTES {
  uint32_t nLength;
  void* lpSecurityDescriptor; /* release with free() */
  int32_t bInheritHandle;
} KOR_SECURITY_ATTRIBUTES;
#endif

typedef struct QU_MTX QU_MTX;

/* name given: one mutex for every process (a "Global\" prefix names the same
 * object); null: a private one. Not owned at creation. 1011, 1001 or 1000
 * on failure (*mutex null). */
int QU_Mtx_Create(const char* name, QU_MTX** mutex);
/* 0 when owned (an abandoned mutex counts as owned), 1006 time-out, 1000 failure. */
int QU_Mtx_Lock(QU_MTX* mutex, uint32_t milliseconds);
/* 0; 9003 when the caller does not own it. */
int QU_Mtx_Unlock(QU_MTX* mutex);
void QU_Mtx_Free(QU_MTX* mutex);
/* Fills the record (length 12, a zeroed 20-byte descriptor, not inherited): 1, or 0. */
int QU_Mtx_InitNullDaclSa(KOR_SECURITY_ATTRIBUTES* sa);

/* ---- texts ------------------------------------------------------------ */

typedef struct TILDE_VAR {
  const char* name;  /* with both tildes, e.g. "~date~" */
  const char* value;
  int enabled;       /* 1 = enabled */
} TILDE_VAR;

/* Bytes the expansion needs, terminator included. */
size_t GetExpandedTildeVarsSize(const char* text, int count, const TILDE_VAR* table);
/* *out gets an allocated copy with the variables replaced (release with
 * free()): 1, or 0 when memory runs out. */
int ExpandTildeVars(const char* text, int count, const TILDE_VAR* table, char** out);

/* Largest result of MakeLanguageFileName, terminator included. */
#define QU_LANGFILE_MAX 520
/* Language variant of a file name: "msg.txt" -> "msg.en.txt"; an empty
 * language or "ja" keeps the name. out holds QU_LANGFILE_MAX bytes. */
int MakeLanguageFileName(const char* language, const char* fileName, char* out);

#ifdef __cplusplus
}
#endif

#endif
