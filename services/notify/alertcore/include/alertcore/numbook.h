// The request numbers the service knows. A request that carries its own
// number (nrb_nstkid above 0) is sent again by a requester whose receipt did
// not come; the number tells the service that it has the request already.
// The book holds, per number, a digest of the request's record and, once
// its request or entry has ended, when that was. It is kept in
// service/nrbnumbers.dat beside the request journal, so that a restart
// after kill -9 knows every number the last run had.
//
// A number stays known while its request or entry lives and, after that,
// for 24 hours or as one of the last 100,000 numbers that ended, whichever
// keeps it longer.
//
// The file: a 16-byte header ("KNB2", the record size 16, two zero words),
// then 16-byte records, little-endian: the number, when it ended (seconds
// since 1970; 0 while it lives), the 64-bit digest (0: not known, for an
// entry the book learnt of from the stack store alone). A later record of a
// number replaces an earlier one. A digest's lowest bit says how it was
// made: 1 by NrbDigest, 0 over the whole record as earlier builds made
// them; a book of those builds ("KNB1", every digest of that kind) is read
// so, and a request they took is still known when it is sent again. The records of accepted requests are on
// disk (Sync) before the journal lets go of those requests. The record of
// an end is written at once and synced with the next sync: a kill keeps it,
// so a request journal put back from before (or emptied) finds the number
// ended; one a power cut lost only makes the number end later.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvrecords/nrb.h"

namespace korv::notify {

// The digest of a request's record as its requester wrote it: every byte
// but nrb_time, which the service sets, with a priority of 0 taken as the 3
// the service makes of it. It reads the record's words that are not zero
// (where they are and what they hold), not all 21 KB. Never 0.
uint64_t NrbDigest(const KorvNrb& nrb);

// Syncs the folder of path: a name just put in place there stays after a
// power cut.
void SyncFolderOf(const std::string& path);
// A new file written in full at tmp (open as fd) put in place of path:
// synced, renamed, its folder synced. False (errno) when a step fails;
// fd is then closed and tmp removed.
bool SyncedInPlace(int fd, const std::string& tmp, const std::string& path);
// Gives up such a new file: fd closed, tmp removed, errno kept; false.
bool DropNew(int fd, const std::string& tmp);

class NumberBook {
 public:
  static constexpr uint32_t kKeepSeconds = 24u * 3600u;
  static constexpr size_t kKeepNumbers = 100000;

  enum class Verdict {
    New,    // not known: claimed for this request
    Same,   // known with this record: the request is there already
    Other,  // known with another record (or a record not known)
  };

  // A number that lives now (a request in the journal or an entry in the
  // stack store) with its digest, 0 when not known.
  struct Live {
    int32_t number;
    uint64_t digest;
  };

  NumberBook() = default;
  NumberBook(const NumberBook&) = delete;
  NumberBook& operator=(const NumberBook&) = delete;
  ~NumberBook();

  // Opens the file (made when missing) and reads it, with the numbers of
  // past (requests known otherwise, whose entries have ended); every number
  // of live lives, every other one has ended (at now, when the file did not
  // say so). The file is then written anew with what is kept. False (errno)
  // when it cannot be read or written.
  bool Open(const std::string& path, const std::vector<Live>& live, const std::vector<Live>& past, uint32_t now);
  void Close();
  // Read from the file at path before it is opened: for each record, whether
  // the book holds its number as ended with this record (or with no digest).
  static std::vector<bool> EndedIn(const std::string& path, const std::vector<const KorvNrb*>& records);

  // For a request with its requester's number: New claims the number, to
  // be kept with Accept or given back with Forget. The record tells a
  // request whose digest an earlier build made.
  Verdict Claim(int32_t number, uint64_t digest, const KorvNrb* record = nullptr);
  void Forget(int32_t number);
  // Requests now stored in the journal: their numbers are known with these
  // digests (claimed ones, and numbers the service gave). One write of the
  // file, not synced.
  void Accept(const std::vector<Live>& stored);
  // What was written is on disk. False (errno) when a write or the sync failed.
  bool Sync();
  // Whether the accepted record of a number is on disk (true for a number
  // the book does not hold).
  bool Durable(int32_t number);

  // The number's request or entry has ended / lives again (an entry made anew).
  void Ended(int32_t number, uint32_t now);
  void Relive(int32_t number);

  bool Knows(int32_t number);
  size_t Size();
  // Every number known, living or ended (in no order).
  std::vector<int32_t> Numbers();

 struct Rec {
    int32_t number;
    uint32_t endedAt;  // 0: lives
    uint64_t digest;
  };
  static_assert(sizeof(Rec) == 16);

 private:

  // The numbers known, one 16-byte record each in one table (found by
  // linear probing; number 0 marks a free place): 150,000 numbers take 4 MB
  // here, where a node per number took twice that and left holes in the
  // heap.
  class Table {
   public:
    Rec* Find(int32_t n);
    // The number's record, made (zero but the number) when new.
    Rec& Get(int32_t n, bool* fresh = nullptr);
    void Erase(int32_t n);
    size_t Size() const { return used_; }
    void Clear();
    template <class F>
    void ForEach(F f) {
      for (Rec& r : slots_)
        if (r.number != 0) f(r);
    }

   private:
    size_t Home(int32_t n) const { return (static_cast<uint32_t>(n) * 2654435769u) >> shift_; }
    void Grow();
    std::vector<Rec> slots_;
    int shift_ = 32;
    size_t used_ = 0;
  };

  void AppendLocked(const Rec& r);
  bool WriteLocked();
  void EvictLocked(uint32_t now);
  bool CompactDueLocked() const;
  bool Compact();

  std::mutex mu_;      // the map and the buffers
  std::mutex syncMu_;  // one Sync at a time (a compaction swaps the file)
  std::string path_;
  int fd_ = -1;
  int64_t end_ = 0;  // file size
  Table known_;
  // The accepted record's place among the accepted ones (kPendingSeq: only
  // claimed), for the numbers whose record may not be on disk yet; a number
  // not listed is on disk.
  std::unordered_map<int32_t, uint64_t> seq_;
  void PruneSeqLocked();
  std::deque<std::pair<int32_t, uint32_t>> endedOrder_;  // in the order they ended
  size_t ended_ = 0;
  std::vector<Rec> pending_;    // not written yet
  bool compacting_ = false;
  std::vector<Rec> sinceSnap_;  // written while a compaction runs
  uint64_t acceptedSeq_ = 0, writtenSeq_ = 0, syncedSeq_ = 0;
  uint64_t writes_ = 0, syncedWrites_ = 0;  // writes of the file, and those on disk
};

// The service's book (opened by JournalOpen).
NumberBook& RequestNumbers();

}  // namespace korv::notify
