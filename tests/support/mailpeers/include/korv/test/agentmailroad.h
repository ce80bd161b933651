// The mail road of the agent's web-console tests: a private dovecot (POP3,
// LMTP, SASL) holding the agent's and the console's mailboxes behind a
// private postfix, in a folder of its own under /tmp, and the mail server
// entry that sends the agent's replies through that postfix.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"

namespace korv::test {

struct AgentMailRoad {
  static constexpr const char* kAgent = "agent@korvane.test";
  static constexpr const char* kAgentPass = "agentpass";
  static constexpr const char* kConsole = "console@korvane.test";
  static constexpr const char* kConsolePass = "consolepass";

  std::filesystem::path dir;
  TestCa ca;
  std::unique_ptr<DovecotPeer> dovecot;
  std::unique_ptr<PostfixPeer> postfix;

  // `prefix` names the folder (<TMPDIR>/<prefix>.XXXXXX); call under
  // ASSERT_NO_FATAL_FAILURE.
  void Start(const std::string& prefix) {
    std::string tmpl = TempTemplate(prefix + ".XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // The peers' folder must be open to their own accounts (postfix, nobody).
    ::chmod(dir.c_str(), 0755);
    ASSERT_TRUE(ca.Create(dir / "ca"));
    DovecotPeer::Options o;
    o.lmtp = true;
    o.users = {{kAgent, kAgentPass}, {kConsole, kConsolePass}};
    dovecot = DovecotPeer::Start(dir / "dovecot", ca, o);
    ASSERT_TRUE(dovecot);
    postfix = PostfixPeer::Start(dir / "postfix", ca, dovecot->AuthSocket(), dovecot->LmtpPort(), "lmtp");
    ASSERT_TRUE(postfix);
  }

  // The agent's mail server entry (section, key, value) for the replies:
  // SMTP with STARTTLS and AUTH PLAIN through the postfix; `encPassword` is
  // the agent's password as the settings store it.
  std::vector<std::array<std::string, 3>> MailServerIni(const std::string& encPassword) const {
    const std::string port = std::to_string(postfix->SmtpPort());
    return {{"MailServer", "Use", "1"},
            {"MailServer", "Address", kAgent},
            {"MailServer", "MServCount", "1"},
            {"MServEntry_0", "SMTPServer", "127.0.0.1"},
            {"MServEntry_0", "SMTPPort", port},
            {"MServEntry_0", "SMTPProtocol", "3"},
            {"MServEntry_0", "From", "Korvane Agent"},
            {"MServEntry_0", "Address", kAgent},
            {"MServEntry_0", "NeedSMTPAuth", "1"},
            {"MServEntry_0", "SMTPAuthType", "2"},
            {"MServEntry_0", "SMTPAccount", kAgent},
            {"MServEntry_0", "SMTPPassword", encPassword},
            {"MServEntry_0", "SMTPAuthMechPLAIN", "1"}};
  }

  // The console's web-console request `code`, sent by swaks as the console
  // through the postfix to the agent (the body starts with the command
  // password line), with more header lines when given (a MIME body's own);
  // call under ASSERT_NO_FATAL_FAILURE.
  void SendConsoleRequest(const std::string& code, const std::string& body,
                          const std::vector<std::string>& moreHeaders = {}) const {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(dir / "swaks.log");
    so.stderrSpec = korv::StdioSpec::ToFile(dir / "swaks.log", true);
    std::vector<std::string> argv = {
        "swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()), "--tls", "--auth", "PLAIN",
        "--auth-user", kConsole, "--auth-password", kConsolePass, "--from", kConsole, "--to", kAgent, "--header",
        "Subject: _%Korvane_WEBCONSOLE_Message", "--add-header", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
        "--add-header", "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9", "--add-header",
        "_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt"};
    for (const std::string& h : moreHeaders) argv.insert(argv.end(), {"--add-header", h});
    argv.insert(argv.end(), {"--body", body});
    auto sw = korv::Process::Spawn(argv, so);
    ASSERT_TRUE(sw);
    // Generous: postfix, dovecot's auth and swaks's TLS start slowly on a loaded host.
    ASSERT_EQ(EndCode(*sw, 180000), 0) << ReadFileBytes(dir / "swaks.log");
  }

  // The peers stopped before their folder goes.
  ~AgentMailRoad() {
    postfix.reset();
    dovecot.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace korv::test
