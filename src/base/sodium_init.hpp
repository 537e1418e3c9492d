#pragma once

namespace zelvo {

// Initialises libsodium once; safe to call from any thread, cheap after the first call.
void ensure_sodium();

}  // namespace zelvo
