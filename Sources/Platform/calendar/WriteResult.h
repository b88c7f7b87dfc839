#pragma once
#include <string>
#include <utility>

#include "Platform/system/Expected.h"

namespace orvane::platform {

// What a write did: done, with the id of what it made (or touched), or failed with one plain
// sentence for the user.
class WriteResult {
 public:
  static WriteResult done(std::string id = {}) { return WriteResult(true, std::move(id)); }
  static WriteResult failed(std::string message) { return WriteResult(false, std::move(message)); }
  static WriteResult failed(const Failure& failure) { return failed(failure.message); }
  // Done, or the failure in the user's words.
  static WriteResult of(const Expected<void>& step) { return step ? done() : failed(step.failure()); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // The new event's or calendar's id; empty for moves and removals.
  const std::string& id() const { return ok_ ? text_ : empty(); }
  // The user's sentence; empty when the write was done.
  const std::string& message() const { return ok_ ? empty() : text_; }

 private:
  WriteResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  static const std::string& empty() {
    static const std::string none;
    return none;
  }
  bool ok_;
  std::string text_;
};

}  // namespace orvane::platform
