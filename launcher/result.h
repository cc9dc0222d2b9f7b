// A value or the message saying why there is none: errors travel as values.
// The assembler keeps its own copy so that it builds without the service.
#ifndef QUILLMERE_LAUNCHER_RESULT_H_
#define QUILLMERE_LAUNCHER_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace quillmere::installer {

struct Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  [[nodiscard]] T& value() { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const { return std::get<0>(state_); }
  [[nodiscard]] const std::string& error() const {
    return std::get<1>(state_).message;
  }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;

inline Status success() { return Done{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace quillmere::installer

#endif  // QUILLMERE_LAUNCHER_RESULT_H_
