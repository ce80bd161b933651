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

/* Entry 4, FileDecodeBase64 (source, destination): the Base64 text of the
 * source file (line ends, blanks and tabs between groups allowed) decoded
 * into the destination file (created or replaced). Non-zero on success; 0
 * with errno EILSEQ for a character outside the alphabet or a bad length,
 * else the errno of the failed file step. */
int FileDecodeBase64(const char* source, const char* destination);

/* Entry 5, FileSplitMail (mail, body, tempFolder, count, firstLine): splits a
 * received mail (CP932 text, CR LF or LF lines) into a body file and one file
 * per attachment.
 *  - An attachment is a part of a top-level multipart mail whose
 *    Content-Disposition is "attachment" or that names a file (filename= or
 *    name=, RFC 2047 and RFC 2231 forms decoded). Its content is decoded
 *    (base64, quoted-printable, else as it stands) into
 *    <tempFolder>/<mail base name>_ATT<unique>/<name>; the name is cut to a
 *    plain final name (no folder part, no control characters; "." and ".."
 *    become "attachment"), CP932 names are stored as UTF-8; a repeated name
 *    gets "(n)" before its extension.
 *  - The body file (created or replaced) holds the mail's lines before the
 *    delimiter line of the first attachment part, CR LF ended, then one line
 *    'attachment; filename="<full path>"' per attachment file.
 *  - *count receives the number of attachments, *firstLine the 1-based line
 *    number in the mail of that delimiter line (0 when there is none).
 * A mail that is not multipart has no attachments. Returns 0 on success,
 * else 1009 (a file step failed, errno set) or 9001 (null argument). */
int FileSplitMail(const char* mail, const char* body, const char* tempFolder, int* count, int* firstLine);

#ifdef __cplusplus
}
#endif
#endif
