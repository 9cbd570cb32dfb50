// The process snapshot over any folder laid out like /proc, so tests can hand
// it a made-up one.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "platform/common/types.h"

namespace platform {

common::Result<std::vector<ProcessEntry>> snapshot_processes_at(const std::string& proc_root);

}  // namespace platform
