// The flock call the folder locks make. Tests put in one that fails with the
// error they need; errors other than "held elsewhere" are rare on a real disk.
#pragma once

namespace platform {

using LockCall = int (*)(int fd, int operation);

// Replaces the call (null: flock again); gives the one it replaced.
LockCall set_lock_call(LockCall call);

}  // namespace platform
