#include <brotli/decode.h>

#include "manifest/pages/page_codec.h"

namespace manifest {

EmbeddedCodec page_codec() { return EmbeddedCodec::brotli; }

std::optional<std::vector<std::uint8_t>> decompress_page(const EmbeddedFile& file) {
  // A stream longer than promised does not fit (an error); a shorter one
  // leaves the size short.
  std::vector<std::uint8_t> plain(file.plain_size);
  std::size_t size = plain.size();
  if (BrotliDecoderDecompress(file.size, file.data, &size, plain.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != file.plain_size) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace manifest
