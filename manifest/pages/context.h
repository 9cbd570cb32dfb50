// The application context handed to the framework at start: identity,
// default window icon, page assets and page permissions.
#pragma once

#include <optional>
#include <vector>

#include "framework/context.h"
#include "framework/image.h"
#include "manifest/pages/embedded.h"

namespace manifest {

// Builds the context from the embedded page table. Runs on the context
// thread, which the entry point starts with an 8 MiB stack.
framework::AppContext build_context(const EmbeddedTable& pages, std::optional<framework::RgbaImage> default_icon,
                                    std::vector<framework::RgbaImage> window_icons = {});

}  // namespace manifest
