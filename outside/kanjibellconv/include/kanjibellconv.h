/* kanjibellconv: the pager code of one double-byte character.
 *
 * Our pager code of a character of the JIS X 0208 table (CP932 rows 1 to
 * 94) is five digits: "8", the row and the cell, two digits each ("8RRCC";
 * bellkanjiconv reads it back). Single-byte characters, the user-defined
 * area and the rows above 94 have no code.
 */
#ifndef KORV_KANJIBELLCONV_H
#define KORV_KANJIBELLCONV_H

#ifdef __cplusplus
extern "C" {
#endif

/* text points at a CP932 text position; code receives at least 8 bytes.
 * Non-zero when the double-byte character at text has a code: the code is
 * then written zero-terminated into code (and two bytes are meant to be
 * consumed); 0 otherwise (code is then ""). */
int kanjitobellcode(const char* text, char* code);

#ifdef __cplusplus
}
#endif

#endif
