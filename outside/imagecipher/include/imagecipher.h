/* imagecipher: enciphers small files of the image security (and images)
 * with AES-256-GCM under the key file <system root>/imagecipher.key
 * (32 random bytes, mode 0600, made by the first encoding). A file is
 * "KIC1", a 12-byte nonce, the enciphered data and the 16-byte tag; the
 * tag refuses any change. Enciphered files are written 0600 as a whole
 * (temporary file, sync, rename), never in the clear.
 *
 * Name rule: a path ending in ".dat" is written as ".$dat" (the same name
 * with "$dat" as extension); any other path is written as it is.
 *
 * Result codes: 0 success; 1 no key file (decoding an existing file); 2 the key file is not
 * a key; 4 the cipher cannot start; 5 file not found; 6 read failed; 7 the
 * file cannot be opened; 9 the temporary file cannot be made; 10 write
 * failed; 11 the file cannot be renamed into place; 13 the output buffer
 * is too small (*size holds the size needed); 14 the file is not an
 * enciphered file of this key; 99 an unexpected error (null arguments).
 *
 * Callers may pass a larger buffer as the result record (the viewers give
 * their 1024-byte error text); only the record at its start is written. */
#ifndef KORV_IMAGECIPHER_H
#define KORV_IMAGECIPHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Room the caller gives for the path of the file written. */
#define KORV_IMGCIPHER_PATH_MAX 4096

typedef struct KORV_IMGCIPHER_RESULT {
  int32_t code;      /* the result code again */
  int32_t sysError;  /* errno of the failing call, else 0 */
} KORV_IMGCIPHER_RESULT;

/* Enciphers length bytes of data into the file for path (see the name rule);
 * writtenPath (KORV_IMGCIPHER_PATH_MAX bytes) receives the path written. */
int KorvEncode_MemToFile(const void* data, uint32_t length, const char* path, char* writtenPath,
                         uint32_t reserved1, uint32_t reserved2, KORV_IMGCIPHER_RESULT* result);
/* Deciphers the file into out; *size: the buffer's size in, the bytes
 * written out (a zero byte is added after the data and counted in the size
 * needed). 13 with *size set when the buffer is too small. */
int KorvDecode_FileToMem(const char* path, void* out, uint32_t* size, uint32_t reserved,
                         KORV_IMGCIPHER_RESULT* result);

/* Enciphers the whole source file as KorvEncode_MemToFile does. */
int KorvEncode_FileToFile(const char* source, const char* path, char* writtenPath, uint32_t reserved1,
                          uint32_t reserved2, KORV_IMGCIPHER_RESULT* result);
/* Deciphers the file into a plain 0600 file of the user's private folder
 * "TempFiles" of the per-user settings folder (0700), named as the source
 * with a '$' that begins its extension dropped (".$jpg" -> ".jpg"), an
 * older copy replaced whole; plainPath (521 bytes) receives its path. */
int KorvDecode_FileToFile(const char* source, char* plainPath, uint32_t flag, uint32_t reserved,
                          KORV_IMGCIPHER_RESULT* result);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
