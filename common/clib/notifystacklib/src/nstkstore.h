// The stack store: keeps the 80-byte core records in one file
// (<install>/service/NoticeStack/records.dat), the record of entry ID n in
// slot n - 1 (128 bytes, so that each is written whole by one pwrite).
// New records take a free slot under the file's lock, so an ID is never
// given to a second record while the first exists. Records of the earlier
// store (one file per record) are moved into their slots on first use.
#pragma once
#include <cstdint>
#include <string>

#include "notifystacklib.h"

namespace korv::nstk::store {

std::string Folder(const std::string& install);

// Stores rec; rec.EntryId 0 gets a new ID, another ID replaces (or makes)
// that record. rec.EntryId holds the ID afterwards. False with errno.
bool Put(const std::string& install, NstkRecord& rec);
// Stores new records (EntryId 0 each) under one hold of the file's lock:
// each takes a free slot as Put gives one, and its ID in EntryId. The
// records of a run of adjacent slots go in one write (slots never straddle
// a page, so a writer killed in it leaves each slot whole or untouched).
// False with errno when any failed; those not stored keep EntryId 0.
bool PutNew(const std::string& install, NstkRecord* const* recs, size_t count);
// Reads the record of rec.EntryId into rec. False with errno (ENOENT when
// there is none, EBADMSG when the file is not a record).
bool Get(const std::string& install, NstkRecord& rec);
// Deletes the record of an entry ID. False with errno.
bool Delete(const std::string& install, int32_t entryId);
// Deletes every record. False with errno when one could not be deleted.
bool Clear(const std::string& install);
// What a start found of the store and its copy, and what it did.
struct RepairResult {
  int found = 0;      // the store: NSTK_STORE_* (notifystacklib.h)
  int copyFound = 0;  // its copy
  int error = 0;      // errno of an unreadable file
  int restored = 0;   // records taken from the copy into the store
  int lost = 0;       // places neither file holds whole (their records are gone)
  int records = 0;    // records the store holds now
  bool copyMade = false;  // the copy was written anew from the store
  std::string aside;  // where a damaged store went ("" nothing moved)
};
// At a start, before any other use of the store: each slot is taken from
// the store where it holds a record or is free, else from the copy (the
// store missing, emptied, cut, spoilt in places, or ending where its copy
// holds records); a store so mended is written anew (what stood there
// kept in service/Temp/records.dat.<stamp>) and the copy made equal to it.
// False (errno) when a file could not be written.
bool Repair(const std::string& install, RepairResult& out);

// The next record after the cursor in entry-ID order (see
// KvnNstkBaseReadSequential). False when none is left.
bool ReadNext(const std::string& install, int32_t& cursor, NstkRecord& rec);

// Little-endian form of a record, and back.
void Encode(const NstkRecord& rec, unsigned char out[NSTK_RECORD_SIZE]);
void Decode(const unsigned char in[NSTK_RECORD_SIZE], NstkRecord& rec);

}  // namespace korv::nstk::store
