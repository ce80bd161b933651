/* regreadlib: the installation folder and single registry settings.
 * Entry numbers: 1 KORGetInstallPath, 2 KORGetInstallFilePath, 3 KORRegGetDword,
 * 5 KORWriteServiceIniFile, 6 KORGetServiceIniPathName.
 * Results of entries 1 and 2: 0 success, else an error code of the shared
 * table (1005 not set, 1002 buffer too small, 9001 null argument). */
#ifndef KORV_REGREADLIB_H
#define KORV_REGREADLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registry roots for entry 3 (the values of the predefined keys). */
#define REGREAD_HKEY_CURRENT_USER ((uintptr_t)0x80000001u)
#define REGREAD_HKEY_LOCAL_MACHINE ((uintptr_t)0x80000002u)

/* Entry 1: the installation folder (PATH00) into buf (size bytes with the zero). */
int KORGetInstallPath(char* buf, int size);
/* Entry 2: installation folder + "/" + folder + "/" + file (folder or file may be empty). */
int KORGetInstallFilePath(const char* folder, const char* file, char* buf, int size);
/* Entry 3: the DWORD value of key (below the product root key; "" for the root
 * itself) or def when the key or value cannot be read. root: HKLM or HKCU. */
int32_t KORRegGetDword(const char* key, const char* valueName, int32_t def, uintptr_t root);

/* Entry 5: writes the registry mirror, the service INI file
 * <installation>/service/Korvsreg.ini, from the product root's tree: one
 * section per key, named "ROOT" for the root itself and "ROOT\<key path>"
 * below it, one line per value (strings as they are, DWORD as a signed
 * decimal, QWORD decimal, multi-strings joined with ",", binary as hex
 * digits). Line breaks in a value become blanks; a value with blanks or
 * quotes at its ends is quoted. The file is replaced whole (temporary file,
 * fsync, rename), mode 0660. Non-zero on success; errno tells why not. */
int KORWriteServiceIniFile(void);
/* Entry 6: the full path of the service INI file into buf (size bytes with
 * the zero). Non-zero on success; 0 with errno ENOENT (no installation
 * folder), ERANGE (buffer too small) or EINVAL (null buffer). */
int KORGetServiceIniPathName(char* buf, int size);
/* Entry 10: the content type of a file name by its extension (the system's
 * media-type table, /etc/mime.types; "application/octet-stream" when the
 * extension is unknown) into buf (size bytes with the zero). Non-zero on
 * success; 0 with errno EINVAL (null argument) or ERANGE (buffer too small). */
int KORGetContentType(const char* fileName, char* buf, int size);

#ifdef __cplusplus
}
#endif
#endif
