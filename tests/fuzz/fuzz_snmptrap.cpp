// fuzz-libs: korvtrapmon
// Trap datagrams as the network delivers them: parsed by net-snmp, turned
// into our trap form, formatted, and tested against binding conditions of
// every kind.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "korvtrapmon/trap.h"
#include "korvtrapmon/trapmon.h"

namespace {

// Builds the one session that all inputs are parsed with, on the first call. Nothing is received
// over its transport here: the datagrams come straight from the fuzzer, and the session only gives
// snmp_parse its context.
void* ParseSession() {
  static void* sessp = [] {
    ::setenv("MIBS", "", 1);
    // The options must stand before init_snmp, which reads configuration and persistent data; set
    // later, they would let the machine's own files influence the run.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // The library's certificate index lives in its persistent folder even
    // with saving off: the target's scratch, never /var/lib/snmp.
    static const std::string persistent = (korv::fuzz::Scratch() / "snmp").string();
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, persistent.c_str());
    init_snmp("fuzz_snmptrap");
    // Port 0 lets the system pick a free port, so several fuzz processes can run side by side.
    netsnmp_transport* t = netsnmp_transport_open_server("snmptrap", "udp:127.0.0.1:0");
    KORV_FUZZ_CHECK(t != nullptr);
    netsnmp_session sess;
    snmp_sess_init(&sess);
    // The default version ties the session to no single SNMP version, so the version in the
    // datagram decides how it is parsed.
    sess.version = SNMP_DEFAULT_VERSION;
    sess.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    return snmp_sess_add(&sess, t, nullptr, nullptr);
  }();
  return sessp;
}

// Parsed once and kept for all inputs. The texts have from three to six fields, so conditions with
// and without the later ones are both tried.
const std::vector<korv::trapmon::CKorvTrapBinding>& Conditions() {
  static const std::vector<korv::trapmon::CKorvTrapBinding> c = {
      korv::trapmon::CKorvTrapBinding::Parse(".1.3.6.1.4.1.99.10,1,1,5,-5,5"),
      korv::trapmon::CKorvTrapBinding::Parse(".1.3.6.1.4.1.99.12,0,4,4,7"),
      korv::trapmon::CKorvTrapBinding::Parse(".1.3.6.1.4.1.99.11,1,6,0,alarm"),
      korv::trapmon::CKorvTrapBinding::Parse(".1.3.6.1.4.1.99.13,1,7,0,.1.3.6.1.4.1.99"),
      korv::trapmon::CKorvTrapBinding::Parse(".1.3.6.1.4.1.99.14,1,8,0,10.0.0.1"),
      korv::trapmon::CKorvTrapBinding::Parse("1.3.0,1,0")};
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  void* sessp = ParseSession();
  if (!sessp) return 0;
  // snmp_parse takes a writable buffer, and the fuzzer's input must not be changed.
  std::vector<u_char> bytes(data, data + size);
  // Zeroed memory from calloc, because snmp_free_pdu releases it with free and also follows its
  // pointers: after a failed parse, those never filled in must be null.
  auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
  if (!pdu) return 0;
  if (snmp_parse(static_cast<struct session_list*>(sessp), snmp_sess_session(sessp), pdu, bytes.data(), size) ==
      SNMP_ERR_NOERROR) {
    int32_t counter = 0;
    korv::trapmon::CKorvSnmpTrap trap;
    // The address is four raw bytes, 7F 00 00 01. The length is given because a plain string
    // constructor would stop at the first zero and keep one byte; the check below expects it to
    // read as 127.0.0.1.
    if (korv::trapmon::DecodeTrapPdu(*pdu, std::string("\x7f\0\0\1", 4), counter, trap)) {
      KORV_FUZZ_CHECK(trap.valid && trap.id == 1 && counter == 1);
      KORV_FUZZ_CHECK(trap.genericTrap >= 0 && trap.genericTrap <= 6);
      KORV_FUZZ_CHECK(trap.GetSourceAddrText() == "127.0.0.1");
      const auto lines = korv::trapmon::FormatVarBinds(trap);
      KORV_FUZZ_CHECK(lines.size() == trap.varBinds.size());
      // Whether a condition matches depends on the input, so only the test's safe return counts,
      // not its answer.
      for (const auto& c : Conditions()) (void)c.Test(trap);
      (void)trap.GetEnterpriseText();
      (void)trap.GetAgentAddrText();
    } else {
      // A refused PDU must not use up a trap number: the counter moves from 0 to 1 only for a trap
      // that was taken.
      KORV_FUZZ_CHECK(!trap.valid && counter == 0);
    }
  }
  snmp_free_pdu(pdu);
  return 0;
}
