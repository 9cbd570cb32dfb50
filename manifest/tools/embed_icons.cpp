// Build step: turns the committed application icon PNGs into C++ data linked
// into the program, as raw RGBA so nothing is decoded at start. (The tray's
// blink frames stay PNG: see manifest/CMakeLists.txt.)
//
//   ravlo_embed_icons OUT.cpp APP_ICON.png...
//
// The application icon's pictures come smallest first, each square.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/image.h"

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

bool run(const char* out_path, std::span<char*> app_paths) {
  std::string code =
      "// Generated from manifest/icons by ravlo_embed_icons; do not edit.\n"
      "#include <cstddef>\n#include <cstdint>\n\nnamespace manifest::icon_data {\n\n";

  std::string sizes;
  std::string pictures;
  int previous_size = 0;
  for (size_t i = 0; i < app_paths.size(); ++i) {
    const char* path = app_paths[i];
    auto picture = framework::decode_png(read_file(path));
    if (!picture.ok()) return fail(fmt::format("{}: {}", path, picture.error()));
    if (picture->width != picture->height) return fail(fmt::format("{}: the application icon is square", path));
    if (picture->width <= previous_size) return fail(fmt::format("{}: application icons come smallest first", path));
    previous_size = picture->width;
    const std::string name = fmt::format("app_icon_{}_rgba", i);
    code += byte_array(name.c_str(), picture->pixels);
    sizes += fmt::format("{}, ", picture->width);
    pictures += name + ", ";
  }
  code += fmt::format("extern const size_t app_icon_count = {};\n", app_paths.size());
  code += fmt::format("extern const uint32_t app_icon_sizes[] = {{{}}};\n", sizes);
  code += fmt::format("extern const uint8_t* const app_icon_rgba[] = {{{}}};\n\n", pictures);
  code += "}  // namespace manifest::icon_data\n";

  std::ofstream out(out_path, std::ios::binary);
  out << code;
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", out_path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ravlo_embed_icons OUT.cpp APP_ICON.png...\n");
    return 2;
  }
  return run(argv[1], std::span<char*>(argv + 2, static_cast<size_t>(argc - 2))) ? 0 : 1;
}
