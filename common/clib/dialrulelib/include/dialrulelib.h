/* dialrulelib: dial restriction rules and their file kvnDlLim.ini (in the
 * "lib" folder of the installation).
 *
 * A rule limits how many notifications may go out to matching destinations
 * within a time window. The settings window loads, edits and saves a rule set;
 * the request command asks Korv_Dlim_Check before each notification, which
 * decides and records the attempt in the rule's history. Loads, checks and
 * saves of every process are serialised by one named mutex, and a check holds
 * it across its load and its save.
 *
 * Results are the shared error codes (clibutil/errcode.h): 0 OK, 1001 no
 * memory, 1003 not found, 1005/1009 file errors, 1011 the file cannot be
 * written, 1015 out of range, 1017 bad data, 1019 no data, 9001 null
 * argument, 9002 invalid argument, 9003 invalid operation; anything else is
 * reported as 9000.
 *
 * A set and its rules belong to one thread.
 */
#ifndef KORV_DIALRULELIB_H
#define KORV_DIALRULELIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* File name of the rules in the installation's "lib" folder. */
#define KORV_DLIM_FILE_NAME "kvnDlLim.ini"

/* Name of the mutex that serialises every access to the rule file. */
#define KORV_DLIM_MUTEX_NAME "Global\\{620CA6F6-CC6A-4d19-9CD2-1410D552AE9C}"

/* Number of Ap flags of a rule: flag k (1 to 5) allows the rule for kind index k. */
#define KORV_DLIM_AP_COUNT 5

typedef struct KorvDlim KorvDlim;         /* rule set */
typedef struct KorvDlimRule KorvDlimRule; /* one rule */

/* ---- rule set ----------------------------------------------------------- */

/* A set with the defaults (window 2 s, count 1, method 0, no rules) and its
 * mutex; null on failure. */
KorvDlim* Korv_Dlim_Create(void);
/* Frees the rules, the file document, the mutex object and the set. */
void Korv_Dlim_Free(KorvDlim* set);
/* Frees all rules of the set. */
int Korv_Dlim_Clear(KorvDlim* set);

/* Window in seconds, 1 to 86400 (1015 otherwise). Getters give -1 for a bad handle. */
int Korv_Dlim_SetCondSecond(KorvDlim* set, int seconds);
int Korv_Dlim_GetCondSecond(const KorvDlim* set);
/* Notifications allowed within the window, 1 to 3600 (1015 otherwise). */
int Korv_Dlim_SetCondCount(KorvDlim* set, int count);
int Korv_Dlim_GetCondCount(const KorvDlim* set);
/* Method 0 (a limited attempt is not recorded) or 1 (a limited attempt
 * replaces the oldest stamp, so repeated attempts keep the limit running);
 * 1017 otherwise. */
int Korv_Dlim_SetMeth(KorvDlim* set, int method);
int Korv_Dlim_GetMeth(const KorvDlim* set);

/* The set takes the rule. Limit ID -1 gets the lowest free ID from 0 (1003
 * when all 10000 are used); an ID the set already holds gives 9002. On a
 * failure the caller keeps the rule. */
int Korv_Dlim_Add_Rule(KorvDlim* set, KorvDlimRule* rule);
/* Limit ID -1: as Korv_Dlim_Add_Rule. Otherwise replaces the set's rule with
 * the same limit ID (the old one is freed unless it is the same object) and
 * the set takes the rule; 1003 when there is none. */
int Korv_Dlim_Set_Rule(KorvDlim* set, KorvDlimRule* rule);
/* The set's rule with that limit ID, still owned by the set; 1003 when absent. */
int Korv_Dlim_Get_RuleByLID(const KorvDlim* set, int limitId, KorvDlimRule** rule);
/* The rule at the index in set order; 9002 for a bad index. */
int Korv_Dlim_Get_RuleByEntry(const KorvDlim* set, int index, KorvDlimRule** rule);
/* Frees and removes the rule; 1003 when absent. */
int Korv_Dlim_Delete_Rule(KorvDlim* set, int limitId);
int Korv_Dlim_Get_Rule_Count(const KorvDlim* set);

/* Loads the file under the mutex: a missing file, or one without the
 * DialLimit section, gives the defaults. The older file layout is read and
 * converted at the next save. Rules come sorted by limit ID. */
int Korv_Dlim_LoadFromSystem(KorvDlim* set, const char* path);
/* Writes the file under the mutex. With merge non-zero every rule's history
 * is taken from the file as it stands now (a rule marked by
 * Korv_DlimRule_Update gets an empty one), so that notifications recorded
 * while the set was being edited are kept. */
int Korv_Dlim_SaveToSystem(KorvDlim* set, const char* path, int merge);

/* ---- rule ----------------------------------------------------------------- */

/* A rule with limit ID, window, count and method -1 (the last three: use the
 * set's), all Ap flags 1 and empty texts; null when memory runs out. */
KorvDlimRule* Korv_DlimRule_Create(void);
void Korv_DlimRule_Free(KorvDlimRule* rule);

int Korv_DlimRule_GetLid(const KorvDlimRule* rule);

/* Texts are owned by the rule and stay valid until it changes or is freed.
 * Getters give null for a bad handle. Setters give 9002 for a text with a
 * line break (it could not be stored in the rule file). */
const char* Korv_DlimRule_GetComment(const KorvDlimRule* rule);
const char* Korv_DlimRule_GetNid(const KorvDlimRule* rule);
const char* Korv_DlimRule_GetNotifyID(const KorvDlimRule* rule);
const char* Korv_DlimRule_GetNode(const KorvDlimRule* rule);
const char* Korv_DlimRule_GetHistory(const KorvDlimRule* rule);
int Korv_DlimRule_SetComment(KorvDlimRule* rule, const char* text);
/* Comma-separated patterns ('*' and '?' wildcards) matched against the
 * caller's net items ("ggg/nnnn"). */
int Korv_DlimRule_SetNid(KorvDlimRule* rule, const char* text);
/* Comma-separated notification IDs ("0003") or ranges ("0001-0005"). */
int Korv_DlimRule_SetNotifyID(KorvDlimRule* rule, const char* text);
/* Comma-separated patterns matched against the caller's node name. */
int Korv_DlimRule_SetNode(KorvDlimRule* rule, const char* text);
/* Comma-separated local time stamps "yyyymmddhhmmss" of counted notifications. */
int Korv_DlimRule_SetHistory(KorvDlimRule* rule, const char* text);

int Korv_DlimRule_SetCondSecond(KorvDlimRule* rule, int seconds); /* 1 to 86400 */
int Korv_DlimRule_GetCondSecond(const KorvDlimRule* rule);
int Korv_DlimRule_SetCondCount(KorvDlimRule* rule, int count); /* 1 to 3600 */
int Korv_DlimRule_GetCondCount(const KorvDlimRule* rule);
int Korv_DlimRule_SetMeth(KorvDlimRule* rule, int method); /* 0 or 1 */
int Korv_DlimRule_GetMeth(const KorvDlimRule* rule);

/* Copies the five Ap flags out / in. */
int Korv_DlimRule_GetAp(const KorvDlimRule* rule, int32_t ap[KORV_DLIM_AP_COUNT]);
int Korv_DlimRule_SetAp(KorvDlimRule* rule, const int32_t ap[KORV_DLIM_AP_COUNT]);

/* Window, count and method back to -1 (use the set's). */
int Korv_DlimRule_DisableCond(KorvDlimRule* rule);
/* Marks the rule as changed: its history is dropped at the next merging save. */
int Korv_DlimRule_Update(KorvDlimRule* rule);

/* ---- check ------------------------------------------------------------------ */

/* Checks one notification against the rules of the file and records it.
 * nidList: the net items "ggg/nnnn" joined by "," (or null); notifyId: the
 * four-digit notification ID (or null); kind: 1 to 5; node: the node name
 * (or null). 0 when the notification may go out; 1 when at least one rule
 * limits it, and *result then holds the limiting limit IDs joined by ","
 * (release with Korv_Dlim_Free_CheckResult; otherwise *result is null); or
 * an error code. A missing file counts as a file without rules and is not
 * created. */
int Korv_Dlim_Check(const char* path, const char* nidList, const char* notifyId, int kind, const char* node,
                    char** result);
void Korv_Dlim_Free_CheckResult(char* result);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif /* KORV_DIALRULELIB_H */
