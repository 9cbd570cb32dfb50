#include "manifest/pages/page_assets.h"

#include <zlib.h>

extern const manifest::EmbeddedTable ravlo_page_table;

namespace manifest {

const EmbeddedTable& page_table() { return ravlo_page_table; }

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  const EmbeddedFile* file = find_embedded(*table_, key);
  if (file == nullptr) return std::nullopt;
  if (!table_->zlib) return std::vector<std::uint8_t>(file->data, file->data + file->size);
  // A stream longer than promised does not fit (Z_BUF_ERROR); a shorter one
  // leaves the size short.
  std::vector<std::uint8_t> plain(file->plain_size);
  uLongf size = static_cast<uLongf>(plain.size());
  if (uncompress(plain.data(), &size, file->data, static_cast<uLong>(file->size)) != Z_OK ||
      size != file->plain_size) {
    return std::nullopt;
  }
  return plain;
}

std::vector<std::pair<std::string_view, std::size_t>> PageAssets::entries() const {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  for (std::size_t i = 0; i < table_->count; ++i) out.emplace_back(table_->files[i].key, table_->files[i].size);
  return out;
}

}  // namespace manifest
