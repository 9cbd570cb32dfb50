// The page files of ui/, embedded as compressed streams at build time (Brotli
// on Linux, zlib on Windows) and served to the windows from our own scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.h"
#include "manifest/pages/embedded.h"

namespace manifest {

class PageAssets final : public framework::AssetSource {
 public:
  explicit PageAssets(const EmbeddedTable& table) : table_(&table) {}

  // The plain bytes of the file with exactly this key ("/settings.html"),
  // decompressed on every call; none for an unknown key or a broken stream.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;

  // Every file as (key, stored bytes), in table order.
  std::vector<std::pair<std::string_view, std::size_t>> entries() const;

 private:
  const EmbeddedTable* table_;
};

// The files of ui/ as the build embedded them.
const EmbeddedTable& page_table();

}  // namespace manifest
