// Build step: turns the committed icon PNGs into C++ data linked into the
// program. The window icon becomes raw RGBA so nothing is decoded at start;
// the tray frames stay PNG and are checked here to decode at 64 × 64.
//
//   ravlo_embed_icons OUT.cpp WINDOW_ICON.png TRAY_DOT.png TRAY_RING.png

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "manifest/image.h"

namespace {

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string byte_array(const char* name, std::span<const uint8_t> bytes) {
  std::string text = fmt::format("extern const uint8_t {}[] = {{", name);
  for (size_t i = 0; i < bytes.size(); ++i) {
    text += (i % 16 == 0) ? "\n    " : " ";
    text += fmt::format("0x{:02x},", bytes[i]);
  }
  text += fmt::format("\n}};\nextern const size_t {}_size = {};\n\n", name, bytes.size());
  return text;
}

bool fail(const std::string& text) {
  std::fprintf(stderr, "ravlo_embed_icons: %s\n", text.c_str());
  return false;
}

bool run(const char* out_path, const char* window_path, const char* dot_path, const char* ring_path) {
  const std::vector<uint8_t> window_png = read_file(window_path);
  auto window = manifest::decode_png(window_png);
  if (!window.ok()) return fail(fmt::format("{}: {}", window_path, window.error()));

  std::string code =
      "// Generated from manifest/icons by ravlo_embed_icons; do not edit.\n"
      "#include <cstddef>\n#include <cstdint>\n\nnamespace manifest::icon_data {\n\n";
  code += fmt::format("extern const uint32_t window_icon_width = {};\n", window->width);
  code += fmt::format("extern const uint32_t window_icon_height = {};\n", window->height);
  code += byte_array("window_icon_rgba", window->rgba);

  for (auto [path, name] : {std::pair{dot_path, "tray_dot_png"}, std::pair{ring_path, "tray_ring_png"}}) {
    const std::vector<uint8_t> png = read_file(path);
    auto frame = manifest::decode_png(png);
    if (!frame.ok()) return fail(fmt::format("{}: {}", path, frame.error()));
    if (frame->width != 64 || frame->height != 64) return fail(fmt::format("{}: tray frames are 64 x 64", path));
    code += byte_array(name, png);
  }
  code += "}  // namespace manifest::icon_data\n";

  std::ofstream out(out_path, std::ios::binary);
  out << code;
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", out_path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ravlo_embed_icons OUT.cpp WINDOW_ICON.png TRAY_DOT.png TRAY_RING.png\n");
    return 2;
  }
  return run(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
