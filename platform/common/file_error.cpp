/*
 * Formats a file error as the system's message followed by the numeric code in parentheses. With
 * no message it gives only the code, for example "(5)".
 */
#include <fmt/format.h>

#include "common/error_text.h"
#include "platform/files.h"

namespace platform {

std::string file_error_text(const std::error_code& error) {
  const std::string message = common::error_message(error);
  if (message.empty()) return fmt::format("({})", error.value());
  return fmt::format("{} ({})", message, error.value());
}

}  // namespace platform
