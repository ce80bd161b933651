/* mailnamelib: the name of a new mail file in a mail box folder.
 * Entry 1, LF_CreateMailFileName (out, size, kind, folder): makes an empty
 * file "<kind>_<yyyymmddhhmmss>_<pid>_<n>.tmp" in the folder, created
 * exclusively (mode 0660) so that no other mail uses the name, and writes its
 * full path into out. The folder value is taken as the mail box settings
 * store it: a Windows-style path is mapped, a relative one is taken below the
 * mail box root (`Mail\Path` MsgBoxPath; the installation folder when none
 * is set), as the box's FolderName is. The kind must be a plain name. Returns 0 on success,
 * else an error code (1002 buffer too small, 1005 folder missing, 1009 the
 * file cannot be made, 9001/9002 bad arguments); out is then "". */
#ifndef KORV_MAILNAMELIB_H
#define KORV_MAILNAMELIB_H

#ifdef __cplusplus
extern "C" {
#endif

int LF_CreateMailFileName(char* out, int size, const char* kind, const char* folder);

#ifdef __cplusplus
}
#endif
#endif
