/* bellkanjiconv: one double-byte character from its pager code.
 *
 * The code is the five digits of kanjibellconv: "8", the JIS row and cell
 * (two digits each, 01 to 94).
 */
#ifndef KORV_BELLKANJICONV_H
#define KORV_BELLKANJICONV_H

#ifdef __cplusplus
extern "C" {
#endif

/* code points at five characters; out receives at least 3 bytes. Non-zero
 * when they are a code: out then holds the CP932 character (two bytes and
 * a zero); 0 otherwise (out is then ""). */
int bellcodetokanji(const char* code, char* out);

#ifdef __cplusplus
}
#endif

#endif
