// sipp scenarios of a presence server for one fetch: the answer to the
// SUBSCRIBE (optionally after a digest challenge) and the NOTIFY with a
// PIDF document, or silence.
#pragma once
#include <string>

namespace presencepeer {

inline std::string Scenario(const std::string& steps) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"presence\">\n" + steps + "\n</scenario>\n";
}

inline std::string Reply(const std::string& statusLine, const std::string& extra = "") {
  return "<send><![CDATA[\n" + statusLine +
         "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
         "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n" + extra + "Content-Length: 0\n\n]]></send>\n";
}

inline std::string Pidf(const std::string& basic) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
         "entity=\"sip:[service]@[local_ip]\"><tuple id=\"t1\"><status><basic>" + basic +
         "</basic></status></tuple></presence>\n";
}

// The SUBSCRIBE is remembered (From into $from) so that the NOTIFY belongs to it.
inline std::string RecvSubscribe() {
  return "<recv request=\"SUBSCRIBE\"><action>"
         "<ereg regexp=\"From: ([^\\r\\n]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
         "<log message=\"[$f0]\"/></action></recv>\n";
}

inline std::string Notify(const std::string& basic) {
  return "<send><![CDATA[\nNOTIFY sip:[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:[service]@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo: [$from]\nCall-ID: [call_id]\n"
         "CSeq: 1 NOTIFY\nEvent: presence\nSubscription-State: terminated;reason=timeout\nMax-Forwards: 70\n"
         "Content-Type: application/pidf+xml\nContent-Length: [len]\n\n" +
         Pidf(basic) + "]]></send>\n<recv response=\"200\"/>\n";
}

// A fetch answered 202 and notified with basic "open" or "closed".
inline std::string Answered(const std::string& basic) {
  return Scenario(RecvSubscribe() + Reply("SIP/2.0 202 Accepted", "Expires: 0\n") + Notify(basic));
}

// The first SUBSCRIBE is challenged; the second must carry the right answer
// for user and password (else 403), then the fetch goes on.
inline std::string Challenged(const std::string& basic, const std::string& user, const std::string& password) {
  return Scenario(
      "<recv request=\"SUBSCRIBE\"/>\n" +
      Reply("SIP/2.0 401 Unauthorized",
            "WWW-Authenticate: Digest realm=\"korv.test\", nonce=\"n0nce51\", algorithm=MD5\n") +
      "<recv request=\"SUBSCRIBE\"><action><verifyauth assign_to=\"authok\" username=\"" + user + "\" password=\"" +
      password + "\"/><ereg regexp=\"From: ([^\\r\\n]*)\" search_in=\"msg\" assign_to=\"f0,from\"/>"
      "<log message=\"[$f0]\"/></action></recv>\n"
      "<nop test=\"authok\" next=\"ok\"/>\n" + Reply("SIP/2.0 403 Forbidden") +
      "<nop next=\"end\"/>\n<label id=\"ok\"/>\n" + Reply("SIP/2.0 202 Accepted", "Expires: 0\n") + Notify(basic) +
      "<label id=\"end\"/>\n");
}

// Takes the SUBSCRIBE and answers nothing.
inline std::string Silent() { return Scenario("<recv request=\"SUBSCRIBE\"/>\n<pause milliseconds=\"3000\"/>\n"); }

// Refuses the SUBSCRIBE.
inline std::string Refused(int status, const std::string& reason) {
  return Scenario("<recv request=\"SUBSCRIBE\"/>\n" + Reply("SIP/2.0 " + std::to_string(status) + " " + reason));
}

}  // namespace presencepeer
