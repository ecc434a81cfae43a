// Preloaded into harrowmint-pack, makes the libzstd it links answer as one
// built without threads does: a request for workers is refused as
// unsupported, and everything else goes through to the real library. So the
// tool's own binary, over its own libzstd, shows what it does where libzstd
// cannot give it workers.

#include <dlfcn.h>
#include <zstd.h>
#include <zstd_errors.h>

extern "C" size_t ZSTD_CCtx_setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  // libzstd's own refusal without ZSTD_MULTITHREAD ("not compiled with
  // multithreading"): an error code, the negated error number.
  if (parameter == ZSTD_c_nbWorkers && value != 0) return static_cast<size_t>(-ZSTD_error_parameter_unsupported);
  using SetParameter = size_t (*)(ZSTD_CCtx*, ZSTD_cParameter, int);
  static const auto real = reinterpret_cast<SetParameter>(dlsym(RTLD_NEXT, "ZSTD_CCtx_setParameter"));
  return real(context, parameter, value);
}
