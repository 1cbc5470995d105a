// Whether the host can run work on threads of its own. The page's WebAssembly core is built
// without them: work that would go to workers runs on the calling thread.
#pragma once

namespace romcarve {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr bool kHostHasThreads = false;
#else
inline constexpr bool kHostHasThreads = true;
#endif

}  // namespace romcarve
