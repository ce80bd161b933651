/*
 * Codes a one-bit page as MH, MR or MMR fax data. Prepare fixes the row size and, at normal
 * resolution, merges line pairs in the source; Compress then walks the rows through Code1D or
 * Code2D. Their code words are strings of '0' and '1' that Put collects in a text buffer and Flush
 * packs into the destination as bits. The buffer, the bit position and the destination pointer
 * belong to the run in progress, so one object codes one page at a time. KSFaxImg selects the
 * scheme by number and keeps the resulting sizes.
 */
#include "faxpage/imgcmp.h"

#include <algorithm>
#include <array>
#include <new>

#include "t4codes.h"

namespace t4 = korv::fax::t4;

namespace {

constexpr uint32_t kTextFlush = 400000;   // characters collected before they become bits
// The 400 characters above the flush mark take the code word that crosses it, since Put tests the
// length only after copying.
constexpr uint32_t kTextSize = 400400;
constexpr uint32_t kDestStep = 256 * 1024;
constexpr uint32_t kDestSlack = 60000;

// The runs of every byte value from its most significant bit, starting with
// white (the first may be 0): 0x00 -> 8; 0x02 -> 6 1 1; 0x80 -> 0 1 7.
struct ByteRuns {
  uint8_t count = 0;
  // Nine is the longest list: 0xAA gives a white run of 0 and then eight runs of 1.
  uint8_t len[9] = {};
};

const std::array<ByteRuns, 256>& RunTable() {
  static const std::array<ByteRuns, 256> table = [] {
    std::array<ByteRuns, 256> t{};
    for (int v = 0; v < 256; ++v) {
      ByteRuns r;
      bool black = false;
      uint8_t run = 0;
      for (int bit = 7; bit >= 0; --bit) {
        const bool b = (v >> bit) & 1;
        if (b != black) {
          // A byte that begins black stores a 0 here first, so even entries are white and odd ones
          // black.
          r.len[r.count++] = run;
          run = 0;
          black = b;
        }
        ++run;
      }
      r.len[r.count++] = run;
      t[v] = r;
    }
    return t;
  }();
  return table;
}

}  // namespace

KSFaxImgCmp::KSFaxImgCmp() = default;
KSFaxImgCmp::~KSFaxImgCmp() = default;

void KSFaxImgCmp::FilByteCheck(int /*value*/) {
  fillBefore_ = 0;
  fillMinLine_ = 0;
  fillAfter_ = 0;
}

bool KSFaxImgCmp::Prepare(uint16_t width, int fine, KSFaxData& source) {
  width_ = width;
  // Rows are padded to 16 bits, and the source must be laid out that way: 1728 pixels take 216
  // bytes, 1730 take 218.
  rowBytes_ = ((static_cast<uint32_t>(width) + 15) / 16) * 2;
  FilByteCheck(0);
  codedSize_ = 0;
  lines_ = 0;
  if (rowBytes_ == 0) {
    SetLastError(korv::fax::kErrInvalidParam, nullptr);
    return false;
  }
  uint32_t rows = source.GetSize() / rowBytes_;
  if (!fine) {
    // Normal resolution: each pair of scan lines becomes one (black wins).
    uint8_t* img = source.Bytes();
    // This works in place because target row k never lies after source row 2k. Five rows become
    // three, the fifth copied alone. The caller's source is changed and shortened.
    const uint32_t out = (rows + 1) / 2;
    for (uint32_t k = 0; k < out; ++k) {
      uint8_t* dst = img + static_cast<size_t>(k) * rowBytes_;
      const uint8_t* a = img + static_cast<size_t>(2 * k) * rowBytes_;
      if (2 * k + 1 < rows) {
        const uint8_t* b = a + rowBytes_;
        for (uint32_t i = 0; i < rowBytes_; ++i) dst[i] = a[i] | b[i];
      } else if (dst != a) {
        std::copy(a, a + rowBytes_, dst);
      }
    }
    if (rows && !source.SetSize(out * rowBytes_)) {
      SetLastError(source.GetLastError(), nullptr);
      return false;
    }
    halved_ = true;
    // In MR this is the number of two-dimensional lines after each one-dimensional line: one here,
    // three at fine resolution.
    k1_ = 1;
  } else {
    halved_ = false;
    k1_ = 3;
  }
  lines_ = source.GetSize() / rowBytes_;
  if (text_.GetAllocSize() == 0 && !text_.Create(kTextSize)) {
    SetLastError(text_.GetLastError(), nullptr);
    return false;
  }
  textLen_ = 0;
  bits_ = 0;
  return true;
}

bool KSFaxImgCmp::Put(const char* code) {
  char* text = text_;
  while (*code) text[textLen_++] = *code++;
  return textLen_ >= kTextFlush ? Flush(false) : true;
}

bool KSFaxImgCmp::Flush(bool final) {
  KSFaxData& d = *dest_;
  // Counts the bits already packed plus those waiting, rounded up: 12 and 9 make 3 bytes.
  const uint64_t needBytes = (bits_ + textLen_ + 7) / 8;
  while (static_cast<uint64_t>(d.GetSize()) < needBytes + kDestSlack) {
    if (!d.SetSize(d.GetSize() + kDestStep)) {
      SetLastError(d.GetLastError(), nullptr);
      return false;
    }
  }
  // Taken after the growth above, since a pointer from before could be stale if the data moved.
  uint8_t* out = d.Bytes();
  const char* text = text_;
  // Only ones are written, so the bytes ahead must already be zero. bits_ carries on between
  // flushes, and a code word may straddle two of them.
  for (uint32_t i = 0; i < textLen_; ++i, ++bits_)
    if (text[i] == '1') out[bits_ >> 3] |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
  textLen_ = 0;
  if (final) {
    // The last flush cuts the buffer back from its slack to the bytes in use; the spare bits of
    // the last byte stay 0.
    const uint32_t bytes = static_cast<uint32_t>((bits_ + 7) / 8);
    if (!d.SetSize(bytes)) {
      SetLastError(d.GetLastError(), nullptr);
      return false;
    }
    codedSize_ = bytes;
  }
  return true;
}

bool KSFaxImgCmp::PutRun(uint32_t run, bool white) {
  while (run >= 64) {
    // A run is sent as make-up codes for multiples of 64 and one closing code for 0 to 63, which
    // is sent even when nothing is left. A run of 5200 becomes 2560, 2560, 64 and 16. From 1792 up
    // both colours share one table.
    const uint32_t makeup = std::min<uint32_t>(run / 64 * 64, 2560);
    const char* code = makeup >= 1792 ? t4::kExtMakeup[(makeup - 1792) / 64]
                       : white        ? t4::kWhiteMakeup[makeup / 64 - 1]
                                      : t4::kBlackMakeup[makeup / 64 - 1];
    if (!Put(code)) return false;
    run -= makeup;
  }
  return Put(white ? t4::kWhiteTerm[run] : t4::kBlackTerm[run]);
}

// The open run is carried from byte to byte and sent only when the colour changes. With 8 white
// pixels open, byte 0x02 (6 1 1) sends white 14 and black 1 and leaves a white run of 1 open. A
// line that begins black first sends a white run of 0.
bool KSFaxImgCmp::Code1D(const uint8_t* line) {
  const auto& table = RunTable();
  bool white = true;
  uint32_t run = 0;
  const uint32_t fullBytes = width_ / 8;
  for (uint32_t i = 0; i < fullBytes; ++i) {
    const uint8_t b = line[i];
    if ((white && b == 0x00) || (!white && b == 0xFF)) {
      run += 8;
      continue;
    }
    const ByteRuns& r = table[b];
    int idx = 0;
    if (!white) {
      if (r.len[0] == 0) {
        idx = 1;  // the byte begins black: it goes on with the black run
      } else {
        if (!PutRun(run, false)) return false;  // it begins white: the black run ends
        white = true;
        run = 0;
      }
    }
    for (int j = idx; j < r.count - 1; ++j) {
      if (!PutRun(run + r.len[j], white)) return false;
      white = !white;
      run = 0;
    }
    run += r.len[r.count - 1];
  }
  // A width that is not a whole number of bytes ends bit by bit.
  for (uint32_t x = fullBytes * 8; x < width_; ++x) {
    const bool black = (line[x >> 3] >> (7 - (x & 7))) & 1;
    // One flag names the pixel and the other the run, so equal values mean that the colours
    // differ.
    if (black == white) {
      if (!PutRun(run, white)) return false;
      white = !white;
      run = 0;
    }
    ++run;
  }
  return PutRun(run, white);
}

// Lists the pixel positions where the colour changes, taking the line as white before its start.
// The width is added twice so that Code2D can read two elements ahead at the end. Bytes 3C 00 at
// width 16 give 2, 6, 16, 16.
void KSFaxImgCmp::Changes(const uint8_t* line, std::vector<int>& out) const {
  out.clear();
  bool black = false;
  int x = 0;
  const int width = width_;
  while (x < width) {
    if ((x & 7) == 0 && x + 8 <= width) {
      const uint8_t b = line[x >> 3];
      if ((!black && b == 0x00) || (black && b == 0xFF)) {  // a whole byte of this colour
        x += 8;
        continue;
      }
    }
    const bool pixel = (line[x >> 3] >> (7 - (x & 7))) & 1;
    if (pixel != black) {
      out.push_back(x);
      black = pixel;
    }
    ++x;
  }
  out.push_back(width);
  out.push_back(width);
}

// Two-dimensional coding of a line against its reference line. Element i of
// a changing list is a change to black when i is even, to white when odd.
bool KSFaxImgCmp::Code2D(const std::vector<int>& ref, const std::vector<int>& cur) {
  const int width = width_;
  // Starting left of the line lets a change at pixel 0 count as right of a0.
  int a0 = -1;
  bool white = true;  // colour of a0
  size_t ia = 0;      // first coding-line element right of a0
  size_t ib = 0;      // search start on the reference line
  while (a0 < width) {
    while (ia < cur.size() - 2 && cur[ia] <= a0) ++ia;
    const int a1 = cur[ia];
    const int a2 = cur[std::min(ia + 1, cur.size() - 1)];
    // b1: first element right of a0 whose colour is the opposite of a0's.
    if (ib > 0) --ib;
    while (ib < ref.size() - 2 && (ref[ib] <= a0 || ((ib % 2 == 0) != white))) ++ib;
    // The search steps back one element first: after a change left of b1, the preceding reference
    // element can again lie right of a0.
    const int b1 = ref[ib];
    const int b2 = ref[std::min(ib + 1, ref.size() - 1)];
    // Pass: the reference run ends before the next change, so a0 moves under b2 and the colour
    // stays.
    if (b2 < a1) {
      if (!Put(t4::kPass)) return false;
      a0 = b2;
      continue;
    }
    const int d = a1 - b1;
    if (d >= -3 && d <= 3) {
      if (!Put(t4::kVertical[d + 3])) return false;
      a0 = a1;
      white = !white;
      continue;
    }
    // Both runs are sent and the colour is the same again. With a0 at -1, a1 10, a2 15 and b1 30
    // they are 10 and 5; max keeps the imaginary start pixel out of the length.
    if (!Put(t4::kHorizontal) || !PutRun(a1 - std::max(a0, 0), white) || !PutRun(a2 - a1, !white)) return false;
    a0 = a2;
  }
  return true;
}

int KSFaxImgCmp::Compress(Scheme scheme, uint16_t width, int fine, KSFaxData& source, KSFaxData& dest) {
  if (!Prepare(width, fine, source)) return 0;
  dest_ = &dest;
  if (!dest.Create(kDestStep)) {
    SetLastError(dest.GetLastError(), nullptr);
    return 0;
  }
  const uint8_t* img = source.Bytes();
  std::vector<int> ref, cur;
  try {
    ref.reserve(width + 4);
    cur.reserve(width + 4);
  } catch (const std::bad_alloc&) {
    SetLastError(korv::fax::kErrInvalidData, nullptr);
    return 0;
  }
  if (scheme != Scheme::Mh) {
    ref.assign(2, width);  // the all-white line before the first
  }
  int group = 0;
  for (uint32_t y = 0; y < lines_; ++y) {
    const uint8_t* line = img + static_cast<size_t>(y) * rowBytes_;
    switch (scheme) {
      case Scheme::Mh:
        if (!Put(t4::kEol) || !Code1D(line)) return 0;
        break;
      case Scheme::Mr:
        // Needed for one-dimensional lines too, as the next line may use this one as its
        // reference.
        Changes(line, cur);
        if (group == 0) {
          if (!Put(t4::kEol1) || !Code1D(line)) return 0;
        } else if (!Put(t4::kEol0) || !Code2D(ref, cur)) {
          return 0;
        }
        group = group == k1_ ? 0 : group + 1;
        ref.swap(cur);
        break;
      case Scheme::Mmr:
        Changes(line, cur);
        if (!Code2D(ref, cur)) return 0;
        ref.swap(cur);
        break;
    }
  }
  switch (scheme) {
    case Scheme::Mh:
      for (int i = 0; i < 6; ++i)
        if (!Put(t4::kEol)) return 0;
      break;
    case Scheme::Mr:
      for (int i = 0; i < 6; ++i)
        if (!Put(t4::kEol1)) return 0;
      break;
    case Scheme::Mmr:
      if (!Put(t4::kEol) || !Put(t4::kEol)) return 0;
      break;
  }
  // Packs what is still below the flush mark and sets the coded size.
  if (!Flush(true)) return 0;
  SetLastError(0, nullptr);
  return 1;
}

int KSFaxImgCmp::CompressMhFAX(uint16_t w, int fine, KSFaxData& s, KSFaxData& d) {
  return Compress(Scheme::Mh, w, fine, s, d);
}
int KSFaxImgCmp::CompressMrFAX(uint16_t w, int fine, KSFaxData& s, KSFaxData& d) {
  return Compress(Scheme::Mr, w, fine, s, d);
}
int KSFaxImgCmp::CompressMmrFAX(uint16_t w, int fine, KSFaxData& s, KSFaxData& d) {
  return Compress(Scheme::Mmr, w, fine, s, d);
}

KSFaxImg::KSFaxImg() = default;
KSFaxImg::~KSFaxImg() = default;

// With fine 0 the source is halved in place, so coding the same source again would halve it twice.
// On failure the sizes of the previous run stay.
int KSFaxImg::Stuff(uint16_t width, int scheme, int fine, KSFaxData& source, KSFaxData& dest) {
  int ok = 0;
  const char* what = nullptr;
  switch (scheme) {
    case 1: ok = cmp_.CompressMhFAX(width, fine, source, dest); what = "MH Compress"; break;
    case 2: ok = cmp_.CompressMrFAX(width, fine, source, dest); what = "MR Compress"; break;
    case 3: ok = cmp_.CompressMmrFAX(width, fine, source, dest); what = "MMR Compress"; break;
    default:
      SetLastError(korv::fax::kErrInvalidParam, nullptr);
      return 0;
  }
  if (!ok) {
    SetLastError(cmp_.GetLastError(), what);
    return 0;
  }
  width_ = cmp_.GetDataWidth();
  lines_ = cmp_.GetDataHeight();
  size_ = cmp_.GetDataSize();
  SetLastError(0, nullptr);
  return 1;
}
