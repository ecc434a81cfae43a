// PLACEHOLDER: replaced by the real Zstandard stage.
#include "unpack/decompress_payload.h"
#include "launcher/system_calls.h"
namespace harrowmint {
void releasePayloadResources(Allocator& allocator, PayloadResources& resources) {
  closeHandle(resources.tarFile);
  allocator.releasePages(resources.window);
  closeHandle(resources.payload);
}
Result<std::string_view> decompressPayload(Allocator&, PayloadResources&, std::string_view, std::string_view, Timestamp) {
  return Failure{ErrorName::Unexpected};
}
}  // namespace harrowmint
