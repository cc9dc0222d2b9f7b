// A value or the message saying why there is none. Errors travel as values.
#ifndef QUILLMERE_LAUNCHER_RESULT_H_
#define QUILLMERE_LAUNCHER_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace quillmere {

struct Failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  [[nodiscard]] const T& value() const { return std::get<T>(state_); }
  [[nodiscard]] T& value() { return std::get<T>(state_); }
  [[nodiscard]] const std::string& error() const {
    return std::get<Failure>(state_).message;
  }

 private:
  std::variant<T, Failure> state_;
};

// Success carries nothing: std::monostate stands in for void.
using Status = Result<std::monostate>;

inline Status success() { return std::monostate{}; }

}  // namespace quillmere

#endif  // QUILLMERE_LAUNCHER_RESULT_H_
