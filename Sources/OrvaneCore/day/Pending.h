#pragma once
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane {

// A value that may arrive later: what a write answers when it has to wait for a calendar.
// Copies share one value. Whoever makes it calls resolve() once; the continuation given to
// then() runs on the thread that resolves (the main thread here), at once when the value is
// already there. One continuation at most.
template <class T>
class Pending {
 public:
  Pending() : state_(std::make_shared<State>()) {}
  // Already there.
  Pending(T value) : Pending() { state_->value = std::move(value); }

  bool done() const { return state_->value.has_value(); }
  // Only once done().
  const T& result() const {
    assert(done());
    return *state_->value;
  }

  // Later calls are ignored: a value, once given, stays.
  void resolve(T value) const {
    if (done()) return;
    state_->value = std::move(value);
    if (!state_->next) return;
    auto next = std::move(state_->next);
    state_->next = nullptr;
    next(*state_->value);
  }

  // As then(next), but `next` runs only while `context` lives, as a connection to a Qt object
  // does: once it is gone the continuation is dropped (and a Pending then() returned never
  // resolves). `contextGuard(context)`, found by argument-dependent lookup, says whether it still
  // lives: Platform/system/PendingContext.h makes one for Qt objects.
  template <class C, class F>
  auto then(C* context, F next) const {
    using R = std::invoke_result_t<F, const T&>;
    return then([alive = contextGuard(context), next = std::move(next)](const T& value) mutable -> R {
      if (!alive()) return R();
      return next(value);
    });
  }

  // `next` gets the value. When it returns a Pending of its own, so does then(): the two
  // steps read as one.
  template <class F>
  auto then(F next) const {
    using R = std::invoke_result_t<F, const T&>;
    if constexpr (std::is_void_v<R>) {
      if (done())
        next(*state_->value);
      else
        state_->next = std::move(next);
    } else {
      if (done()) return next(*state_->value);
      R out;
      state_->next = [next = std::move(next), out](const T& value) mutable {
        next(value).then([out](const auto& last) { out.resolve(last); });
      };
      return out;
    }
  }

 private:
  struct State {
    std::optional<T> value;
    std::function<void(const T&)> next;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvane
