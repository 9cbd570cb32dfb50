/*
 * Serves embedded page files by key: find_embedded looks up the entry, and stored bytes are copied
 * as they are or decompressed with the build's codec.
 */
#include "manifest/pages/page_assets.h"

#include "manifest/pages/page_codec.h"

// Defined at global scope by the build's generated table data.
extern const manifest::EmbeddedTable ravlo_page_table;

namespace manifest {

const EmbeddedTable& page_table() { return ravlo_page_table; }

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  const EmbeddedFile* file = find_embedded(*table_, key);
  if (file == nullptr) return std::nullopt;
  // An uncompressed table needs no decoder, so its bytes are copied whatever page_codec() is.
  if (table_->codec == EmbeddedCodec::none) return std::vector<std::uint8_t>(file->data, file->data + file->size);
  // Only the build's own codec is read; a table in any other is refused.
  if (table_->codec != page_codec()) return std::nullopt;
  // Each call decompresses again; nothing is cached.
  return decompress_page(*file);
}

std::vector<std::pair<std::string_view, std::size_t>> PageAssets::entries() const {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  // The size reported is the stored (possibly compressed) size, not plain_size.
  for (std::size_t i = 0; i < table_->count; ++i) out.emplace_back(table_->files[i].key, table_->files[i].size);
  return out;
}

}  // namespace manifest
