#pragma once
// The day's block writes: one at a time, in the order they were asked for, so each starts from
// the calendar as the one before left it (the panel and the bridge may ask again before a slow
// calendar has answered); the save path, which folds same-named blocks that touch the saved one
// into it; and the local bridge's requests, which share it.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Orvane/calendar/BlockStore.h"
#include "OrvaneCore/day/BlockRules.h"
#include "OrvaneCore/day/DayEvent.h"

namespace orvane {

class DayModel;

class BlockWriter {
 public:
  using RequestResult = Result<DayEvent>;
  // A write of blocks, given `finished` to call once it is over.
  using Write = std::function<void(std::function<void()> finished)>;

  // The model owns the writer.
  explicit BlockWriter(DayModel& model);

  void queueWrite(Write write);
  // Writes, then folds same-named blocks that touch the saved one into it; the kept block's id
  // (`id`, or the new block's), or the refusal, which the panel shows too.
  Pending<Result<std::string>> save(Pending<WriteResult> written, std::string id = {});

  Pending<RequestResult> addRequested(const std::string& title, Date start, Date end);
  Pending<RequestResult> moveRequested(const std::string& id, Date start, Date end);
  Pending<RequestResult> deleteRequested(const std::string& id);

 private:
  void nextWrite();
  Pending<Result<std::string>> deleteEach(std::vector<std::string> ids, std::string kept);

  DayModel& model_;
  std::deque<Write> writes_;
  bool writing_ = false;
};

}  // namespace orvane
