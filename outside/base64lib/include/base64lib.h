/* base64lib: standard Base64 (RFC 4648 alphabet, "=" padding).
 * Entry 3, FileEncodeBase64 (source, destination): writes the Base64 text of
 * the source file into the destination file (created or replaced) as lines of
 * 76 characters, each ended by a line feed. Non-zero on success; on failure
 * errno tells why and the destination may be partly written. */
#ifndef KORV_BASE64LIB_H
#define KORV_BASE64LIB_H

#ifdef __cplusplus
extern "C" {
#endif

int FileEncodeBase64(const char* source, const char* destination);

#ifdef __cplusplus
}
#endif
#endif
