/* dataimex: moves the installation's users, user groups, network groups and
 * networks (with their notification items, calendars and schedules) into an
 * import/export context, checks it, saves it back into the data files and
 * deletes users and user groups. Loaded by an outside administration
 * program; every entry runs on the caller's thread.
 *
 * Results: 0 for success, the shared utility codes (1000-1019, 9000-9004)
 * and this library's own codes 8979-8999 (see the table in model.h of the
 * sources). A refusal of data leaves one sentence in the context's reason
 * text (Korv_Exim_GetReasonPhrase). No log line or reason text ever holds a
 * password or the authentication code.
 *
 * Saves are all-or-nothing: a save either lands whole (files and registry
 * values) or leaves the installation as it was, also across a crash (the
 * next Korv_Exim_Init puts an interrupted save back). */
#ifndef KORV_DATAIMEX_H
#define KORV_DATAIMEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KORV_EXIM_API __attribute__((visibility("default")))
#else
#define KORV_EXIM_API
#endif

typedef struct EximContext EximContext;

/* The product information record, in the layout the caller reads. */
typedef struct KorvEximProductInfo {
  char productName[256];
  uint8_t major;
  uint8_t minor;
  uint8_t revision; /* 'A' is 1 ... 'Z' is 26, 0 for any other letter */
} KorvEximProductInfo;

/* Flags of Korv_Exim_Init. */
#define KORV_EXIM_INIT_IMPORT 0x1u      /* refuse while a backup/restore command runs (8985) */
#define KORV_EXIM_INIT_NO_USERMAN 0x2u  /* refuse while the user management window is open (8984) */

/* Log handles of logcore (either may be null); never opened or closed here. */
KORV_EXIM_API void Korv_Exim_SetLogHandles(void* debugLog, void* publicLog);
/* 0; 8982 another instance holds the library (also when its holder died
 * holding it: a later Init then succeeds); 8985 backup/restore running;
 * 8984 user management window open; 8986 no administrator rights; 1007 a
 * product or capacity setting missing or invalid; 1000, 1011 registry. */
KORV_EXIM_API int32_t Korv_Exim_Init(int32_t flags);
KORV_EXIM_API void Korv_Exim_Term(void);

KORV_EXIM_API EximContext* Korv_Exim_Create(int32_t* result);
KORV_EXIM_API void Korv_Exim_Free(EximContext* context);
KORV_EXIM_API void Korv_Exim_SetOverwriteMode(EximContext* context, int32_t flag);
KORV_EXIM_API void Korv_Exim_SetImportsNetGroupOnly(EximContext* context, int32_t flag);
/* A non-zero flag also turns the overwrite mode on. */
KORV_EXIM_API void Korv_Exim_SetPurgeRemains(EximContext* context, int32_t flag);
/* code: exactly 4 bytes, or null for none. 9003 once users were loaded. */
KORV_EXIM_API int32_t Korv_Exim_SetAuthInfo(EximContext* context, const char* code);
KORV_EXIM_API const KorvEximProductInfo* Korv_Exim_GetProductInfo(void);
/* Null for a null context. */
KORV_EXIM_API const char* Korv_Exim_GetReasonPhrase(EximContext* context);

/* A format beginning with '#' writes nothing. */
KORV_EXIM_API void Korv_Exim_LogDebug(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* "%d-%c [%04d] " (number, severity, pid modulo 10000) and the numbered text. */
KORV_EXIM_API void Korv_Exim_LogPublic(int32_t number, ...);

KORV_EXIM_API int32_t Korv_Exim_LoadUsersFromSystem(EximContext* context);
KORV_EXIM_API int32_t Korv_Exim_LoadNetFromSystem(EximContext* context);

KORV_EXIM_API int32_t Korv_Exim_ValidateUsers(EximContext* context, const char* userNames, char separator);
KORV_EXIM_API int32_t Korv_Exim_ValidateNets(EximContext* context, int32_t strict);
KORV_EXIM_API int32_t Korv_Exim_isNetsOverwrite(EximContext* context, int32_t withNetworks,
                                                int32_t overwriteAllowed);

KORV_EXIM_API int32_t Korv_Exim_DeleteUsersFromSystem(EximContext* context, const char* userNames,
                                                      int32_t* changed);
KORV_EXIM_API int32_t Korv_Exim_DeleteUserGroupsFromSystem(EximContext* context, const char* groupNames,
                                                           int32_t* changed);
KORV_EXIM_API int32_t Korv_Exim_DeleteUserFromSystem(EximContext* context, const char* userName);

KORV_EXIM_API int32_t Korv_Exim_SaveAllUsersToSystem(EximContext* context);
KORV_EXIM_API int32_t Korv_Exim_SaveOneUserToSystem(EximContext* context, const char* userName);
KORV_EXIM_API int32_t Korv_Exim_SaveAllNetworkGroupToSystem(EximContext* context);
KORV_EXIM_API int32_t Korv_Exim_SaveNetworkGroupToSystem(EximContext* context, int32_t ngid);
KORV_EXIM_API int32_t Korv_Exim_SaveSystemCalendar(EximContext* context);
KORV_EXIM_API int32_t Korv_Exim_SaveSystemSchedule(EximContext* context);

/* Network group JSON file. list: ";"-separated group ("001", "0*") and
 * network ("001/0002"; a star, a slash and 0002: network 2 of every group)
 * entries; null or empty selects nothing.
 * The load merges the file into the context (8980/8981 for a group or
 * network the context holds while the overwrite mode is off); the save
 * refuses an existing file unless the overwrite mode is on (8979). */
KORV_EXIM_API int32_t Korv_Exim_LoadNetworkGrpFromJson(EximContext* context, const char* path, const char* list);
KORV_EXIM_API int32_t Korv_Exim_SaveNetworkGroupsToJson(EximContext* context, const char* path, const char* list);

/* User, user group, calendar and schedule CSV files (CP932, CR LF). The
 * imports need the system's users loaded first (9000 otherwise). userList
 * of the user import is user names separated by ";", each matched against
 * a record's whole name ("user012" does not take "user0123"); null takes
 * every record, an empty list none; a list that takes no record of the file
 * leaves a warning naming the list in the public log and the reason text
 * (the call still answers 0). userList of the exports is names separated by
 * ";" (empty: every user). */
KORV_EXIM_API int32_t Korv_Exim_LoadFromUserGroupCsv(EximContext* context, const char* path);
KORV_EXIM_API int32_t Korv_Exim_LoadFromUserCsv(EximContext* context, const char* path, const char* userList);
KORV_EXIM_API int32_t Korv_Exim_SaveUsersToCsv(EximContext* context, const char* path, const char* userList);
KORV_EXIM_API int32_t Korv_Exim_SaveUserGroupsToCsv(EximContext* context, const char* path, const char* userList);
/* kinds: bits 1 system, 2 user, 4 network group, 8 network; selection as the
 * JSON lists (null: every group and network record). */
KORV_EXIM_API int32_t Korv_Exim_LoadFromCalendarCsv(EximContext* context, const char* path, int32_t kinds,
                                                    const char* selection);
KORV_EXIM_API int32_t Korv_Exim_LoadFromScheduleCsv(EximContext* context, const char* path, int32_t kinds,
                                                    const char* selection);
KORV_EXIM_API int32_t Korv_Exim_SaveUserCalendarToCsv(EximContext* context, const char* path, const char* userList);
KORV_EXIM_API int32_t Korv_Exim_SaveUserScheduleToCsv(EximContext* context, const char* path, const char* userList);
/* The system's records, then those of the selected groups and networks
 * (null: the system's only). */
KORV_EXIM_API int32_t Korv_Exim_SaveNetworkGroupsCalendarToCsv(EximContext* context, const char* path,
                                                               const char* selection);
KORV_EXIM_API int32_t Korv_Exim_SaveNetworkGroupsScheduleToCsv(EximContext* context, const char* path,
                                                               const char* selection);

/* Users in the settings text file. The load takes "*" or user names
 * separated by "," (each matched exactly); ipFlag non-zero marks every
 * non-empty telephone number loaded as an IP telephone. */
KORV_EXIM_API int32_t Korv_Exim_LoadFromOldUserCsv(EximContext* context, const char* path, const char* userList,
                                                   int32_t ipFlag);
KORV_EXIM_API int32_t Korv_Exim_SaveUsersToOldCsv(EximContext* context, const char* path, const char* userList);

/* Network groups and networks in the settings text file (kinds f_netgrp and
 * f_net), merged into the context:
 *   allGroups non-zero: every group of the file;
 *   ngids/ngidCount (allGroups 0): the listed groups, or with allNets
 *   non-zero or a net ID list the networks of the one group listed.
 * 9002 for any other combination. The save of the merged groups reads the
 * mode (whole groups or networks of one group). */
KORV_EXIM_API int32_t Korv_Exim_LoadFromOldNetCsv(EximContext* context, const char* path, int32_t allGroups,
                                                  const int32_t* ngids, int32_t ngidCount, int32_t allNets,
                                                  const int32_t* nids, int32_t nidCount);

#ifdef __cplusplus
}
#endif

#endif
