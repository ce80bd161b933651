// What the environment settings learn from the CT-box library: whether it
// starts, and the numbers of the boxes it lists. The settings stand below
// the devices, so the program hands the library in (ctboxsettings.h of
// devices/ctboxlib); settings given none see no CT box.
#pragma once
#include <cstdint>
#include <vector>

class TKorvCtBoxSource {
 public:
  enum class Listing { Ok, NoMemory, Failed };
  virtual ~TKorvCtBoxSource() = default;
  // Whether the library is there and starts.
  virtual bool Available() = 0;
  // The listed boxes' numbers in the library's order (none listed is Ok).
  virtual Listing List(std::vector<int32_t>& boxIds) = 0;
};
