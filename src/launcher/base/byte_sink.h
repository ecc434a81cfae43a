#pragma once

// Where a stage's bytes go, piece by piece: the tar reader's data of one
// entry, the tar writer's archive.

#include <memory>
#include <string_view>
#include <type_traits>

#include "launcher/base/result.h"

namespace harrowmint {

// A borrowed reference to a callable taking std::string_view and returning
// Status. The callable must outlive every call made through the reference.
class ByteSink {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, ByteSink>)
      ByteSink(F&& callable)  // NOLINT: implicit on purpose, so that lambdas can be passed
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_(&invoke<std::remove_reference_t<F>>) {}

  Status operator()(std::string_view bytes) const { return call_(object_, bytes); }

 private:
  template <class F>
  static Status invoke(void* object, std::string_view bytes) {
    return (*static_cast<F*>(object))(bytes);
  }

  void* object_;
  Status (*call_)(void*, std::string_view);
};

}  // namespace harrowmint
