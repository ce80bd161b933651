/* cablib: cabinet archives (libgcab).
 * Entry 1, CAB_Compress (cabinet, cabinet2, listFile, flags): packs the files
 * named in listFile (one path a line, CR LF or LF; empty lines skipped) into
 * the cabinet file cabinet (created or replaced; cabinet2 names the same file
 * and is accepted for the callers' sake), MSZIP-compressed, each under its
 * name without folder. flags must be 0. Non-zero on success; 0 when a listed
 * file cannot be read, the list is empty or the cabinet cannot be written
 * (errno tells why; a half-written cabinet is removed). */
#ifndef KORV_CABLIB_H
#define KORV_CABLIB_H

#ifdef __cplusplus
extern "C" {
#endif

int CAB_Compress(const char* cabinet, const char* cabinet2, const char* listFile, int flags);

/* Entry 2, CAB_Expand (cabinet, folder): expands every file of the cabinet
 * into a new folder "<cabinet base name>_CAB<unique>" made inside folder,
 * each under a plain final name (the entry's name after its last '\' or '/';
 * control characters dropped; "." and ".." become "file"; a repeated name
 * gets "(n)" before its extension), so no entry can write outside that new
 * folder. Then writes the list file "<folder>/<cabinet base name>_LIST.lst"
 * (created or replaced): the full path of each expanded file, one a line,
 * CR LF ended. Non-zero on success; 0 with errno set when the cabinet cannot
 * be read or is not a cabinet (EINVAL), or a file cannot be written; what
 * was expanded before a failure is removed again. */
int CAB_Expand(const char* cabinet, const char* folder);

#ifdef __cplusplus
}
#endif
#endif
