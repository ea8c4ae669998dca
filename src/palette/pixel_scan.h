// The two passes over a picture's indices: counting how often each index
// occurs, and rewriting every index through a table. Both take rows of
// one-byte indices, width bytes each, row r starting at rows + r * stride;
// the bytes between width and stride (row padding) are never touched. The
// packed forms take rows of 1-, 2- or 4-bit indices as well.
#ifndef PALSORT_PALETTE_PIXEL_SCAN_H_
#define PALSORT_PALETTE_PIXEL_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>

// Pixels that use each palette index. 64 bits: no picture that fits in memory
// can overflow a counter.
using ColorUseCount = std::array<std::uint64_t, 256>;
// remap[old index] = new index.
using RemapTable = std::array<std::uint8_t, 256>;

// Adds to counts the number of times each byte value occurs in the first
// width bytes of row_count rows (stride >= width). Bytes between width and
// stride are not read.
void AddIndexCounts(const std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                    ColorUseCount* counts);

// Replaces each of those bytes b by remap[b]; the bytes between width and
// stride are neither read nor written.
void RemapIndices(std::uint8_t* rows, std::size_t width, std::size_t stride, std::size_t row_count,
                  const RemapTable& remap);

// Rows of width pixels of bits (1, 2, 4 or 8) bits each, several to a byte
// below 8 bits, the first pixel in the high bits of a byte; row r starts at
// rows + r * stride, and stride is at least the (width * bits + 7) / 8 bytes
// a row takes. The bits past the last pixel of a row and the bytes between a
// row and stride are neither counted nor changed.

// Adds to counts the number of pixels of each index in those rows.
void AddPackedIndexCounts(const std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                          std::size_t row_count, ColorUseCount* counts);

// Replaces each pixel index i of those rows by remap[i]. For bits below 8,
// remap must map every index below 2^bits to an index below 2^bits (the
// remaining entries are not used).
void RemapPackedIndices(std::uint8_t* rows, unsigned bits, std::size_t width, std::size_t stride,
                        std::size_t row_count, const RemapTable& remap);

// The table that renumbers every pixel of a byte of bits-bit pixels at once:
// table[b] holds remap[i] for each index i of b, in its place (remap as
// RemapPackedIndices takes it). For bits 8, remap itself.
RemapTable PackedByteRemap(unsigned bits, const RemapTable& remap);

// The ways RemapIndices can do its work, exposed so that tests can hold each
// one against the others. All give the same bytes.
enum class RemapKernel {
  kScalar,  // one table look-up per byte, eight bytes stored at once
  kAvx2,    // 32 bytes at a time with vpshufb (x86 with AVX2)
};

// Whether kernel can run in this build on this CPU. kScalar always can.
bool RemapKernelRuns(RemapKernel kernel);

// The kernel RemapIndices uses here: the fastest one that runs.
RemapKernel ChosenRemapKernel();

// RemapIndices done by kernel; a kernel that cannot run here is replaced by
// kScalar.
void RemapIndicesWith(RemapKernel kernel, std::uint8_t* rows, std::size_t width, std::size_t stride,
                      std::size_t row_count, const RemapTable& remap);

#endif  // PALSORT_PALETTE_PIXEL_SCAN_H_
