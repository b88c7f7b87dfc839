#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OrvaneCore/day/DayEvent.h"
#include "OrvaneCore/time/Calendar.h"
#include "OrvaneCore/time/Date.h"

namespace orvane {

// Why a block request was refused, with the text the user (or the AI tool) sees.
class Refusal {
 public:
  enum class Kind {
    overlap,
    failed,
    outsideToday,
    tooShort,
    endBeforeStart,
    notABlock,
    notFound,
    emptyTitle
  };

  // `title` is the clashing event's title.
  static Refusal overlap(std::string title) { return Refusal(Kind::overlap, std::move(title)); }
  // `error` is the calendar store's error text.
  static Refusal failed(std::string error) { return Refusal(Kind::failed, std::move(error)); }
  static Refusal outsideToday() { return Refusal(Kind::outsideToday); }
  static Refusal tooShort() { return Refusal(Kind::tooShort); }
  static Refusal endBeforeStart() { return Refusal(Kind::endBeforeStart); }
  static Refusal notABlock() { return Refusal(Kind::notABlock); }
  static Refusal notFound() { return Refusal(Kind::notFound); }
  static Refusal emptyTitle() { return Refusal(Kind::emptyTitle); }

  Kind kind() const { return kind_; }
  // The title of `overlap` or the error of `failed`; empty for the other kinds.
  const std::string& payload() const { return payload_; }
  std::string message() const;

  bool operator==(const Refusal&) const = default;

 private:
  explicit Refusal(Kind kind, std::string payload = {}) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

// Either the value a request asked for, or why it was refused.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Refusal refusal) : value_(std::move(refusal)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(value_); }
  const Refusal& refusal() const { return std::get<1>(value_); }

  bool operator==(const Result&) const = default;

 private:
  std::variant<T, Refusal> value_;
};

// How same-named blocks that touch a saved block collapse into it.
struct MergePlan {
  std::string keepID;
  DateInterval interval;
  std::vector<std::string> deleteIDs;  // ascending
  bool operator==(const MergePlan&) const = default;
};

// The shape and placement of blocks: a 15-minute grid from local midnight, no block shorter
// than one step, kept inside the free room between other events.
namespace BlockRules {

constexpr TimeInterval step = 900;

enum class Edge { start, end };

// The nearest grid point, halves going up.
Date snap(Date date, const Calendar& calendar);
// The free room around a point; none when the point lies in an occupied interval.
std::optional<DateInterval> gap(Date around, const std::vector<DateInterval>& occupied, DateInterval bounds);
// The free room around an interval, ignoring what overlaps it; always contains it.
DateInterval gap(DateInterval containing, const std::vector<DateInterval>& occupied, DateInterval bounds);

// The block a drag from `anchor` to `current` draws; none when there is no room for a step.
std::optional<DateInterval> newBlock(Date anchor, Date current, const std::vector<DateInterval>& occupied,
                                     DateInterval bounds, const Calendar& calendar);
// The block moved by `by` seconds, its start on the grid, kept in its free room.
DateInterval move(DateInterval block, TimeInterval by, const std::vector<DateInterval>& occupied,
                  DateInterval bounds, const Calendar& calendar);
// The block with one edge dragged to `to`, at least one step long, kept in its free room.
DateInterval resize(DateInterval block, Edge edge, Date to, const std::vector<DateInterval>& occupied,
                    DateInterval bounds, const Calendar& calendar);

// After a save: the same-named blocks (trimmed, case-insensitive) that touch the block with
// `id`, directly or through each other; none when nothing merges.
std::optional<MergePlan> mergePlan(const std::string& id, const std::vector<DayEvent>& events);

// A booking from outside: the snapped interval, or the first rule it breaks.
Result<DateInterval> validateRequest(Date start, Date end, const std::optional<std::string>& excluding,
                                     const std::vector<DayEvent>& events, DateInterval today,
                                     const Calendar& calendar);

}  // namespace BlockRules

}  // namespace orvane
