/*
 * Runs block writes one at a time through a queue, and runs the save path that follows each store
 * write. queueWrite appends a Write and starts it only when none is running. Each Write gets a
 * callback that leads to nextWrite, so the next write begins only after the previous one calls it.
 * save waits for the store's answer and reloads the model. On failure it reports through the
 * model; otherwise it asks BlockRules for a merge plan, stretches the kept block, then deletes the
 * others one at a time through deleteEach. Each bridge request queues a Write that checks the
 * request against the day as earlier writes left it, saves, and resolves its Pending answer before
 * calling finished.
 */
#include "Orvane/day/BlockWriter.h"

#include "Orvane/day/DayModel.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/system/PendingContext.h"

namespace orvane {

BlockWriter::BlockWriter(DayModel& model) : model_(model) {}

// The save path.

void BlockWriter::queueWrite(Write write) {
  writes_.push_back(std::move(write));
  // While a write runs, its finished callback reaches this one through nextWrite. Starting it here
  // too would run two at once.
  if (!writing_) nextWrite();
}

void BlockWriter::nextWrite() {
  // writing_ stays true while a write runs and goes false only when the queue is found empty,
  // which lets queueWrite start the next write directly.
  writing_ = !writes_.empty();
  if (!writing_) return;
  // The write leaves the queue before it runs, so a write that calls finished synchronously moves
  // on to the next entry instead of running again.
  Write write = std::move(writes_.front());
  writes_.pop_front();
  // Each write must call finished once. A write that never calls it leaves writing_ true and holds
  // back every later write.
  write([this] { nextWrite(); });
}

Pending<Result<std::string>> BlockWriter::save(Pending<WriteResult> written, std::string id) {
  // Nothing more happens once the model is gone: the answers below never come.
  return written.then(&model_, [this, id](const WriteResult& write) -> Pending<Result<std::string>> {
    // Reloaded in both outcomes, so the day shows what the calendar now holds before a failure
    // notice appears or the merge plan reads events().
    model_.reload();
    if (!write) return Result<std::string>(model_.fail(write.message()));
    // With no id given, the store's new block id is the block to merge around. For example, an add
    // passes none, while a move passes the moved block's id.
    auto plan = BlockRules::mergePlan(id.empty() ? write.id() : id, model_.events());
    // With no plan there is nothing to fold, and the saved block's id is the answer as it stands.
    if (!plan) return Result<std::string>(id.empty() ? write.id() : id);
    // Stretch the kept block before removing the others: a failure in between leaves an
    // overlap on the calendar, never a hole where booked time was.
    return model_.store_.moveBlock(plan->keepID, plan->interval)
        .then(&model_, [this, plan = *plan](const WriteResult& stretched) -> Pending<Result<std::string>> {
          // The stretch went through; deleteEach reloads once after the last delete, so no reload
          // is needed here.
          if (stretched) return deleteEach(plan.deleteIDs, plan.keepID);
          model_.reload();
          return Result<std::string>(model_.fail(stretched.message()));
        });
  });
}

// Deletes the ids in order, each after the previous one answered, and stops at the first failure.
Pending<Result<std::string>> BlockWriter::deleteEach(std::vector<std::string> ids, std::string kept) {
  // Reached once every delete went through. For example, ids {a, b} deletes a, then b, then
  // arrives here with {} and answers kept.
  if (ids.empty()) {
    model_.reload();
    return Result<std::string>(kept);
  }
  std::string id = ids.front();
  // ids is this call's own copy, so the shortened list captured below is what the next step
  // deletes.
  ids.erase(ids.begin());
  return model_.store_.deleteBlock(id).then(
      &model_, [this, ids, kept](const WriteResult& deleted) -> Pending<Result<std::string>> {
        if (deleted) return deleteEach(ids, kept);
        model_.reload();
        return Result<std::string>(model_.fail(deleted.message()));
      });
}

// Bridge requests.

Pending<BlockWriter::RequestResult> BlockWriter::addRequested(const std::string& rawTitle, Date start,
                                                              Date end) {
  // Trimming Unicode spaces means a title made only of spaces is refused here, before any write is
  // queued.
  std::string title(Text::trimmed(rawTitle, Text::Spaces::unicode));
  if (title.empty()) return RequestResult(Refusal::emptyTitle());
  // Returned at once and resolved later, inside the queued write that captures it.
  Pending<RequestResult> answer;
  queueWrite([this, title, start, end, answer](std::function<void()> finished) {
    // The reload happens inside the write, not before it is queued, so validation sees the
    // calendar as earlier queued writes left it.
    model_.reload();
    // std::nullopt: no block is excluded from the overlap check, because the block does not exist
    // yet.
    auto valid = BlockRules::validateRequest(start, end, std::nullopt, model_.events(), model_.today(),
                                             model_.calendar_);
    if (!valid) {
      answer.resolve(valid.refusal());
      return finished();
    }
    DateInterval iv = valid.value();
    save(model_.store_.addBlock(title, iv))
        .then([this, title, iv, answer, finished](const Result<std::string>& saved) {
          if (!saved) {
            answer.resolve(saved.refusal());
            return finished();
          }
          // Built from the request in case the reloaded day has no block with the saved id. When
          // the block is found, its merged interval replaces this.
          RequestResult result = DayEvent(saved.value(), title, iv.start, iv.end(), DayEvent::Kind::block);
          if (auto b = model_.block(saved.value())) result = *b;
          model_.sendTrack(AnalyticsEvent::blockAdded(AnalyticsEvent::Source::ai));
          answer.resolve(result);
          finished();
        });
  });
  return answer;
}

Pending<BlockWriter::RequestResult> BlockWriter::moveRequested(const std::string& id, Date start, Date end) {
  Pending<RequestResult> answer;
  queueWrite([this, id, start, end, answer](std::function<void()> finished) {
    // requestedBlock reloads first. It refuses an id that is missing from the day or that names
    // something other than a block.
    auto b = model_.requestedBlock(id);
    if (!b) {
      answer.resolve(b.refusal());
      return finished();
    }
    auto valid =
        BlockRules::validateRequest(start, end, id, model_.events(), model_.today(), model_.calendar_);
    if (!valid) {
      answer.resolve(valid.refusal());
      return finished();
    }
    DateInterval iv = valid.value();
    // Passing id makes the moved block the one kept when neighbours fold into it.
    save(model_.store_.moveBlock(id, iv), id)
        .then([this, before = b.value(), answer, finished](const Result<std::string>& saved) {
          if (!saved) {
            answer.resolve(saved.refusal());
            return finished();
          }
          // The block as it was before the move, used when the saved id is no longer found in the
          // day.
          RequestResult result = before;
          if (auto moved = model_.block(saved.value())) result = *moved;
          model_.sendTrack(AnalyticsEvent::blockMoved(AnalyticsEvent::Source::ai));
          answer.resolve(result);
          finished();
        });
  });
  return answer;
}

Pending<BlockWriter::RequestResult> BlockWriter::deleteRequested(const std::string& id) {
  Pending<RequestResult> answer;
  queueWrite([this, id, answer](std::function<void()> finished) {
    auto b = model_.requestedBlock(id);
    if (!b) {
      answer.resolve(b.refusal());
      return finished();
    }
    // Calls the store directly without save, since a deletion has nothing to fold.
    model_.store_.deleteBlock(id).then(
        &model_, [this, removed = b.value(), answer, finished](const WriteResult& deleted) {
          model_.reload();
          if (!deleted) {
            answer.resolve(model_.fail(deleted.message()));
          } else {
            model_.sendTrack(AnalyticsEvent::blockDeleted(AnalyticsEvent::Source::ai));
            // Answers with the block as it was before it was deleted.
            answer.resolve(removed);
          }
          finished();
        });
  });
  return answer;
}

}  // namespace orvane
