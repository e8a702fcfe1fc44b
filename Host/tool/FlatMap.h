// A map kept as one sorted array: a processor's few dozen answers come in
// nearly in key order, so an insert is mostly an append, and a file of
// thousands of processors makes no tree node for each answer.
#pragma once
#include <algorithm>
#include <utility>
#include <vector>

template <typename K, typename V>
class FlatMap {
 public:
  using value_type = std::pair<K, V>;
  V &operator[](const K &Key) { return Place(Key)->second; }
  // Keeps the value already there, as std::map's emplace does.
  void emplace(const K &Key, const V &Value) {
    if (Items_.empty() || Items_.back().first < Key) {
      Items_.push_back({Key, Value});
      return;
    }
    auto It = Place(Key);
    if (!Placed_) {
      return;
    }
    It->second = Value;
  }
  void clear() { Items_.clear(); }
  void reserve(size_t Count) { Items_.reserve(Count); }
  bool empty() const { return Items_.empty(); }
  size_t size() const { return Items_.size(); }
  using const_iterator = typename std::vector<value_type>::const_iterator;
  const_iterator begin() const { return Items_.begin(); }
  const_iterator end() const { return Items_.end(); }
  const_iterator find(const K &Key) const {
    const auto It = LowerBound(Key);
    return It != Items_.end() && !(Key < It->first) ? It : Items_.end();
  }
  size_t count(const K &Key) const { return find(Key) == end() ? 0 : 1; }
  // find for keys asked nearly in order: the item after the one Hint names
  // is looked at first; Hint then names the item found.
  const_iterator find(const K &Key, size_t &Hint) const {
    if (Hint + 1 < Items_.size() && Items_[Hint + 1].first == Key) {
      ++Hint;
      return Items_.begin() + static_cast<std::ptrdiff_t>(Hint);
    }
    const auto It = find(Key);
    if (It != Items_.end()) {
      Hint = static_cast<size_t>(It - Items_.begin());
    }
    return It;
  }
  bool operator==(const FlatMap &Other) const { return Items_ == Other.Items_; }

 private:
  // The item of Key, made (value-initialised) where there was none;
  // Placed_ tells which.
  typename std::vector<value_type>::iterator Place(const K &Key) {
    Placed_ = false;
    if (!Items_.empty() && Items_.back().first < Key) {
      Placed_ = true;
      Items_.push_back({Key, V{}});
      return Items_.end() - 1;
    }
    auto It = Items_.begin() + (LowerBound(Key) - Items_.cbegin());
    if (It == Items_.end() || Key < It->first) {
      Placed_ = true;
      It = Items_.insert(It, {Key, V{}});
    }
    return It;
  }

  const_iterator LowerBound(const K &Key) const {
    return std::lower_bound(
        Items_.begin(), Items_.end(), Key, [](const value_type &Item, const K &Wanted) { return Item.first < Wanted; });
  }

  std::vector<value_type> Items_;
  bool Placed_ = false;
};
