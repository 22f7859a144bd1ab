/*
 * Feeds input from outside into the session at the board's current instant and passes it on to the
 * journal and the history. Planned entries wait in planned_, sorted by instant, while typed bytes
 * gather in typed_ until the console's receiver opens. limit() tells how far the next slice may
 * run and at_boundary() then applies what has come due, so a run loop has to alternate the two.
 */
#include "cli/input_queue.hpp"

#include <algorithm>

#include "cli/session.hpp"

namespace vboard {

bool ConsoleInput::open() const { return session_.console_receiving(); }

bool ConsoleInput::wait(vb::Picos until, const std::function<bool()>& give_up) {
  if (open()) return true;
  // The run also stops at `until` or on give_up(), so the receiver is asked once more for the
  // result.
  session_.run_until_condition(until, [&] { return open() || give_up(); }, kLook);
  return open();
}

void ConsoleInput::send(std::string_view bytes, const std::string& what) {
  if (!open()) session_.board().warn(what + ": the program has not opened the console's receiver; the bytes are lost");
  session_.console()->send(std::string(bytes));
}

InputQueue::InputQueue(Session& session) : session_(session), console_(session) {}

vb::Picos InputQueue::now() const { return session_.board().now(); }

void InputQueue::plan(JournalEntry entry, std::string label) {
  // After every one planned for the same instant or before.
  const auto at = std::upper_bound(planned_.begin(), planned_.end(), entry.at,
                                   [](vb::Picos t, const Planned& p) { return t < p.entry.at; });
  planned_.insert(at, Planned{std::move(entry), std::move(label)});
}

bool InputQueue::typed_entry(const JournalEntry& entry) const {
  const auto* console = session_.console();
  return entry.control && console != nullptr && entry.part_or_key == console->id() && entry.name == "type";
}

void InputQueue::take(JournalEntry entry, const std::string& label) {
  entry.at = now();
  // Only labelled console bytes take the path that warns of a loss; unlabelled ones, as from
  // apply(), go as an ordinary control.
  if (typed_entry(entry) && !label.empty()) {
    console_.send(unescape(entry.value), label);
  } else if (entry.control) {
    session_.control(entry.part_or_key, entry.name, entry.value);
  } else {
    session_.set(entry.part_or_key, entry.value);
  }
  // Reached only if nothing above threw, so a refused input is neither journalled nor kept.
  taken(entry);
}

void InputQueue::taken(const JournalEntry& entry) {
  if (journal_ != nullptr) journal_->add(entry);
  if (keep_history_) history_.push_back(entry);
}

void InputQueue::apply(JournalEntry entry) { take(std::move(entry)); }

void InputQueue::type(std::string_view bytes) { typed_ += bytes; }

std::string InputQueue::at_boundary() {
  while (!planned_.empty() && planned_.front().entry.at <= now()) {
    Planned p = std::move(planned_.front());
    // Off the queue before it is applied, so a refused entry is not tried again.
    planned_.pop_front();
    try {
      take(std::move(p.entry), p.label);
    } catch (const UsageError& e) {
      return e.what();
    }
  }
  if (!typed_.empty() && console_.open()) {
    session_.console()->send(typed_);
    taken(JournalEntry::typed(now(), session_.console()->id(), typed_));
    typed_.clear();
  }
  return "";
}

vb::Picos InputQueue::limit(vb::Picos wanted) const {
  const vb::Picos t = now();
  // An overdue entry gives the present, not the past: one planned for 5 with the board at 8 yields
  // 8.
  if (!planned_.empty()) wanted = std::min(wanted, std::max(planned_.front().entry.at, t));
  if (!typed_.empty()) wanted = std::min(wanted, t + ConsoleInput::kLook);
  return wanted;
}

}  // namespace vboard
