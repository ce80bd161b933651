// Statistics records of notifications: every attempt and outcome becomes
// one record of fourteen fields, written under the record kind of the
// medium and under notify_Total (korvstats/recordwriter.h does the files).
//
// The result field comes from the request block in st.dm_mrb; the line
// field from the line that carried it (RecordLine, null: none). Settings
// (record settings and AllNotifyReport) are read from st.dm_regini.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "groupinfolib.h"
#include "korvnotify/nstk.h"
#include "korvnotify/state.h"
#include "notifystacklib.h"

namespace korv::notify {

inline constexpr size_t kNotifyRecordFields = 14;
// Field size of a destination list text (stored bytes with the zero).
inline constexpr size_t kRecordListField = 1024;

// The line daemon's line that carried the request block: its COM number
// (pa_port; 0 for the daemon without a line), line name and device name.
struct RecordLine {
  int comNumber = 0;
  std::string lineName;
  std::string deviceName;
};

struct NotifyRecord {
  std::string kind;  // record kind of the medium
  std::array<std::string, kNotifyRecordFields> fields;
};

// Record kind and medium message number of a net item kind or direct/
// indirect medium; nullopt for a medium without a record. mrbType 43 turns
// the telephone text into the IP telephone one.
struct RecordMedium {
  const char* kind;
  int message;
};
std::optional<RecordMedium> RecordMediumOf(int media, int mrbType);

// The result text of a request block (field 6).
std::string RecordResultText(const KorvMrb& m);
// Message number of a failed result (0: none), as the result evaluation
// maps it, without changing the block.
int RecordErrorResultMessage(int result, int dialerr);

// The line field: the line's name (else its device name) when it has a COM
// number; else "COM<n>" of a local lamp or board (localCom > 0); else empty.
std::string RecordLineText(const RecordLine* line, int localCom);

// A joined list text cut to its field: when it is longer than limit stored
// bytes, it is cut to cutAt bytes, back to its last ':' and ends in "...".
std::string CutRecordList(std::string_view text, size_t limit = kRecordListField - 1,
                          size_t cutAt = kRecordListField - 5);

// Destination list texts of group items and of a direct IP telephone list.
std::string getm_maildest_list(const KorGrpMailGroup& g);
std::string getm_iptel_dest_list(const KorGrpIpTelGroup& g);
std::string getm_im_dest_list(const KorGrpSipImGroup& g);
std::string getm_iptel_list_text(DmState& st, std::string_view listFile);
// Destination of a patrol-lamp item that is not local.
std::string getm_net_notify_record_sysplamp(DmState& st, const KorGrpPLamp& lamp);

// Build the record of one notification; false when an input cannot be read
// or the medium has no record (logged). Missing inputs (null / 0) are read
// from the entry and the stack store as the writers below do.
bool BuildNetNotifyRecord(DmState& st, NSTK* e, const KorGroupEntry* item, int netId,
                          const KorNotifyNetStatus* status, const RecordLine* line,
                          NotifyRecord& out);
bool BuildDirectNotifyRecord(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                             const KorNotifyDirectStatus* status, const RecordLine* line,
                             NotifyRecord& out);
bool BuildIndirectNotifyRecord(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                               const KorNotifyDirectStatus* status, const RecordLine* line,
                               NotifyRecord& out);

// Writes the record under its medium's kind and under notify_Total. With
// final 0 each is written only when AllNotifyReport (default 1) of that
// kind is not 0; with final 1 always.
void WriteNotifyRecord(DmState& st, const NotifyRecord& r, int final);

// The three writers. item/netId/status/dest may be null or 0: they are then
// read (net ID from ns_netno, net status from the store, the item by the
// status's EntryNo; direct destination, indirect destination and direct
// status from the store).
void getm_net_notify_record(DmState& st, NSTK* e, const KorGroupEntry* item, int netId,
                            const KorNotifyNetStatus* status, int final,
                            const RecordLine* line = nullptr);
void getm_direct_notify_record(DmState& st, NSTK* e, const KorNotifyDirect* dest,
                               const KorNotifyDirectStatus* status, int final,
                               const RecordLine* line = nullptr);
void getm_indirect_notify_record(DmState& st, NSTK* e, const KorNotifyIndirect* dest,
                                 const KorNotifyDirectStatus* status, int final,
                                 const RecordLine* line = nullptr);

// Registers the record of a used-up item with the net walk (look-ahead
// mode), so the walk writes it; the walk's last-circuit flag is the final
// flag. Call once at start.
void getm_register_walk_records();

}  // namespace korv::notify
