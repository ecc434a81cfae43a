#pragma once

#include <optional>
#include <utility>

#include "launcher/base/error_name.h"

namespace harrowmint {

// The error half of a Result, so that `return Failure{ErrorName::X};` or
// `return result.failure();` converts to any Result<T>.
struct Failure {
  ErrorName name;
};

// A value or an ErrorName. Callers test it and pass the error on at once.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : error_(failure.name) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  ErrorName error() const { return error_; }
  Failure failure() const { return Failure{error_}; }

 private:
  std::optional<T> value_;
  ErrorName error_ = ErrorName::Unexpected;
};

// Success carries nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(failure.name) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  ErrorName error() const { return error_.value_or(ErrorName::Unexpected); }
  Failure failure() const { return Failure{error()}; }

 private:
  std::optional<ErrorName> error_;
};

using Status = Result<void>;

}  // namespace harrowmint
