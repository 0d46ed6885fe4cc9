// A value or an error, for the client's operations that return failures as
// values rather than throw them across a command.
#pragma once

#include <utility>
#include <variant>

namespace quill::ui_lib {

template <typename Value, typename Error>
class Result {
 public:
  static Result Ok(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result Fail(Error error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  Value& value() { return std::get<0>(state_); }
  const Value& value() const { return std::get<0>(state_); }
  Error& error() { return std::get<1>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t index, typename Held>
  Result(std::in_place_index_t<index> tag, Held&& held) : state_(tag, std::forward<Held>(held)) {}
  std::variant<Value, Error> state_;
};

}  // namespace quill::ui_lib
