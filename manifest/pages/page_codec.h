// The one codec this build reads its embedded pages in: Brotli on Linux,
// zlib on Windows (no Brotli library for the cross build).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "manifest/pages/embedded.h"

namespace manifest {

EmbeddedCodec page_codec();

// The file's stream, decompressed in the build's codec; none unless it is one
// whole stream of exactly plain_size bytes.
std::optional<std::vector<std::uint8_t>> decompress_page(const EmbeddedFile& file);

}  // namespace manifest
