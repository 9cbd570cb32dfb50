#include <zlib.h>

#include "manifest/pages/page_codec.h"

namespace manifest {

EmbeddedCodec page_codec() { return EmbeddedCodec::zlib; }

std::optional<std::vector<std::uint8_t>> decompress_page(const EmbeddedFile& file) {
  // A stream longer than promised does not fit (Z_BUF_ERROR); a shorter one
  // leaves the size short.
  std::vector<std::uint8_t> plain(file.plain_size);
  uLongf size = static_cast<uLongf>(plain.size());
  if (uncompress(plain.data(), &size, file.data, static_cast<uLong>(file.size)) != Z_OK || size != file.plain_size) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace manifest
