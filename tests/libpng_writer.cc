// Writes indexed PNG files with libpng, for the PNG test (png_test.py): at
// each bit depth, plain and interlaced, each with a tRNS shorter than its
// PLTE, a bKGD, a hIST, an sPLT, text before and after the pixels and a
// private chunk that is safe to copy. Prints the name of each file written.
//
//   libpng_writer FOLDER
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One file to write: its depth, whether it is interlaced, its palette's
// length and the entry its bKGD names.
struct Picture {
  int bits;
  bool interlaced;
  int entries;
  int background;
  int width, height;
};

// A small generator of its own, so that every run writes the same files.
struct Random {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Indices with a skewed use, more of the later entries (so that sorting
// moves them), in runs; the last entry is used by no pixel, so that a
// bKGD that names it names an entry only it uses.
std::vector<std::uint8_t> Indices(const Picture& picture, Random* random) {
  const int used = picture.entries > 2 ? picture.entries - 1 : picture.entries;
  std::vector<std::uint8_t> indices;
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  while (indices.size() < count) {
    // The larger of two draws leans to the later entries.
    const int a = static_cast<int>(random->Next() % used), b = static_cast<int>(random->Next() % used);
    const std::size_t run = 1 + random->Next() % 6;
    for (std::size_t i = 0; i < run && indices.size() < count; ++i) {
      indices.push_back(static_cast<std::uint8_t>(a > b ? a : b));
    }
  }
  return indices;
}

// The indices packed into rows of the given depth, the first pixel in the
// high bits of a byte.
std::vector<std::uint8_t> PackedRows(const Picture& picture, const std::vector<std::uint8_t>& indices,
                                     std::size_t* row_bytes) {
  *row_bytes = (static_cast<std::size_t>(picture.width) * picture.bits + 7) / 8;
  std::vector<std::uint8_t> rows(*row_bytes * picture.height, 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * picture.bits;
      const unsigned shift = 8 - picture.bits - static_cast<unsigned>(bit % 8);
      rows[y * *row_bytes + bit / 8] |= static_cast<std::uint8_t>(indices[y * picture.width + x] << shift);
    }
  }
  return rows;
}

// Gives up the file being written to out through libpng: its structures
// let go of, the file closed. -1.
int Abandon(const char* path, png_structp* png, png_infop* info, png_infop* end, FILE* out) {
  std::fprintf(stderr, "%s: libpng could not write it\n", path);
  // The end's info first: destroying the write struct forgets png.
  if (*end) png_destroy_info_struct(*png, end);
  png_destroy_write_struct(png, info);
  std::fclose(out);
  return -1;
}

// Writes picture to path through libpng: 0, or -1 with libpng's message on
// standard error. Holds nothing with a destructor, for libpng's errors come
// back through longjmp.
int WritePicture(const char* path, const Picture& picture, const png_color* palette, const png_byte* alpha,
                 int alpha_count, const png_uint_16* histogram, png_sPLT_t* suggested, png_text* before,
                 png_text* after, png_unknown_chunk* unknown, png_bytep* rows) {
  FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return -1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_infop end = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || !end) return Abandon(path, &png, &info, &end, out);
  if (setjmp(png_jmpbuf(png))) return Abandon(path, &png, &info, &end, out);
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
               picture.bits, PNG_COLOR_TYPE_PALETTE,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, picture.entries);
  png_set_tRNS(png, info, alpha, alpha_count, nullptr);
  png_color_16 background{};
  background.index = static_cast<png_byte>(picture.background);
  png_set_bKGD(png, info, &background);
  png_set_hIST(png, info, histogram);
  png_set_sPLT(png, info, suggested, 1);
  png_set_text(png, info, before, 1);
  // The private chunk after PLTE, where an editor must keep it in place.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_unknown_chunks(png, info, unknown, 1);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_set_text(png, end, after, 1);
  png_write_end(png, end);
  png_destroy_info_struct(png, &end);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 ? 0 : -1;
}

// Writes one file of picture into folder, named after it. 0, or -1.
int WriteFile(const std::string& folder, const Picture& picture, Random* random) {
  const std::string name = "libpng-" + std::to_string(picture.bits) + "-" + (picture.interlaced ? "1" : "0") + ".png";
  std::vector<png_color> palette(picture.entries);
  for (png_color& color : palette) {
    color.red = static_cast<png_byte>(random->Next());
    color.green = static_cast<png_byte>(random->Next());
    color.blue = static_cast<png_byte>(random->Next());
  }
  // Alpha for the first half of the entries alone: tRNS shorter than PLTE.
  const int alpha_count = picture.entries / 2;
  std::vector<png_byte> alpha(alpha_count);
  for (png_byte& a : alpha) a = static_cast<png_byte>(random->Next());
  const std::vector<std::uint8_t> indices = Indices(picture, random);
  std::vector<png_uint_16> histogram(picture.entries, 0);
  for (const std::uint8_t index : indices) {
    if (histogram[index] < 0xffff) ++histogram[index];
  }
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> packed = PackedRows(picture, indices, &row_bytes);
  std::vector<png_bytep> rows(picture.height);
  for (int y = 0; y < picture.height; ++y) rows[y] = packed.data() + y * row_bytes;
  // A suggested palette of its own, which names no entry of PLTE.
  png_sPLT_entry suggestion[2] = {{10, 20, 30, 255, 4}, {200, 100, 50, 128, 2}};
  char palette_name[] = "suggested";
  png_sPLT_t suggested{palette_name, 8, suggestion, 2};
  char key_before[] = "Comment", text_before[] = "written by libpng for palsort's tests";
  char key_after[] = "Title", text_after[] = "after the pixels";
  png_text before{}, after{};
  before.compression = PNG_TEXT_COMPRESSION_NONE;
  before.key = key_before;
  before.text = text_before;
  after.compression = PNG_TEXT_COMPRESSION_zTXt;
  after.key = key_after;
  after.text = text_after;
  // "prVt": ancillary, private, safe to copy.
  png_byte body[] = "private data";
  png_unknown_chunk unknown{};
  unknown.name[0] = 'p';
  unknown.name[1] = 'r';
  unknown.name[2] = 'V';
  unknown.name[3] = 't';
  unknown.data = body;
  unknown.size = sizeof body - 1;
  unknown.location = PNG_HAVE_PLTE;
  const std::string path = folder + "/" + name;
  if (WritePicture(path.c_str(), picture, palette.data(), alpha.data(), alpha_count,
                   histogram.data(), &suggested, &before, &after, &unknown, rows.data()) != 0) {
    return -1;
  }
  std::printf("%s\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: libpng_writer FOLDER\n");
    return 2;
  }
  Random random{29};
  // Palettes shorter than the depth allows where it may be, odd widths so
  // that rows end inside a byte.
  const Picture pictures[] = {
      {1, false, 2, 1, 37, 23},    {1, true, 2, 0, 37, 23},     {2, false, 4, 3, 35, 19},
      {2, true, 3, 2, 35, 19},     {4, false, 13, 12, 33, 21},  {4, true, 16, 15, 33, 21},
      {8, false, 200, 199, 31, 17}, {8, true, 256, 255, 31, 17},
  };
  for (const Picture& picture : pictures) {
    if (WriteFile(argv[1], picture, &random) != 0) return 1;
  }
  return 0;
}
