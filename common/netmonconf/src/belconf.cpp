/*
 * Turns keyword/value pairs from the service INI file into the CONFIG and SETTING records, and
 * builds the product's file paths under the installation folder. One static table drives the first
 * part: it supplies the defaults, the lookup by keyword, and the rule by which a value is checked
 * and the field where it lands. A read fills two new records with defaults, lays the accepted
 * values over them, and hands both to the caller at the end. The path table is separate shared
 * state behind a mutex, and it stays empty until MakeInstallPaths has succeeded once.
 */
#include "korvnotify/belconf.h"

#include <errno.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "logcore.h"
#include "regreadlib.h"
#include "strcipher.h"

namespace korv::notify {

namespace {

// Expands to two initializers, so one use in a table row fills both the offset and the size member
// of KeywordEntry. Both come from the struct itself, so a field can be moved or resized without
// touching its row.
#define KW_FIELD(rec, f) offsetof(rec, f), sizeof(rec::f)

// The nullptr word stops the search in Apply, so each list must end with it. The numbers are what
// gets stored: "vrx" puts 2 in the field, and the table default 3 equals "direct1", whose 7
// characters are also the row's length limit.
constexpr KwWord kDialgetWords[] = {{"direct", 1}, {"vrx", 2}, {"direct1", 3}, {nullptr, 0}};
// 84 and 80 are the character codes of 'T' and 'P', so the integer field can be compared with a
// character. The comparison is exact, and a lower-case "t" is rejected.
constexpr KwWord kLinetypeWords[] = {{"T", 84}, {"P", 80}, {nullptr, 0}};
// Listing the digits as words confines the value to 1 through 4. A plain one-digit integer row
// would also let 0 and 5 to 9 through.
constexpr KwWord kPortnotifyWords[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {nullptr, 0}};

// Columns follow KeywordEntry: keyword, kind, target, field, limit, exact, rule, words, integer
// default, text default. The target number must name the same struct as KW_FIELD (0 CONFIG, 1
// SETTING), otherwise the offset is applied to the wrong record. A text array needs three times
// the limit plus one byte: limit 50 gives 151. The enciphered rows differ, because their limit of
// 64 is for the enciphered text and the array is sized for the deciphered one. Defaults bypass the
// rules, so a row must carry a default that already satisfies its own rule.
const KeywordEntry kTable[] = {
    {"dretrytime", KwKind::Int, 0, KW_FIELD(CONFIG, dretrytime), 2, false, KwRule::None, nullptr, 90, nullptr},
    {"pbxdigit", KwKind::Str, 0, KW_FIELD(CONFIG, pbxdigit), 6, false, KwRule::Pbx, nullptr, 0, ""},
    {"prefix", KwKind::Str, 0, KW_FIELD(CONFIG, prefix), 50, false, KwRule::None, nullptr, 0, ""},
    {"suffix", KwKind::Str, 0, KW_FIELD(CONFIG, suffix), 50, false, KwRule::Suffix, nullptr, 0, "##"},
    {"filewatch", KwKind::Int, 0, KW_FIELD(CONFIG, filewatch), 3, false, KwRule::None, nullptr, 90, nullptr},
    {"dtespeed", KwKind::Int, 0, KW_FIELD(CONFIG, dtespeed), 5, false, KwRule::None, nullptr, 38400, nullptr},
    {"samplebit", KwKind::Int, 0, KW_FIELD(CONFIG, samplebit), 1, false, KwRule::None, nullptr, 4, nullptr},
    {"ring1", KwKind::Int, 0, KW_FIELD(CONFIG, ring1), 2, false, KwRule::None, nullptr, 0, nullptr},
    {"ring2", KwKind::Int, 0, KW_FIELD(CONFIG, ring2), 2, false, KwRule::None, nullptr, 0, nullptr},
    {"comport", KwKind::Str, 0, KW_FIELD(CONFIG, comport), 50, false, KwRule::None, nullptr, 0, ""},
    {"modemlog", KwKind::Int, 0, KW_FIELD(CONFIG, modemlog), 4, false, KwRule::None, nullptr, 200, nullptr},
    {"syslog", KwKind::Int, 0, KW_FIELD(CONFIG, syslog), 4, false, KwRule::None, nullptr, 100, nullptr},
    {"iobuffer", KwKind::Int, 0, KW_FIELD(CONFIG, iobuffer), 3, false, KwRule::None, nullptr, 10, nullptr},
    {"beep", KwKind::Str, 0, KW_FIELD(CONFIG, beep), 2, false, KwRule::Beep, nullptr, 0, "e1"},
    {"delayedtime", KwKind::Int, 0, KW_FIELD(CONFIG, delayedtime), 3, false, KwRule::None, nullptr, 90, nullptr},
    {"recorddev", KwKind::Int, 0, KW_FIELD(CONFIG, recorddev), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"playdev", KwKind::Int, 0, KW_FIELD(CONFIG, playdev), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"telephonedev", KwKind::Int, 0, KW_FIELD(CONFIG, telephonedev), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"lcdon", KwKind::Str, 0, KW_FIELD(CONFIG, lcdon), 5, false, KwRule::None, nullptr, 0, ""},
    {"lcdoff", KwKind::Str, 0, KW_FIELD(CONFIG, lcdoff), 5, false, KwRule::None, nullptr, 0, ""},
    {"modemtime", KwKind::Int, 0, KW_FIELD(CONFIG, modemtime), 2, false, KwRule::None, nullptr, 20, nullptr},
    {"modem#vbt", KwKind::Int, 0, KW_FIELD(CONFIG, modem_vbt), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"modem#vra", KwKind::Int, 0, KW_FIELD(CONFIG, modem_vra), 3, false, KwRule::None, nullptr, 50, nullptr},
    {"modem#vsp", KwKind::Int, 0, KW_FIELD(CONFIG, modem_vsp), 3, false, KwRule::None, nullptr, 55, nullptr},
    {"modem#vss", KwKind::Int, 0, KW_FIELD(CONFIG, modem_vss), 1, false, KwRule::None, nullptr, 2, nullptr},
    {"docomo", KwKind::Str, 0, KW_FIELD(CONFIG, docomo), 3, false, KwRule::None, nullptr, 0, "##"},
    {"telmes", KwKind::Str, 0, KW_FIELD(CONFIG, telmes), 3, false, KwRule::None, nullptr, 0, "#"},
    {"readbyte", KwKind::Int, 0, KW_FIELD(CONFIG, readbyte), 2, false, KwRule::None, nullptr, 0, nullptr},
    {"writebyte", KwKind::Int, 0, KW_FIELD(CONFIG, writebyte), 2, false, KwRule::None, nullptr, 2, nullptr},
    {"deadtime", KwKind::Int, 0, KW_FIELD(CONFIG, deadtime), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"spacetime", KwKind::Int, 0, KW_FIELD(CONFIG, spacetime), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"deletebyte", KwKind::Int, 0, KW_FIELD(CONFIG, deletebyte), 4, false, KwRule::None, nullptr, 2000, nullptr},
    {"debug", KwKind::Str, 0, KW_FIELD(CONFIG, debug), 6, false, KwRule::Debug, nullptr, 0, "100000"},
    {"bell#vra", KwKind::Int, 0, KW_FIELD(CONFIG, bell_vra), 3, false, KwRule::None, nullptr, 0, nullptr},
    {"bell#vrn", KwKind::Int, 0, KW_FIELD(CONFIG, bell_vrn), 3, false, KwRule::None, nullptr, 0, nullptr},
    {"modem#vts", KwKind::Str, 0, KW_FIELD(CONFIG, modem_vts), 20, false, KwRule::None, nullptr, 0, "{D,3}"},
    {"messagedev", KwKind::Int, 0, KW_FIELD(CONFIG, messagedev), 1, false, KwRule::None, nullptr, 2, nullptr},
    {"modemretry", KwKind::Int, 0, KW_FIELD(CONFIG, modemretry), 3, false, KwRule::None, nullptr, 2, nullptr},
    {"script", KwKind::Str, 0, KW_FIELD(CONFIG, script), 3, false, KwRule::XEmpty, nullptr, 0, "1"},
    {"modem#vsd", KwKind::Int, 0, KW_FIELD(CONFIG, modem_vsd), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"record#vsd", KwKind::Int, 0, KW_FIELD(CONFIG, record_vsd), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"dial#dletime", KwKind::Int, 0, KW_FIELD(CONFIG, dial_dletime), 2, false, KwRule::None, nullptr, 3, nullptr},
    {"bell#dletime", KwKind::Int, 0, KW_FIELD(CONFIG, bell_dletime), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"ring#dletime", KwKind::Int, 0, KW_FIELD(CONFIG, ring_dletime), 2, false, KwRule::None, nullptr, 4, nullptr},
    {"vrxvtd", KwKind::Str, 0, KW_FIELD(CONFIG, vrxvtd), 11, false, KwRule::None, nullptr, 0, "FF,FF,FF"},
    {"dialget", KwKind::Word, 0, KW_FIELD(CONFIG, dialget), 7, false, KwRule::Word, kDialgetWords, 3, nullptr},
    {"dlegetretry", KwKind::Int, 0, KW_FIELD(CONFIG, dlegetretry), 3, false, KwRule::None, nullptr, 10, nullptr},
    {"dletel", KwKind::Str, 0, KW_FIELD(CONFIG, dletel), 24, false, KwRule::XEmpty, nullptr, 0, "acdehotu"},
    {"dlebell", KwKind::Str, 0, KW_FIELD(CONFIG, dlebell), 24, false, KwRule::XEmpty, nullptr, 0, "cebdhoqstu0123456789*#"},
    {"dlevrx", KwKind::Str, 0, KW_FIELD(CONFIG, dlevrx), 24, false, KwRule::XEmpty, nullptr, 0, "sqhtu"},
    {"dlevtx", KwKind::Str, 0, KW_FIELD(CONFIG, dlevtx), 24, false, KwRule::XEmpty, nullptr, 0, "234567890*#cedhoqstu"},
    {"dlering", KwKind::Str, 0, KW_FIELD(CONFIG, dlering), 24, false, KwRule::XEmpty, nullptr, 0, "adfhotu"},
    {"connecttime", KwKind::Int, 0, KW_FIELD(CONFIG, connecttime), 2, false, KwRule::None, nullptr, 10, nullptr},
    {"dialget#vsd", KwKind::Int, 0, KW_FIELD(CONFIG, dialget_vsd), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"atdvcontime", KwKind::Int, 0, KW_FIELD(CONFIG, atdvcontime), 2, false, KwRule::None, nullptr, 90, nullptr},
    {"file_making", KwKind::Int, 0, KW_FIELD(CONFIG, file_making), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"file_delting", KwKind::Int, 0, KW_FIELD(CONFIG, file_delting), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"file_capacity", KwKind::Int, 0, KW_FIELD(CONFIG, file_capacity), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"file_change", KwKind::Int, 0, KW_FIELD(CONFIG, file_change), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"pc_ftpsleep", KwKind::Int, 0, KW_FIELD(CONFIG, pc_ftpsleep), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"logsize_comm", KwKind::Int, 0, KW_FIELD(CONFIG, logsize_comm), -1, false, KwRule::LogSize, nullptr, 32, nullptr},
    {"pc_inputtime", KwKind::Int, 0, KW_FIELD(CONFIG, pc_inputtime), 3, false, KwRule::None, nullptr, 10, nullptr},
    {"pc_login_limit", KwKind::Int, 0, KW_FIELD(CONFIG, pc_login_limit), 3, false, KwRule::None, nullptr, 3, nullptr},
    {"pc_input_limit", KwKind::Int, 0, KW_FIELD(CONFIG, pc_input_limit), 3, false, KwRule::None, nullptr, 3, nullptr},
    {"pc_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, pc_logsize), 3, false, KwRule::None, nullptr, 32, nullptr},
    {"pc_modemint", KwKind::Str, 0, KW_FIELD(CONFIG, pc_modemint), 51, false, KwRule::None, nullptr, 0, "#CLS=0S0=0S7=50A"},
    {"cmdsleep", KwKind::Int, 0, KW_FIELD(CONFIG, cmdsleep), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"pc_linkdle", KwKind::Str, 0, KW_FIELD(CONFIG, pc_linkdle), 1, false, KwRule::None, nullptr, 0, "1"},
    {"pc_connecttime", KwKind::Int, 0, KW_FIELD(CONFIG, pc_connecttime), 2, false, KwRule::None, nullptr, 90, nullptr},
    {"cmdexelimit", KwKind::Int, 0, KW_FIELD(CONFIG, cmdexelimit), 3, false, KwRule::None, nullptr, 0, nullptr},
    {"pc_uploadtime", KwKind::Int, 0, KW_FIELD(CONFIG, pc_uploadtime), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"pc_login_limittime", KwKind::Int, 0, KW_FIELD(CONFIG, pc_login_limittime), 3, false, KwRule::None, nullptr, 15, nullptr},
    {"nifty_road", KwKind::Int, 0, KW_FIELD(CONFIG, nifty_road), -1, false, KwRule::NiftyRoad, nullptr, 0, nullptr},
    {"nifty_uid", KwKind::Str, 0, KW_FIELD(CONFIG, nifty_uid), 15, false, KwRule::None, nullptr, 0, ""},
    {"nifty_pwd", KwKind::Str, 0, KW_FIELD(CONFIG, nifty_pwd), 18, false, KwRule::None, nullptr, 0, ""},
    {"nifty_script", KwKind::Int, 0, KW_FIELD(CONFIG, nifty_script), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"nifty_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, nifty_logsize), 3, false, KwRule::None, nullptr, 32, nullptr},
    {"nifty_telprefix", KwKind::Str, 0, KW_FIELD(CONFIG, nifty_telprefix), 7, false, KwRule::None, nullptr, 0, ""},
    {"nifty_telmax", KwKind::Int, 0, KW_FIELD(CONFIG, nifty_telmax), 3, false, KwRule::None, nullptr, 10, nullptr},
    {"CTS_control", KwKind::Int, 0, KW_FIELD(CONFIG, CTS_control), 1, false, KwRule::None, nullptr, 2, nullptr},
    {"tone_interval", KwKind::Int, 0, KW_FIELD(CONFIG, tone_interval), 2, false, KwRule::None, nullptr, 3, nullptr},
    {"FAX_max", KwKind::Int, 0, KW_FIELD(CONFIG, FAX_max), 3, false, KwRule::None, nullptr, 295, nullptr},
    {"ringtime", KwKind::Int, 0, KW_FIELD(CONFIG, ringtime), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"people_script", KwKind::Int, 0, KW_FIELD(CONFIG, people_script), 1, false, KwRule::None, nullptr, 2, nullptr},
    {"people_uid", KwKind::Str, 0, KW_FIELD(CONFIG, people_uid), 15, false, KwRule::None, nullptr, 0, ""},
    {"people_pwd", KwKind::Str, 0, KW_FIELD(CONFIG, people_pwd), 15, false, KwRule::None, nullptr, 0, ""},
    {"pc_dialback", KwKind::Int, 0, KW_FIELD(CONFIG, pc_dialback), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"superid", KwKind::Str, 0, KW_FIELD(CONFIG, superid), 10, true, KwRule::None, nullptr, 0, ""},
    {"cmdreport", KwKind::Int, 0, KW_FIELD(CONFIG, cmdreport), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"checking_time", KwKind::Int, 0, KW_FIELD(CONFIG, checking_time), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"atputmode", KwKind::Str, 0, KW_FIELD(CONFIG, atputmode), 7, false, KwRule::None, nullptr, 0, "00"},
    {"linetype", KwKind::Word, 0, KW_FIELD(CONFIG, linetype), 1, false, KwRule::Word, kLinetypeWords, 84, nullptr},
    {"portnotify", KwKind::Word, 0, KW_FIELD(CONFIG, portnotify), 1, false, KwRule::Word, kPortnotifyWords, 1, nullptr},
    {"ring3", KwKind::Int, 0, KW_FIELD(CONFIG, ring3), 2, false, KwRule::None, nullptr, 1, nullptr},
    {"takeoff_notify", KwKind::Int, 0, KW_FIELD(CONFIG, takeoff_notify), 4, false, KwRule::None, nullptr, 0, nullptr},
    {"takeoff_mail", KwKind::Int, 0, KW_FIELD(CONFIG, takeoff_mail), 4, false, KwRule::None, nullptr, 0, nullptr},
    {"landing_none", KwKind::Int, 0, KW_FIELD(CONFIG, landing_none), 4, false, KwRule::None, nullptr, 7, nullptr},
    {"landing_exist", KwKind::Int, 0, KW_FIELD(CONFIG, landing_exist), 4, false, KwRule::None, nullptr, 9, nullptr},
    {"modemtype", KwKind::Str, 0, KW_FIELD(CONFIG, modemtype), 32, false, KwRule::ModemType, nullptr, 0, "00000000000000000000000000000000"},
    {"delayed", KwKind::Int, 0, KW_FIELD(CONFIG, delayed), 2, false, KwRule::None, nullptr, 3, nullptr},
    {"niftyfax_time", KwKind::Int, 0, KW_FIELD(CONFIG, niftyfax_time), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"dialback_time", KwKind::Int, 0, KW_FIELD(CONFIG, dialback_time), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"file_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, file_logsize), 4, false, KwRule::None, nullptr, 32, nullptr},
    {"docomo2", KwKind::Str, 0, KW_FIELD(CONFIG, docomo2), 3, false, KwRule::None, nullptr, 0, "##"},
    {"pc_offsleep", KwKind::Int, 0, KW_FIELD(CONFIG, pc_offsleep), 3, false, KwRule::None, nullptr, 0, nullptr},
    {"gui_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, gui_logsize), 4, false, KwRule::None, nullptr, 32, nullptr},
    {"flow_start", KwKind::Str, 0, KW_FIELD(CONFIG, flow_start), 11, false, KwRule::None, nullptr, 0, "-"},
    {"flow_end_aiwa", KwKind::Str, 0, KW_FIELD(CONFIG, flow_end_aiwa), 11, false, KwRule::None, nullptr, 0, "-"},
    {"flow_end_omron", KwKind::Str, 0, KW_FIELD(CONFIG, flow_end_omron), 11, false, KwRule::None, nullptr, 0, "-"},
    {"flow_end_etc", KwKind::Str, 0, KW_FIELD(CONFIG, flow_end_etc), 11, false, KwRule::None, nullptr, 0, "-"},
    {"pcputinterval", KwKind::Int, 0, KW_FIELD(CONFIG, pcputinterval), 5, false, KwRule::None, nullptr, 0, nullptr},
    {"wtmsglog_size", KwKind::Int, 0, KW_FIELD(CONFIG, wtmsglog_size), 4, false, KwRule::None, nullptr, 32, nullptr},
    {"novoicespeed", KwKind::Int, 0, KW_FIELD(CONFIG, novoicespeed), 5, false, KwRule::None, nullptr, 19200, nullptr},
    {"prefix_callback", KwKind::Str, 0, KW_FIELD(CONFIG, prefix_callback), 50, false, KwRule::None, nullptr, 0, ""},
    {"suffix_callback", KwKind::Str, 0, KW_FIELD(CONFIG, suffix_callback), 50, false, KwRule::None, nullptr, 0, ""},
    {"prefix_nifty", KwKind::Str, 0, KW_FIELD(CONFIG, prefix_nifty), 50, false, KwRule::None, nullptr, 0, ""},
    {"suffix_nifty", KwKind::Str, 0, KW_FIELD(CONFIG, suffix_nifty), 50, false, KwRule::None, nullptr, 0, ""},
    {"mailport", KwKind::Str, 0, KW_FIELD(CONFIG, mailport), 50, false, KwRule::None, nullptr, 0, ""},
    {"main_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, main_logsize), 4, false, KwRule::None, nullptr, 32, nullptr},
    {"flow_end", KwKind::Str, 0, KW_FIELD(CONFIG, flow_end), 11, false, KwRule::None, nullptr, 0, "-"},
    {"flow_start0", KwKind::Str, 0, KW_FIELD(CONFIG, flow_start0), 11, false, KwRule::None, nullptr, 0, "-"},
    {"flow_end0", KwKind::Str, 0, KW_FIELD(CONFIG, flow_end0), 11, false, KwRule::None, nullptr, 0, "-"},
    {"noflowinterval", KwKind::Int, 0, KW_FIELD(CONFIG, noflowinterval), 5, false, KwRule::None, nullptr, 300, nullptr},
    {"modeminterval", KwKind::Int, 0, KW_FIELD(CONFIG, modeminterval), 5, false, KwRule::None, nullptr, 0, nullptr},
    {"beep#vts", KwKind::Str, 0, KW_FIELD(CONFIG, beep_vts), 20, false, KwRule::None, nullptr, 0, "[700,0,1]"},
    {"diffpath", KwKind::Str, 0, KW_FIELD(CONFIG, diffpath), 32, false, KwRule::None, nullptr, 0, "/bin/diff"},
    {"iconvsjis", KwKind::Str, 0, KW_FIELD(CONFIG, iconvsjis), 16, false, KwRule::None, nullptr, 0, ""},
    {"iconvujis", KwKind::Str, 0, KW_FIELD(CONFIG, iconvujis), 16, false, KwRule::None, nullptr, 0, ""},
    {"redialtime", KwKind::Int, 0, KW_FIELD(CONFIG, redialtime), 3, false, KwRule::None, nullptr, 1, nullptr},
    {"maininterval", KwKind::Int, 0, KW_FIELD(CONFIG, maininterval), 5, false, KwRule::None, nullptr, 10, nullptr},
    {"langsjis", KwKind::Str, 0, KW_FIELD(CONFIG, langsjis), 16, false, KwRule::None, nullptr, 0, ""},
    {"langujis", KwKind::Str, 0, KW_FIELD(CONFIG, langujis), 16, false, KwRule::None, nullptr, 0, ""},
    {"vrxend", KwKind::Str, 0, KW_FIELD(CONFIG, vrxend), 1, false, KwRule::None, nullptr, 0, "a"},
    {"recvcontime", KwKind::Int, 0, KW_FIELD(CONFIG, recvcontime), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"deadtimevrx", KwKind::Int, 0, KW_FIELD(CONFIG, deadtimevrx), 3, false, KwRule::None, nullptr, 120, nullptr},
    {"tcatch_eof", KwKind::Str, 0, KW_FIELD(CONFIG, tcatch_eof), 50, false, KwRule::None, nullptr, 0, "^EOF"},
    {"OVw_Monitoring", KwKind::Int, 0, KW_FIELD(CONFIG, OVw_Monitoring), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"node_ovserve_ival", KwKind::Int, 0, KW_FIELD(CONFIG, node_ovserve_ival), 5, false, KwRule::None, nullptr, 10, nullptr},
    {"node_extract", KwKind::Int, 0, KW_FIELD(CONFIG, node_extract), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"ipsd_logsize", KwKind::Int, 0, KW_FIELD(CONFIG, ipsd_logsize), 4, false, KwRule::None, nullptr, 32, nullptr},
    {"ping_dontroute", KwKind::Int, 0, KW_FIELD(CONFIG, ping_dontroute), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"ping_wtime", KwKind::Int, 0, KW_FIELD(CONFIG, ping_wtime), 5, false, KwRule::None, nullptr, 10, nullptr},
    {"ping_retry", KwKind::Int, 0, KW_FIELD(CONFIG, ping_retry), 5, false, KwRule::None, nullptr, 3, nullptr},
    {"WriteTimeoutMultiplier", KwKind::Int, 0, KW_FIELD(CONFIG, WriteTimeoutMultiplier), 10, false, KwRule::None, nullptr, 100, nullptr},
    {"WriteTimeoutConstant", KwKind::Int, 0, KW_FIELD(CONFIG, WriteTimeoutConstant), 10, false, KwRule::None, nullptr, 10000, nullptr},
    {"ReConnectionCount", KwKind::Int, 0, KW_FIELD(CONFIG, ReConnectionCount), 10, false, KwRule::None, nullptr, 1, nullptr},
    {"ReConnectionInterval", KwKind::Int, 0, KW_FIELD(CONFIG, ReConnectionInterval), 10, false, KwRule::None, nullptr, 5, nullptr},
    {"TpConnectTime", KwKind::Int, 0, KW_FIELD(CONFIG, TpConnectTime), 10, false, KwRule::None, nullptr, 10, nullptr},
    {"TpConnectResponceTime", KwKind::Int, 0, KW_FIELD(CONFIG, TpConnectResponceTime), 10, false, KwRule::None, nullptr, 90, nullptr},
    {"ResponseWaitTime", KwKind::Int, 0, KW_FIELD(CONFIG, ResponseWaitTime), 10, false, KwRule::None, nullptr, 120, nullptr},
    {"TpRedial", KwKind::Int, 0, KW_FIELD(CONFIG, TpRedial), 10, false, KwRule::None, nullptr, 0, nullptr},
    {"takeoff_notify_nopasswrd", KwKind::Int, 0, KW_FIELD(CONFIG, takeoff_notify_nopasswrd), 4, false, KwRule::None, nullptr, 100, nullptr},
    {"PokebellLineCutTime", KwKind::Int, 0, KW_FIELD(CONFIG, PokebellLineCutTime), 4, false, KwRule::None, nullptr, 40, nullptr},
    {"DialPulsLinePPS", KwKind::Str, 0, KW_FIELD(CONFIG, DialPulsLinePPS), 1, false, KwRule::PulsePPS, nullptr, 0, "P"},
    {"SpeakerMonitor", KwKind::Str, 0, KW_FIELD(CONFIG, SpeakerMonitor), 11, false, KwRule::None, nullptr, 0, "M1"},
    {"TpPasswdGuideMaxLen", KwKind::Int, 0, KW_FIELD(CONFIG, TpPasswdGuideMaxLen), 3, false, KwRule::None, nullptr, 128, nullptr},
    {"BellChkDTone", KwKind::Str, 0, KW_FIELD(CONFIG, BellChkDTone), 7, false, KwRule::None, nullptr, 0, ""},
    {"PokeResetCmd", KwKind::Str, 0, KW_FIELD(CONFIG, PokeResetCmd), 7, false, KwRule::None, nullptr, 0, "&D3"},
    {"PokeRestartIval", KwKind::Int, 0, KW_FIELD(CONFIG, PokeRestartIval), 5, false, KwRule::None, nullptr, 90, nullptr},
    {"Language", KwKind::Int, 0, KW_FIELD(CONFIG, Language), 1, false, KwRule::Language, nullptr, 74, nullptr},
    {"tp_WaitTime", KwKind::Int, 0, KW_FIELD(CONFIG, tp_WaitTime), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"tp_WaitNo", KwKind::Int, 0, KW_FIELD(CONFIG, tp_WaitNo), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"tp_beep", KwKind::Str, 0, KW_FIELD(CONFIG, tp_beep), 10, false, KwRule::None, nullptr, 0, "12"},
    {"DevMonResTime", KwKind::Int, 0, KW_FIELD(CONFIG, DevMonResTime), 2, false, KwRule::None, nullptr, 2, nullptr},
    {"DRetry", KwKind::Int, 1, KW_FIELD(SETTING, DRetry), 2, false, KwRule::None, nullptr, 3, nullptr},
    {"AnswerTime", KwKind::Int, 1, KW_FIELD(SETTING, AnswerTime), 3, false, KwRule::None, nullptr, 10, nullptr},
    {"VMRecordTime", KwKind::Int, 1, KW_FIELD(SETTING, VMRecordTime), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"AnswerNumber", KwKind::Int, 1, KW_FIELD(SETTING, AnswerNumber), 1, false, KwRule::None, nullptr, 3, nullptr},
    {"DialTime", KwKind::Int, 1, KW_FIELD(SETTING, DialTime), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"Admin Password", KwKind::Str, 1, KW_FIELD(SETTING, Admin_Password), 64, false, KwRule::Pin4, nullptr, 0, ""},
    {"Notifytime", KwKind::Int, 1, KW_FIELD(SETTING, Notifytime), 3, false, KwRule::None, nullptr, 2, nullptr},
    {"ReNotify", KwKind::Int, 1, KW_FIELD(SETTING, ReNotify), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"Opening", KwKind::Str, 1, KW_FIELD(SETTING, Opening), 520, false, KwRule::None, nullptr, 0, ""},
    {"Modem_vrn", KwKind::Int, 1, KW_FIELD(SETTING, Modem_vrn), 3, false, KwRule::None, nullptr, 100, nullptr},
    {"VMailPassword", KwKind::Str, 1, KW_FIELD(SETTING, VMailPassword), 64, false, KwRule::Pin4, nullptr, 0, ""},
    {"RepeatTime", KwKind::Int, 1, KW_FIELD(SETTING, RepeatTime), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"MasterID", KwKind::Str, 1, KW_FIELD(SETTING, MasterID), 64, false, KwRule::MasterId, nullptr, 0, ""},
    {"Modem_s7", KwKind::Int, 1, KW_FIELD(SETTING, Modem_s7), 3, false, KwRule::None, nullptr, 60, nullptr},
    {"VMTelTime", KwKind::Int, 1, KW_FIELD(SETTING, VMTelTime), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"ReDialMax", KwKind::Int, 1, KW_FIELD(SETTING, ReDialMax), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"Notify", KwKind::Int, 1, KW_FIELD(SETTING, Notify), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"VMMaxBox", KwKind::Int, 1, KW_FIELD(SETTING, VMMaxBox), 2, false, KwRule::None, nullptr, 20, nullptr},
    {"VMTelRetry", KwKind::Int, 1, KW_FIELD(SETTING, VMTelRetry), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"VMBellRetry", KwKind::Int, 1, KW_FIELD(SETTING, VMBellRetry), 2, false, KwRule::None, nullptr, 5, nullptr},
    {"Admin User Name", KwKind::Str, 1, KW_FIELD(SETTING, Admin_User_Name), 20, false, KwRule::None, nullptr, 0, ""},
    {"VMBellMsg", KwKind::Str, 1, KW_FIELD(SETTING, VMBellMsg), 2048, false, KwRule::None, nullptr, 0, ""},
    {"VMBellMsgType", KwKind::Int, 1, KW_FIELD(SETTING, VMBellMsgType), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"VMMailFile", KwKind::Str, 1, KW_FIELD(SETTING, VMMailFile), 520, false, KwRule::None, nullptr, 0, ""},
    {"NotifyAdmin", KwKind::Int, 1, KW_FIELD(SETTING, NotifyAdmin), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"NotifyAdminCycle", KwKind::Int, 1, KW_FIELD(SETTING, NotifyAdminCycle), 4, false, KwRule::None, nullptr, 0, nullptr},
    {"NotifyAdminType", KwKind::Int, 1, KW_FIELD(SETTING, NotifyAdminType), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"DefaultGroup", KwKind::Str, 1, KW_FIELD(SETTING, DefaultGroup), 3, false, KwRule::None, nullptr, 0, ""},
    {"TpRepeatCount", KwKind::Int, 1, KW_FIELD(SETTING, TpRepeatCount), 10, false, KwRule::None, nullptr, 0, nullptr},
    {"TpRedaial", KwKind::Int, 1, KW_FIELD(SETTING, TpRedaial), 10, false, KwRule::None, nullptr, 0, nullptr},
    {"NoReqPass", KwKind::Int, 1, KW_FIELD(SETTING, NoReqPass), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"TelRepeat", KwKind::Int, 1, KW_FIELD(SETTING, TelRepeat), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"BellRepeat", KwKind::Int, 1, KW_FIELD(SETTING, BellRepeat), 3, false, KwRule::None, nullptr, 5, nullptr},
    {"UseNotify", KwKind::Int, 1, KW_FIELD(SETTING, UseNotify), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"FAX_ModemCmd", KwKind::Str, 1, KW_FIELD(SETTING, FAX_ModemCmd), 50, false, KwRule::None, nullptr, 0, ""},
    {"NumberDisplay", KwKind::Int, 1, KW_FIELD(SETTING, NumberDisplay), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"CertifyMasterID", KwKind::Int, 1, KW_FIELD(SETTING, CertifyMasterID), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"CertifyPassword", KwKind::Int, 1, KW_FIELD(SETTING, CertifyPassword), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"OpeningCallin", KwKind::Str, 1, KW_FIELD(SETTING, OpeningCallin), 520, false, KwRule::None, nullptr, 0, ""},
    {"OpeningCallout", KwKind::Str, 1, KW_FIELD(SETTING, OpeningCallout), 520, false, KwRule::None, nullptr, 0, ""},
    {"ScriptPath_Callout", KwKind::Str, 1, KW_FIELD(SETTING, ScriptPath_Callout), 520, false, KwRule::None, nullptr, 0, ""},
    {"ScriptPath_Callin", KwKind::Str, 1, KW_FIELD(SETTING, ScriptPath_Callin), 520, false, KwRule::None, nullptr, 0, ""},
    {"Script_Callout", KwKind::Int, 1, KW_FIELD(SETTING, Script_Callout), 6, false, KwRule::None, nullptr, 0, nullptr},
    {"Script_Callin", KwKind::Int, 1, KW_FIELD(SETTING, Script_Callin), 6, false, KwRule::None, nullptr, 10, nullptr},
    {"CertifyNumberID", KwKind::Int, 1, KW_FIELD(SETTING, CertifyNumberID), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"CertifyNoNumberID", KwKind::Int, 1, KW_FIELD(SETTING, CertifyNoNumberID), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"CertifyMasterID_NoNumberID", KwKind::Int, 1, KW_FIELD(SETTING, CertifyMasterID_NoNumberID), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"CertifyPassword_NoNumberID", KwKind::Int, 1, KW_FIELD(SETTING, CertifyPassword_NoNumberID), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"LineBlockade", KwKind::Int, 1, KW_FIELD(SETTING, LineBlockade), 1, false, KwRule::None, nullptr, 1, nullptr},
    {"NotifyAdminMail", KwKind::Int, 1, KW_FIELD(SETTING, NotifyAdminMail), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"NotifyAdminCmd", KwKind::Int, 1, KW_FIELD(SETTING, NotifyAdminCmd), 1, false, KwRule::None, nullptr, 0, nullptr},
    {"NotifyAdminCmdLine", KwKind::Str, 1, KW_FIELD(SETTING, NotifyAdminCmdLine), 1023, false, KwRule::None, nullptr, 0, ""},
    {"RepeatSignal", KwKind::Int, 1, KW_FIELD(SETTING, RepeatSignal), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatBoard", KwKind::Int, 1, KW_FIELD(SETTING, RepeatBoard), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatWeb", KwKind::Int, 1, KW_FIELD(SETTING, RepeatWeb), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatDeskTop", KwKind::Int, 1, KW_FIELD(SETTING, RepeatDeskTop), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatCommand", KwKind::Int, 1, KW_FIELD(SETTING, RepeatCommand), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatMail", KwKind::Int, 1, KW_FIELD(SETTING, RepeatMail), -1, false, KwRule::SharedInt, nullptr, 2, nullptr},
    {"RepeatAgent", KwKind::Int, 1, KW_FIELD(SETTING, RepeatAgent), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"RepeatFAX", KwKind::Int, 1, KW_FIELD(SETTING, RepeatFAX), -1, false, KwRule::SharedInt, nullptr, 2, nullptr},
    {"RepeatTimeDirect", KwKind::Int, 1, KW_FIELD(SETTING, RepeatTimeDirect), -1, false, KwRule::SharedInt, nullptr, 1, nullptr},
    {"NetTelRepeat", KwKind::Int, 1, KW_FIELD(SETTING, NetTelRepeat), -1, false, KwRule::SharedInt, nullptr, 0, nullptr},
    {"NetSmsRepeat", KwKind::Int, 1, KW_FIELD(SETTING, NetSmsRepeat), -1, false, KwRule::SharedInt, nullptr, 0, nullptr},
    {"NetIPTelRepeat", KwKind::Int, 1, KW_FIELD(SETTING, NetIPTelRepeat), -1, false, KwRule::SharedInt, nullptr, 0, nullptr},
    {"IPTelRepeat", KwKind::Int, 1, KW_FIELD(SETTING, IPTelRepeat), -1, false, KwRule::SharedInt, nullptr, 0, nullptr},
    {"OpeningCalloutIP", KwKind::Str, 1, KW_FIELD(SETTING, OpeningCalloutIP), 520, false, KwRule::None, nullptr, 0, ""},
};

constexpr size_t kTableSize = sizeof(kTable) / sizeof(kTable[0]);
// Adding or removing a row means changing this number too. It catches a lost or doubled line, but
// not a wrong field, target or limit within a row.
static_assert(kTableSize == 230, "keyword table");

// Prefix of the log lines here. It is the same text whether the read came through belconf4 or
// belconf4_file.
constexpr const char* kReader = "belconf4";
constexpr uint32_t kNameListSize = 8192;
constexpr uint32_t kValueSize = 1024;
// 520 bytes of path plus the terminating zero, which matches kProductPathMax. The installation
// folder is read into a buffer of this size as well.
constexpr int kIniPathSize = 521;
// Room for one deciphered text. The table admits at most 64 enciphered bytes, for which the size
// test in Decipher asks 64 / 2 + 1 = 33 bytes, so values that come through Apply fit.
constexpr size_t kDecipherSize = 64;

// Builds the keyword map on the first lookup; the language makes that initialization run once even
// when threads race for it. The keys are views of the literals in kTable, so no text is copied.
// The map is never deleted, which keeps lookups working while static objects are being destroyed.
// Were a keyword listed twice, emplace would keep the first row.
const std::unordered_map<std::string_view, const KeywordEntry*>& Index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const KeywordEntry*>();
    for (const auto& e : kTable) m->emplace(e.keyword, &e);
    return m;
  }();
  return *index;
}

// Picks the record by the entry's target and adds the offset within it. Any target other than
// kTargetConfig selects the SETTING record. Callers therefore pass both records even though a
// given entry touches just one of them.
char* FieldOf(const KeywordEntry& e, CONFIG& c, SETTING& s) {
  char* base = e.target == kTargetConfig ? reinterpret_cast<char*>(&c) : reinterpret_cast<char*>(&s);
  return base + e.offset;
}

// Copies the four bytes instead of writing through a cast pointer, so no int32_t access is made
// through a char address. Neither kind nor size is checked here: with a text entry this would
// overwrite the first four bytes of the text.
void StoreInt(const KeywordEntry& e, CONFIG& c, SETTING& s, int32_t v) {
  std::memcpy(FieldOf(e, c, s), &v, sizeof v);
}

// Stores a text that the checks let through; false when it cannot be held.
bool StoreText(const KeywordEntry& e, CONFIG& c, SETTING& s, std::string_view v) {
  // The extra byte is for the terminating zero. A zero inside the text is refused because readers
  // of the C string would see it end there. Both tests come before any write, so a refused text
  // leaves the field unchanged.
  if (v.size() + 1 > e.size || v.find('\0') != std::string_view::npos) return false;
  char* f = FieldOf(e, c, s);
  if (!v.empty()) std::memcpy(f, v.data(), v.size());  // an empty view may have no data
  // Bytes after the new terminator are not cleared. Storing "ab" over "acdehotu" leaves "ehotu"
  // behind the zero, so fields have to be compared as C strings and not as whole arrays.
  f[v.size()] = '\0';
  return true;
}

// True for an empty text. Rules that count or pad single bytes use it, since in ASCII one
// character is one byte in both UTF-8 and CP932.
bool IsAscii(std::string_view v) {
  for (unsigned char ch : v)
    if (ch >= 0x80) return false;
  return true;
}
// Independent of the locale, and defined for negative char values too, which the standard isdigit
// is not.
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The deciphered text of an enciphered value; false when it does not decipher.
bool Decipher(std::string_view value, std::string& plain) {
  // The cipher call takes a C string and a view need not end with a zero, hence the copy.
  std::string src(value);
  char out[kDecipherSize] = {};
  KorvStrCipherArgs args{src.c_str(), out};
  // Reckons one output byte for every two input characters, plus the terminator. 127 characters
  // need 64 bytes and pass; 128 would need 65 and are refused before DecodeStr gets to write into
  // the buffer.
  if (src.size() / 2 + 1 > sizeof out) return false;
  if (!DecodeStr(&args)) return false;
  // strnlen stops at the end of the buffer even if no zero was written, so the read stays inside
  // the array.
  plain.assign(out, strnlen(out, sizeof out));
  // Clears the stack copy of the deciphered text. The caller now holds the text in `plain` and has
  // to clear that one itself.
  std::memset(out, 0, sizeof out);
  return true;
}

// Checks in a fixed order: can the value be written in CP932, does its stored length fit, then the
// entry's own rule. Returns 0 when accepted and -1 when rejected, and a rejection leaves the field
// as it was. The value must not be empty, because the Beep rule looks at its first character; both
// callers filter empty values out.
int Apply(const KeywordEntry& e, CONFIG& c, SETTING& s, std::string_view v) {
  // Texts that the service INI file cannot hold are never valid values.
  std::string stored;
  // The converted text serves only to measure the length; what gets stored is the UTF-8 value. The
  // two lengths differ: 25 kanji are 50 bytes in CP932 and pass a limit of 50, though they take 75
  // bytes in the record.
  if (!codec::TryFromUtf8(v, codec::Codepage::Cp932, stored)) return -1;
  // A limit of -1 skips the length test. For numbers the limit counts characters, including sign
  // and leading blanks: with limit 1, "-1" and "05" are both rejected even though the numbers are
  // small.
  if (e.limit >= 0) {
    size_t lim = static_cast<size_t>(e.limit);
    // An exact entry refuses shorter values as well: superid takes 10 stored bytes and nothing
    // else.
    if (e.exact ? stored.size() != lim : stored.size() > lim) return -1;
  }
  switch (e.rule) {
    case KwRule::None:
      // Without a special rule the kind decides between number and text. No range is applied to
      // the number beyond 32 bits and the length limit, so "-5" passes for a two-character
      // keyword.
      if (e.kind == KwKind::Int) {
        int32_t n = 0;
        if (!BelconfToInt(v, n)) return -1;
        StoreInt(e, c, s, n);
        return 0;
      }
      return StoreText(e, c, s, v) ? 0 : -1;
    case KwRule::SharedInt:
      return belconf_set_int(e, c, s, v);
    case KwRule::LogSize: {
      int32_t n = 0;
      // The lower bound also catches text without digits: "abc" converts to 0 and is rejected
      // here, while an ordinary integer keyword would store that 0.
      if (!BelconfToInt(v, n) || n < 1) return -1;
      StoreInt(e, c, s, n);
      return 0;
    }
    // Reports success without touching the record, so the field keeps its default 0 whatever the
    // file says. Only a value that cannot be written in CP932 is turned down, by the test above.
    case KwRule::NiftyRoad:
      return 0;
    case KwRule::Word:
      // A row with no word list never enters the loop and rejects every value.
      for (const KwWord* w = e.words; w && w->word; ++w) {
        if (v == w->word) {
          StoreInt(e, c, s, w->value);
          return 0;
        }
      }
      return -1;
    case KwRule::Language:
      if (v == "J" || v == "E") {
        // Stores the character code: "J" gives 74, which is also the table default, and "E" gives
        // 69.
        StoreInt(e, c, s, static_cast<int32_t>(v[0]));
        return 0;
      }
      return -1;
    case KwRule::Pbx:
      // Rejects the whole value when one of these characters occurs anywhere in it; nothing is
      // trimmed.
      if (v.find_first_of(" ,=\t\n") != std::string_view::npos) return -1;
      return StoreText(e, c, s, v) ? 0 : -1;
    case KwRule::Suffix:
      // An empty value never reaches this point, so "X" is the way to clear the default "##". This
      // test must precede the character check, which would reject the letter.
      if (v == "X") return StoreText(e, c, s, "") ? 0 : -1;
      // Checks the whole text before storing any of it. "#12*" is accepted, "12-3" is not.
      for (char ch : v)
        if (!IsDigit(ch) && ch != '#' && ch != '*') return -1;
      return StoreText(e, c, s, v) ? 0 : -1;
    case KwRule::XEmpty:
      // As with the suffix, "X" stands for empty. It has to be the entire value: "Xa" is stored as
      // written.
      return StoreText(e, c, s, v == "X" ? std::string_view() : v) ? 0 : -1;
    case KwRule::Beep: {
      // After a leading digit the second character is free, so "1" and "1x" pass. "e1" passes too,
      // while a lone "e" fails on the size test, which guards the access to the second character.
      bool ok = IsDigit(v[0]) || ((v[0] == 'd' || v[0] == 'e') && v.size() > 1 && IsDigit(v[1]));
      return ok && StoreText(e, c, s, v) ? 0 : -1;
    }
    case KwRule::Debug: {
      // With ASCII only, the limit of 6 stored bytes is also the number of bytes copied below. Six
      // one-byte CP932 katakana would be 18 bytes in UTF-8 and would run over the terminator at
      // position 6.
      if (!IsAscii(v)) return -1;
      char* f = FieldOf(e, c, s);
      // No terminator is written, because the one stored with the default must survive. On the
      // default "100000", the value "01" gives "010000". Values add up: a second one starts from
      // the result of the first.
      std::memcpy(f, v.data(), v.size());  // the flags after the n-th stay
      return 0;
    }
    case KwRule::PulsePPS:
      // Only one-byte values get this far. "Q" is kept and "Z" becomes "P" and counts as accepted,
      // but "PP" has already failed the length limit.
      return StoreText(e, c, s, (v == "P" || v == "Q") ? v : std::string_view("P")) ? 0 : -1;
    case KwRule::ModemType: {
      // The padding below counts bytes. A multibyte text could be longer than 32 bytes in UTF-8
      // and be cut in the middle of a character.
      if (!IsAscii(v)) return -1;
      std::string padded(v);
      // Pads on the right and cannot shorten the text, since the limit is 32 as well. "101"
      // becomes "101" followed by 29 zeros.
      padded.resize(32, '0');
      return StoreText(e, c, s, padded) ? 0 : -1;
    }
    // The length limit above was applied to the enciphered text; the four-digit test applies to
    // the deciphered one. The record receives the plain digits, so code that reads or logs this
    // field handles the real number.
    case KwRule::Pin4: {
      std::string plain;
      if (!Decipher(v, plain)) return -1;
      bool ok = plain.size() == 4;
      // The loop can only turn `ok` off, so a wrong length stays rejected even when all characters
      // are digits.
      for (char ch : plain) ok = ok && IsDigit(ch);
      int r = ok && StoreText(e, c, s, plain) ? 0 : -1;
      // Runs after the store and for a rejected text as well, so the temporary copy is overwritten
      // on both outcomes.
      std::fill(plain.begin(), plain.end(), '\0');
      return r;
    }
    case KwRule::MasterId: {
      std::string plain;
      if (!Decipher(v, plain)) return -1;
      // Counts CP932 bytes, not characters: two kanji are 4 bytes and pass, six are 12 and fail.
      // The upper bound of 11 matches the 34-byte field, 3 * 11 + 1.
      size_t n = codec::Cp932Size(plain);
      int r = n >= 4 && n <= 11 && StoreText(e, c, s, plain) ? 0 : -1;
      std::fill(plain.begin(), plain.end(), '\0');
      return r;
    }
  }
  // Each listed rule returns inside its case, so only a rule value outside the enumeration ends up
  // here, and it counts as a rejection.
  return -1;
}

}  // namespace

// A trailing rest is ignored, not refused: "12abc" gives 12, and "abc" or a lone "-" gives 0 with
// a true result. `out` is written only on success, so a caller's earlier value survives an
// overflow.
bool BelconfToInt(std::string_view text, int32_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  // At most one sign is consumed, and blanks are not skipped after it: "- 5" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    n = n * 10 + (text[i] - '0');
    // Stops a long digit string before the 64-bit sum can overflow. The bound is one above
    // INT32_MAX because the sign is applied later and -2147483648 is a valid result; a positive
    // 2147483648 is caught by the range test below.
    if (n > 2147483648LL) return false;
  }
  if (neg) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  out = static_cast<int32_t>(n);
  return true;
}

// `count` may be null. The rows are static and constant, so pointers to them stay valid for the
// life of the program.
const KeywordEntry* BelconfTable(size_t* count) {
  if (count) *count = kTableSize;
  return kTable;
}

// The map holds the bare keyword with its '#' and blanks, as the INI file spells it: "modem#vbt"
// is found, the field name "modem_vbt" is not. Returns null when there is no such entry.
const KeywordEntry* BelconfFind(std::string_view keyword) {
  const auto& idx = Index();
  auto it = idx.find(keyword);
  return it == idx.end() ? nullptr : it->second;
}

std::unique_ptr<CONFIG> belconf_defaults() {
  // The nothrow form returns null when memory is short, which Read turns into a log line and a
  // failure result instead of an exception.
  std::unique_ptr<CONFIG> c(new (std::nothrow) CONFIG);
  if (!c) return nullptr;
  // Zeroes the whole record first, so every text field is terminated even if a default were
  // refused; the result of StoreText is not looked at below.
  std::memset(c.get(), 0, sizeof(CONFIG));
  // The 7 bytes include the terminating zero. The marker has no row in the table, so it must be
  // set here.
  std::memcpy(c->marker, "CONFIG", 7);
  // The store helpers want both records. The target filter in the loop keeps this one from being
  // written.
  SETTING dummy{};
  for (const auto& e : kTable) {
    if (e.target != kTargetConfig) continue;
    // Word entries take the integer branch, because their field holds the number behind the word:
    // linetype starts as 84, not as the text "T".
    if (e.kind == KwKind::Str)
      StoreText(e, *c, dummy, e.strDefault);
    else
      StoreInt(e, *c, dummy, e.intDefault);
  }
  return c;
}

std::unique_ptr<SETTING> belconf_setting_defaults() {
  std::unique_ptr<SETTING> s(new (std::nothrow) SETTING);
  if (!s) return nullptr;
  std::memset(s.get(), 0, sizeof(SETTING));
  static CONFIG dummy{};
  for (const auto& e : kTable) {
    if (e.target != kTargetSetting) continue;
    if (e.kind == KwKind::Str)
      StoreText(e, dummy, *s, e.strDefault);
    else
      StoreInt(e, dummy, *s, e.intDefault);
  }
  return s;
}

// Applies neither the limit nor the rule, and Apply calls it for the repeat keywords after its own
// general checks. A direct caller must pass an integer entry, because the kind is not tested.
// Returns -1, with the field unchanged, if the number does not fit 32 bits.
int belconf_set_int(const KeywordEntry& entry, CONFIG& config, SETTING& setting,
                    std::string_view value) {
  int32_t n = 0;
  if (!BelconfToInt(value, n)) return -1;
  StoreInt(entry, config, setting, n);
  return 0;
}

int belconf_apply(CONFIG& config, SETTING& setting, std::string_view keyword,
                  std::string_view value) {
  const KeywordEntry* e = BelconfFind(keyword);
  // Tested before the empty value, so an unknown keyword gives -2 even with nothing to store.
  if (!e) return -2;
  // An empty value means "not set" and cannot clear a field. The rules in Apply rely on at least
  // one character being present.
  if (value.empty()) return -1;
  return Apply(*e, config, setting, value);
}

namespace {

// Has no result of its own: an unknown key or a rejected value does not fail the read, and a file
// that yields no keys leaves both records at their defaults.
void ReadSections(const std::string& iniFile, CONFIG& c, SETTING& s, KorvLogHandle log) {
  // The section does not decide the record; the table row does. A SETTING keyword found under
  // ROOT\Config still fills the SETTING record. Since Setting is read second, its accepted value
  // wins for a keyword present in both sections.
  static const char* const kSections[] = {"Config", "Setting"};
  for (const char* name : kSections) {
    std::string section = std::string("ROOT\\") + name;
    profile::NameList keys = profile::GetNames(iniFile, section, kNameListSize);
    for (const std::string& key : keys.names) {
      if (key.empty()) continue;
      profile::ProfileRead v = profile::GetString(iniFile, section, key, "", kValueSize);
      // Comes before the lookup, so an unknown key with an empty value is passed over without a
      // log line.
      if (v.text.empty()) continue;
      const KeywordEntry* e = BelconfFind(key);
      if (!e) {
        LogPrintf(log, "%s:Keyword[%s] not support.", kReader, key.c_str());
        continue;
      }
      Apply(*e, c, s, v.text);  // a rejected value keeps the default, silently
    }
  }
}

// iniFile null: the path comes from regreadlib.
int Read(const std::string* iniFile, std::unique_ptr<CONFIG>& config,
         std::unique_ptr<SETTING>& setting, KorvLogHandle log) {
  // Both records are built in locals, and each early return below simply drops them. That is how
  // the caller's pointers stay untouched on failure.
  auto c = belconf_defaults();
  if (!c) {
    LogPrintf(log, "%s:CONFIG malloc error. errno=%d", kReader, errno);
    return 0;
  }
  auto s = belconf_setting_defaults();
  if (!s) {
    LogPrintf(log, "%s:SETTING malloc error. errno=%d", kReader, errno);
    return 0;
  }
  std::string file;
  // A given path is used as it is. regreadlib is asked only when there is none, so belconf4_file
  // does not depend on the installed path being available.
  if (iniFile) {
    file = *iniFile;
  } else {
    char path[kIniPathSize] = {};
    // Zero means failure here, the opposite of KORGetInstallPath further down, where zero means
    // success.
    if (!KORGetServiceIniPathName(path, sizeof path)) {
      LogPrintf(log, "%s:KORGetServiceIniPathName() error.%d", kReader, errno);
      return 0;
    }
    file = path;
  }
  ReadSections(file, *c, *s, log);
  // The moves release whatever records the caller held before. Pointers or references into the old
  // records are invalid after a reload, so they must not be kept across this call.
  config = std::move(c);
  setting = std::move(s);
  return 1;
}

}  // namespace

// Messages from this variant carry the same "belconf4" prefix, so the log does not tell which
// entry point was used.
int belconf4_file(const std::string& iniFile, std::unique_ptr<CONFIG>& config,
                  std::unique_ptr<SETTING>& setting, KorvLogHandle log) {
  return Read(&iniFile, config, setting, log);
}

int belconf4(std::unique_ptr<CONFIG>& config, std::unique_ptr<SETTING>& setting,
             KorvLogHandle log) {
  return Read(nullptr, config, setting, log);
}

// ---- product paths -----------------------------------------------------------

namespace {

// Indexed by ProductPath, so the order must follow the enumeration exactly. The first entry is
// empty because it denotes the folder itself. The report entry keeps its "%d" for the user of the
// path to fill in.
constexpr const char* kPathNames[] = {
    "",
    "service/Temp",
    "service/Temp/Report%d.ini",
    "service/Korvsreg.ini",
    "service/Korvusnt.ini",
    "service/lib/Command/cmddef.ini",
    "service/lib/Command/cmddef1.ini",
    "program/linedaemon",
    "program/netmonsvc",
    "program/agentsvc",
    "program/contactmonsvc",
    "program/procmonsvc",
    "program/filemonsvc",
    "program/msgmonsvc",
    "program/gpsmonsvc",
    "program/drvmonsvc",
    "program/linkmaker",
    "program/mncmdsvc",
    "program/devmonsvc",
    "program/svcmonsvc",
    "program/trapmonsvc",
    "program/diskmonsvc",
    "program/pbdetect",
};
// Compares the number of names only. Two swapped lines would still pass and give two products each
// other's path.
static_assert(sizeof(kPathNames) / sizeof(kPathNames[0]) == static_cast<size_t>(ProductPath::Count));

// Guards the strings in g_paths, which may be replaced while another thread copies one of them.
std::mutex g_pathsLock;
std::array<std::string, static_cast<size_t>(ProductPath::Count)> g_paths;

}  // namespace

// Can be called again to pick up a changed installation folder. The new table is built entirely in
// a local array, so a failure halfway through leaves the published one as it was.
int MakeInstallPaths() {
  char folder[kIniPathSize] = {};
  // Zero is success for this call; any other result leaves the function before the table is
  // touched.
  if (KORGetInstallPath(folder, sizeof folder) != 0) return 0;
  std::array<std::string, static_cast<size_t>(ProductPath::Count)> paths;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The empty name is handled apart, so entry 0 is the folder exactly as reported, without going
    // through the join.
    paths[i] = *kPathNames[i] ? path::Join(folder, kPathNames[i]) : std::string(folder);
    // A path of exactly 520 bytes is allowed. One overlong entry fails the whole call, so no table
    // with gaps is published. For the report entry the "%d" counts as two bytes, and a longer
    // number makes the final path longer than what was checked.
    if (paths[i].size() > kProductPathMax) return 0;
  }
  // The lock is taken only for the swap, after the folder lookup and the joins. Readers see either
  // all old or all new paths, never a mixture.
  std::lock_guard<std::mutex> lock(g_pathsLock);
  g_paths = std::move(paths);
  return 1;
}

std::string InstallPathOf(ProductPath which) {
  size_t i = static_cast<size_t>(which);
  // The size of a std::array is fixed, so this test needs no lock. It covers ProductPath::Count,
  // and also negative values, which become very large when cast to size_t.
  if (i >= g_paths.size()) return {};
  std::lock_guard<std::mutex> lock(g_pathsLock);
  // The copy is made while the lock is held, so the caller's string stays valid when a later
  // MakeInstallPaths replaces the table.
  return g_paths[i];
}

const char* ProductPathName(ProductPath which) {
  size_t i = static_cast<size_t>(which);
  // Works without MakeInstallPaths, as it reads only the constant names, and the returned pointer
  // stays valid. An out-of-range value gives the same "" as ProductPath::Install, so the result
  // alone does not tell the two apart.
  return i < static_cast<size_t>(ProductPath::Count) ? kPathNames[i] : "";
}

}  // namespace korv::notify
