// sendnotify: hands a message file to message catchers over TCP.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Entry 1. Sends the file to the catcher at each address of the "+"-joined
// list (port text null or empty: 35000); with broadcast 0 the first catcher
// that takes it ends the run. 0 delivered (the file is then removed), 1 no
// catcher took it, -1 bad arguments or an unreadable file.
int KormSendn_To_MessCatch(const char* addr, const char* file, int broadcast, int flag, const char* port);

// As entry 1 to the first catcher that takes it, and why it was not taken:
// *why one of KORMSENDN_* (over several addresses a catcher's answer counts
// before silence), -1 for bad arguments or an unreadable file.
#define KORMSENDN_DELIVERED 0
#define KORMSENDN_NO_LISTENER 1 /* connection refused: nothing listens there */
#define KORMSENDN_UNREACHABLE 2 /* no route to the host */
#define KORMSENDN_UNANSWERED 3  /* no connection or no answer in time */
#define KORMSENDN_REFUSED 4     /* the catcher read the message and reset it */
#define KORMSENDN_UNRESOLVED 5  /* the name does not resolve (entry 3 only) */
#define KORMSENDN_PASSWORD 6    /* the catcher refused the agent password (entry 3 only) */
#define KORMSENDN_NO_PASSWORD 7 /* nothing sent: no agent password of our own (entry 3, desk) */
int KormSendn_To_MessCatchWhy(const char* addr, const char* file, const char* port, int* why);

// Entry 3: the send of entry 1 (desk 0) or entry 2 (desk 1) over the
// "+"-joined list (every destination with broadcast 1, else until one takes
// it), each destination tried handed to each() in list order with its
// KORMSENDN_* outcome and the catcher's reply line ("" when it gave none).
// The result is entry 1's or entry 2's; each() may be null.
typedef void (*KormSendn_EachFn)(void* ctx, const char* dest, int outcome, const char* reply);
int KormSendn_To_Each(const char* addr, const char* file, int broadcast, const char* port, int desk,
                      KormSendn_EachFn each, void* ctx);

// The cause of an outcome as the public lines say it ("名前解決できません", ...).
const char* KormSendn_OutcomeText(int outcome);

// The public line (Message.log) of a destination not reached:
// "<head> <medium>[<dest>]への通知が失敗しました。(<cause>[: <reply>])";
// head names the notification (may be empty). The line as written.
#ifdef __cplusplus
}
#include <string>
// The cause with the catcher's reply beside it ("受け付けを拒否されました: disk full").
std::string KormSendn_Cause(int outcome, const std::string& reply);
std::string KormSendn_NotReachedLine(const std::string& head, const std::string& medium, const std::string& dest,
                                     int outcome, const std::string& reply);
// Writes that line to Message.log.
void KormSendn_LogNotReached(const std::string& head, const std::string& medium, const std::string& dest, int outcome,
                             const std::string& reply);
extern "C" {
#endif

// Entry 2, for desktop agents: as entry 1 (port null or empty: 39000), the
// message followed by the password line, the sending installation's agent
// password (network.dat of the service copy, deciphered), which desktop
// agents ask of every request. -1 also when no agent password is set or it
// does not decipher: nothing is sent then.
int KormSendn_To_DeskAgent(const char* addr, const char* file, int broadcast, const char* port);

#ifdef __cplusplus
}
#endif
