// The one shape of what can fail in stationctl: a value, or the text that
// says why there is none. The text is the message a person reads, whole;
// only the command that gets it writes it out.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace station::ctl {

// Why there is no value: a whole message, without "stationctl: " or a line
// end.
struct failure {
  std::string why;
};

template <typename T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(failure failed) : why_(std::move(failed.why)) {}

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  T& operator*() {
    assert(value_);
    return *value_;
  }
  const T& operator*() const {
    assert(value_);
    return *value_;
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  // The value, or nothing.
  const std::optional<T>& as_optional() const { return value_; }
  // Why there is no value; empty when there is one.
  const std::string& error() const { return why_; }

 private:
  std::optional<T> value_;
  std::string why_;
};

// Done, or why not.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(failure failed) : why_(std::move(failed.why)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return why_; }

 private:
  std::string why_;
  bool failed_ = false;
};

}  // namespace station::ctl
