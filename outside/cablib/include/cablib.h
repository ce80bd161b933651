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

#ifdef __cplusplus
}
#endif
#endif
