// The network settings file network.dat: where it lies, and the readings of
// it that several programs share (the message agent's port and password).
// The settings programs write <install>/lib/Network/network.dat; the
// notification service copies lib into service/lib when it starts, and the
// services read that copy. Every access goes through TKorvMemIniFile.
#pragma once

#include <string>

// <install>/lib/Network/network.dat; raises TKorvException when no
// installation folder is registered.
std::string KorvNetworkDatPath();
// <install>/service/lib/Network/network.dat (the services' copy); empty
// when no installation folder is registered.
std::string KorvServiceNetworkDatPath();

// The default TCP port of the message agent protocol.
inline constexpr int kKorvAgentDefaultPort = 35000;
// The TCP service name that names the agent port.
inline constexpr const char* kKorvAgentServiceName = "korvaneagent";

// The message agent port of the file's Common section: PortNo when it is a
// port number (1-65535); otherwise the TCP service it names (PortService 1,
// or an empty PortNo: "korvaneagent") through korv::ServicePort (system
// services database, then <system root>/services), then "korvaneagent";
// 35000 when nothing names a port.
int KorvAgentPort(const std::string& networkDat);

// The message agent password of Common/Password, deciphered. True with an
// empty password when none is stored; false (password empty) when the
// stored text does not decipher.
bool KorvAgentPassword(const std::string& networkDat, std::string& password);
