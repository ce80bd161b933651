// MH, MR and MMR coding of one-bit page images (T.4 one- and two-dimensional
// coding, T.6).
//
// The image: scan lines top to bottom, each `width` pixels rounded up to a
// multiple of 16 bits, first pixel in the most significant bit, 1 = black.
// The code: bits in order, the first in the most significant bit of the
// first byte, padded with zero bits to a whole byte. MH lines begin with
// EOL and the page ends with RTC; MR lines begin with EOL+1 (one-
// dimensional) or EOL+0 (two-dimensional) with K = 4 at fine and 2 at
// normal resolution; MMR has no EOL and ends with EOFB. At normal
// resolution each pair of scan lines is merged first (black wins), in place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "faxpage/faxerr.h"

class FAXPAGE_API KSFaxImgCmp : public KSFaxErr {
 public:
  KSFaxImgCmp();
  ~KSFaxImgCmp() override;

  int CompressMhFAX(uint16_t width, int fine, KSFaxData& source, KSFaxData& dest);
  int CompressMrFAX(uint16_t width, int fine, KSFaxData& source, KSFaxData& dest);
  int CompressMmrFAX(uint16_t width, int fine, KSFaxData& source, KSFaxData& dest);
  // Resets the three fill settings to 0 (the coder makes no fill).
  void FilByteCheck(int value);

  uint16_t GetDataWidth() const { return width_; }
  uint32_t GetDataHeight() const { return lines_; }
  uint32_t GetDataSize() const { return codedSize_; }

 private:
  enum class Scheme { Mh, Mr, Mmr };
  int Compress(Scheme scheme, uint16_t width, int fine, KSFaxData& source, KSFaxData& dest);
  bool Prepare(uint16_t width, int fine, KSFaxData& source);
  bool Put(const char* code);
  bool PutRun(uint32_t run, bool white);
  bool Code1D(const uint8_t* line);
  bool Code2D(const std::vector<int>& ref, const std::vector<int>& cur);
  // Changing elements of a line: positions of the colour changes from the
  // start (white), followed by two elements at the width.
  void Changes(const uint8_t* line, std::vector<int>& out) const;
  bool Flush(bool final);

  uint16_t width_ = 0;
  uint32_t rowBytes_ = 0;
  uint32_t lines_ = 0;
  uint32_t codedSize_ = 0;
  bool halved_ = false;
  int k1_ = 3;  // two-dimensional lines after each one-dimensional MR line
  int fillBefore_ = 0, fillMinLine_ = 0, fillAfter_ = 0;
  KSFaxData text_;  // code words as '0' and '1' characters
  uint32_t textLen_ = 0;
  KSFaxData* dest_ = nullptr;
  uint64_t bits_ = 0;
};

class FAXPAGE_API KSFaxImg : public KSFaxErr {
 public:
  KSFaxImg();
  ~KSFaxImg() override;
  // scheme 1 MH, 2 MR, 3 MMR; others fail with 87.
  int Stuff(uint16_t width, int scheme, int fine, KSFaxData& source, KSFaxData& dest);
  uint16_t GetDataWidth() const { return width_; }
  uint32_t GetDataHeight() const { return lines_; }
  uint32_t GetDataSize() const { return size_; }

 private:
  KSFaxImgCmp cmp_;
  uint16_t width_ = 0;
  uint32_t lines_ = 0;
  uint32_t size_ = 0;
};
