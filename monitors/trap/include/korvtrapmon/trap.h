// One received SNMP trap in the v2 form (sysUpTime.0, snmpTrapOID.0, the
// trap's own bindings, the agent address as 1.3.6.1.3.1057.1 and the v1
// enterprise as snmpTrapEnterprise.0 last), decoded from a net-snmp PDU.
// SNMPv1 traps are turned into that form here; v2c traps are taken as they
// come; other versions and PDU types are not traps to us.
//
// Everything in a trap comes from the network: texts made from it are only
// written to logs, quoted record fields and single command words.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct snmp_pdu;

namespace korv::trapmon {

using Oid = std::vector<uint32_t>;

// Value tags (the ASN.1/SMI encoding's).
enum Tag : uint8_t {
  kInteger32 = 2, kBits = 3, kOctetString = 4, kNull = 5, kObjectId = 6, kSequence = 48,
  kIpAddress = 64, kCounter32 = 65, kGauge32 = 66, kTimeTicks = 67, kOpaque = 68, kNsap = 69,
  kCounter64 = 70, kUInteger32 = 71,
};

struct SnmpValue {
  uint8_t tag = kNull;
  uint32_t number = 0;  // 2, 65, 66, 67, 71 (Integer32 as its bits)
  uint64_t number64 = 0;
  std::string octets;   // 3, 4, 48, 64, 68
  Oid oid;              // 6
};

struct VarBind {
  Oid name;
  SnmpValue value;
};

// ".1.3.6" style (a leading dot per sub-identifier); empty for an empty one.
std::string OidText(const Oid& oid);
// A condition's identifier text: a leading dot gives the full identifier,
// without it the text counts from mib-2 (1.3.6.1.2.1). Digits and dots
// only; false for anything else.
bool StrToOid(const std::string& text, Oid& out);
// An enterprise condition: the full identifier with or without its leading
// dot (an enterprise never lies below mib-2, and the editor stores the text
// as typed). Digits and dots only; false for anything else.
bool EnterpriseToOid(const std::string& text, Oid& out);
// The value as the logs show it ("(Integer32)5", "(String)abc", ...).
std::string FormatSnmpValue(const SnmpValue& v);

class CKorvSnmpTrap {
 public:
  bool valid = false;
  Oid enterprise;
  std::string sourceAddr;  // 4 bytes, network order
  std::string agentAddr;   // octets of 1.3.6.1.3.1057.1
  int32_t genericTrap = 0;
  int32_t specificTrap = 0;
  std::string community;
  uint32_t timeStamp = 0;
  std::vector<VarBind> varBinds;
  int32_t id = 0;
  std::time_t received = 0;

  std::string GetEnterpriseText() const { return OidText(enterprise); }
  std::string GetSourceAddrText() const;
  std::string GetAgentAddrText() const;
  std::string GetCommunityText() const { return community; }
  std::string GetGenericTrapName() const;
  bool IsEnterpriseSpecific() const { return genericTrap == 6; }
};

// The generic trap's name ("coldStart(0)" ...), empty outside 0..6.
std::string GenericTrapName(int generic);
// One "%s : %s" line per binding.
std::vector<std::string> FormatVarBinds(const CKorvSnmpTrap& trap);

// Decodes a received PDU (v1 Trap or v2c SNMPv2-Trap) into trap; source is
// the datagram's IPv4 sender (4 bytes, network order; "\xff\xff\xff\xff"
// when it was not IPv4). On success the counter is incremented and taken
// as the trap's id. False (trap left empty) for anything else.
bool DecodeTrapPdu(const snmp_pdu& pdu, const std::string& source, int32_t& counter, CKorvSnmpTrap& trap);

}  // namespace korv::trapmon
