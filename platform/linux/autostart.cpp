// Autostart on Linux: an XDG autostart entry first, a systemd user unit
// wanted by the graphical session as the fallback. Only files are written;
// systemd picks the unit up at the next login.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "common/error_text.h"
#include "common/path_text.h"
#include "platform/files.h"
#include "platform/linux/autostart_files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Formats as file_error_text does, the message and then the numeric code, so autostart errors read
// like every other file error.
std::string io_text(const std::error_code& code) { return fmt::format("{} ({})", common::error_message(code), code.value()); }


// Same place `systemctl --user enable` would use: <config
// home>/systemd/user/graphical-session.target.wants/app.ravlo.recorder.service.
fs::path unit_wants_link(const AutostartPlaces& places) {
  return places.config_home / "systemd" / "user" / fmt::format("{}.wants", kAutostartUnitTarget) /
         kAutostartUnitName;
}

// Writes through a temporary file and a rename, so a half-written entry
// never starts anything.
common::Status write_file(const fs::path& path, const std::string& content) {
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  if (code) return common::error(io_text(code));
  // ".tmp" is appended to the whole path's text, so the temporary sits in the target's own folder
  // and the rename below replaces the target in one step.
  const fs::path temporary = common::path_from_utf8(common::path_to_utf8(path) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) {
      // The stream may fail with errno still zero; EIO is reported then, so the error text always
      // carries a code.
      const int saved = errno != 0 ? errno : EIO;
      out.close();
      // The partial temporary is removed; that removal's outcome is not reported, only the write
      // error.
      fs::remove(temporary, code);
      return common::error(io_text(std::error_code(saved, std::generic_category())));
    }
  }
  fs::rename(temporary, path, code);
  if (code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return common::error(io_text(code));
  }
  return {};
}

// A file that is already gone counts as removed.
common::Status remove_file(const fs::path& path) {
  std::error_code code;
  fs::remove(path, code);
  // Only errors other than "not found" fail, so removing twice succeeds.
  if (code && code != std::errc::no_such_file_or_directory) return common::error(io_text(code));
  return {};
}

// An empty program means /proc/self/exe could not be read or no file is at its path any more;
// ENOENT is reported instead of writing an entry with an empty Exec.
common::Status require_program(const AutostartPlaces& places) {
  if (places.program.empty()) {
    return common::error(io_text(std::error_code(ENOENT, std::generic_category())));
  }
  return {};
}

class LinuxAutostartWays final : public AutostartWays {
 public:
  explicit LinuxAutostartWays(AutostartPlaces places) : places_(std::move(places)) {}

  // A missing entry reads as off. An entry marked Hidden or X-GNOME-Autostart-enabled=false reads
  // as off too, and any other read failure is an error.
  common::Result<bool> primary_enabled() override {
    const FileContent entry = read_whole_file(autostart_entry_path(places_));
    if (entry.ok) return autostart_entry_enabled(entry.text);
    if (entry.missing) return false;
    return common::error(entry.text);
  }

  common::Status enable_primary() override {
    if (auto status = require_program(places_); !status.ok()) return status;
    return write_file(autostart_entry_path(places_), autostart_entry_text(places_.program));
  }

  common::Status disable_primary() override { return remove_file(autostart_entry_path(places_)); }

  // True only when the entry exists and was switched off. A missing or unreadable entry gives
  // false.
  bool primary_switched_off() override {
    const FileContent entry = read_whole_file(autostart_entry_path(places_));
    return entry.ok && !autostart_entry_enabled(entry.text);
  }

  // The error code is dropped: exists returns false when it cannot look, so an unreadable place
  // counts as no fallback.
  bool fallback_exists() override {
    std::error_code code;
    return fs::exists(startup_shortcut_path(places_), code);
  }

  common::Status write_fallback() override {
    if (auto status = require_program(places_); !status.ok()) return status;
    const fs::path unit = startup_shortcut_path(places_);
    if (auto status = write_file(unit, autostart_unit_text(places_.program)); !status.ok()) return status;
    // What `systemctl --user enable` would link.
    const fs::path link = unit_wants_link(places_);
    std::error_code code;
    fs::create_directories(link.parent_path(), code);
    if (!code) {
      // create_symlink fails on a taken name, so whatever is there is removed first. The removal's
      // error is cleared so that only a failing create fails this step.
      fs::remove(link, code);
      code.clear();
      // The relative target ../app.ravlo.recorder.service resolves from the .wants folder to the
      // unit file just written.
      fs::create_symlink(fs::path("..") / kAutostartUnitName, link, code);
    }
    // If the folder or the link cannot be made, the unit is removed again, so no unit is left
    // without its link.
    if (code) {
      std::error_code ignored;
      fs::remove(unit, ignored);
      return common::error(io_text(code));
    }
    return {};
  }

  common::Status remove_fallback() override {
    const common::Status link = remove_file(unit_wants_link(places_));
    const common::Status unit = remove_file(startup_shortcut_path(places_));
    // Both removals are always tried. The unit's error is returned if there is one, else the
    // link's.
    return unit.ok() ? link : unit;
  }

  std::string fallback_warning(const std::string& primary_error) const override {
    return fmt::format("写自启动项失败：{}，改用 systemd 用户服务", primary_error);
  }

  std::string both_failed(const std::string& primary_error, const std::string& fallback_error) const override {
    return fmt::format("自启动项：{}；systemd 用户服务：{}", primary_error, fallback_error);
  }

 private:
  AutostartPlaces places_;
};

}  // namespace

AutostartPlaces default_autostart_places() {
  AutostartPlaces places;
  // Without a home folder the config home stays empty, as on Windows without APPDATA.
  if (auto config_home = known_folder(KnownFolder::RoamingAppData); config_home.ok()) {
    places.config_home = config_home.value();
  }
  std::error_code code;
  // After an upgrade the link reads "<path> (deleted)"; installed_program strips that suffix and
  // gives an empty path when no file is there.
  const fs::path exe = fs::read_symlink("/proc/self/exe", code);
  if (!code) places.program = installed_program(common::path_to_utf8(exe));
  return places;
}

fs::path autostart_entry_path(const AutostartPlaces& places) {
  return places.config_home / "autostart" / kAutostartEntryName;
}

fs::path startup_shortcut_path(const AutostartPlaces& places) {
  return places.config_home / "systemd" / "user" / kAutostartUnitName;
}

// Each call returns a new object holding its own copy of places.
std::unique_ptr<AutostartWays> autostart_ways(const AutostartPlaces& places) {
  return std::make_unique<LinuxAutostartWays>(places);
}

std::string autostart_failure_text(const std::string& error) {
  return fmt::format("开机自启设置失败，其他设置已保存。请检查 ~/.config/autostart 和 ~/.config/systemd/user 是否可写后重试。（{}）",
                     error);
}

}  // namespace platform
