// G.711 mu-law, a linear resampler, a WAV writer and a Goertzel DTMF detector.
#include "korv/filemode.h"
#include "voiceproclib.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kBias = 0x84;
constexpr int kClip = 32635;

uint8_t LinearToMuLaw(int16_t sample) {
  int s = sample;
  int sign = (s >> 8) & 0x80;
  if (sign) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t MuLawToLinear(uint8_t byte) {
  int u = ~byte & 0xFF;
  int t = ((u & 0x0F) << 3) + kBias;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (kBias - t) : (t - kBias));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAt(int fd, off_t at, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    ssize_t n = ::pwrite(fd, p, len, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct KorvResampler {
  int inRate;
  int outRate;
  double step;      // input samples per output sample
  double pos = 0;   // position of the next output sample, relative to the first held sample
  int16_t prev = 0; // last sample of the previous part (index -1)
  bool havePrev = false;
};

struct KorvWaveFile {
  int fd = -1;
  KorvWaveFormat format{};
  uint32_t dataBytes = 0;
  off_t dataStart = 0;
  off_t riffSizeAt = 4, dataSizeAt = 0, factAt = -1;
  bool failed = false;
};

struct KorvDtmf {
  static constexpr int kBlock = 102;  // 12.75 ms at 8 kHz: two blocks fit a 40 ms tone
  std::vector<int16_t> pending;
  char last = 0;      // digit of the previous block (0 none)
  int run = 0;        // blocks in a row with that digit
  bool reported = false;
  std::string result;
};

extern "C" {

int Korv_MuLawToPcm(const uint8_t* mulaw, int count, int16_t* pcm, int bufferBytes) {
  if (!mulaw || !pcm) return 9001;
  if (count < 0 || bufferBytes < 0) return 9002;
  if (static_cast<long>(count) * 2 > bufferBytes) return 1002;
  for (int i = 0; i < count; ++i) pcm[i] = MuLawToLinear(mulaw[i]);
  return 0;
}

int Korv_PcmToMuLaw(const int16_t* pcm, int count, uint8_t* mulaw, int* outCount) {
  if (!pcm || !mulaw || !outCount) return 9001;
  if (count < 0) return 9002;
  for (int i = 0; i < count; ++i) mulaw[i] = LinearToMuLaw(pcm[i]);
  *outCount = count;
  return 0;
}

KorvResampler* Korv_Resample_Init(int inRate, int outRate) {
  if (inRate <= 0 || outRate <= 0) return nullptr;
  auto* r = new (std::nothrow) KorvResampler;
  if (!r) return nullptr;
  r->inRate = inRate;
  r->outRate = outRate;
  r->step = static_cast<double>(inRate) / outRate;
  return r;
}

int Korv_Resample_CalcMaxOutputCount(const KorvResampler* r, int inCount) {
  if (!r || inCount <= 0) return 0;
  return static_cast<int>(std::ceil((inCount + 1) / r->step)) + 1;
}

int Korv_Resample_Process(KorvResampler* r, const int16_t* in, int count, int16_t* out, int* outCount) {
  if (!r || !in || !out || !outCount) return 9001;
  if (count < 0) return 9002;
  *outCount = 0;
  if (count == 0) return 0;
  // Sample at index i of this part; -1 is the last of the previous part.
  auto at = [&](long i) -> double { return i < 0 ? (r->havePrev ? r->prev : in[0]) : in[i]; };
  int n = 0;
  const int limit = Korv_Resample_CalcMaxOutputCount(r, count);
  while (r->pos <= count - 1 && n < limit) {
    long i = static_cast<long>(std::floor(r->pos));
    double frac = r->pos - i;
    double v = at(i) + (i + 1 < count ? (at(i + 1) - at(i)) * frac : 0.0);
    long s = std::lround(v);
    out[n++] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    r->pos += r->step;
  }
  r->pos -= count;  // relative to the next part
  r->prev = in[count - 1];
  r->havePrev = true;
  *outCount = n;
  return 0;
}

void Korv_Resample_Term(KorvResampler* r) { delete r; }

KorvWaveFile* Korv_WaveFile_OpenWrite(const char* path, const KorvWaveFormat* format) {
  if (!path || !format) return nullptr;
  int fd = korv::files::OpenOrCreate(path, korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* w = new (std::nothrow) KorvWaveFile;
  if (!w) {
    ::close(fd);
    return nullptr;
  }
  w->fd = fd;
  w->format = *format;
  const bool pcm = format->formatTag == KORV_WAVE_FORMAT_PCM;
  uint8_t h[64];
  size_t len = 0;
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 0);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  const uint32_t fmtLen = pcm ? 16 : 18;
  Put32(h + 16, fmtLen);
  Put16(h + 20, format->formatTag);
  Put16(h + 22, format->channels);
  Put32(h + 24, format->samplesPerSec);
  Put32(h + 28, format->avgBytesPerSec);
  Put16(h + 32, format->blockAlign);
  Put16(h + 34, format->bitsPerSample);
  len = 36;
  if (!pcm) {
    Put16(h + 36, 0);  // no extra format bytes
    len = 38;
    // Non-PCM data carries its sample count in a "fact" chunk.
    std::memcpy(h + len, "fact", 4);
    Put32(h + len + 4, 4);
    Put32(h + len + 8, 0);
    w->factAt = static_cast<off_t>(len + 8);
    len += 12;
  }
  std::memcpy(h + len, "data", 4);
  Put32(h + len + 4, 0);
  w->dataSizeAt = static_cast<off_t>(len + 4);
  len += 8;
  w->dataStart = static_cast<off_t>(len);
  if (!WriteAt(fd, 0, h, len)) {
    ::close(fd);
    delete w;
    return nullptr;
  }
  return w;
}

int Korv_WaveFile_Write8(KorvWaveFile* file, const uint8_t* bytes, int count) {
  if (!file || !bytes) return 9001;
  if (count < 0) return 9002;
  if (!WriteAt(file->fd, file->dataStart + file->dataBytes, bytes, static_cast<size_t>(count))) {
    file->failed = true;
    return 1009;
  }
  file->dataBytes += static_cast<uint32_t>(count);
  return 0;
}

int Korv_WaveFile_Close(KorvWaveFile* file) {
  if (!file) return 9001;
  bool ok = !file->failed;
  uint8_t v[4];
  Put32(v, static_cast<uint32_t>(file->dataStart) - 8 + file->dataBytes);
  ok = WriteAt(file->fd, file->riffSizeAt, v, 4) && ok;
  Put32(v, file->dataBytes);
  ok = WriteAt(file->fd, file->dataSizeAt, v, 4) && ok;
  if (file->factAt >= 0) {
    const uint32_t frame = file->format.blockAlign ? file->format.blockAlign : 1;
    Put32(v, file->dataBytes / frame);
    ok = WriteAt(file->fd, file->factAt, v, 4) && ok;
  }
  ok = ::fsync(file->fd) == 0 && ok;
  ok = ::close(file->fd) == 0 && ok;
  delete file;
  return ok ? 0 : 1009;
}

KorvDtmf* Korv_Dtmf_Init(int sampleRate) {
  if (sampleRate != 8000) return nullptr;
  return new (std::nothrow) KorvDtmf;
}

namespace {

constexpr double kRows[4] = {697, 770, 852, 941};
constexpr double kCols[4] = {1209, 1336, 1477, 1633};
constexpr char kKeys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

double Goertzel(const int16_t* x, int n, double freq) {
  const double coeff = 2.0 * std::cos(2.0 * M_PI * freq / 8000.0);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The digit of one block, or 0.
char BlockDigit(const int16_t* x, int n) {
  double energy = 0;
  for (int i = 0; i < n; ++i) energy += static_cast<double>(x[i]) * x[i];
  // About -35 dBm0: quieter blocks are silence or noise.
  if (energy / n < 60.0 * 60.0) return 0;
  double rows[4], cols[4];
  int r = 0, c = 0;
  for (int i = 0; i < 4; ++i) {
    rows[i] = Goertzel(x, n, kRows[i]);
    cols[i] = Goertzel(x, n, kCols[i]);
    if (rows[i] > rows[r]) r = i;
    if (cols[i] > cols[c]) c = i;
  }
  // Each tone well above its neighbours in the group.
  for (int i = 0; i < 4; ++i) {
    if (i != r && rows[i] * 4.0 > rows[r]) return 0;
    if (i != c && cols[i] * 4.0 > cols[c]) return 0;
  }
  // Twist within about 10 dB either way.
  if (rows[r] > cols[c] * 10.0 || cols[c] > rows[r] * 10.0) return 0;
  // The pair holds most of the block's energy (a pure pair gives about 1).
  const double share = (rows[r] + cols[c]) / (energy * n / 2.0);
  if (share < 0.45) return 0;
  return kKeys[r][c];
}

}  // namespace

int Korv_Dtmf_Process(KorvDtmf* d, const int16_t* samples, int count, int* digitCount) {
  if (!d || !samples || !digitCount) return 9001;
  if (count < 0) return 9002;
  d->result.clear();
  d->pending.insert(d->pending.end(), samples, samples + count);
  size_t off = 0;
  while (d->pending.size() - off >= static_cast<size_t>(KorvDtmf::kBlock)) {
    char digit = BlockDigit(d->pending.data() + off, KorvDtmf::kBlock);
    off += KorvDtmf::kBlock;
    if (digit != 0 && digit == d->last) {
      ++d->run;
    } else {
      d->last = digit;
      d->run = digit ? 1 : 0;
      d->reported = false;
    }
    // Three blocks in a row (about 38 ms) make a digit; reported once per tone.
    if (digit && d->run >= 3 && !d->reported) {
      d->result.push_back(digit);
      d->reported = true;
    }
  }
  d->pending.erase(d->pending.begin(), d->pending.begin() + static_cast<long>(off));
  *digitCount = static_cast<int>(d->result.size());
  return 0;
}

int Korv_Dtmf_GetResult(KorvDtmf* d, char* out, size_t size) {
  if (!d || !out) return 9001;
  if (size <= d->result.size()) return 1002;
  std::memcpy(out, d->result.c_str(), d->result.size() + 1);
  return 0;
}

void Korv_Dtmf_Term(KorvDtmf* d) { delete d; }

}  // extern "C"
