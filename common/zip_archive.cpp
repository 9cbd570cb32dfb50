/*
 * Writes a zip archive in one pass, without ZIP64. For each entry it compresses the content and
 * writes a local header and the data. Meanwhile it builds that entry's central directory record in
 * memory, holding the offset where the local header began. After the last entry it writes the
 * directory and then the end record that points at it. write_zip wraps the writer and removes the
 * partly written file on any failure.
 */
#include "common/zip_archive.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

#include <fmt/format.h>

namespace common {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint16_t kVersion = 20;           // 2.0: deflate
constexpr std::uint16_t kUtf8Names = 1u << 11;   // general purpose flag bit 11
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// The largest size or offset that a 32-bit zip field can hold.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();

// Builds records in the little-endian byte order of zip fields: u32 writes its low half first.
class Bytes {
 public:
  void u16(std::uint16_t value) {
    text_.push_back(static_cast<char>(value & 0xff));
    text_.push_back(static_cast<char>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value & 0xffff));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void text(const std::string& value) { text_ += value; }
  const std::string& str() const { return text_; }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

struct Packed {
  std::uint16_t method = kStored;
  std::uint32_t crc = 0;
  // Holds either the deflated bytes or a copy of the content, as named by method.
  std::string data;  // what the archive holds
};

// Raw deflate (no zlib header), as zip wants it.
Result<Packed> pack(const std::string& content) {
  // The CRC is always computed over the original content, whichever method is kept.
  Packed packed;
  packed.crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  z_stream stream{};
  // Negative window bits ask zlib for raw deflate with no zlib header. 8 is the memory level.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return error(std::string("zlib could not start"));
  }
  // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH
  // should end the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return error(fmt::format("zlib could not compress ({})", status));
  // Stored is kept whenever deflate does not shrink the data, including equal sizes.
  if (out.size() < content.size()) {
    packed.method = kDeflated;
    packed.data = std::move(out);
  } else {
    packed.data = content;
  }
  return packed;
}

// DOS time keeps the hour in bits 11-15, the minute in bits 5-10 and half the second in bits 0-4.
// For example, 13:45:31 gives (13<<11)|(45<<5)|15 = 0x6DAF.
std::uint16_t dos_time(const ZipTime& time) {
  return static_cast<std::uint16_t>((time.hour << 11) | (time.minute << 5) | (time.second / 2));
}

std::uint16_t dos_date(const ZipTime& time) {
  // The year is stored as a 7-bit count from 1980, clamped to 0..127, so 1980 + n gives n.
  const int year = time.year < 1980 ? 0 : (time.year > 2107 ? 127 : time.year - 1980);
  return static_cast<std::uint16_t>((year << 9) | (time.month << 5) | time.day);
}

// Writes straight to the final path and leaves cleanup on failure to write_zip.
Status write_all(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries, const ZipTime& time) {
  // The entry counts in the end record are 16-bit fields.
  if (entries.size() > 0xffff) return error(fmt::format("too many files for one archive ({})", entries.size()));
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out) return error(fmt::format("{} ({})", std::strerror(errno), errno));

  Bytes directory;
  // Where the next local header starts, which is also what that entry's central record stores.
  std::uint64_t offset = 0;
  for (const auto& entry : entries) {
    // A name's length must fit the 16-bit name-length field, and an empty name is refused.
    if (entry.name.empty() || entry.name.size() > 0xffff) return error(fmt::format("bad file name \"{}\"", entry.name));
    if (entry.content.size() > kMaxSize) return error(fmt::format("{} is too large for the archive", entry.name));
    auto packed = pack(entry.content);
    if (!packed.ok()) return error(packed.error());

    Bytes header;
    header.u32(kLocalHeader);
    header.u16(kVersion);
    header.u16(kUtf8Names);
    header.u16(packed->method);
    header.u16(dos_time(time));
    header.u16(dos_date(time));
    header.u32(packed->crc);
    header.u32(static_cast<std::uint32_t>(packed->data.size()));
    header.u32(static_cast<std::uint32_t>(entry.content.size()));
    header.u16(static_cast<std::uint16_t>(entry.name.size()));
    header.u16(0);  // no extra field
    header.text(entry.name);

    // Checked before the offset is narrowed to 32 bits for this entry's central record.
    if (offset > kMaxSize) return error(std::string("the archive would pass 4 GiB"));
    directory.u32(kCentralHeader);
    // The high byte 0 of version-made-by marks MS-DOS attributes, and the low byte is 2.0.
    directory.u16(kVersion);  // made by: MS-DOS attributes, zip 2.0
    directory.u16(kVersion);
    directory.u16(kUtf8Names);
    directory.u16(packed->method);
    directory.u16(dos_time(time));
    directory.u16(dos_date(time));
    directory.u32(packed->crc);
    directory.u32(static_cast<std::uint32_t>(packed->data.size()));
    directory.u32(static_cast<std::uint32_t>(entry.content.size()));
    directory.u16(static_cast<std::uint16_t>(entry.name.size()));
    directory.u16(0);  // extra field
    directory.u16(0);  // comment
    directory.u16(0);  // disk
    directory.u16(0);  // internal attributes
    directory.u32(0);  // external attributes
    directory.u32(static_cast<std::uint32_t>(offset));
    directory.text(entry.name);

    // Stream errors are not checked per write. A failed ofstream keeps its error state, so the
    // check after close catches it.
    out.write(header.str().data(), static_cast<std::streamsize>(header.size()));
    out.write(packed->data.data(), static_cast<std::streamsize>(packed->data.size()));
    offset += header.size() + packed->data.size();
  }
  // The directory's start, offset, and its size must also fit in 32-bit fields.
  if (offset + directory.size() > kMaxSize) return error(std::string("the archive would pass 4 GiB"));

  Bytes end;
  end.u32(kEndOfDirectory);
  end.u16(0);  // this disk
  end.u16(0);  // the directory's disk
  // With a single disk, the entries on this disk and the total are the same count.
  end.u16(static_cast<std::uint16_t>(entries.size()));
  end.u16(static_cast<std::uint16_t>(entries.size()));
  end.u32(static_cast<std::uint32_t>(directory.size()));
  end.u32(static_cast<std::uint32_t>(offset));
  end.u16(0);  // comment
  out.write(directory.str().data(), static_cast<std::streamsize>(directory.size()));
  out.write(end.str().data(), static_cast<std::streamsize>(end.size()));
  out.close();
  // close flushes the stream, so an error from any earlier write surfaces here.
  if (!out) return error(fmt::format("{} ({})", std::strerror(errno), errno));
  return {};
}

}  // namespace

// Failure during writing would otherwise leave a truncated archive at the path.
Status write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries, const ZipTime& time) {
  auto written = write_all(archive, entries, time);
  if (!written.ok()) {
    std::error_code ignored;
    // A failed removal is ignored, so the caller sees the original error text.
    std::filesystem::remove(archive, ignored);
  }
  return written;
}

}  // namespace common
