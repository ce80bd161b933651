// The status data of every stack entry (retry counters, where its net walk
// stands, the end marks of its destinations) in one store file of the
// installation, service/NoticeStatus/nsstore.dat, instead of a status file
// per entry: each change of an entry's status is one record appended to
// it. A new entry's status is then a write, not a new file, and what the
// entries wrote since the last sync goes to disk with one sync of one file.
//
// The store is shared by the processes of the installation: appends are
// made under an exclusive lock of the file, and every process keeps an
// index of the records it has read (number -> last record), brought up to
// the end the file's first page names before each use. Records that no
// entry needs any more are left behind by new ones; once they outweigh the
// live ones the store is written anew (Tidy) and the old file is marked as
// replaced, so that the others open the new one.
//
// Status files of an earlier installation (ns<n>.dat) are taken into the
// store, and removed, by the first process that opens it for writing; until
// then they are read where the store has nothing for an entry.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "nstkfile.h"

namespace korv::nstk::status {

// The store file of an installation.
std::string StoreFile(const std::string& install);

// What the store file is before anything opens it at a start (NSTK_STORE_*
// of notifystacklib.h); err: why it could not be read.
int Examine(const std::string& install, int& err);
// This process lets go of the installation's store (its file moved away):
// the next use opens the file at the name anew.
void Forget(const std::string& install);

// Entry n's status section: Missing (an empty section) when it has none.
LoadStatus Load(const std::string& install, int n, Section& out);
// Read-modify-write of entry n's status: change() edits the section (false
// abandons without writing). A section left empty removes the status.
// Synced before the call returns when writes are durable, else noted for
// SyncWritten. False with errno.
bool Update(const std::string& install, int n, const std::function<bool(Section&)>& change);
// Entry n has no status any more. False when it had none (or on failure).
bool Remove(const std::string& install, int n);
// Every entry's status goes, but those of the numbers given (null: all go).
bool RemoveAllBut(const std::string& install, const std::vector<int>* keep);

// Writes the store anew when the records left behind outweigh the live
// ones (by far): a background step of the process that keeps the stack.
void Tidy(const std::string& install);
// Tidy for every store this process has written to.
void TidyAll();

}  // namespace korv::nstk::status
