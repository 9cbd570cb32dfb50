/*
 * The real clock's sleep, blocking the calling thread for the duration.
 */
#include "recorder/engine/system_ports.h"

#include <thread>

namespace recorder::engine {

void SystemClock::sleep_for(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace recorder::engine
