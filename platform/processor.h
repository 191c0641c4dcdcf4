#pragma once
// The processor family this build runs on. The few steps whose results or probes differ by family
// (which FFmpeg vector code gives the C forms' bytes, whether FFTW's probe reads files) ask here,
// so that no processor test stands outside this folder.

namespace platform {

#if defined(__x86_64__)
inline constexpr bool kX86_64 = true;
#else
inline constexpr bool kX86_64 = false;
#endif

}  // namespace platform
