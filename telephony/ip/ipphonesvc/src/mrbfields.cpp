// Field access of the request block.
#include "ipphonesvc/mrbfields.h"

#include "korv/codec.h"

namespace korv::ipphone {

std::string FieldText(const char* field, size_t n) { return records::ArrayText(field, n); }

void SetFieldText(char* field, size_t n, std::string_view utf8) {
  if (n == 0) return;
  (void)records::SetArrayText(field, n, utf8);
}

// A number or a list of numbers: the destination's text after its medium,
// the list's field (the longest of those there).
std::string MrbNumber(const KorvMrb& m) { return records::FieldText(m.mrb_dest.direct.u.IpTel.List); }

bool MrbSetNumberDest(KorvMrb& m, std::string_view number) {
  std::memset(&m.mrb_dest, 0, sizeof m.mrb_dest);
  m.mrb_ns_status = kDestNumber;
  return records::SetFieldName(m.mrb_dest.direct.u.IpTel.List, number);
}

bool MrbSetUserDest(KorvMrb& m, std::string_view user, int media, int telIndex) {
  std::memset(&m.mrb_dest, 0, sizeof m.mrb_dest);
  m.mrb_ns_status = kDestUser;
  m.mrb_dest.indirect.Media = media;
  m.mrb_dest.indirect.MediaIndex = telIndex;
  return records::SetFieldName(m.mrb_dest.indirect.UserId, user);
}

}  // namespace korv::ipphone
