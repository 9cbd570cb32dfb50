#include "manifest/tray_frames.h"

#include <string_view>

#include "manifest/pages/embedded.h"

// Generated from manifest/icons by ravlo_embed_tool (manifest/CMakeLists.txt).
extern const manifest::EmbeddedTable ravlo_tray_frame_table;

namespace manifest {
namespace {

// Empty when the build left the file out, which the decoder then reports.
std::span<const std::uint8_t> stored_png(std::string_view key) {
  const EmbeddedFile* file = find_embedded(ravlo_tray_frame_table, key);
  if (file == nullptr) return {};
  return {file->data, file->size};
}

}  // namespace

std::span<const std::uint8_t> tray_dot_png() { return stored_png("/tray-dot.png"); }

std::span<const std::uint8_t> tray_ring_png() { return stored_png("/tray-ring.png"); }

}  // namespace manifest
