#include "OrvaneCore/day/DaySplit.h"

#include <algorithm>
#include <cmath>

namespace orvane {

std::optional<DayPart> DayPart::fromRawValue(std::string_view raw) {
  if (raw == "work") return work;
  if (raw == "afterWork") return afterWork;
  return std::nullopt;
}

std::string_view DayPart::rawValue() const {
  return value_ == work ? "work" : "afterWork";
}

DaySplit::Axes DaySplit::axes(double x0, double x1, double gap) const {
  if (!narrow || !(x1 > x0)) return {{x0, std::max(x0, x1)}, std::nullopt};
  double w = std::round((x1 - x0) * narrowShare);
  if (narrowOnLeft()) return {{std::min(x0 + w + gap, x1), x1}, ClosedRange{x0, x0 + w}};
  return {{x0, std::max(x0, x1 - w - gap)}, ClosedRange{x1 - w, x1}};
}

namespace DayLayout {

DaySplit split(DateInterval work, DateInterval shown, DateInterval day, Date now,
               std::optional<DayPart> open) {
  if (now < work.end()) return DaySplit(shown);
  // Working hours that reach past midnight leave no evening to split off.
  if (work.end() >= day.end()) return DaySplit(shown);
  DateInterval workPart(std::min(work.start, shown.start), work.end());
  DateInterval afterWork(work.end(), day.end());
  if (open == DayPart::work) return DaySplit(workPart, afterWork, DayPart::work);
  return DaySplit(afterWork, workPart, DayPart::afterWork);
}

}  // namespace DayLayout
}  // namespace orvane
