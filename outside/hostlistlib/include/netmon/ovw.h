/* The network node manager's database as the network monitor loads it: a
 * plugin (file "OVW.DLL" in the folder NetMonOVW_DLLpath) opened with dlopen
 * that exports every entry below with C linkage. The monitor asks it for
 * the object that holds an IP address ("IP Address" field), optionally the
 * node owning it ("TopM Node ID" field) and that object's "IP Status"
 * (2 normal, 3 marginal, 4 critical, 6 unmanaged, 7 major; anything else is
 * unknown). The host list of the settings asks it for every object that
 * has an "IP Address" (OVwDbListObjectsByFieldValue with a null value) and
 * their "IP Address" and "IP Hostname" texts.
 *
 * Every list and value the plugin returns is freed through it. */
#ifndef KORV_NETMON_OVW_H
#define KORV_NETMON_OVW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t OVwFieldId;  /* 0: none */
typedef uint32_t OVwObjectId;

enum { OVW_VALUE_INTEGER = 1, OVW_VALUE_OBJECT = 2, OVW_VALUE_TEXT = 3 };

typedef struct OVwFieldValue {
  int32_t kind; /* OVW_VALUE_* */
  union {
    int32_t integer;
    OVwObjectId object;
    char* text;
  } u;
} OVwFieldValue;

typedef struct OVwObjectIdList {
  uint32_t count;
  OVwObjectId* ids;
} OVwObjectIdList;

/* 0 when the database could be opened. */
typedef int (*OVwDbInit_t)(void);
typedef void (*OVwDbDone_t)(void);
/* The last error code of the library. */
typedef int (*OVwError_t)(void);
typedef OVwFieldId (*OVwDbFieldNameToFieldId_t)(const char* name);
/* The objects whose field holds the value (every object that has the field
 * when value is null); null on failure. */
typedef OVwObjectIdList* (*OVwDbListObjectsByFieldValue_t)(OVwFieldId field, const OVwFieldValue* value);
/* The object's value of the field; null on failure. */
typedef OVwFieldValue* (*OVwDbGetFieldValue_t)(OVwObjectId object, OVwFieldId field);
typedef void (*OVwDbFreeObjectIdList_t)(OVwObjectIdList* list);
typedef void (*OVwDbFreeFieldValue_t)(OVwFieldValue* value);

#ifdef __cplusplus
}
#endif
#endif
