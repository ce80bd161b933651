// The MsgHarbor message worker (type 28) and the letter transfers to
// MsgHarbor, the message receiver on a user's computer: over a modem data
// connection and over the network.
#pragma once
#include <string>

#include "korvrecords/mrb.h"
#include "linedaemon/letter.h"

namespace korv::linedaemon {

// The handler of type 28 (main loop).
int mdmn_catch();

// A letter to the MsgHarbor at a telephone number (the daemon's line):
// 0 or a result code.
int mdmn_msgagent(const std::string& number, const std::string& files, const std::string& password,
                  const std::string* attachments);
// A letter to the MsgHarbor at a host ("host[:port]", "+"-joined list)
// over the network: 0 or a result code (201, 207, 213, 219, 220).
int mdmn_msgagent_sendn(const std::string& host, const std::string& files, const std::string& password,
                        const std::string* attachments, int flag, const KorvMrb& block,
                        const LetterTransContext& ctx);

// The letter text of message files for MsgHarbor: the password line, the
// "SUB:" lines as "Subject:", variables expanded; lineEnd between lines;
// dotted: a line beginning with "." gets another in front; attachments
// (may be null): "+"-joined files sent as multipart parts after the letter.
// 0, 219 or 220.
int MsgHarborLetter(const std::string& files, const std::string& password, const LetterTransContext& ctx,
                    const char* lineEnd, bool dotted, const std::string* attachments, std::string& out);

}  // namespace korv::linedaemon
