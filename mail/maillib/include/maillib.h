/* maillib: mail files, address lists, a POP3 client that receives into the
 * TempPOP3 box and an SMTP client that sends one mail file.
 *
 * Strings of the mail file functions are the bytes a mail file holds (CP932,
 * or UTF-8 in a file stored after a byte-order mark: the line readers and
 * header searches begin after the mark, so the first line is found where it
 * stands); the SMTP client reads a mail file as the codec's mail
 * side stores it (CP932, what CP932 lacks in its wire form; UTF-8 after a
 * byte-order mark) and its addresses in UTF-8. Results as each export says; the thread's last error (kobjlib KorvGetLastError) holds
 * the errno of a failed file step.
 *
 * Logs (logcore): "MailFile" (mail file reader) and "SMTP_POP3" (protocol
 * dialogues, "[S]:"/"[R]:" lines; passwords never appear, a mask stands in).
 *
 * Error codes of the POP3 and SMTP records: */
#ifndef KORV_MAILLIB_H
#define KORV_MAILLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ML_E_RESOLVE 0x20000001u      /* server name not resolvable (POP3: 0x20000006) */
#define ML_E_TIMEOUT 0x20000002u      /* time-out (POP3: 0x20000007) */
#define ML_E_REFUSED 0x20000003u      /* connection refused (POP3: 0x20000008) */
#define ML_E_AUTH 0x20000004u         /* SMTP authentication refused or not allowed */
#define ML_E_TLS 0x20000005u          /* TLS not started: handshake or certificate failed, or not offered */
#define ML_E_POP3_RESOLVE 0x20000006u
#define ML_E_POP3_TIMEOUT 0x20000007u
#define ML_E_POP3_REFUSED 0x20000008u
#define ML_E_LOGIN 0x20000009u        /* POP3 user name or password refused */
/* Not attempted, by this client's own rule: a PLAIN or LOGIN password is
 * never sent over a connection without TLS (SMTPS or STARTTLS). */
#define ML_E_AUTH_UNENCRYPTED 0x2000000Au
#define ML_E_PROTOCOL 0x20000064u     /* unexpected reply, connection lost, host unreachable */
#define ML_E_OTHER 0x200000C8u        /* memory, local files, anything else */

/* ---- mail files (the handle holds the file's named mutex while open) ---- */
typedef void* HMAILFILE;
#define MF_INVALID_HANDLE ((HMAILFILE)(intptr_t)-1)
#define MF_LINE_SIZE 4096

HMAILFILE MF_OpenMailFile(const char* path);
int MF_CloseMailFile(HMAILFILE h);
/* Header search up to the first empty line: the first hit whole, later hits
 * appended after a comma, continuation lines joined. The output is cut to
 * outSize - 1 bytes (at a character boundary). 1 when found. */
int MF_SearchHeader(HMAILFILE h, const char* name, char* out, size_t outSize);
/* The whole first line of the file beginning with prefix (case-sensitive). */
int MF_SearchHeaderEx(HMAILFILE h, const char* prefix, char* out, size_t outSize);
int MF_InitFilePointer(HMAILFILE h);
/* One line into buf (MF_LINE_SIZE bytes), line end removed; *eof 1 at the end. */
int MF_Read1Line(HMAILFILE h, char* buf, int* eof);
long MF_GetFileSize(HMAILFILE h);

/* ---- address lists ---- */
typedef struct AA_ADDRESS {
  struct AA_ADDRESS* next;
  struct AA_ADDRESS* prevLast; /* the list's last entry when this one was appended */
  char* address;               /* at most 256 characters */
} AA_ADDRESS;
typedef struct AA_ADDRESS_LIST {
  AA_ADDRESS* first;
  AA_ADDRESS* last;
} AA_ADDRESS_LIST;

/* Addresses of a header value or list ("To: a <x@y>, z@w"); null when none. */
AA_ADDRESS_LIST* AA_AnalyzeAddress(const char* text);
void AA_FreeMemory(AA_ADDRESS_LIST* list);

/* ---- POP3 ---- */
#define POP3_RECVFILE_SIZE 524
#define POP3_TABLE_SLOT 521
typedef struct POP3_INFO {
  uint32_t reserved;
  const char* server;
  int port;
  const char* accountKey;  /* second text given to MailAction */
  const char* accountName; /* first text given to MailAction */
  const char* user;
  const char* password;    /* plain */
  int msgCount;
  int mailboxSize;
  int currentMsg;          /* 1-based, input of POP3_Recv */
  char recvFile[POP3_RECVFILE_SIZE];
  void* connection;
  uint32_t error;
} POP3_INFO;

int POP3_Open(POP3_INFO* info);
int POP3_Close(POP3_INFO* info);
int POP3_RecvCheck(POP3_INFO* info);
int POP3_Recv(POP3_INFO* info, int deleteFlag, int keepFlag, int nameKind, int recvOnly);
/* *table: malloc'ed block of POP3_TABLE_SLOT bytes per message, freed with free(). */
int POP3_OpenRecvClose(POP3_INFO* info, int deleteFlag, int keepFlag, int nameKind, char** table);
/* Rebuilds the Message-ID history from the messages still on the servers. */
int POP3_MsgIDFileRemake(POP3_INFO* work, int count, const POP3_INFO* accounts);

/* ---- SMTP ---- */
typedef struct SMTP_INFO {
  uint32_t reserved1;
  const char* server;
  int port;
  const char* mailFile;
  const char* envelopeFrom;  /* may be empty */
  uint32_t reserved2;
  int connectMode;           /* 1 POP-before-SMTP, 2 SMTP authentication, other neither */
  const char* pop3Server;
  int pop3Port;
  const char* pop3User;
  const char* pop3Password;  /* enciphered (strcipher) */
  const char* smtpUser;
  const char* smtpPassword;  /* enciphered (strcipher) */
  uint32_t recipientHeaders; /* bit 0 To, bit 1 Cc, bit 2 Bcc */
  int senderFromHeader;
  const char* recipients;    /* explicit list, or null */
  void* connection;
  int allowLogin;
  int allowPlain;
  int allowCramMd5;
  int tlsMode;               /* 2 TLS from the start, 3 STARTTLS, other none */
  int tlsOption;
  int lineLimit;             /* 512..4095 */
  uint32_t error;
} SMTP_INFO;

int SMTP_Open(SMTP_INFO* info);
/* Sends the mail file (Message-ID lines renewed) to every recipient the
 * server takes, as SMTP_SendEach does, each refused one logged with the
 * server's reply. 1 when at least one recipient has the mail, 0 when none
 * (error set: the session's, else ML_E_PROTOCOL), -1 on a local failure. */
int SMTP_Send(SMTP_INFO* info);
int SMTP_Close(SMTP_INFO* info);
int SMTP_OpenSendClose(void);

/* ---- SMTP, recipient by recipient ----
 * The mail goes to every recipient the server takes: a 452 to RCPT ends the
 * transaction's recipients and the rest go in a new one; any other refusal
 * leaves that recipient out with the server's reply. */
#define SMTP_ADDRESS_SIZE 257
#define SMTP_REPLY_SIZE 200
enum {
  SMTP_RCPT_OPEN = 0,    /* to be sent */
  SMTP_RCPT_SENT = 1,    /* the server took the mail for it (its 250 to the mail's end) */
  SMTP_RCPT_REFUSED = 2, /* refused for good (a 5xx reply) */
  SMTP_RCPT_LATER = 3,   /* refused for now (4xx), or the server takes no more now */
  SMTP_RCPT_DOUBT = 4,   /* in doubt: the mail's final dot went out and no reply came (the
                          * server may hold it; send it again only under its Message-ID) */
  SMTP_RCPT_UTF8 = 5     /* not sent: its address (or the sender's) is beyond ASCII and the
                          * server does not offer SMTPUTF8 (RFC 6531); addresses are never changed */
};
typedef struct SMTP_RCPT {
  char address[SMTP_ADDRESS_SIZE];
  int state;
  char reply[SMTP_REPLY_SIZE]; /* the reply that refused it: code and text, printable ASCII */
} SMTP_RCPT;
typedef struct SMTP_EACH {
  SMTP_RCPT* rcpts; /* in: OPEN ones are sent, others left alone; out: their states */
  int count;
  char messageId[300]; /* out: the mail's Message-ID */
  /* Just before a transaction's final dot, with the indexes of its recipients. */
  void (*beforeEnd)(void* arg, const int* which, int n);
  /* After its 250; more: recipients are left for a further transaction. */
  void (*taken)(void* arg, const int* which, int n, int more);
  void* arg;
  /* May be null. The transaction's final write (the rest of its data and the
   * final dot): endWith calls write(ctx) once and returns what write
   * returned, or returns 0 without calling it (the mail is not ended). */
  int (*endWith)(void* arg, int (*write)(void* ctx), void* ctx);
} SMTP_EACH;

/* Completes the mail file's header as SMTP_Send does, the header's
 * Message-ID being messageId when given (else a new one); the header's
 * Message-ID into usedId (size bytes; may be null). 1, or 0 on a file error. */
int SMTP_CompleteMailFile(const char* mailFile, const char* messageId, char* usedId, size_t size);
/* The recipients SMTP_Send would name for the record's mail file (the
 * explicit list, or the selected headers), at most max into out, state
 * OPEN; their count (more than max when out was short), -1 when the file
 * cannot be read. */
int SMTP_ListRecipients(SMTP_INFO* info, SMTP_RCPT* out, int max);
/* Sends the mail file once to each OPEN recipient, in as many transactions
 * as the server needs, keeping every Message-ID line the file holds (a
 * missing header line is added as SMTP_Send adds it). 1 when the session
 * ran its course (each recipient sent or refused), 0 when it broke (error
 * set; recipients of a transaction whose final dot got no reply are DOUBT,
 * with the reason in their reply, other recipients the server did not
 * confirm stay OPEN), -1 on a local failure. */
int SMTP_SendEach(SMTP_INFO* info, SMTP_EACH* each);
/* A new Message-ID "<MMDDYYYYhhmmss.n@host>" into out (at least 300 bytes). */
int SMTP_CreateMessageID(char* out);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <vector>

namespace korv::maillib {

/* A mail held in memory, for a sender that made the text itself and keeps
 * no file of it while it sends (no copy aside, no rewrite, no lock file). */

/* The text completed as SMTP_CompleteMailFile completes a file, the
 * header's Message-ID being messageId when not empty (else a new one);
 * usedId gets it. nullopt when no Message-ID could be made. */
std::optional<std::string> CompleteMailText(const std::string& text, const std::string& messageId,
                                            std::string* usedId);
/* The recipients SMTP_ListRecipients names for the text. */
std::vector<std::string> ListRecipients(const SMTP_INFO* info, const std::string& text);
/* SMTP_SendEach of the text in place of info->mailFile. processLock false:
 * the caller bounds how many of its sends run at once itself, and
 * Mail\Setting ProcessLock does not make them wait for each other. */
int SendEachText(SMTP_INFO* info, const std::string& text, SMTP_EACH* each, bool processLock = true);

/* A connection kept open between mails, for a sender that sends on. The
 * next send on it resets a transaction the server did not end with its
 * 250 (RSET) and sends its commands together where the server offers
 * PIPELINING. */
/* Whether the session's connection may carry another mail: open, not
 * broken, nothing unread, and nothing come from the server since (a close
 * or a 421 is readable). */
bool Keepable(const SMTP_INFO* info);
/* Keepable, and marked as taken up again: a 421 to its first command is
 * the server closing it meanwhile (the send breaks, nothing is refused). */
bool TakeUp(SMTP_INFO* info);
/* Ends the connection without QUIT (broken, or closed by the server). */
void Discard(SMTP_INFO* info);
/* The words of this thread's last failed step of an SMTP session after its
 * connection opened (the reply that never came or never ended, the
 * connection that closed, a refused step with its reply): empty when none
 * did, or when the connection itself failed (info->error says that). */
std::string LastFailure();

}  // namespace korv::maillib
#endif
#endif /* KORV_MAILLIB_H */
