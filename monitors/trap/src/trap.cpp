// Decoding of received traps into the v2 form and their texts.
#include "korvtrapmon/trap.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "korv/codec.h"

namespace korv::trapmon {

namespace {

const Oid kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kSnmpTrapEnterprise = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const Oid kAgentAddress = {1, 3, 6, 1, 3, 1057, 1};
const Oid kStandardTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};

bool CopyOid(const oid* in, size_t len, Oid& out) {
  out.clear();
  if (len > MAX_OID_LEN || (len > 0 && !in)) return false;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    if (in[i] > 0xFFFFFFFFul) return false;
    out.push_back(static_cast<uint32_t>(in[i]));
  }
  return true;
}

bool CopyValue(const netsnmp_variable_list& vb, SnmpValue& v) {
  v = SnmpValue{};
  const auto bytes = [&] {
    v.octets.assign(vb.val.string ? reinterpret_cast<const char*>(vb.val.string) : "", vb.val.string ? vb.val_len : 0);
  };
  switch (vb.type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      v.tag = vb.type;
      v.number = vb.val.integer ? static_cast<uint32_t>(*vb.val.integer) : 0;
      return true;
    case ASN_BIT_STR:
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
      v.tag = vb.type;
      bytes();
      return true;
    case ASN_IPADDRESS:
    case ASN_NSAP:
      v.tag = kIpAddress;
      bytes();
      return true;
    case ASN_OBJECT_ID:
      v.tag = kObjectId;
      return CopyOid(vb.val.objid, vb.val_len / sizeof(oid), v.oid);
    case ASN_COUNTER64:
      v.tag = kCounter64;
      if (vb.val.counter64) v.number64 = (static_cast<uint64_t>(vb.val.counter64->high) << 32) | vb.val.counter64->low;
      return true;
    default:
      v.tag = kNull;
      return true;
  }
}

std::string Dotted(const std::string& four) {
  if (four.size() != 4) return {};
  char buf[20];
  const auto* b = reinterpret_cast<const unsigned char*>(four.data());
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

std::string HexBytes(const char* name, const std::string& octets) {
  std::string out = std::string("(") + name + ")";
  char buf[8];
  for (unsigned char c : octets) {
    std::snprintf(buf, sizeof buf, "<0x%02x>", c);
    out += buf;
  }
  return out;
}

// The generic and specific numbers of a snmpTrapOID.0 value.
void MapTrapOid(const Oid& trapOid, CKorvSnmpTrap& trap) {
  if (trapOid.size() == kStandardTraps.size() + 1 &&
      std::equal(kStandardTraps.begin(), kStandardTraps.end(), trapOid.begin()) && trapOid.back() >= 1 &&
      trapOid.back() <= 6) {
    trap.genericTrap = static_cast<int32_t>(trapOid.back()) - 1;
    trap.specificTrap = 0;
    return;
  }
  trap.genericTrap = 6;
  trap.specificTrap = trapOid.empty() ? 0 : static_cast<int32_t>(trapOid.back());
}

// A v1 trap's bindings in the v2 form.
bool TranslateV1(const snmp_pdu& pdu, std::vector<VarBind>& out) {
  if (pdu.trap_type < 0 || pdu.trap_type > 6) return false;
  Oid enterprise;
  if (!CopyOid(pdu.enterprise, pdu.enterprise_length, enterprise)) return false;
  VarBind up{kSysUpTime, {}};
  up.value.tag = kTimeTicks;
  up.value.number = static_cast<uint32_t>(pdu.time);
  out.push_back(up);
  VarBind trapOid{kSnmpTrapOid, {}};
  trapOid.value.tag = kObjectId;
  if (pdu.trap_type == 6) {
    trapOid.value.oid = enterprise;
    trapOid.value.oid.push_back(0);
    trapOid.value.oid.push_back(static_cast<uint32_t>(pdu.specific_type));
  } else {
    trapOid.value.oid = kStandardTraps;
    trapOid.value.oid.push_back(static_cast<uint32_t>(pdu.trap_type) + 1);
  }
  out.push_back(trapOid);
  for (const netsnmp_variable_list* vb = pdu.variables; vb; vb = vb->next_variable) {
    VarBind b;
    if (!CopyOid(vb->name, vb->name_length, b.name) || !CopyValue(*vb, b.value)) return false;
    out.push_back(std::move(b));
  }
  VarBind agent{kAgentAddress, {}};
  agent.value.tag = kIpAddress;
  agent.value.octets.assign(reinterpret_cast<const char*>(pdu.agent_addr), 4);
  out.push_back(agent);
  VarBind ent{kSnmpTrapEnterprise, {}};
  ent.value.tag = kObjectId;
  ent.value.oid = enterprise;
  out.push_back(ent);
  return true;
}

}  // namespace

std::string OidText(const Oid& oid) {
  std::string out;
  char buf[16];
  for (uint32_t s : oid) {
    std::snprintf(buf, sizeof buf, ".%u", s);
    out += buf;
  }
  return out;
}

bool StrToOid(const std::string& text, Oid& out) {
  out.clear();
  if (text.empty()) return false;
  size_t at = 0;
  if (text[0] == '.') {
    at = 1;
  } else {
    out = {1, 3, 6, 1, 2, 1};
  }
  if (at >= text.size()) return false;
  while (at <= text.size()) {
    const size_t dot = text.find('.', at);
    const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    out.push_back(static_cast<uint32_t>(v));
    if (out.size() > MAX_OID_LEN) return false;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return true;
}

bool EnterpriseToOid(const std::string& text, Oid& out) {
  return StrToOid(!text.empty() && text[0] != '.' ? "." + text : text, out);
}

std::string FormatSnmpValue(const SnmpValue& v) {
  char buf[64];
  switch (v.tag) {
    case kInteger32:
      std::snprintf(buf, sizeof buf, "(Integer32)%d", static_cast<int32_t>(v.number));
      return buf;
    case kBits:
      return HexBytes("Bits", v.octets);
    case kOctetString: {
      // Text when it is text: ASCII, UTF-8, or CP932 (the old platform's
      // senders) with a character beyond ASCII; never a control byte.
      bool controls = false, ascii = true;
      for (unsigned char c : v.octets) {
        if (c < 0x20 || c == 0x7f) controls = true;
        if (c >= 0x80) ascii = false;
      }
      if (controls) return HexBytes("OctetString", v.octets);
      if (ascii || korv::codec::IsValidUtf8(v.octets)) return "(String)" + v.octets;
      std::string text;
      if (korv::codec::ExactFromCp932(v.octets, text)) return "(String)" + text;
      return HexBytes("OctetString", v.octets);
    }
    case kObjectId:
      return OidText(v.oid);
    case kSequence:
      return HexBytes("Sequence", v.octets);
    case kIpAddress:
      return "(IpAddress)" + Dotted(v.octets);
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kUInteger32: {
      const char* name = v.tag == kCounter32 ? "Counter32" : v.tag == kGauge32 ? "Gauge32"
                         : v.tag == kTimeTicks ? "TimeTicks" : "UInteger32";
      std::snprintf(buf, sizeof buf, "(%s)%d", name, static_cast<int32_t>(v.number));
      return buf;
    }
    case kOpaque:
      return HexBytes("Opaque", v.octets);
    case kCounter64:
      std::snprintf(buf, sizeof buf, "(Counter64)%" PRIu64, v.number64);
      return buf;
    default:
      return "(unknown)";
  }
}

std::string CKorvSnmpTrap::GetSourceAddrText() const { return Dotted(sourceAddr); }
std::string CKorvSnmpTrap::GetAgentAddrText() const { return Dotted(agentAddr); }
std::string CKorvSnmpTrap::GetGenericTrapName() const { return GenericTrapName(genericTrap); }

std::string GenericTrapName(int generic) {
  static const char* kNames[] = {"coldStart(0)", "warmStart(1)", "linkDown(2)", "linkUp(3)",
                                 "authenticationFailure(4)", "egpNeighborLoss(5)", "enterpriseSpecific(6)"};
  return generic >= 0 && generic <= 6 ? kNames[generic] : std::string();
}

std::vector<std::string> FormatVarBinds(const CKorvSnmpTrap& trap) {
  std::vector<std::string> out;
  out.reserve(trap.varBinds.size());
  for (const VarBind& b : trap.varBinds) out.push_back(OidText(b.name) + " : " + FormatSnmpValue(b.value));
  return out;
}

bool DecodeTrapPdu(const snmp_pdu& pdu, const std::string& source, int32_t& counter, CKorvSnmpTrap& trap) {
  trap = CKorvSnmpTrap{};
  if (pdu.version != SNMP_VERSION_1 && pdu.version != SNMP_VERSION_2c) return false;
  std::vector<VarBind> binds;
  if (pdu.command == SNMP_MSG_TRAP && pdu.version == SNMP_VERSION_1) {
    if (!TranslateV1(pdu, binds)) return false;
  } else if (pdu.command == SNMP_MSG_TRAP2 && pdu.version == SNMP_VERSION_2c) {
    for (const netsnmp_variable_list* vb = pdu.variables; vb; vb = vb->next_variable) {
      VarBind b;
      if (!CopyOid(vb->name, vb->name_length, b.name) || !CopyValue(*vb, b.value)) return false;
      binds.push_back(std::move(b));
    }
  } else {
    return false;
  }
  CKorvSnmpTrap t;
  t.community.assign(pdu.community ? reinterpret_cast<const char*>(pdu.community) : "",
                     pdu.community ? pdu.community_len : 0);
  t.sourceAddr = source.size() == 4 ? source : std::string(4, '\xff');
  for (size_t i = 0; i < binds.size(); ++i) {
    const VarBind& b = binds[i];
    if (i == 0 && b.name == kSysUpTime && b.value.tag == kTimeTicks) t.timeStamp = b.value.number;
    if (i == 1 && b.name == kSnmpTrapOid && b.value.tag == kObjectId) MapTrapOid(b.value.oid, t);
    if (i + 1 == binds.size() && b.name == kSnmpTrapEnterprise && b.value.tag == kObjectId) t.enterprise = b.value.oid;
    // Only an address value is taken as the agent's address.
    if (b.name == kAgentAddress && (b.value.tag == kIpAddress || b.value.tag == kOctetString))
      t.agentAddr = b.value.octets;
  }
  t.varBinds = std::move(binds);
  t.id = ++counter;
  t.received = std::time(nullptr);
  t.valid = true;
  trap = std::move(t);
  return true;
}

}  // namespace korv::trapmon
