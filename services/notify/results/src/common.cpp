/*
 * Holds the helpers that the confirmation, direct and net result code share: message lines and
 * notes, chain lookups, cancelling, stopping a line daemon and writing statistics records. The
 * hooks and the current port are process-wide state, so both must be set before a result is
 * handled. For cancelling and for records a set hook takes over the whole step, and the built-in
 * path runs only without one. Some notes come back escaped for use inside a format and others raw
 * for use as an argument, and the two must not be swapped.
 */
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "msglib.h"
#include "internal.h"
#include "korvnotify/mrb.h"
#include "korvnotify/notifyrecord.h"

namespace korv::notify {

namespace {
ResultHooks g_hooks;
// Null while no line is in use. StopCurrentDaemon can clear it, so code that stops a daemon has to
// ask for the port again afterwards.
pattr* g_port = nullptr;
}  // namespace

void getm_set_hooks(ResultHooks hooks) { g_hooks = std::move(hooks); }
ResultHooks& getm_hooks() { return g_hooks; }
pattr* getm_current_port() { return g_port; }
void getm_set_current_port(pattr* pa) { g_port = pa; }

namespace results_detail {

namespace {
// Cuts at the first record separator: "a.txt", separator, "refused" gives "refused". A text
// without a separator gives an empty note, not the whole text.
std::string MailSendNoteOf(const std::string& text) {
  const size_t sep = text.find('\x1e');
  return sep == std::string::npos ? std::string() : text.substr(sep + 1);
}
// note and the mail worker's note on the recipients, escaped for a format.
std::string EscapedMailNote(const KorvMrb& m, std::string note) {
  // The result is appended to a format, so a percent sign from the worker would be read as a
  // conversion. "100% full" becomes "100%% full" and prints as it was.
  note += MailSendNoteOf(MrbText(m));
  std::string escaped;
  for (char c : note) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}
}  // namespace

bool ComPort() { return g_port && g_port->pa_port != 0; }

// Unlike dmain_msg, this takes the format itself, so a caller can join several message texts
// before the arguments are filled in. The number still decides the message class of the line.
void MsgFormat(DmState& st, int number, const std::string& format, ...) {
  std::string line(LOGCORE_MAX_LINE, '\0');
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(line.data(), line.size(), format.c_str(), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, not the length written. With a
  // buffer of 100 bytes and a text of 150, n is 150 and the line is cut to 99, which leaves out
  // the terminator.
  line.resize(std::min<size_t>(static_cast<size_t>(n), line.size() - 1));
  LogPutNumbered(st.dm_msglog, number, KorvMsgClass(number), line.c_str());
}

std::string MissingAttachmentNote(const KorvMrb& m) {
  // The mail worker's text: the attachments that could not go, then after
  // a record separator its note on the recipients, written as it stands.
  const std::string text = MrbText(m);
  const size_t sep = text.find('\x1e');
  // Without a separator sep is npos, and substr then takes the whole text as names.
  const std::string names = text.substr(0, sep);
  std::string note;
  if (!names.empty()) {
    note = MessageText(2045);
    // The names are put in by hand because the result is itself used as a format later. A message
    // without a place for them gives no attachment note, but the recipients' note is still added.
    const size_t at = note.find("%s");
    if (at == std::string::npos) note.clear();
    else note.replace(at, 2, names);
  }
  return EscapedMailNote(m, note);
}

std::string MailSendNote(const KorvMrb& m) { return MailSendNoteOf(MrbText(m)); }

// Empty unless a command failed with a non-zero result. Ask for the escaped form when the note is
// joined to a format, and the raw form when it is passed as an argument.
std::string CommandNote(const KorvMrb& m, bool escaped) {
  if (m.mrb_type != KORV_MRB_COMMAND || m.mrb_result == 0) return {};
  const std::string text = MrbText(m);
  if (!escaped) return text;
  std::string out;
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

// Names the script for results 306 and 118 of type 1. An empty name or a message without "%s"
// gives no note, so a half-filled text is never shown. The name is not escaped, so the note
// belongs in an argument.
std::string MissingScriptNote(const KorvMrb& m) {
  if ((m.mrb_result != 306 && m.mrb_result != 118) || m.mrb_type != 1) return {};
  const std::string name = MrbText(m);
  std::string note = MessageText(m.mrb_result == 306 ? 2046 : 2062);
  const size_t at = note.find("%s");
  if (name.empty() || at == std::string::npos) return {};
  note.replace(at, 2, name);
  return note;
}

// Reads a fixed-size field that may be filled to its last byte without a terminator; strnlen stops
// at size in that case.
std::string Bounded(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

// An entry without a group of its own belongs to the group of the running state.
std::string GroupOf(const DmState& st, const NSTK* e) {
  std::string g = Bounded(e->ns_group, sizeof e->ns_group);
  return g.empty() ? Bounded(st.dm_groupid, sizeof st.dm_groupid) : g;
}

// Net numbers are looked up as text of at least four digits: 7 becomes "0007".
std::string NetIdOf(const NSTK* e) {
  char t[16];
  std::snprintf(t, sizeof t, "%04d", e->ns_netno);
  return t;
}

// Compares addresses and does not read e. The walk moves the chain's own position, so a caller
// that needs the position on an entry must seek it again.
bool InChain(KorvChain* chain, const NSTK* e) {
  for (auto* p = static_cast<NSTK*>(ChainFirst(chain)); p; p = static_cast<NSTK*>(ChainNext(chain)))
    if (p == e) return true;
  return false;
}

// Puts the chain's position back on e after calls that may have moved it, and leaves out the seek
// when e is no longer a member.
void SeekIfIn(KorvChain* chain, NSTK* e) {
  if (InChain(chain, e)) ChainSeek(e, chain);
}

void StopCurrentDaemon(DmState& st, int stopState) {
  pattr* pa = g_port;
  if (!pa) return;
  // Taken before the hook runs, because the port record may be gone afterwards. The pipe slot of
  // this number then tells whether the daemon is still there.
  const int number = pa->pa_number;
  pa->pa_stop = stopState;
  if (g_hooks.merrp) g_hooks.merrp(st, pa);
  // The daemon's port record is freed when the daemon is taken out of service.
  if (number < 1 || number > kMaxLineDaemons || st.dm_pipe_modem[static_cast<size_t>(number)] < 0)
    g_port = nullptr;
}

// The entry must already be out of its chain, as the callers here unlink it first. The built-in
// path frees e, so it must not be used after the call.
void CancelSub(DmState& st, NSTK* e, int mode) {
  if (g_hooks.cancelSub) {
    g_hooks.cancelSub(st, e, mode);
    return;
  }
  // Until the cancel handling is plugged in: remove the entry for good.
  if (e->ns_status == kNsNet) {
    if (st.dm_nstkcnt > 0) --st.dm_nstkcnt;
  } else if (e->ns_status == kNsRestack) {
    if (st.dm_rnstkcnt > 0) --st.dm_rnstkcnt;
  } else if (st.dm_mnstkcnt > 0) {
    --st.dm_mnstkcnt;
  }
  // A child of a parallel notification leaves the contents alone; they are deleted with the entry
  // that has no parent.
  if (!e->ns_parent) bel_NSTK_delete_contents(st, e);
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", "dmain_nstk_cancel_sub",
              e->NSTKID, errno);
  bel_NSTK_free(e);
}

namespace {
// With no current port the line keeps its default values, so a record can still be written.
RecordLine LineOfCurrentPort() {
  RecordLine line;
  if (const pattr* pa = g_port) {
    line.comNumber = pa->pa_port;
    line.lineName = Bounded(pa->pa_linename, sizeof pa->pa_linename);
    line.deviceName = Bounded(pa->pa_device, sizeof pa->pa_device);
  }
  return line;
}
}  // namespace

void NetRecord(DmState& st, NSTK* e, const KorNetGroup* net, const KorNotifyNetStatus* status,
               int final) {
  if (g_hooks.netRecord) {
    g_hooks.netRecord(st, e, nullptr, net, status, final);
    return;
  }
  // No net given means net number 0; otherwise the text id is turned back into a number, "0007"
  // into 7.
  const int netId = net ? std::atoi(Bounded(net->NetId, sizeof net->NetId).c_str()) : 0;
  const RecordLine line = LineOfCurrentPort();
  getm_net_notify_record(st, e, nullptr, netId, status, final, &line);
}

void DirectRecord(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                  const KorNotifyDirectStatus* status, int final) {
  // The hook gets no line data; the built-in record adds the line of the current port itself.
  // IndirectRecord follows the same pattern.
  if (g_hooks.directRecord) {
    g_hooks.directRecord(st, e, dest, status, final);
    return;
  }
  const RecordLine line = LineOfCurrentPort();
  getm_direct_notify_record(st, e, dest, status, final, &line);
}

void IndirectRecord(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                    const KorNotifyDirectStatus* status, int final) {
  if (g_hooks.indirectRecord) {
    g_hooks.indirectRecord(st, e, dest, status, final);
    return;
  }
  const RecordLine line = LineOfCurrentPort();
  getm_indirect_notify_record(st, e, dest, status, final, &line);
}

std::string DeleteDate(const NSTK* e) {
  char t[64];
  std::snprintf(t, sizeof t, "%02d/%02d/%02d.%02d:%02d:%02d", e->nstktime.wYear - 1900,
                e->nstktime.wMonth, e->nstktime.wDay, e->nstktime.wHour, e->nstktime.wMinute,
                e->nstktime.wSecond);
  return t;
}

}  // namespace results_detail
}  // namespace korv::notify
