// Field access of the request block.
#include "ipphonesvc/mrbfields.h"

#include "korv/codec.h"

namespace korv::ipphone {

std::string FieldText(const char* field, size_t n) {
  return korv::codec::TextFromCp932(std::string(field, strnlen(field, n)));
}

void SetFieldText(char* field, size_t n, std::string_view utf8) {
  std::memset(field, 0, n);
  if (n == 0) return;
  std::string stored = korv::codec::TextToCp932(utf8);
  stored.resize(korv::codec::CutCp932(stored, n - 1));
  std::memcpy(field, stored.data(), stored.size());
}

std::string MrbNumber(const KorvMrb& m) {
  const char* p = reinterpret_cast<const char*>(m.mrb_dest.raw) + 4;
  return FieldText(p, KORV_MRB_DEST_SIZE - 4);
}

bool MrbSetNumberDest(KorvMrb& m, std::string_view number) {
  std::string stored;
  if (!korv::codec::ExactToCp932(number, stored) || stored.size() > 520) return false;
  std::memset(&m.mrb_dest, 0, sizeof m.mrb_dest);
  m.mrb_ns_status = kDestNumber;
  char* p = reinterpret_cast<char*>(m.mrb_dest.raw) + 4;
  std::memcpy(p, stored.data(), stored.size());
  return true;
}

bool MrbSetUserDest(KorvMrb& m, std::string_view user, int media, int telIndex) {
  std::memset(&m.mrb_dest, 0, sizeof m.mrb_dest);
  m.mrb_ns_status = kDestUser;
  m.mrb_dest.indirect.Media = media;
  m.mrb_dest.indirect.MediaIndex = telIndex;
  std::string stored;
  if (!korv::codec::ExactToCp932(user, stored) || stored.size() > sizeof m.mrb_dest.indirect.UserId - 1) return false;
  std::memcpy(m.mrb_dest.indirect.UserId, stored.data(), stored.size());
  return true;
}

}  // namespace korv::ipphone
