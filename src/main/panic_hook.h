// The fatal-error record: "panic: {}" at error level under "ravlo", then the
// previous hook (which reports on standard error).
#pragma once

namespace ravlo {

void install_panic_hook();

}  // namespace ravlo
