/* dialcancel: asks the notification service to cancel pending notifications.
 *
 * Each entry checks the operator, builds one control record (CRB, mode 8,
 * korvrecords/crb.h) and writes it as one record on the pipe
 * "korvane_tel_dmain_crb". The service cancels what matches when it serves
 * the record; the entry does not wait for that.
 *
 * Operator check: the user name and password must be those of a user of the
 * user file (service/lib/group/userlib.dat of the installation while it
 * exists, else lib/group/userlib.dat; its Password value deciphered by
 * strcipher), or a user of the reception file service/Korvusnt.ini
 * (korvusnt/usnt.h: found by the password, UserName = the user name). The
 * service names the operator in its public log by the account that wrote
 * the record.
 *
 * Desktop cancel keys: a desktop notification carries a random key of its
 * own and the administrator's name (the desktop data file's AdminPassword
 * and AdminUserName). KORCancelOfSequenceNo also takes that name with that
 * key as the password, for that notification's sequence number only. The
 * keys are kept as keyed digests (never the key itself) in
 * service/DesktopCancel/<number>.key of the installation, until a cancel of
 * that number is taken or a later notification of the same number stores
 * its own.
 *
 * Entries answer non-zero when the service took the record, else 0 with the
 * calling thread's last error (kobjlib KorvGetLastError):
 *   0x20000001 the cancel request is malformed (number out of range, text
 *              that CP932 cannot hold or too long for its field)
 *   0x20000002 the service is not there or did not take the record
 *   0x20000003 user name or password not registered or wrong
 * Texts are UTF-8. */
#ifndef KORV_DIALCANCEL_H
#define KORV_DIALCANCEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_DIALCANCEL_E_BADREQ 0x20000001u
#define KORV_DIALCANCEL_E_NOSERVICE 0x20000002u
#define KORV_DIALCANCEL_E_OPERATOR 0x20000003u

/* Entry 1: the net entries of net netId (1 to 9998); group: a group ID
 * "001" to "998", or empty or null for every group. */
int KORCancelOfNetId(int32_t netId, const char* user, const char* password, const char* group);
/* Entry 2: the entries whose notification ID equals notifyId exactly (an
 * empty ID matches the entries without one). */
int KORCancelOfNotifyId(const char* notifyId, const char* user, const char* password);
/* Entry 5: every pending entry (kind 1), or every direct and user entry
 * (kind 4); any other kind is malformed. */
int KORCancelAll(const char* user, const char* password, int32_t kind);
/* The entry with notification (sequence) number seqNo (1 to 9,999,999). */
int KORCancelOfSequenceNo(int32_t seqNo, const char* user, const char* password);

#ifdef __cplusplus
}  /* extern "C" */

#include <string>

#include "korvrecords/crb.h"

namespace korv::dialcancel {

// Shared with the other writers of control records (nethold).
// True when the user name and password pass the operator check above.
bool CheckOperator(const char* user, const char* password);
// The user file an operator is checked against: the service's copy
// (service/lib/group/userlib.dat) while the service runs, else the editors'
// copy (lib/group/userlib.dat); "" without an installation folder.
std::string UserFilePath(const std::string& install, bool serviceRunning);
// The operator check of the operation console and the cancel program: the
// section of user (found without regard to case) in userFile holds a
// Password that deciphers (strcipher) to exactly password. Compared in
// constant time; the deciphered text is wiped and never logged. An empty or
// unknown user, a user without a password, an empty password, a missing or
// empty file path never pass.
bool UserFilePasses(const std::string& userFile, const char* user, const char* password);
// Fills the operator field (the user name in CP932, cut at a character
// boundary); false when CP932 cannot hold the name.
bool SetOperator(KorvCrb& crb, const char* user);
// Writes one record on the control pipe: true when the service took it.
bool SendCrb(const KorvCrb& crb);
// Keeps a desktop cancel key of notification seqNo for the administrator
// user (written and synced before it returns); false when it cannot.
// stackTime tells the notification from an earlier one of the same number
// (numbers come round again): the earlier one's keys are dropped.
bool StoreCancelKey(int32_t seqNo, const std::string& user, const std::string& key, int32_t stackTime = 0);
// Drops every cancel key of notification seqNo (its cancel was taken).
void DropCancelKeys(int32_t seqNo);
// True when user and key are a stored cancel key of notification seqNo.
bool CancelKeyPasses(int32_t seqNo, const char* user, const char* key);
// Overwrites a password or key held in text and empties it.
void WipeSecret(std::string& text);

}  // namespace korv::dialcancel
#endif

#endif /* KORV_DIALCANCEL_H */
