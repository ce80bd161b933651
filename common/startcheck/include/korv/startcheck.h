// The start check: every file a start of the service tree reads, in one
// table (the file, who writes it, who reads it at the start, what a damaged
// copy means), and the one way each reader looks at it before it trusts it.
//
// What a damaged copy means, by row:
//  - Needed: the service cannot run without it (the registry, the groups,
//    users, calendars, schedules, the network settings). The start ends with
//    one line naming the file and what is wrong with it: on the terminal (the
//    program's standard error, so `systemctl status` shows it), in Message.log
//    where it can be written (and so in the journal), else in the journal.
//    A missing one is taken as the settings say a missing file is (defaults,
//    or the service's copy of the last start).
//  - Rebuilt: the service makes it anew from others (its settings file from
//    the registry, its copies of lib/ and data/, the stack's files). What
//    stood there is kept aside in service/Temp and Message.log names what was
//    found and where it went.
//  - OneMedium: only one medium reads it (the pager's free-word table). While
//    no net of the installation has an item of that medium it is taken as
//    empty with a warning in Message.log naming it; once one has, its reader
//    fails as its medium's rules say.
//  - Copied: read at the start only to be copied (service/data): whoever
//    reads the copy later names what it finds.
//  - Own: a store with a layout of its own, which its layer reads whole
//    where it can and repairs (the registry's side files, the stack store's
//    records and lock, the answers of the line daemons). What stands in its
//    place that is no file at all is kept aside as for Rebuilt.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "groupinfolib.h"
#include "logcore.h"

namespace korv::startcheck {

enum class Base {
  Install,  // relative to the installation folder
  SysRoot,  // relative to the system root
};

enum class Meaning { Needed, Rebuilt, OneMedium, Copied, Own };

// How the file's bytes are looked at.
enum class Form {
  Ini,    // the profile functions' text: a section line before keys, lines ending in a line end
  Text,   // text read line by line
  Store,  // a layout of its own, read by its layer
};

struct Row {
  Base base;
  // '/' between names, ASCII case folded, '*' a run within a name, a last
  // "/**" everything below the folder.
  std::string_view pattern;
  std::string_view writer;
  std::string_view readers;
  Meaning meaning;
  Form form;
  // What a damaged copy means, in the operator's words (Message.log).
  std::string_view means;
};

// The whole table (a test of the tree holds it against what a start opens).
std::span<const Row> Rows();
// The first row that holds a file, or nullptr.
const Row* RowOf(Base base, std::string_view relative);

// Cut: a text whose last line has no end; Truncated: a store whose last
// record is not whole; Shorter: a store cut where a record ended, known by
// what its layer keeps beside it.
enum class Damage {
  None, Missing, NotAFile, NotAFolder, Unreadable, Empty, NotText, Cut, Form, Layout, Link, Truncated, Shorter
};

struct Finding {
  Damage damage = Damage::None;
  int err = 0;      // Unreadable: why
  size_t line = 0;  // Form: the first line that is no part of one
  std::string target;  // Link: where the link points
  explicit operator bool() const { return damage != Damage::None; }
  // After the file's name in the operator's words: "がありません",
  // "がファイルではありません(フォルダです)", "が空です", ...
  std::string What() const;
};

// Looks at the file at path as its form says: Store only whether it is a
// regular file that can be opened.
Finding Examine(const std::string& path, Form form);

// Moves what stands at path aside to <install>/service/Temp/<name>.<stamp>
// (".n" added while that name is taken), the folder made when missing;
// the new place, or empty with errno when it could not be moved.
std::string KeepAside(const std::string& install, const std::string& path);

// The same beside the file (<path>.<stamp>), for the system root's files,
// which lie outside any installation.
std::string KeepAsideBeside(const std::string& path);

// The line of a start that cannot go on (the text SayRefused writes).
std::string RefusalText(const std::string& path, const Finding& f, std::string_view means);

// The lines of the start check. msglog may be null (Message.log cannot be
// opened): the line goes to the journal then. The terminal's line is
// "<program>: <path>: <what>; <means>", once.
// The start cannot go on.
void SayRefused(KorvLogHandle msglog, std::string_view program, const std::string& path, const Finding& f,
                std::string_view means);
// Made anew; aside: where what stood there went (empty: nothing kept).
void SayRebuilt(KorvLogHandle msglog, const std::string& path, const Finding& f, const std::string& aside);
// A part of the service cannot start (part: its name).
void SayPartRefused(KorvLogHandle msglog, const std::string& path, const Finding& f, std::string_view means,
                    const std::string& part);
// Taken as empty: why that is enough (no item of its medium).
void SayTakenEmpty(KorvLogHandle msglog, const std::string& path, const Finding& f, std::string_view why);

// What stands at path goes aside (KeepAside) and is said as found: made
// anew (SayRebuilt), or, when it could not be moved, why. False then.
bool MoveAside(KorvLogHandle msglog, const std::string& install, const std::string& path, const Finding& found);

// For a file of a Rebuilt or Own row whose reader makes it anew when it is
// missing: anything but a regular file is kept aside and said; a symbolic
// link (its readers never follow one, so a write never lands in what it
// points at) is moved aside itself, its target untouched. True when the
// place is free or holds a file; false (and said as a refusal would be,
// but not refused) when it could not be moved.
bool ClearPlace(KorvLogHandle msglog, const std::string& install, const std::string& path);

// A state file of the service found damaged by its layer's own look (empty,
// cut, not of its layout): said as found, with what the start does with it
// (done: "作り直しました", "読める部分だけを読みました", ...), on the terminal
// and in Message.log; aside: where what stood there went (empty: kept).
void SayFound(KorvLogHandle msglog, const std::string& path, const Finding& f, const std::string& done,
              const std::string& aside = {});

// Whether some net of the installation holds an item pred answers true for
// (the groups of the settings and of the service's copy).
bool AnyNetItem(const std::function<bool(const KorGroupEntry&)>& pred);

}  // namespace korv::startcheck
