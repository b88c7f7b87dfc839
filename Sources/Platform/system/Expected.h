#pragma once
// How Platform's calls fail: each answers an Expected, the value or the Failure saying why;
// no exception leaves a call.
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace orvane::platform {

// Why something could not be done: the sentence the user reads (empty until a caller that
// knows the user words it), what was done and why for the log, and the system's errno when the
// system said why (0 otherwise).
struct Failure {
  std::string message;
  std::string cause;
  int error = 0;

  // A call the system refused with `error`; the cause reads "what: reason".
  static Failure system(int error, const std::string& what) {
    return Failure{{}, what + ": " + std::generic_category().message(error), error};
  }
  // The user's sentence alone.
  static Failure said(std::string sentence) { return Failure{sentence, sentence, 0}; }
  // The same failure, in the user's words.
  Failure saying(std::string sentence) const& {
    Failure out = *this;
    out.message = std::move(sentence);
    return out;
  }
};

// A value, or the Failure that stood in its way.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace orvane::platform
