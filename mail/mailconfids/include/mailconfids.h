/* mailconfids: numbers 1-255 for the bulk notice files "MVP<n>.tmp" of the
 * mail confirmation viewers. The numbers in use are bits of the file
 * "MailConfIds.bmp" (32 bytes, bit (n-1)%8 of byte (n-1)/8) in the temp
 * folder of the installation, changed only under an exclusive lock on that
 * file, so processes drawing at the same time never get one number twice. */
#ifndef KORV_MAILCONFIDS_H
#define KORV_MAILCONFIDS_H

#ifdef __cplusplus
extern "C" {
#endif

#define MAILCONFIDS_FILE "MailConfIds.bmp"
#define MAILCONFIDS_MAX 255

/* A free number from 1 to 255, now marked in use; 0 when none is free or
 * the temp folder cannot be used (errno set). */
int GetID(void);
/* Gives n back (numbers outside 1-255 are ignored). */
void DeleteID(int n);
/* Gives every number back. */
void DeleteAllID(void);

#ifdef __cplusplus
}
#endif

#endif
