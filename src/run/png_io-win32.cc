// The Windows program reads 8-bit BMP files only: no file is taken as a PNG.
#include "run/png_io.h"

const bool kReadsPng = false;

bool IsPngHead(const std::uint8_t*, std::size_t) { return false; }

int TakePngFile(BitmapFile*, FileError*, Refusal* why) {
  *why = Refusal::kNotBmp;
  return -1;
}

void SavePngFile(RewriteBatch*, std::size_t, const Folder&, const PathString&, BitmapFile*, const RemapTable&) {}
