// Which Windows entries are links, decided without the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Whether a Windows entry with these attributes is a link. Only a reparse
// point (FILE_ATTRIBUTE_REPARSE_POINT) can be one, and only when it leads to
// another entry (a symbolic link, a junction) rather than holding its own data
// in another form (a cloud-files placeholder, a deduplicated file), which is
// a real file or folder. `reparse_tag`: the entry's own tag, none when it
// could not be read. A tag that cannot be read, or reads 0, counts as a
// link: what is not known to be ours is never searched, written or deleted
// through.
bool windows_entry_is_link(std::uint32_t attributes, std::optional<std::uint32_t> reparse_tag);

// What such an entry is itself: a link (windows_entry_is_link), else the
// folder or file it is. The same whether the attributes were read by name or
// through a handle opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT).
std::filesystem::file_type windows_entry_type(std::uint32_t attributes, std::optional<std::uint32_t> reparse_tag);

}  // namespace platform
