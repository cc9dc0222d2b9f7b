#pragma once

// The installer's assembler shares this header, so it keeps to the standard
// library and throws nothing of its own.

#include <string>
#include <utility>
#include <variant>

namespace quillmere {

// An error that travels as a value: the text is what the person or the log
// sees.
struct Error {
  std::string message;
};

// A value or an error message; std::expected is C++23.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;

inline Status success() { return Done{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace quillmere
