// Fixed-point numbers with up to three fraction digits, read into an int of
// thousandths ("12.5" -> 12500, "-0.25" -> -250). Every function gives 1 on
// success and 0 on failure, leaving its outputs untouched on failure; null
// arguments are refused with 0.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// strict: nothing may follow the number (no blank, no fourth digit).
int parse_shifted_num(const char* str, int strict, int* out_shiftedNum);
// The integer part, -2147483 to 2147483; *out_pos points after it.
int parse_int_part(const char* str, int* out_num, const char** out_pos);
// strtol base 10 into an int; a range error or no digit is a failure.
int parse_long(const char* str, int* out_num, const char** out_pos);
// flac starts at '.': up to three digits as thousandths (0 to 999).
int parse_fraction(const char* flac, int* out_flac, const char** out_pos);

#ifdef __cplusplus
}
#endif
