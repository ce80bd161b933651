/* isarelaylib: an ISA relay unit (five lamps, a buzzer, a sound player)
 * driven by text commands run on the unit through the remote shell
 * (TCP 514, from a reserved source port: root or CAP_NET_BIND_SERVICE).
 *
 * Isarelaylib_main is one complete run from an argument vector; its exit
 * codes: 0 success (also -h), 2 an option is wrong or missing, 4 with -k
 * any other failure (the unit does not answer), 5 host not reachable,
 * refused or timed out, 1 any other failure. Results of the other entries
 * are the shared error codes, 2000 when the unit answered something else.
 */
#ifndef KORV_ISARELAYLIB_H
#define KORV_ISARELAYLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum { ISA_E_UNEXPECTED_RESPONSE = 2000 };
/* The longest user name (-u, -lu) and password (-pw) a run takes, in bytes. */
enum { ISA_USER_MAX = 16, ISA_PASSWORD_MAX = 50 };

typedef struct IsaDriver {
  char host[1024];
  char localUser[17];
  char remoteUser[17];
  char password[54];
  int connTimeout; /* seconds */
  int recvTimeout; /* seconds, whole reply */
} IsaDriver;

/* Lamps 1-5 then the buzzer: 0 unchanged, 1 off, 2 on / pattern 1, 3 blink 1
 * / pattern 2, 4 blink 2 / pattern 3. */
typedef struct IsaAcopState {
  int states[6];
} IsaAcopState;

/* operation 0 unchanged, 1 stop, 2 play; file 1-20; count 0-99. */
typedef struct IsaSpopState {
  int operation;
  unsigned short fileNo;
  unsigned short playCount;
} IsaSpopState;

typedef struct RshParams {
  int connTimeout; /* seconds, > 0 */
  int recvTimeout; /* seconds, > 0, the whole reply */
  char localUser[17];
  char remoteUser[17];
  void* logHandle;  /* the library's debug log, or null */
  void* logMutex;   /* held while a line is written, or null */
} RshParams;

int Isarelaylib_main(int argc, char** argv);
IsaDriver* Isarelaylib_Create(void);
void Isarelaylib_Free(IsaDriver* driver);
int Isarelaylib_LoadConfig(IsaDriver* driver);
int Isarelaylib_SendAcop(IsaDriver* driver, const IsaAcopState* state, char* reply, size_t replySize);
int Isarelaylib_SendSpop(IsaDriver* driver, const IsaSpopState* state, char* reply, size_t replySize);
int Isarelaylib_SendAlof(IsaDriver* driver, char* reply, size_t replySize);
int Isarelaylib_GetAcopStatus(IsaDriver* driver, IsaAcopState* state, char* reply, size_t replySize);
int Isarelaylib_LogInit(void);
void Isarelaylib_LogClose(void);
void Isarelaylib_LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Isarelaylib_LogPublic(int number, ...);
/* The driver's name of a code, as "(code:%d=%s)" lines print it. */
const char* Isarelaylib_CodeName(int code);
/* Why the calling thread's last Isarelaylib_main failed, in words, when it
 * says more than its exit code (the unit's name that does not resolve);
 * "" otherwise. */
const char* Isarelaylib_LastFailureText(void);

/* One command on a host by the remote shell; reply holds replySize + 1
 * bytes and gets the output text without the server's status byte. */
int KorvRsh_Exec(const RshParams* params, const char* host, const char* command, char* reply, size_t replySize);

#ifdef __cplusplus
}
#include <string>
// The usage text, naming the program run (isarelaycmd or isarelaylib).
std::string Isarelaylib_UsageText();
extern "C" {
#endif
#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
