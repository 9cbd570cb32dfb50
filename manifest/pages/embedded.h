// Files compiled into the program by the build (see embed_tool.cpp), found
// through a perfect hash made at build time: one hash, one slot, one key
// comparison, nothing built at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace manifest {

// How the build stored the files: as they are, or each one compressed stream.
enum class EmbeddedCodec : std::uint8_t { none, brotli, zlib };

struct EmbeddedFile {
  const char* key;  // "/settings.html"
  const std::uint8_t* data;
  std::size_t size;        // stored bytes
  std::size_t plain_size;  // bytes after decompression
};

struct EmbeddedTable {
  const EmbeddedFile* files;  // in table order
  std::size_t count;
  std::uint64_t seed;
  const std::int16_t* slots;  // hash slot -> index into files, -1 when empty
  std::size_t slot_count;
  EmbeddedCodec codec;
};

// FNV-1a over the key, started from the seed.
constexpr std::uint64_t embedded_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t hash = 1469598103934665603ull ^ seed;
  for (char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

inline const EmbeddedFile* find_embedded(const EmbeddedTable& table, std::string_view key) {
  if (table.slot_count == 0) return nullptr;
  const auto index = table.slots[embedded_key_hash(table.seed, key) % table.slot_count];
  if (index < 0) return nullptr;
  const EmbeddedFile& file = table.files[index];
  return std::string_view(file.key) == key ? &file : nullptr;
}

}  // namespace manifest
