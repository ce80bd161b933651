/* setimex: moves users (with their calendars and schedules) between
 * installations through the settings text file. Loaded by the outside
 * administration program; every entry runs on the caller's thread, one call
 * at a time.
 *
 * Each entry returns 1 when every step succeeded and 0 otherwise; its
 * numbered messages go to the import/export log (xferlog). The message
 * buffer receives at most 1,024 bytes (the terminating zero included, cut at
 * a character boundary) and only where a failure says so; otherwise it is
 * left as it was. Lists are "*" or names separated by ",". Passwords travel
 * enciphered under the transfer key, never in the clear; an import checks
 * every user before it saves any, and saves all of them or none. */
#ifndef KORV_SETIMEX_H
#define KORV_SETIMEX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KORV_SETIMEX_API __attribute__((visibility("default")))
#else
#define KORV_SETIMEX_API
#endif

#define SETIMEX_MESSAGE_MAX 1024

/* overwrite: non-zero replaces users the installation already has. */
KORV_SETIMEX_API int ImportUserInfo(const char* path, int overwrite, const char* userList, char* message);
/* reserved must be 0; overwrite exactly 1 replaces an existing file. */
KORV_SETIMEX_API int ExportUserInfo(const char* userList, const char* path, int reserved, int overwrite,
                                    char* message);

/* Networks of one group (groupId: three digits). Networks that list
 * notification destinations are refused. */
KORV_SETIMEX_API int ImportNetInfo(const char* path, int overwrite, const char* groupId, const char* netList,
                                   char* message);
KORV_SETIMEX_API int ExportNetInfo(const char* groupId, const char* netList, const char* path, int reserved,
                                   int overwrite, char* message);
/* Whole network groups with their networks; an import replaces each group's
 * file. */
KORV_SETIMEX_API int ImportNetGroupInfo(const char* path, int overwrite, const char* groupList, char* message);
KORV_SETIMEX_API int ExportNetGroupInfo(const char* groupList, const char* path, int reserved, int overwrite,
                                        char* message);

#ifdef __cplusplus
}
#endif

#endif
