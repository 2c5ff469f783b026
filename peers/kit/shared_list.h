// What a peer's connection threads and a test share: a list one side adds to and the other reads, takes from
// or waits on. A peer keeps the answers a test scripted in one (taken from the front, in order) and what it saw
// of each request in others (read back in order, waited for by count). Every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace peers {

template <typename T>
class SharedList {
 public:
  // Appends `item` and wakes the waiters.
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  // Appends every item of `range` at once (a reader sees all of them or none), and wakes the waiters.
  template <typename Range>
  void pushAll(const Range& range) {
    {
      std::lock_guard lock(mutex_);
      items_.insert(items_.end(), std::begin(range), std::end(range));
    }
    changed_.notify_all();
  }

  // Removes the first item and returns it; none when the list is empty.
  std::optional<T> takeFirst() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> first(std::move(items_.front()));
    items_.pop_front();
    return first;
  }

  // A copy of every item, in the order added.
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return std::vector<T>(items_.begin(), items_.end());
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // How many items `match`.
  template <typename Match>
  std::size_t count(Match match) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const T& item : items_) n += match(item) ? 1 : 0;
    return n;
  }

  // The first item that `match`es, or none.
  template <typename Match>
  std::optional<T> findFirst(Match match) const {
    std::lock_guard lock(mutex_);
    for (const T& item : items_) {
      if (match(item)) return item;
    }
    return std::nullopt;
  }

  // Waits until the list holds at least `n` items; false on time-out.
  bool waitForSize(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= n; });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<T> items_;
};

}  // namespace peers
