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
int KormSendn_To_MessCatchWhy(const char* addr, const char* file, const char* port, int* why);

// Entry 2, for desktop agents: as entry 1 (port null or empty: 39000), the
// message followed by the password line, the sending installation's agent
// password (network.dat of the service copy, deciphered), which desktop
// agents ask of every request. -1 also when no agent password is set or it
// does not decipher: nothing is sent then.
int KormSendn_To_DeskAgent(const char* addr, const char* file, int broadcast, const char* port);

#ifdef __cplusplus
}
#endif
