// The request records' text fields for tests: filled as a writer fills
// them, and their bytes reached where a test means to damage or look at
// the stored form itself (production code never does: korvrecords/textfield.h).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "korvrecords/textfield.h"

namespace korv::test {

// The field's bytes (its whole size).
template <size_t N, size_t L>
char* FieldBytes(records::TextField<N, L>& field) {
  return reinterpret_cast<char*>(std::addressof(field));
}
template <size_t N, size_t L>
const char* FieldBytes(const records::TextField<N, L>& field) {
  return reinterpret_cast<const char*>(std::addressof(field));
}

// A text made as printf makes it, into the field (cut to the field).
template <size_t N, size_t L>
void PutField(records::TextField<N, L>& field, const char* format, ...) __attribute__((format(printf, 2, 3)));
template <size_t N, size_t L>
void PutField(records::TextField<N, L>& field, const char* format, ...) {
  char buf[8192];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  (void)records::SetFieldText(field, buf);
}

}  // namespace korv::test
