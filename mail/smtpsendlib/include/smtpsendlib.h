/* smtpsendlib: sends one mail file by SMTP through the product's mail
 * servers (the MailServer entries of <installation>/service/lib/Network/
 * network.dat), with maillib's SMTP client.
 *
 * Entry 2 (Korv_SMTP_MailSend, also named Func_SMTP_MailSend): MailSendEach
 * below without its outcome per recipient: it tries each
 * complete server entry in order (SMTPServer, From and Address set) until
 * one takes the mail: protocol 1 plain, 2 TLS from the start, 3 STARTTLS;
 * NeedSMTPAuth with SMTPAuthType 1 POP-before-SMTP (Pop3Server, Pop3User,
 * Pop3Pass) or 2 SMTP authentication (SMTPAccount, SMTPPassword and the
 * allowed mechanisms SMTPAuthMechLOGIN/PLAIN/CMD5). The envelope sender is
 * the entry's Address; recipients are the To, Cc and Bcc lines of the file,
 * or the request's recipient text when given. The mail file is completed
 * (Date, Message-ID, MIME lines) in place and converted to ISO-2022-JP on
 * the wire. Each attempt sends the file with the From: of the entry it
 * goes through added (unless the file has its own), made in memory: no
 * file is written per attempt. Non-zero when
 * at least one recipient has the mail; else 0 with result1 =
 * the step's result (223 mail server not in use or no usable entry, 0
 * refused, -1 local failure) and result2 = the SMTP client's error code
 * (maillib.h).
 *
 * korv::smtpsend::MailSendEach (C++): the same walk of the entries,
 * recipient by recipient: the mail goes to every recipient a server takes,
 * those a server refused are tried at the next entry, and the outcome of
 * each is given back. One Message-ID for the mail wherever it goes. */
#ifndef KORV_SMTPSENDLIB_H
#define KORV_SMTPSENDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmtpMailRequest {
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t port;          /* 25 */
  const char* mailFile;   /* the mail file to send */
  uint32_t reserved5[10];
  uint32_t replyConfirm;  /* member 15: reply confirmation with a reply address */
  const char* recipients; /* member 16: joined To text for a Bcc mail, or null */
  uint32_t reserved17[8];
} SmtpMailRequest;

typedef struct SmtpSendRequest {
  SmtpMailRequest* request;
  uint32_t webConfirm;
  int32_t result1;
  uint32_t result2;
} SmtpSendRequest;

int Korv_SMTP_MailSend(SmtpSendRequest* req);
int Func_SMTP_MailSend(SmtpSendRequest* req);

#ifdef __cplusplus
}

#include <functional>
#include <string>
#include <vector>

namespace korv::smtpsend {

// Why a recipient has no mail.
enum class Cause {
  None,         // it has the mail
  Refused,      // a server answered with a refusal (reply: its code and text)
  Unreachable,  // no server was reached: connection refused, timed out, name not found
  OurRule,      // this client would not send: a password over an unencrypted connection
  Broken,       // the session failed otherwise (authentication, TLS, connection lost)
  InDoubt,      // the mail's final dot went out and no reply came: the server may hold
                // it (reply says why); it goes again only under the same Message-ID
  Utf8Address,  // its address (or the sender's) is beyond ASCII and no server that took
                // it offered SMTPUTF8: never sent changed
};

// A server entry that did not take a recipient: "server:port", and why
// (its reply, or the session's failure in words).
struct EntryFailure {
  std::string server;
  std::string why;
};

// One recipient of the mail and what became of it.
struct Recipient {
  std::string address;
  int state = 0;        // SMTP_RCPT_SENT, _REFUSED or _LATER (maillib.h); LATER when in doubt
  std::string reply;    // the refusal: the server's reply, or the session's failure in words
  Cause cause = Cause::None;
  bool already = false; // named in skip: taken for sent, not sent again
  // Sent through a later entry after an earlier one left it in doubt: that
  // server ("server:port: why") may hold the mail too, under the same Message-ID.
  std::string doubt;
  // Sent through a later entry: each earlier entry that did not take it.
  std::vector<EntryFailure> failedBefore;
};

// Worth trying again later: refused for now, no server reached, or in doubt.
bool WorthRetry(const Recipient& r);

struct EachSend {
  // in: the header's Message-ID to keep (a mail sent again); out: the mail's.
  std::string messageId;
  // in: addresses that have the mail already: not sent again.
  std::vector<std::string> skip;
  // Just before a transaction's final dot, and after its 250 (last: no
  // recipient is left to try anywhere), on the sending thread.
  std::function<void(const std::vector<std::string>& rcpts, const std::string& messageId)> beforeEnd;
  std::function<void(const std::vector<std::string>& rcpts, const std::string& messageId, bool last)> taken;
  // The final write of a transaction's data, after beforeEnd: called with
  // the write, it runs it once and returns what the write returned, or
  // returns false without it (the mail's end never went out). Empty:
  // written at once.
  std::function<bool(const std::function<bool()>& write)> endWith;
  // out: every recipient of the mail.
  std::vector<Recipient> recipients;
  // in: the mail's text, when the caller keeps no file of it (the request's
  // mailFile may then be null): completed and sent from memory.
  const std::string* text = nullptr;
  // in: the mail file is the caller's own copy for this send, made again
  // from its request after a crash: completed in place without a copy
  // aside or a sync. Otherwise it is rewritten durably.
  bool scratch = false;
  // in: the caller bounds how many of its mails are out at once (the
  // notification service's relay bound): Mail\Setting ProcessLock, which
  // lets one send run at a time in all processes, does not hold them up.
  bool ownBound = false;
  // in: the sender sends on (a service): the connection stays open after
  // the mail for its next one through the same server entry, and one left
  // unused for two seconds ends with QUIT. A kept connection the server
  // closed meanwhile is replaced before the mail's end is reached.
  bool keepOpen = false;
};

// 1 when at least one recipient has the mail (or every one had it already),
// else 0 with the request's results set as Korv_SMTP_MailSend sets them.
int MailSendEach(SmtpSendRequest* req, EachSend& each);

}  // namespace korv::smtpsend
#endif
#endif
