/* md5lib: MD5 digests as the text forms the mail and SIP protocols use.
 * Entry 1, KVMD5_MakeDigest_String (text, out): the MD5 of the bytes of the
 * zero-ended text as 32 lower-case hexadecimal digits and a zero byte; out
 * must hold at least 33 bytes (callers give 33 or 36). Non-zero on success,
 * 0 when an argument is null.
 * Entry 2, KVMD5_MakeDigest_Keyed (text, textLength, key, keyLength, out):
 * the keyed MD5 digest (HMAC-MD5, RFC 2104, as CRAM-MD5 of RFC 2195 uses)
 * of text under key, in the same 33-byte text form. Non-zero on success, 0
 * when an argument is null or a length is negative.
 * KVMD5_MakeDigest_Sha256 (data, length, out): the SHA-256 of length bytes
 * at data as 64 lower-case hexadecimal digits and a zero byte (out holds
 * KVMD5_SHA256_TEXT_SIZE bytes); for the mail library's message marks.
 * Each entry also returns 0 when the crypto library cannot be opened: it is
 * opened at the first digest, not at the start of every program that links
 * this library. */
#ifndef KORV_MD5LIB_H
#define KORV_MD5LIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define KVMD5_DIGEST_TEXT_SIZE 33
#define KVMD5_SHA256_TEXT_SIZE 65

int KVMD5_MakeDigest_String(const char* text, char* out);
int KVMD5_MakeDigest_Keyed(const unsigned char* text, int textLength, const unsigned char* key,
                           int keyLength, char* out);
int KVMD5_MakeDigest_Sha256(const void* data, unsigned long length, char* out);

#ifdef __cplusplus
}
#endif
#endif
