// fuzz-libs: korvcamgx
// Replies of an image watch server: framing, length checks and the
// information record taken from them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "korv/camgx/net.h"
#include "korv/camgx/picture.h"

namespace {
// The reply bytes as a byte stream that ends where the input ends.
class BytesNet : public korv::camgx::GxNet {
 public:
  BytesNet(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool Connect(const std::string&, int) override { return true; }
  void Disconnect() override { closed = true; }
  bool WaitForReceive(int) override { return pos_ < n_; }
  bool SendBytes(const void*, size_t) override { return true; }
  bool ReceiveBytes(void* out, size_t count, int) override {
    if (closed || count > n_ - pos_) {
      SetError(korv::camgx::kErrTimeout, "GxSocket::ReceiveData");
      return false;
    }
    if (count) std::memcpy(out, d_ + pos_, count);
    pos_ += count;
    return true;
  }
  void Abort() override {}
  bool closed = false;

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesNet net(data, size);
  korv::camgx::GxBuffer buf;
  for (int i = 0; i < 4; ++i) {
    if (!net.ReceiveMessage(buf, 1000)) break;
    KORV_FUZZ_CHECK(buf.Length() <= korv::camgx::kDataRoom);
    KORV_FUZZ_CHECK(buf.Length() == static_cast<size_t>(buf.header.length));
    korv::camgx::InfoRecord rec;
    const bool ok = korv::camgx::ParseInfo(buf.Data(), buf.Length(), rec);
    KORV_FUZZ_CHECK(ok == (buf.Length() >= korv::camgx::kInfoSize));
  }
  return 0;
}
