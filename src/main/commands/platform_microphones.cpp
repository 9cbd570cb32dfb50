// The Linux platform layer's microphone list: the PulseAudio listing the
// commands already use, until that code moves behind platform/.
#include "main/commands/app_context.h"
#include "platform/platform.h"

namespace platform {

std::vector<Microphone> list_microphones() {
  std::vector<Microphone> list;
  for (auto& source : ravlo::list_pulse_sources()) list.push_back({std::move(source.id), std::move(source.name)});
  return list;
}

}  // namespace platform
