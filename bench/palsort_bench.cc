// Benchmark helper for scripts/bench.sh.
//   palsort_bench core                      the in-memory reorder against memcpy
//   palsort_bench exchange                  against the plain exchange sort
//   palsort_bench kernels                   counting and remapping alone against memcpy
//   palsort_bench stream                    counting and remapping in pieces against the whole picture
//   palsort_bench make-file PATH W H        an 8-bit bitmap, colours skewed (past 16 Mi
//                                           pixels its rows are cut from one random block)
//   palsort_bench make-folder DIR N W H [distinct | 4bit]
//                                          N such bitmaps in DIR, sharing one
//                                          palette, or each with its own
//                                          (random entries) with "distinct",
//                                          or 4-bit ones of 16 colours, skewed
//                                          too, sharing one palette, with "4bit"
//   palsort_bench make-shape DIR N SHAPE    N bitmaps of 16x16 in DIR whose palettes are
//                                          alike as sprite sets' are: one-changed,
//                                          family, window or permuted (see MakeShape)
//   palsort_bench sets SHAPE N [k]          the catalogue alone on N such palettes in memory
//                                          (with slot 0 kept: k): time, sets, bytes held
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "palette/bitmap_file.h"
#include "palette/palette_order.h"
#include "palette/palette_sets.h"
#include "palette/pixel_scan.h"
#include "palette/pixel_stream.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "testing/bitmap_fixture.h"

namespace {

enum class Use { kOneColour, kUniform, kSkewed, kReverse };
const char* UseName(Use use) {
  return use == Use::kOneColour ? "one" : use == Use::kUniform ? "uniform" : use == Use::kSkewed ? "skewed" : "reverse";
}

// A picture whose 256 colours are used as use says: all about equally, a few
// far more than the rest, or each more than the one before (the most
// exchanges a sort by adjacent exchanges can need).
Bytes MakePicture(int width, int height, Use use, unsigned seed) {
  std::mt19937 rng(seed);
  FixtureShape fixture;
  fixture.width = width;
  fixture.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  fixture.pixels.resize(n);
  std::vector<double> weights(256);
  for (int i = 0; i < 256; ++i) {
    weights[i] = use == Use::kUniform ? 1.0 : use == Use::kSkewed ? std::pow(0.95, (i * 37) % 256) : i + 1.0;
  }
  if (use == Use::kOneColour) {
    std::fill(fixture.pixels.begin(), fixture.pixels.end(), std::uint8_t{7});
  } else if (use == Use::kReverse) {
    // Exact counts rising with the index, then shuffled.
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::size_t at = 0;
    for (int i = 0; i < 256 && at < n; ++i) {
      const std::size_t count = i == 255 ? n - at : std::min(n - at, static_cast<std::size_t>(n * weights[i] / total));
      std::fill_n(fixture.pixels.begin() + at, count, static_cast<std::uint8_t>(i));
      at += count;
    }
    std::shuffle(fixture.pixels.begin(), fixture.pixels.end(), rng);
  } else {
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(pick(rng));
  }
  return MakeFixedBitmap(fixture);
}

// A 4-bit bitmap of width x height, 16 entries, colours skewed.
Bytes MakeFourBitPicture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  FixtureShape fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.pixels.resize(static_cast<std::size_t>(width) * height);
  std::vector<double> weights(16);
  for (int i = 0; i < 16; ++i) weights[i] = std::pow(0.8, (i * 7) % 16);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  for (auto& p : fixture.pixels) p = static_cast<std::uint8_t>(pick(rng));
  return MakeBitmap(fixture, {.header_size = 40, .entries = 16, .bits = 4});
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
double MedianSeconds(int runs, F run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(run());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The processors, shared out as the program shares a large picture's rows.
TaskRunner Processors() {
  TaskRunner processors;
  processors.run = RunTasks;
  processors.workers = ProcessorCount();
  return processors;
}

// Time of one reorder of a fresh copy of file (the copy is not timed), on
// runner.
double ReorderSeconds(const Bytes& file, Bytes* work, const TaskRunner& runner = {}) {
  std::memcpy(work->data(), file.data(), file.size());
  BitmapLayout layout;
  const auto start = std::chrono::steady_clock::now();
  if (RecognizeBitmapLayout(work->data(), work->size(), &layout) != Refusal::kNone ||
      SortBitmapInMemory(work->data(), layout, nullptr, runner) != 0) {
    std::abort();
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

// The reorder on the processors, as the program runs it.
int Core() {
  const TaskRunner processors = Processors();
  std::printf("%zu processors\n", processors.workers);
  std::printf("%-10s %-8s %10s %10s %8s\n", "size", "use", "MB/s", "memcpy", "ratio");
  for (int side : {256, 1024, 4096}) {
    for (Use use : {Use::kOneColour, Use::kUniform, Use::kSkewed, Use::kReverse}) {
      const Bytes file = MakePicture(side, side, use, 1);
      Bytes work(file.size()), target(file.size());
      const int runs = side == 4096 ? 9 : 31;
      const double reorder = MedianSeconds(runs, [&] { return ReorderSeconds(file, &work, processors); });
      const double copy = MedianSeconds(runs, [&] {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), file.data(), file.size());
        const double t = Seconds(std::chrono::steady_clock::now() - start);
        if (target[file.size() / 2] != file[file.size() / 2]) std::abort();
        return t;
      });
      const double mb = file.size() / 1e6;
      std::printf("%4dx%-5d %-8s %10.0f %10.0f %7.2fx\n", side, side, UseName(use), mb / reorder, mb / copy,
                  reorder / copy);
    }
  }
  return 0;
}

int Exchange() {
  const Bytes file = MakePicture(512, 512, Use::kReverse, 2);
  Bytes work(file.size());
  const double ours = MedianSeconds(9, [&] { return ReorderSeconds(file, &work); });
  const auto start = std::chrono::steady_clock::now();
  const Bytes plain = ExchangeSorted(file);
  const double exchange = Seconds(std::chrono::steady_clock::now() - start);
  ReorderSeconds(file, &work);
  if (work != plain) {
    std::fprintf(stderr, "palsort_bench: results differ from the exchange sort\n");
    return 1;
  }
  std::printf("512x512 reverse: exchange sort %.3f s, palsort %.6f s, speed-up %.0fx (same bytes)\n", exchange, ours,
              exchange / ours);
  return 0;
}

// The two passes over the pixels, alone, on a 4096x4096 picture of one colour
// (every pixel the same index) and one of noise (every index about as often
// as any other), each against memcpy of the same 16 MiB.
int Kernels() {
  const std::size_t side = 4096;
  const std::size_t n = side * side;
  const int runs = 15;
  RemapTable remap;
  for (std::size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<std::uint8_t>(255 - i);
  std::printf("remap kernel: %s\n", ChosenRemapKernel() == RemapKernel::kAvx2 ? "avx2" : "scalar");
  std::printf("%-10s %10s %10s %10s %8s\n", "picture", "memcpy", "count", "remap", "ratio");
  for (const bool noise : {false, true}) {
    Bytes pixels(n, 77);
    std::mt19937 rng(5);
    if (noise) {
      for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
    }
    Bytes work(n), target(n);
    const double copy = MedianSeconds(runs, [&] {
      const auto start = std::chrono::steady_clock::now();
      std::memcpy(target.data(), pixels.data(), n);
      const double t = Seconds(std::chrono::steady_clock::now() - start);
      if (target[n / 2] != pixels[n / 2]) std::abort();
      return t;
    });
    const double count = MedianSeconds(runs, [&] {
      ColorUseCount counts{};
      const auto start = std::chrono::steady_clock::now();
      AddIndexCounts(pixels.data(), side, side, side, &counts);
      const double t = Seconds(std::chrono::steady_clock::now() - start);
      if (counts[pixels[n / 2]] == 0) std::abort();
      return t;
    });
    const double remapping = MedianSeconds(runs, [&] {
      std::memcpy(work.data(), pixels.data(), n);
      const auto start = std::chrono::steady_clock::now();
      RemapIndices(work.data(), side, side, side, remap);
      const double t = Seconds(std::chrono::steady_clock::now() - start);
      if (work[n / 2] != remap[pixels[n / 2]]) std::abort();
      return t;
    });
    const double mb = n / 1e6;
    std::printf("%-10s %10.0f %10.0f %10.0f %7.2fx  (MB/s)\n", noise ? "noise" : "one colour", mb / copy, mb / count,
                mb / remapping, (count + remapping) / copy);
  }
  return 0;
}

// Counting and remapping a 64 MiB picture (8192x8192, colours skewed) in
// pieces of the file, as a run that reads and writes a file piece by piece
// walks them (the pieces here lie in one buffer: no reading is timed),
// against the whole-picture pass of SortBitmapInMemory; on one thread and
// shared out among the processors. Each time includes a count and a remap.
int Stream() {
  const int side = 8192;
  const Bytes file = MakePicture(side, side, Use::kSkewed, 4);
  BitmapLayout layout;
  if (RecognizeBitmapLayout(file.data(), file.size(), &layout) != Refusal::kNone) std::abort();
  Bytes whole(file.size()), pieces(file.size());
  const int runs = 9;
  const TaskRunner processors = Processors();
  std::printf("64 MiB picture, %zu processors; median of %d runs, count + remap\n", ProcessorCount(), runs);
  std::printf("%-22s %10s %10s\n", "pass", "ms", "MB/s");
  for (const bool threads : {false, true}) {
    const TaskRunner runner = threads ? processors : TaskRunner{};
    const char* how = threads ? "threads" : "1 thread";
    const double one = MedianSeconds(runs, [&] {
      std::memcpy(whole.data(), file.data(), file.size());
      const auto start = std::chrono::steady_clock::now();
      if (SortBitmapInMemory(whole.data(), layout, nullptr, runner) != 0) std::abort();
      return Seconds(std::chrono::steady_clock::now() - start);
    });
    std::printf("whole picture, %-8s %10.1f %10.0f\n", how, one * 1e3, file.size() / 1e6 / one);
    for (const std::size_t piece : {std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
      const double streamed = MedianSeconds(runs, [&] {
        std::memcpy(pieces.data(), file.data(), file.size());
        const auto start = std::chrono::steady_clock::now();
        PixelStream stream;
        StartPixelStream(&stream, layout, runner);
        ColorUseCount counts{};
        for (std::size_t at = 0; at < pieces.size(); at += piece) {
          CountPixelPiece(&stream, pieces.data() + at, at, std::min(piece, pieces.size() - at), &counts);
        }
        if (FinishPixelStream(stream) != 0) std::abort();
        const PaletteOrder order = UsageOrder(counts, layout.entry_count);
        RemapTable remap;
        for (std::size_t slot = 0; slot < 256; ++slot) remap[order[slot]] = static_cast<std::uint8_t>(slot);
        StartPixelStream(&stream, layout, runner);
        for (std::size_t at = 0; at < pieces.size(); at += piece) {
          RemapPixelPiece(&stream, pieces.data() + at, at, std::min(piece, pieces.size() - at), remap);
        }
        if (FinishPixelStream(stream) != 0) std::abort();
        return Seconds(std::chrono::steady_clock::now() - start);
      });
      if (!std::equal(pieces.begin() + 1078, pieces.end(), whole.begin() + 1078)) std::abort();
      std::printf("pieces of %4zu KiB, %-8s %7.1f %10.0f\n", piece >> 10, how, streamed * 1e3,
                  file.size() / 1e6 / streamed);
    }
  }
  return 0;
}

int WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) {
    std::fprintf(stderr, "palsort_bench: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// A large bitmap of width x height, colours skewed, written row by row in
// bounded memory: each row is cut, at a row-dependent offset, from one block
// of 16 MiB of pixels drawn once, so that making a picture of a gigabyte
// takes seconds, not the minute of drawing every pixel. Its counts are
// skewed as MakePicture's are and its palette is out of order.
int WriteLargeFile(const std::string& path, int width, int height) {
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  const std::size_t rows = static_cast<std::size_t>(height);
  FixtureShape first;
  first.width = width;
  first.height = 1;
  const std::size_t block_size = std::size_t{16} << 20;
  Bytes block(block_size + stride);
  {
    std::mt19937 rng(3);
    std::vector<double> weights(256);
    for (int i = 0; i < 256; ++i) weights[i] = std::pow(0.95, (i * 37) % 256);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    for (auto& p : block) p = static_cast<std::uint8_t>(pick(rng));
  }
  first.pixels.assign(block.begin(), block.begin() + width);
  Bytes head = MakeFixedBitmap(first);
  head.resize(1078);
  WriteU32(&head, 2, static_cast<std::uint32_t>(1078 + rows * stride));
  WriteU32(&head, 22, static_cast<std::uint32_t>(height));
  WriteU32(&head, 34, static_cast<std::uint32_t>(rows * stride));
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "palsort_bench: cannot create %s\n", path.c_str());
    return 1;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
  Bytes chunk;
  for (std::size_t y = 0; y < rows && ok; ++y) {
    const std::size_t at = (y * 2654435761u) % block_size;
    chunk.insert(chunk.end(), block.begin() + at, block.begin() + at + width);
    chunk.resize(chunk.size() + stride - width, 0);
    if (chunk.size() >= (std::size_t{8} << 20) || y + 1 == rows) {
      ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
      chunk.clear();
    }
  }
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "palsort_bench: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}


// One palette entry (blue, green, red, 0) drawn from rng, never the zero
// entry.
std::uint32_t RandomEntry(std::mt19937& rng) { return (rng() & 0xffffffu) | 0x010000u; }

void PutEntry(Bytes* file, std::size_t slot, std::uint32_t entry) {
  for (std::size_t b = 0; b < 4; ++b) (*file)[54 + slot * 4 + b] = static_cast<std::uint8_t>(entry >> (8 * b));
}

// File i of N whose palettes are alike in one of four ways:
//   one-changed  a base palette with one entry changed (slot i*7 mod 256,
//                a colour of its own); pixels skewed over all 256 slots
//   family       a base palette with two entries changed at random slots,
//                pixels in 8 slots drawn at random
//   window       a stream of colours: file i uses colours i-3..i and its
//                palette holds the colours of the 200 files before it (slot
//                j mod 256 holds colour j; older slots are cleared)
//   permuted     one palette, its entries in an order of the file's own;
//                pixels skewed
// Returns an empty picture for a shape it does not know.
Bytes MakeShape(const std::string& shape, int i) {
  std::mt19937 base_rng(11);
  std::vector<std::uint32_t> base(256);
  for (auto& entry : base) entry = RandomEntry(base_rng);
  std::mt19937 rng(5000 + i);
  Bytes file = MakePicture(16, 16, Use::kSkewed, 100 + i);
  const std::size_t pixels = file.size() - 256;
  std::vector<std::uint32_t> palette = base;
  if (shape == "one-changed") {
    palette[(i * 7) % 256] = RandomEntry(rng);
  } else if (shape == "family") {
    palette[rng() % 256] = RandomEntry(rng);
    palette[rng() % 256] = RandomEntry(rng);
    std::vector<std::uint8_t> slots(256);
    std::iota(slots.begin(), slots.end(), 0);
    std::shuffle(slots.begin(), slots.end(), rng);
    for (std::size_t p = 0; p < 256; ++p) file[pixels + p] = slots[p % 8];
  } else if (shape == "window") {
    auto colour = [](int j) {
      std::mt19937 c(900000 + j);
      return RandomEntry(c);
    };
    std::fill(palette.begin(), palette.end(), 0);
    for (int j = std::max(0, i - 200); j <= i; ++j) palette[j % 256] = colour(j);
    for (std::size_t p = 0; p < 256; ++p) file[pixels + p] = static_cast<std::uint8_t>((i - static_cast<int>(p % 4) + 256) % 256);
    for (int j = i - 3; j < 0; ++j) palette[(j + 256) % 256] = colour(j);
  } else if (shape == "permuted") {
    std::shuffle(palette.begin(), palette.end(), rng);
  } else {
    return {};
  }
  for (std::size_t slot = 0; slot < 256; ++slot) PutEntry(&file, slot, palette[slot]);
  return file;
}

// The catalogue alone, on the palettes and counts of N files of a shape
// made in memory first, taken in a random order: the time to catalogue them and to form the sets,
// the sets formed and the most bytes the catalogue held.
int Sets(const std::string& shape, int count, bool keep_zero) {
  std::vector<Bytes> files;
  for (int i = 0; i < count; ++i) files.push_back(MakeShape(shape, i));
  // In no order of theirs, as a folder's listing gives them.
  std::shuffle(files.begin(), files.end(), std::mt19937(17));
  if (files.empty() || files[0].empty()) return 2;
  std::vector<ColorUseCount> counts;
  for (const Bytes& file : files) {
    BitmapLayout layout;
    if (RecognizeBitmapLayout(file.data(), file.size(), &layout) != Refusal::kNone) std::abort();
    counts.push_back(CountColorUse(file.data(), layout));
  }
  KeptSlots kept;
  if (keep_zero) kept.set(0);
  const auto start = std::chrono::steady_clock::now();
  PaletteCatalog catalog(kept);
  std::size_t most = 0;
  std::vector<std::size_t> groups;
  for (int i = 0; i < count; ++i) {
    groups.push_back(CatalogPalette(&catalog, ScannedPalette{4, 256, files[i].data() + 54, &counts[i]}));
    if (i % 1000 == 999) most = std::max(most, CatalogBytes(catalog));
  }
  const auto catalogued = std::chrono::steady_clock::now();
  // The groups let go and needed after all are handed again, as a run
  // reads their files again.
  std::vector<bool> refill(groups.size(), false);
  const std::vector<std::size_t> to_refill = GroupsToRefill(catalog);
  for (const std::size_t g : to_refill) refill[g] = true;
  for (int i = 0; i < count; ++i) {
    if (refill[groups[i]]) RefillGroup(&catalog, groups[i], ScannedPalette{4, 256, files[i].data() + 54, &counts[i]});
  }
  const std::size_t refills = to_refill.size();
  most = std::max(most, CatalogBytes(catalog));
  FormSets(&catalog);
  const auto formed = std::chrono::steady_clock::now();
  const CatalogSummary summary = SummarizeCatalog(catalog);
  std::printf("%s %d%s: catalogue %.3f s, sets %.3f s; %zu sets, %zu alone, %zu groups to refill; most held %.1f MiB, after %.1f MiB\n",
              shape.c_str(), count, keep_zero ? " -k 0" : "", Seconds(catalogued - start), Seconds(formed - catalogued),
              summary.sets, summary.alone, refills, most / 1048576.0, CatalogBytes(catalog) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "core") return Core();
  if (command == "exchange") return Exchange();
  if (command == "kernels") return Kernels();
  if (command == "stream") return Stream();
  if (command == "make-file" && argc == 5) {
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0) {
      std::fprintf(stderr, "palsort_bench: make-file needs a width and a height above 0\n");
      return 2;
    }
    if (static_cast<double>(width) * height > 16.0 * 1024 * 1024) return WriteLargeFile(argv[2], width, height);
    return WriteFile(argv[2], MakePicture(width, height, Use::kSkewed, 3));
  }
  if (command == "make-folder" &&
      (argc == 6 || (argc == 7 && (std::string(argv[6]) == "distinct" || std::string(argv[6]) == "4bit")))) {
    const int count = std::atoi(argv[3]);
    const bool distinct = argc == 7 && std::string(argv[6]) == "distinct";
    const bool four_bit = argc == 7 && std::string(argv[6]) == "4bit";
    for (int i = 0; i < count; ++i) {
      Bytes file = four_bit ? MakeFourBitPicture(std::atoi(argv[4]), std::atoi(argv[5]), 100 + i)
                            : MakePicture(std::atoi(argv[4]), std::atoi(argv[5]), Use::kSkewed, 100 + i);
      // A palette of its own: every entry drawn at random, so that no two
      // files' palettes hold the same colours.
      if (distinct) {
        std::mt19937 rng(7000 + i);
        for (std::size_t b = 54; b < 54 + 1024; ++b) file[b] = static_cast<std::uint8_t>(rng());
      }
      if (WriteFile(std::string(argv[2]) + "/" + std::to_string(i) + ".bmp", file) != 0) return 1;
    }
    return 0;
  }
  if (command == "sets" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "k"))) {
    return Sets(argv[2], std::atoi(argv[3]), argc == 5);
  }
  if (command == "make-shape" && argc == 5) {
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      const Bytes file = MakeShape(argv[4], i);
      if (file.empty()) {
        std::fprintf(stderr, "palsort_bench: no shape %s\n", argv[4]);
        return 2;
      }
      if (WriteFile(std::string(argv[2]) + "/" + std::to_string(i) + ".bmp", file) != 0) return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: palsort_bench core | exchange | kernels | stream | make-file PATH W H | "
               "make-folder DIR N W H [distinct | 4bit] | make-shape DIR N SHAPE | sets SHAPE N [k]\n");
  return 2;
}
