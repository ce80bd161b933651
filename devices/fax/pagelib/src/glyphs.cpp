/*
 * Draws CP932 text into a one-bit bitmap with a font found by name. Open resolves the face to a
 * font file, sizes the font to the cell and works out the baseline. Draw then cuts the bytes into
 * characters, turns the printable ones into code points and ORs their black pixels into the
 * bitmap, while GlyphOf caches what FreeType rendered. Fontconfig and FreeType are called through
 * pointers that Loaded binds at first use. L() dereferences that result unchecked, so Open, which
 * tests it, has to come first.
 */
#include "glyphs.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "korv/codec.h"
#include "korv/lazylib.h"

namespace korv::fax {

namespace {

// Fontconfig and FreeType, opened at the first page drawn (korv/lazylib.h):
// the line daemon that can send a fax stays resident and mostly never does.
struct Fonts {
  decltype(&::FcConfigSubstitute) FcConfigSubstitute = nullptr;
  decltype(&::FcDefaultSubstitute) FcDefaultSubstitute = nullptr;
  decltype(&::FcFontMatch) FcFontMatch = nullptr;
  decltype(&::FcInit) FcInit = nullptr;
  decltype(&::FcPatternAddString) FcPatternAddString = nullptr;
  decltype(&::FcPatternCreate) FcPatternCreate = nullptr;
  decltype(&::FcPatternDestroy) FcPatternDestroy = nullptr;
  decltype(&::FcPatternGetString) FcPatternGetString = nullptr;
  decltype(&::FcStrCmpIgnoreCase) FcStrCmpIgnoreCase = nullptr;
  decltype(&::FT_Done_Face) FT_Done_Face = nullptr;
  decltype(&::FT_Done_FreeType) FT_Done_FreeType = nullptr;
  decltype(&::FT_Init_FreeType) FT_Init_FreeType = nullptr;
  decltype(&::FT_Load_Char) FT_Load_Char = nullptr;
  decltype(&::FT_New_Face) FT_New_Face = nullptr;
  decltype(&::FT_Set_Pixel_Sizes) FT_Set_Pixel_Sizes = nullptr;
};

const Fonts* Loaded() {
  // The initialiser runs once per process and its failure is kept as well: after a failed load,
  // later calls return null without another try.
  static const std::optional<Fonts> fonts = []() -> std::optional<Fonts> {
    void* fontconfig = korv::lazylib::Open(KORV_FONTCONFIG_SONAME);
    void* freetype = korv::lazylib::Open(KORV_FREETYPE_SONAME);
    if (!fontconfig || !freetype) return std::nullopt;
    Fonts e;
    const bool bound =
        korv::lazylib::Bind(fontconfig, e.FcConfigSubstitute, "FcConfigSubstitute") &&
        korv::lazylib::Bind(fontconfig, e.FcDefaultSubstitute, "FcDefaultSubstitute") &&
        korv::lazylib::Bind(fontconfig, e.FcFontMatch, "FcFontMatch") &&
        korv::lazylib::Bind(fontconfig, e.FcInit, "FcInit") &&
        korv::lazylib::Bind(fontconfig, e.FcPatternAddString, "FcPatternAddString") &&
        korv::lazylib::Bind(fontconfig, e.FcPatternCreate, "FcPatternCreate") &&
        korv::lazylib::Bind(fontconfig, e.FcPatternDestroy, "FcPatternDestroy") &&
        korv::lazylib::Bind(fontconfig, e.FcPatternGetString, "FcPatternGetString") &&
        korv::lazylib::Bind(fontconfig, e.FcStrCmpIgnoreCase, "FcStrCmpIgnoreCase") &&
        korv::lazylib::Bind(freetype, e.FT_Done_Face, "FT_Done_Face") &&
        korv::lazylib::Bind(freetype, e.FT_Done_FreeType, "FT_Done_FreeType") &&
        korv::lazylib::Bind(freetype, e.FT_Init_FreeType, "FT_Init_FreeType") &&
        korv::lazylib::Bind(freetype, e.FT_Load_Char, "FT_Load_Char") &&
        korv::lazylib::Bind(freetype, e.FT_New_Face, "FT_New_Face") &&
        korv::lazylib::Bind(freetype, e.FT_Set_Pixel_Sizes, "FT_Set_Pixel_Sizes");
    // One missing entry discards the whole set, so code that gets past Loaded finds no null
    // pointer in it.
    if (!bound) return std::nullopt;
    return e;
  }();
  return fonts ? &*fonts : nullptr;
}

// The entries, once GlyphRenderer::Open has seen them loaded.
const Fonts& L() { return *Loaded(); }

constexpr const char* kFallbackFamily = "IPAMincho";

std::string FamilyFile(const std::string& family, bool exactOnly) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  if (!L().FcInit()) return {};
  FcPattern* pat = L().FcPatternCreate();
  if (!pat) return {};
  L().FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Both substitutions have to come before the match: they add the configured aliases and the
  // default values that FcFontMatch compares.
  L().FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  L().FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = L().FcFontMatch(nullptr, pat, &res);
  L().FcPatternDestroy(pat);
  if (!match) return {};
  std::string file;
  // Fontconfig answers an unknown family with its nearest font. With exactOnly the match therefore
  // counts only if one of its family names equals the request, ignoring case; otherwise the result
  // is empty.
  bool named = !exactOnly;
  FcChar8* fam = nullptr;
  for (int i = 0; L().FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
    if (fam && L().FcStrCmpIgnoreCase(fam, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) named = true;
  FcChar8* f = nullptr;
  if (named && L().FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch && f)
    file = reinterpret_cast<const char*>(f);
  // The file name belongs to the pattern, so it has to be copied before the pattern goes.
  L().FcPatternDestroy(match);
  return file;
}

// The code point of one CP932 character ('?' when it has none).
uint32_t CodePoint(std::string_view ch) {
  std::string u;
  if (!korv::codec::TryToUtf8(ch, korv::codec::Codepage::Cp932, u) || u.empty()) return '?';
  const auto* s = reinterpret_cast<const unsigned char*>(u.data());
  if (s[0] < 0x80) return s[0];
  if ((s[0] & 0xE0) == 0xC0 && u.size() >= 2) return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  // For example U+3042 arrives as E3 81 82: 3 << 12, 1 << 6 and 2 add up to 0x3042.
  if ((s[0] & 0xF0) == 0xE0 && u.size() >= 3)
    return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  if ((s[0] & 0xF8) == 0xF0 && u.size() >= 4)
    return ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
  return '?';
}

}  // namespace

struct GlyphRenderer::Face {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // The face goes before the library that owns it. Either may still be null when Open stops half
  // way.
  ~Face() {
    if (face) L().FT_Done_Face(face);
    if (lib) L().FT_Done_FreeType(lib);
  }
};

std::unique_ptr<GlyphRenderer> GlyphRenderer::Open(const std::string& face, int cellHeight, int cellWidth,
                                                   uint32_t* error) {
  std::unique_ptr<GlyphRenderer> r(new GlyphRenderer());
  r->face_ = face;
  r->cellHeight_ = cellHeight;
  r->cellWidth_ = cellWidth;
  if (!Loaded()) {
    if (error) *error = ELIBACC;
    return nullptr;
  }
  r->file_ = FamilyFile(face, true);
  // The fallback has to match by name too; with neither font present Open fails with ENOENT.
  if (r->file_.empty()) r->file_ = FamilyFile(kFallbackFamily, true);
  if (r->file_.empty()) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  r->ft_ = std::make_unique<Face>();
  if (L().FT_Init_FreeType(&r->ft_->lib) != 0 || L().FT_New_Face(r->ft_->lib, r->file_.c_str(), 0, &r->ft_->face) != 0) {
    if (error) *error = EIO;
    return nullptr;
  }
  // A full-width glyph spans two cells: the em is two cells wide and one
  // cell high.
  if (L().FT_Set_Pixel_Sizes(r->ft_->face, static_cast<FT_UInt>(2 * cellWidth), static_cast<FT_UInt>(cellHeight)) != 0) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  const FT_Size_Metrics& m = r->ft_->face->size->metrics;
  // The metrics are in 1/64 pixel and the descender is negative below the baseline. Adding 63
  // rounds up, so 1793 becomes 29. An ascent of 28 and a descent of 5 in a 33-pixel cell put the
  // baseline at (28 * 33 + 16) / 33 = 28.
  const long asc = (m.ascender + 63) >> 6, desc = (-m.descender + 63) >> 6;
  // The baseline splits the cell as ascender and descender split the font.
  r->baseline_ = asc + desc > 0 ? static_cast<int>((asc * cellHeight + (asc + desc) / 2) / (asc + desc)) : cellHeight;
  if (error) *error = 0;
  return r;
}

GlyphRenderer::~GlyphRenderer() = default;

// A glyph that fails to load, or is not one-bit, is cached empty: it draws nothing and is not
// tried again. The bits are copied because the next load reuses FreeType's glyph slot. The
// returned reference survives later insertions, as std::map does not move its elements.
const GlyphRenderer::Glyph& GlyphRenderer::GlyphOf(uint32_t cp) {
  auto it = cache_.find(cp);
  if (it != cache_.end()) return it->second;
  Glyph g;
  FT_Face f = ft_->face;
  if (L().FT_Load_Char(f, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0 &&
      f->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
    const FT_Bitmap& b = f->glyph->bitmap;
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    g.width = static_cast<int>(b.width);
    g.rows = static_cast<int>(b.rows);
    g.pitch = b.pitch < 0 ? -b.pitch : b.pitch;
    g.bits.resize(static_cast<size_t>(g.pitch) * g.rows);
    for (int row = 0; row < g.rows; ++row) {
      // With a negative pitch the buffer starts at the bottom row, so rows are read from the far
      // end and stored top down.
      const unsigned char* src = b.pitch < 0 ? b.buffer + static_cast<ptrdiff_t>(g.rows - 1 - row) * g.pitch
                                             : b.buffer + static_cast<ptrdiff_t>(row) * g.pitch;
      std::memcpy(g.bits.data() + static_cast<size_t>(row) * g.pitch, src, static_cast<size_t>(g.pitch));
    }
  }
  return cache_.emplace(cp, std::move(g)).first->second;
}

void GlyphRenderer::Draw(uint8_t* bits, int rowBytes, int clipLeft, int clipTop, int clipRight, int clipBottom,
                         int x, int y, const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A line break ends what fits the one-line rectangle.
    if (c == '\n' || c == '\r') break;
    // A lead byte at the very end of the text counts as a single-byte character of one cell.
    const bool dbcs = korv::codec::IsCp932LeadByte(c) && i + 1 < text.size();
    const size_t n = dbcs ? 2 : 1;
    const int cells = dbcs ? 2 : 1;
    if (c >= 0x20 || dbcs) {
      const uint32_t cp = CodePoint(std::string_view(text).substr(i, n));
      // A space and the ideographic space U+3000 need no glyph but still move x below.
      if (cp != ' ' && cp != 0x3000) {
        const Glyph& g = GlyphOf(cp);
        // The glyph's top is measured upwards from the baseline: with y 50, baseline 28 and top 25
        // the first row lands on 53.
        const int ox = x + g.left, oy = y + baseline_ - g.top;
        for (int row = 0; row < g.rows; ++row) {
          const int py = oy + row;
          // Clipping is done by row and pixel, so a glyph that sticks out loses just that part.
          // These tests alone bound the writes, so the clip rectangle must lie inside the bitmap.
          if (py < clipTop || py >= clipBottom) continue;
          const uint8_t* src = g.bits.data() + static_cast<size_t>(row) * g.pitch;
          uint8_t* dst = bits + static_cast<size_t>(py) * rowBytes;
          for (int col = 0; col < g.width; ++col) {
            if (!(src[col >> 3] & (0x80 >> (col & 7)))) continue;
            const int px = ox + col;
            if (px < clipLeft || px >= clipRight) continue;
            // The leftmost pixel is the highest bit: px 19 is mask 0x10 of byte 2. OR keeps the
            // black of a neighbour that overlaps.
            dst[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
          }
        }
      }
    }
    // Other control characters take no cell.
    if (c >= 0x20 || dbcs) x += cells * cellWidth_;
    i += n;
  }
}

}  // namespace korv::fax
