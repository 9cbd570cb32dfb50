// Writes a sample archive and what it should hold into the folder given, for
// zip_check.py to read back with another reader (run under Wine too).
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/zip_archive.h"

namespace {

// Each byte becomes two lowercase hex digits, high nibble first; for example, byte 0xA7 becomes
// "a7".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::vector<common::ZipEntry> sample_entries() {
  std::string every_byte;
  // Covers every byte value from 0 to 255 once.
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  std::string log;
  // 20000 identical lines with CRLF endings and multibyte UTF-8 make a large, highly compressible
  // entry.
  for (int i = 0; i < 20000; ++i) log += "[2025-01-02][13:04:05][INFO][ravlo] 开始录制 无畏契约\r\n";
  // A fixed seed keeps the 70000 noise bytes the same on every run, while leaving them hard to
  // compress.
  std::mt19937 random(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  return {{"Ravlo.log", log},
          {"config.json", "{\n  \"out_dir\": \"D:\\\\视频\\\\Ravlo\"\n}"},
          {"empty.log", ""},
          {"二进制.bin", every_byte},
          {"noise.bin", noise},
          {"sysinfo.txt", "Ravlo 0.2.1\nexe: C:\\Ravlo\\ravlo.exe\n配置里的自启开关: true\n"}};
}

}  // namespace

int main(int argc, char** argv) {
  // Returns 2 on wrong usage and 1 when the archive cannot be written, printing the writer's
  // error.
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip_sample FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto entries = sample_entries();
  // The fixed timestamp fields are passed to write_zip, so the sample does not depend on the
  // clock.
  auto written = common::write_zip(folder + "/sample.zip", entries, {2025, 1, 2, 13, 4, 5});
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  nlohmann::json expected = nlohmann::json::array();
  // Holds each entry's name and hex-encoded content, in the order written, for the checker to
  // compare.
  for (const auto& entry : entries) expected.push_back({{"name", entry.name}, {"data_hex", hex(entry.content)}});
  std::ofstream(folder + "/expected.json", std::ios::binary) << expected.dump();
  return 0;
}
