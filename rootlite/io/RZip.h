#pragma once
// ROOT's compression framing: the 9-byte block headers that wrap every compressed key and basket
// payload, and the codecs behind them (zlib, LZMA, LZ4 with its XXH64 checksum, ZSTD).
//
// Block header: 2 algorithm letters ("ZL", "XZ", "L4", "ZS", "CS"), 1 method/version byte,
// compressed payload size c and uncompressed size u, each 24 bits little-endian. The block takes
// 9 + c bytes; an object is a run of such blocks whose u add up to its length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rootlite::zip {

constexpr std::size_t kMaxZipBuf = 0xffffff;  // largest input of one block
constexpr std::size_t kBlockHeaderSize = 9;

// Compress `n` bytes with ROOT's setting value (100*algorithm + level; algorithm 0 = global
// default = zlib; 3, the old ROOT algorithm, and unknown algorithms are written as zlib).
// Returns the concatenated blocks (each: 9-byte header + payload; inputs over kMaxZipBuf are
// split, every block but the last holding exactly kMaxZipBuf input bytes, as ROOT 6 does).
// Returns an EMPTY vector when ROOT would store the data uncompressed: level 0, n < 11 (too
// short for a header + 2), any block failing or not smaller than its own input, or total
// output size >= n. With `headroom`, the blocks start that many bytes into the result (room for
// a key's header: the result is then the record itself, without another copy).
std::vector<std::uint8_t> Compress(const std::uint8_t* src, std::size_t n, int setting,
                                   std::size_t headroom = 0);

// Decode the blocks in src[0..srcLen) until exactly objLen bytes were produced into dst.
// Accepts ZL (zlib), XZ (lzma, .xz stream), L4 (XXH64 of the LZ4 payload checked, big-endian,
// seed 0; version byte must be 1), ZS (zstd frame). "CS" (old ROOT algorithm) is reported as
// unsupported. Bytes after the block that completes the object are ignored.
// Any mismatch (unknown letters, header sizes pointing past srcLen, a block decoding to a size
// other than its header's u, total not objLen, corrupt stream, checksum mismatch) returns false
// and, when error is not null, puts a short human-readable reason in *error; blocks are counted
// from 1 in messages ("LZ4 block checksum mismatch at block 2").
// Never reads or writes out of bounds whatever the input.
bool Decompress(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t objLen,
                std::string* error);

// Like Decompress, into `out` from position `offset` on, but `out` grows only as the blocks
// decode: a header that claims more than its data holds costs at most one block's size, not
// the claimed object's. On success `out` holds at least offset + objLen bytes.
bool DecompressGrowing(const std::uint8_t* src, std::size_t srcLen, std::vector<std::uint8_t>& out,
                       std::size_t offset, std::size_t objLen, std::string* error);

// Name of the algorithm Compress writes for a setting, for messages: "zlib", "LZMA", "LZ4" or
// "ZSTD". The level is not looked at (a level-0 setting names the algorithm it would use).
const char* AlgorithmName(int setting);

}  // namespace rootlite::zip
