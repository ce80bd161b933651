/* dialreqlib: delivers one notification request to the notification service.
 *
 * Each entry builds one NRB (korvrecords/nrb.h) from its destination and the
 * named values, and writes it as one record on the pipe
 * "korvane_tel_dmain_nrb". Each thread keeps its connection to the service
 * for its next records (a program that sends one request makes one
 * connection; one that sends many makes one, again after 5 s without a
 * request or when the service has gone). A request with the value
 * NetParallel = 2 also
 * creates the reply pipe "korvane_tel_dmain_nrb_res_pipe<pid>", puts the
 * process ID into nrb_reqid and waits for the service's answer record (while
 * the service's pipe exists; the wait ends when the service goes away).
 *
 * Entries answer non-zero when the service took the request, else 0 with the
 * calling thread's last error (kobjlib KorvGetLastError) set to:
 *   0x20000001 a value or destination is malformed or does not fit its field
 *   0x20000002 the service is not there or did not take the record
 *   0x20000003 the record was cut off while being written
 *   0x20000004 parallel request ended with too few parts notified (answer 1, 2)
 *   0x20000005 parallel request cancelled before enough parts were notified (answer 4)
 *   0x20000006 the reply pipe could not be made or read
 *   0x20000007 the service refused the record: it holds the record's number
 *              (NotifyNumber) for another record
 *   0x20000008 the service stored the record, but the running service does
 *              not hold its group or net (it drops the request with its
 *              Message.log line; the net reaches it at its next start)
 *
 * Sending again. A call that failed with 0x20000003 (the record went out;
 * the service or the connection went away before the receipt came) may
 * have left the request with the service. Send it again only with a number
 * of its own (NotifyNumber,
 * e.g. from KORAllocNotifyNumber) and exactly the same record (the same
 * entry, destination and named values): the service knows the number, gives
 * the second send the first one's receipt and notifies once. A record sent
 * again with another number, or with NotifyNumber 0 (the service gives a new
 * number each time), is a second notification. The service keeps a number
 * while its notification is pending and, after it has ended, for 24 hours or
 * as one of the last 100,000 numbers that ended, whichever is longer.
 *
 * Texts (UTF-8) go into the record's fields whole, in the fields' stored
 * form (korvrecords/textfield.h: CP932 while CP932 holds the text exactly,
 * else UTF-8 after EF BB BF). A text longer than its field (a message, user
 * information, a board or IM text) is cut at a character boundary and, once
 * the service has the request, Message.log names the request and the field;
 * a text that is no UTF-8 is read as CP932 (what a caller of an earlier form
 * hands in) and named the same way. A name (a destination, a file's path, an address, an ID, a language)
 * is never cut or changed: one whose stored form does not fit its field
 * refuses the request (0x20000001).
 *
 * Named values (key, then number or text):
 *   NotifyNumber(n) -> nrb_nstkid; DelFile(n) -> nrb_delfiles and the temporary
 *   flags of the content files; NetParallel(n) -> nrb_parallel; NetRandom(n)
 *   -> nrb_value8; MaxNotifyToTel(n) -> nrb_parcount; NetGrpId(t) ->
 *   nrb_groupid; NotifySpecifyTime(n) -> nrb_spectime (else -1);
 *   NotifyPriorty(n) -> nrb_ap; every other key fills the contents record
 *   field of the same meaning (BellMessage/BellMessageType, Voice/VoiceType,
 *   MailFile, MailAtach, FaxFile, SendOnly, NotifyId, NodeName,
 *   UserInfoType/UserInfo, WebFile, WebImageType/WebImageInfo, AffixFile,
 *   BoardMsgType1/BoardMsg1, BoardMsgType2/BoardMsg2, Desktop*File,
 *   DesktopFrameFile1..8, MailConfirm, MailConfirmWeb, MailConfirmAddr, WebAutoRead, WebImageLocate,
 *   MailPriority, NoToAddrMailHead, NotUseSch, UseDialcmdEnv/DialcmdEnvFile,
 *   ImMessageType/ImMessage, ArbitraryVarFile, SpeakLang). SendOnly sets
 *   nrb_value4. An unknown key is refused (0x20000001).
 */
#ifndef KORV_DIALREQLIB_H
#define KORV_DIALREQLIB_H

#include <stddef.h>
#include <stdint.h>

#include "korvrecords/nrb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_DIALREQ_E_BADARG 0x20000001u
#define KORV_DIALREQ_E_NOSERVICE 0x20000002u
#define KORV_DIALREQ_E_WRITE 0x20000003u
#define KORV_DIALREQ_E_SHORT 0x20000004u
#define KORV_DIALREQ_E_CANCELLED 0x20000005u
#define KORV_DIALREQ_E_REPLY 0x20000006u
#define KORV_DIALREQ_E_REFUSED 0x20000007u
#define KORV_DIALREQ_E_NONET 0x20000008u
/* The service runs but takes no request: the part that carries them could not start. */
#define KORV_DIALREQ_E_NOTREADY 0x20000009u

/* One named value: text is used when the key names a text or a file, else number. */
typedef struct KorvRequestPair {
  const char* key;
  int32_t number;
  const char* text;
} KorvRequestPair;

/* Entry 1: a net of the current (or NetGrpId) group. */
int KorvDialReqNet(int32_t netId, int count, const KorvRequestPair* pairs);
/* Entry 2: a pager; company may be null. */
int KorvDialReqPager(const char* number, const char* company, int count, const KorvRequestPair* pairs);
/* Entry 3: a desktop agent by its network address. */
int KorvDialReqAgentNet(const char* address, int count, const KorvRequestPair* pairs);
/* Entry 4: a desktop agent by its line number. */
int KorvDialReqAgent(const char* address, int count, const KorvRequestPair* pairs);
/* Entry 5: a telephone. */
int KorvDialReqTel(const char* number, int count, const KorvRequestPair* pairs);
/* Entry 6: a mail address. */
int KorvDialReqMail(const char* address, int count, const KorvRequestPair* pairs);
/* Entry 7: a monitored host by its host name; netId -1 without a net; extra may be null. */
int KorvDialReqHost(const char* host, int count, const KorvRequestPair* pairs, int32_t netId,
                    const char* extra);
/* Entry 8: a fax number. */
int KorvDialReqFax(const char* number, int count, const KorvRequestPair* pairs);
/* Entry 9: a monitored host by its IP address (as entry 7). */
int KorvDialReqHostAddr(const char* addr, int count, const KorvRequestPair* pairs, int32_t netId,
                        const char* extra);
/* Entry 10: a patrol lamp by its eleven settings, as the account files hold
 * them (texts; numbers in decimal): on/off action, automatic off, its
 * interval, relay numbers, COM number, remote flag, lamp type, address,
 * password as stored (enciphered; deciphered into the record), channel,
 * maker. A password that does not decipher is refused (0x20000001). */
int KorvDialReqPLamp(const char* on, const char* autoOff, const char* interval, const char* relayNo,
                     const char* comNo, const char* remote, const char* type, const char* addr,
                     const char* pass, const char* channelNo, const char* relayCorp);
/* Entry 13: entry 10 with a twelfth value, the converter type (1: the lamp
 * is reached through the converter's line). */
int KorvDialReqPLampV2(const char* on, const char* autoOff, const char* interval, const char* relayNo,
                       const char* comNo, const char* remote, const char* type, const char* addr,
                       const char* pass, const char* channelNo, const char* relayCorp, const char* convType);
/* Entry 11: a command run by the notification service. The argument vector
 * (null-terminated, argv[0] the program) is joined into the record's command
 * line with every word in double quotes (a quote inside doubled), so the
 * service's word split gives back exactly these words. */
int KorvDialReqCommand(const char* const* argv);
/* The browser notification: medium 258 with the web fields of the pairs
 * (WebFile, WebAutoRead, WebImageLocate, WebImageType, WebImageInfo);
 * KorvDialReqBuild kind 19. */
int KORDialToWeb(int count, const KorvRequestPair* pairs);
/* Entry 14: non-zero when the files of the last refused request of this
 * thread may be deleted (the service cannot have seen the record). */
int KorvDialReqCanDeleteFiles(void);
/* Non-zero: a request call of this thread returns once its record is sent,
 * before the service's receipt (that it is stored) has come; the receipt is
 * read by KorvDialReqAwaitReceipts or before the next record is sent. */
void KorvDialReqDeferReceipts(int on);
/* Waits for the receipt still owed: non-zero when every record sent is stored
 * (or none is owed), else 0 with the last error set. */
int KorvDialReqAwaitReceipts(void);
/* With receipts deferred, a stored record whose group or net the running
 * service does not hold (0x20000008 above) fails neither it nor the next
 * record: each is kept, in send order, and taken here one at a time:
 * non-zero with its group (the record's group field, empty for the current
 * group; cut to size - 1 bytes) and net ID, 0 when none is left. */
int KorvDialReqTakeNotHeld(char* group, size_t size, int32_t* netId);
/* Connects to the notification service now, before a lock the caller is about
 * to wait for (the thread's kept connection, while it is fit for use): the
 * next record this thread sends goes over this connection (if it is still
 * open and young enough for the service to wait for it), so that connecting
 * is not done under the lock. The service's answer to the connection is read
 * when the record goes, so the caller's work meanwhile overlaps the service's.
 * Non-zero when connected; a failure here only means the request connects
 * when it is sent. */
int KorvDialReqConnectAhead(void);
/* Reads the service's answer to the connection made ahead, and looks that the
 * kept connection is still fit (the look the next record's send would make),
 * now: called right before a lock the sends wait for, so that neither the
 * wait for the service nor the look is made under it. Non-zero when the next
 * record goes over the kept connection; 0 when it connects anew then. */
int KorvDialReqReadyAhead(void);
/* Entry 15: a named destination (user): medium 0 tel, 1 pager, 2 mail, 3 fax,
 * 5 agent, 6 desktop; slot -1 all, else 0-based. */
int KorvDialReqName(const char* name, int medium, int slot, int count, const KorvRequestPair* pairs);
/* Entry 16: a printed notify-information file. */
int KorvDialReqNif(const char* path, int count, const KorvRequestPair* pairs);
/* Entry 17: an IP telephone; telType is 2. */
int KorvDialReqIpTel(const char* number, int telType, int count, const KorvRequestPair* pairs);
/* Entry 18: an IP telephone list text. */
int KorvDialReqIpTelList(const char* text, int count, const KorvRequestPair* pairs);

/* Builds the record an entry would send (for tests and tools): 0, or the
 * error value of the table above. kind: the entry number. */
uint32_t KorvDialReqBuild(KorvNrb* nrb, int kind, const char* dest, const char* dest2,
                          int32_t number1, int32_t number2, int count, const KorvRequestPair* pairs);

#ifdef __cplusplus
}
#endif
#endif
