// The deliberate non-default settings of test installations, each with its
// reason. A test never writes or removes what `korvinit create` writes by
// hand (the fixture rule, tests/support/fixturerule, fails on one that
// does): it calls one of these, so each departure from the default
// installation is named here once.
#pragma once
#include <filesystem>
#include <string>

namespace korv::test {

// Also one of them, declared beside TempInstallation since most road tests
// need it: UseOwnAgentPort (fixture.h), the agent's own free port.

// Mail goes to the test's own SMTP sink (`network.dat` [MServEntry_0]
// SMTPServer and SMTPPort): the sink listens on a free port, since tests
// side by side cannot share the example's 2525.
bool UseMailSink(const std::filesystem::path& install, int port, const std::string& host = "127.0.0.1");

// A standard message file of the test's own text, under the file name the
// default installation gives it (`Setting\CustomFile\<kind>` and the file in
// data/Template and service/data/Template, CP932 with CR LF as the installer
// writes them): for a test that checks how a line or substitution word the
// default text lacks is rendered. false when the kind is no standard one.
bool OwnMessageText(const std::filesystem::path& install, const std::string& kind, const std::string& utf8);

// A value of the default installation removed (key below the product key):
// for a test of the error its absence causes.
bool RemoveDefaultValue(const std::string& subKey, const std::string& name);

// A file of the default installation removed (relative to the installation
// folder): for a test of the error its absence causes.
bool RemoveDefaultFile(const std::filesystem::path& install, const std::filesystem::path& relative);

}  // namespace korv::test
