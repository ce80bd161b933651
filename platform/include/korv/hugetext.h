// The code of a program started once per request, mapped from huge pages.
//
// Such a program's run is short, and a good part of it goes to faulting in
// its code: some 50 faults of 64 KB windows for a few hundred pages, each
// mapping undone again at exit. Linked with its code segment on 2 MB
// boundaries (korv_link_whole with HUGE_TEXT), the code can be mapped with
// one entry per 2 MB once the page cache holds it as huge pages. The first
// run that finds it in small pages has the kernel gather it (MADV_COLLAPSE);
// the runs after it map the huge pages as they start. After a failed
// gathering (<system root>/objects/hugetext.failed), the runs of the next
// minute do not try.
#pragma once

namespace korv {

// What the start of this process found or did.
enum class HugeText {
  NotLaidOut,   // the program was not linked for it: nothing done
  Mapped,       // already mapped from huge pages: nothing done
  Gathered,     // gathered into huge pages by this run
  Unsupported,  // the kernel cannot tell or cannot gather (too old, other file system)
  Declined,     // huge pages are off for this process or the machine ("never")
  Failed,       // the kernel refused to gather them this time (memory, a race)
  Waiting,      // not tried: a gathering failed less than a minute ago
};

// The outcome of the step at this process's start (NotLaidOut where the
// program does not run the step).
HugeText HugeTextAtStart();

// Its name, as tests and logs print it.
const char* HugeTextName(HugeText h);

}  // namespace korv

// The step, run by a constructor; the link of each program laid out for it
// names this function, so that it is never left out.
extern "C" void KorvHugeText();
