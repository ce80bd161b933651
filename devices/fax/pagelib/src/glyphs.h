// Monochrome text drawing with FreeType: CP932 text in character cells of a
// fixed-pitch font (a single-byte character one cell, a double-byte one two).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korv::fax {

class GlyphRenderer {
 public:
  // The font of the face name (fontconfig; IPA Mincho when the system has
  // no font of that name) with cells of cellWidth x cellHeight pixels.
  // Null on failure, *error gets a system error code.
  static std::unique_ptr<GlyphRenderer> Open(const std::string& face, int cellHeight, int cellWidth,
                                             uint32_t* error);
  ~GlyphRenderer();
  GlyphRenderer(const GlyphRenderer&) = delete;
  GlyphRenderer& operator=(const GlyphRenderer&) = delete;

  bool Matches(const std::string& face, int cellHeight, int cellWidth) const {
    return face == face_ && cellHeight == cellHeight_ && cellWidth == cellWidth_;
  }
  const std::string& FontFile() const { return file_; }

  // Draws text from (x, y) (top left of the first cell) into a bitmap of
  // 1 = black, clipped to [clipLeft, clipRight) x [clipTop, clipBottom).
  // Drawing stops at a line break; other control characters are not drawn.
  void Draw(uint8_t* bits, int rowBytes, int clipLeft, int clipTop, int clipRight, int clipBottom, int x, int y,
            const std::string& cp932);

 private:
  struct Glyph {
    int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    std::vector<uint8_t> bits;
  };
  struct Face;
  GlyphRenderer() = default;
  const Glyph& GlyphOf(uint32_t codepoint);

  std::string face_, file_;
  int cellHeight_ = 0, cellWidth_ = 0, baseline_ = 0;
  std::unique_ptr<Face> ft_;
  std::map<uint32_t, Glyph> cache_;
};

}  // namespace korv::fax
