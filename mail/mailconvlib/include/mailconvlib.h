/* mailconvlib: turns a received mail file into the product's readable form
 * for the mail monitor: header fields with MIME encoded words decoded, text
 * parts decoded from Base64 or quoted-printable and from their charset,
 * multipart structure and other parts kept. The file holds every character:
 * CP932 while CP932 holds the text exactly, else UTF-8 after a byte-order
 * mark (korv/codec.h, StoredText). */
#ifndef KORV_MAILCONVLIB_H
#define KORV_MAILCONVLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Converts inputPath into outputPath (replaced). For a mail-monitor copy
 * the output ends before the copy's marker block and recipient (a buffer of
 * at least 1024 bytes) receives the address the block names; otherwise it
 * is left as it was. 1 when converted, 0 when a file could not be opened.
 * Problems inside the conversion go to MailConvDbg.log. */
int KVMLCV_Convert_Mail(const char* inputPath, const char* outputPath, char* recipient);

#ifdef __cplusplus
}
#endif

#endif /* KORV_MAILCONVLIB_H */
