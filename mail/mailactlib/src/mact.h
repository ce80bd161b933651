// Shared state of one MailAction run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvmail/dbglog.h"

namespace korv::mact {

// The received file read once: each line UTF-8 where it is valid UTF-8, else
// CP932 (the receiver stores header lines decoded to CP932 and bodies as the
// mail brought them); every text below is UTF-8.
struct Mail {
  std::vector<std::string> headerLines;
  std::vector<std::string> bodyLines;
  std::string subject, from, replyTo, contentType, boundary;
  bool multipart = false;
};

struct Ctx {
  std::string inst, mailchk, accountFile, noticeIni;
  std::string account;  // UTF-8
  std::string key;
  Mail mail;
  int mode = 1;
};

const mail::DbgLog& Dbg();
// Public message (category "MailAction"), UTF-8 format and arguments.
void Pub(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Notification codes 1..11 (index = code).
struct Choice {
  bool on[12] = {};
};

// printf of one text argument.
std::string Fmt(const char* format, const std::string& a);

// Section readers (UTF-8 values).
bool HasKey(const std::string& file, const std::string& sec, std::string_view key);
std::string Str(const std::string& file, const std::string& sec, std::string_view key, const char* def = "");
int Int(const std::string& file, const std::string& sec, std::string_view key, int def);

// Actions (Parts of the notifications); true on success.
bool Telephone(Ctx& c, const std::string& sec);
bool Sms(Ctx& c, const std::string& sec);
bool Agent(Ctx& c, const std::string& sec);
bool Fax(Ctx& c, const std::string& sec);
bool Net(Ctx& c, const std::string& sec);
bool PatrolLamp(Ctx& c, const std::string& sec);
bool Command(Ctx& c, const std::string& sec);
bool Sound(Ctx& c, const std::string& sec);
bool ReadAloud(Ctx& c, const std::string& sec);
bool Forward(Ctx& c, const std::string& sec);
bool Reply(Ctx& c, const std::string& sec);

// The mail's text: body lines, or the text/plain parts of a multipart mail.
bool MailText(const Mail& m, std::string& out);
// A new temporary file of <inst>/temp with the prefix and extension.
std::string TempFile(const Ctx& c, const char* prefix, const std::string& ext);

}  // namespace korv::mact
