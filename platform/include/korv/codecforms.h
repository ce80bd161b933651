// The codec's forms for a text that stays whole on its way (korv/codec.h
// holds the rest): a limit a CP932 medium sets, counted without marking,
// and bytes read in the code page their sender declared.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "korv/codec.h"

namespace korv::codec {

// The largest length at which the UTF-8 text can be cut, between
// characters, so that its CP932 form fits in maxBytes (a character CP932
// lacks, and a byte that is no UTF-8, counted as the mark's two bytes): a
// limit a CP932 medium sets, kept while the text stays whole until that
// medium's writer. Nothing is replaced.
size_t CutUtf8ForCp932(std::string_view utf8, size_t maxBytes);
// The text's head of that length.
inline std::string HeadForCp932(std::string_view utf8, size_t maxBytes) {
  return std::string(utf8.substr(0, CutUtf8ForCp932(utf8, maxBytes)));
}

// The text of bytes in the code page their sender declared (a received
// mail's part or encoded word by its charset, a file given with its
// encoding): every character the bytes hold; a byte that is no character
// becomes the mark, counted in marked (may be null). Reading loses no
// character the sender wrote.
std::string TextFromDeclared(std::string_view bytes, Codepage from, size_t* marked = nullptr);

}  // namespace korv::codec
