// The Linux platform layer's default microphone: the sound server's default
// source the recorder already asks for, until that code moves behind platform/.
#include <chrono>

#include "platform/platform.h"
#include "recorder/engine/platform_adapter.h"

namespace platform {

std::string default_microphone_id() {
  return recorder::engine::pulse_default_source(std::chrono::milliseconds(2000)).value_or("default");
}

}  // namespace platform
