/*
 * Resolves the home folder, the XDG config and data homes and the XDG user folders through a
 * FolderEnv, which supplies environment variables and the password database's home. The home
 * folder is resolved first: the base directories fall back under it, and user_dir resolves
 * "$HOME/" entries against it. User folders come from the lines of user-dirs.dirs in the config
 * home. Each path these functions build has its trailing slashes removed.
 */
#include "platform/linux/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/path_text.h"
#include "platform/files.h"

namespace platform::xdg {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> password_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1; 16384 bytes is then the starting size, doubled while getpwuid_r reports
  // ERANGE.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

// Drops trailing separators so "$HOME/" and "$HOME" name the same folder.
fs::path without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return common::path_from_utf8(text);
}

// An XDG base-directory variable counts only when set to an absolute path.
common::Result<fs::path> base_dir(const FolderEnv& env, const char* variable, const char* fallback_under_home) {
  std::optional<std::string> value = env.variable(variable);
  // An empty or relative value is ignored: XDG_CONFIG_HOME=cfg still gives $HOME/.config. A home
  // lookup error is passed on unchanged.
  if (value && !value->empty() && value->front() == '/') return without_trailing_slash(*value);
  auto home = home_dir(env);
  if (!home.ok()) return home;
  return *home / fallback_under_home;
}

bool skip_blanks(std::string_view& rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return !rest.empty();
}

bool take(std::string_view& rest, std::string_view prefix) {
  if (!rest.starts_with(prefix)) return false;
  rest.remove_prefix(prefix.size());
  return true;
}

// One line of user-dirs.dirs, parsed the way xdg-user-dirs reads it:
//   XDG_VIDEOS_DIR="$HOME/Videos"   or   XDG_VIDEOS_DIR="/absolute/path"
// with backslash escapes inside the quotes.
std::optional<fs::path> parse_user_dir_line(std::string_view line, const std::string& key, const fs::path& home) {
  skip_blanks(line);
  // The key, '=' and an opening quote must follow in that order, blanks allowed between them, so
  // any other line gives none.
  if (!take(line, key)) return std::nullopt;
  skip_blanks(line);
  if (!take(line, "=")) return std::nullopt;
  skip_blanks(line);
  if (!take(line, "\"")) return std::nullopt;
  bool under_home = take(line, "$HOME/");
  // A value that neither starts with "$HOME/" nor is absolute gives none.
  if (!under_home && !line.starts_with('/')) return std::nullopt;
  std::string value;
  while (!line.empty() && line.front() != '"') {
    // A backslash makes the next character literal, so an escaped quote stays in the value;
    // copying stops at the next unescaped quote or the end of the line.
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    value += line.front();
    line.remove_prefix(1);
  }
  // "$HOME/" alone leaves value empty; home / "" ends in a slash, which is stripped, giving home
  // itself.
  if (under_home) return without_trailing_slash(common::path_to_utf8(home / value));
  return without_trailing_slash(value);
}

}  // namespace

FolderEnv process_folder_env() {
  FolderEnv env;
  env.variable = [](const std::string& name) -> std::optional<std::string> {
    // Read at each call, so later changes to the environment are seen.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.password_home = password_database_home;
  return env;
}

common::Result<fs::path> home_dir(const FolderEnv& env) {
  std::optional<std::string> home = env.variable("HOME");
  if (home && !home->empty() && home->front() == '/') return without_trailing_slash(*home);
  std::optional<std::string> from_database = env.password_home ? env.password_home() : std::nullopt;
  if (from_database && from_database->front() == '/') return without_trailing_slash(*from_database);
  return common::error("cannot find the home folder: HOME is not set and the user has no home in the password database");
}

common::Result<fs::path> config_home_dir(const FolderEnv& env) {
  return base_dir(env, "XDG_CONFIG_HOME", ".config");
}

common::Result<fs::path> data_home_dir(const FolderEnv& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> user_dir(const std::string& kind, const FolderEnv& env) {
  auto home = home_dir(env);
  // Without a home folder, no user folder is returned, even when user-dirs.dirs holds an absolute
  // one.
  if (!home.ok()) return std::nullopt;
  std::optional<fs::path> found;
  // A config home that cannot be resolved only skips the file; the fallbacks below still apply.
  if (auto config_home = config_home_dir(env); config_home.ok()) {
    // Missing or unreadable, it names no folder.
    const FileContent file = read_whole_file(*config_home / "user-dirs.dirs");
    std::istringstream lines(file.ok ? file.text : std::string());
    const std::string key = "XDG_" + kind + "_DIR";
    std::string line;
    // A later line wins, as in xdg-user-dirs.
    while (std::getline(lines, line)) {
      if (auto dir = parse_user_dir_line(line, key, *home)) found = std::move(dir);
    }
  }
  if (found) return found;
  // ~/Desktop is returned whether or not it exists; every other kind falls back to home.
  if (kind == "DESKTOP") return *home / "Desktop";
  return *home;
}

std::optional<fs::path> user_videos_dir(const FolderEnv& env) { return user_dir("VIDEOS", env); }

std::optional<fs::path> user_desktop_dir(const FolderEnv& env) { return user_dir("DESKTOP", env); }

}  // namespace platform::xdg
