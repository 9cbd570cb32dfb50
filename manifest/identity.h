// Who the program is: its name, version and identifier, fixed at build time.
// The version comes from the CMake project version.
#pragma once

#include <string_view>

#include "manifest/version.h"

namespace manifest {

struct AppIdentity {
  std::string_view product_name;  // also the package name and the log file's base name
  std::string_view version;       // "major.minor.patch"
  std::string_view identifier;    // reverse-domain name of the per-user folders
  std::string_view authors;
  std::string_view description;
  std::string_view short_name;    // root of the log targets "ravlo" and "ravlo::recorder"
};

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

inline constexpr AppIdentity kIdentity{
    .product_name = "Ravlo",
    .version = RAVLO_VERSION,
    .identifier = "app.ravlo.recorder",
    .authors = "",
    .description = "",
    .short_name = "ravlo",
};

inline constexpr Version kVersion{RAVLO_VERSION_MAJOR, RAVLO_VERSION_MINOR, RAVLO_VERSION_PATCH};

}  // namespace manifest
