// A program that stays resident as long as the service runs keeps, for all
// that time, whatever its start touched: the allocator's arenas of threads
// that ran once, heap freed after the settings were read, the code and
// read-only data of start-up roads, the main thread's deepest start.
//
//   int main(int argc, char** argv) {
//     if (auto end = korv::front::Begin(...)) return *end;
//     korv::resident::Begin();          // before any thread
//     ...start...
//     korv::resident::Settle();         // start done, waiting for work
//     ...loop...
//   }
#pragma once
#include <chrono>
#include <cstddef>

namespace korv::resident {

// At most this many allocator arenas: a thread of a resident program mostly
// waits, and each arena of its own keeps its pages for the process's life.
inline constexpr int kArenas = 2;

// Bounds the allocator's arenas (kArenas); called before the first thread.
void Begin();

// The process's resident size before and after a Settle (bytes).
struct Given {
  size_t before = 0;
  size_t after = 0;
};

// How long after the first Settle the heap and read-only pages go back once
// more (what the first passes of the loop touched).
inline constexpr std::chrono::seconds kSettleAgain{3};

// Once the start is done: the allocator's free pages go back, the read-only
// pages of every loaded object are unmapped (a road that runs later maps
// again what it uses, from the page cache), and the calling thread's stack
// below its frame is given back; the first call does the first two once
// more kSettleAgain later. Called again it does the same once more.
Given Settle();

}  // namespace korv::resident
