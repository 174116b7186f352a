#include "kestro/solve/discrete_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "kestro/utils/hash_mix.hpp"

namespace kestro::solve {

namespace {

using Run = DiscreteHashSet::Run;
using Runs = DiscreteHashSet::Runs;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Runs common(std::span<const Run> a, std::span<const Run> b) {
  Runs out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint64_t first = std::max(a[i].first, b[j].first);
    const std::uint64_t last = std::min(a[i].last, b[j].last);
    if (first <= last) out.add({first, last});
    if (a[i].last < b[j].last) ++i;
    else ++j;
  }
  return out;
}

Runs either(std::span<const Run> a, std::span<const Run> b) {
  Runs out;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].first <= b[j].first)) out.add(a[i++]);
    else out.add(b[j++]);
  }
  return out;
}

// The numbers of `a` that `b` does not hold.
Runs minus(std::span<const Run> a, std::span<const Run> b) {
  Runs out;
  std::size_t j = 0;
  for (const Run& run : a) {
    std::uint64_t from = run.first;
    bool done = false;
    while (j < b.size() && b[j].last < from) ++j;
    for (std::size_t k = j; k < b.size() && b[k].first <= run.last; ++k) {
      if (b[k].first > from) out.add({from, b[k].first - 1});
      if (b[k].last >= run.last) {
        done = true;
        break;
      }
      from = b[k].last + 1;
    }
    if (!done) out.add({from, run.last});
  }
  return out;
}

// Whether every number of `a` is in `b`.
bool covered(std::span<const Run> a, std::span<const Run> b) {
  std::size_t j = 0;
  for (const Run& run : a) {
    while (j < b.size() && b[j].last < run.first) ++j;
    if (j == b.size() || b[j].first > run.first || b[j].last < run.last) return false;
  }
  return true;
}

// Whether no number is in both.
bool apart(std::span<const Run> a, std::span<const Run> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].last < b[j].first) ++i;
    else if (b[j].last < a[i].first) ++j;
    else return false;
  }
  return true;
}

}  // namespace

// Each case follows the form `intersection` gives: the result is equal to
// the empty set, or to `a`, only where the forms allow it.
bool DiscreteHashSet::disjoint(Form fa, std::span<const Run> a, Form fb, std::span<const Run> b) {
  if (fa == Form::Listed && fb == Form::Listed) return apart(a, b);
  if (fa == Form::Listed) return covered(a, b);
  if (fb == Form::Listed) return covered(b, a);
  return false;  // all but some, twice: never empty
}

bool DiscreteHashSet::subset(Form fa, std::span<const Run> a, Form fb, std::span<const Run> b) {
  if (fa == Form::Listed && fb == Form::Listed) return covered(a, b);
  if (fa == Form::Listed) return apart(a, b);
  if (fb == Form::Listed) return false;  // the intersection is a listed set
  return covered(b, a);
}

namespace {

// The room of a heap block for `count` runs (more than fit in place).
std::size_t room_for(std::size_t count) { return std::bit_ceil(count); }

}  // namespace

DiscreteHashSet::Runs::Runs(const Runs& other) : count_(other.count_) {
  if (in_place()) {
    std::copy_n(other.here_, count_, here_);
    return;
  }
  many_ = new Run[room_for(count_)];
  std::copy_n(other.many_, count_, many_);
}

DiscreteHashSet::Runs& DiscreteHashSet::Runs::operator=(const Runs& other) {
  if (this != &other) *this = Runs(other);
  return *this;
}

DiscreteHashSet::Runs& DiscreteHashSet::Runs::operator=(Runs&& other) noexcept {
  if (this != &other) {
    release();
    count_ = other.count_;
    take(other);
  }
  return *this;
}

void DiscreteHashSet::Runs::release() noexcept {
  if (!in_place()) delete[] many_;
  count_ = 0;
}

void DiscreteHashSet::Runs::add(Run run) {
  if (count_ > 0) {
    Run& last = in_place() ? here_[count_ - 1] : many_[count_ - 1];
    if (last.last == kMax || last.last + 1 >= run.first) {
      last.last = std::max(last.last, run.last);
      return;
    }
  }
  if (count_ < kInPlace) {
    here_[count_] = run;
  } else if (count_ == kInPlace) {
    Run* block = new Run[room_for(kInPlace + 1)];
    std::copy_n(here_, kInPlace, block);
    block[kInPlace] = run;
    many_ = block;
  } else {
    if (room_for(count_) == count_) {
      Run* block = new Run[room_for(count_ + 1)];
      std::copy_n(many_, count_, block);
      delete[] many_;
      many_ = block;
    }
    many_[count_] = run;
  }
  ++count_;
}

bool operator==(const DiscreteHashSet::Runs& a, const DiscreteHashSet::Runs& b) {
  const auto x = a.view(), y = b.view();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

DiscreteHashSet DiscreteHashSet::range(std::uint64_t first, std::uint64_t last) {
  Runs runs;
  runs.add({first, last});
  return DiscreteHashSet(Form::Listed, std::move(runs));
}

DiscreteHashSet DiscreteHashSet::of(Form form, std::vector<std::uint64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  Runs runs;
  for (auto n : numbers) runs.add({n, n});
  return DiscreteHashSet(form, std::move(runs));
}
DiscreteHashSet DiscreteHashSet::listed(std::vector<std::uint64_t> numbers) { return of(Form::Listed, std::move(numbers)); }
DiscreteHashSet DiscreteHashSet::all_except(std::vector<std::uint64_t> numbers) {
  return of(Form::AllExcept, std::move(numbers));
}

std::uint64_t DiscreteHashSet::listed_count() const {
  std::uint64_t total = 0;
  for (const Run& r : runs()) {
    const std::uint64_t n = r.last - r.first;
    if (n == kMax || total > kMax - n - 1) return kMax;
    total += n + 1;
  }
  return total;
}

std::vector<std::uint64_t> DiscreteHashSet::numbers() const {
  std::vector<std::uint64_t> out;
  for (const Run& r : runs())
    for (std::uint64_t n = r.first;; ++n) {
      out.push_back(n);
      if (n == r.last) break;
    }
  return out;
}

DiscreteHashSet DiscreteHashSet::complement() const {
  return DiscreteHashSet(form_ == Form::Listed ? Form::AllExcept : Form::Listed, runs_);
}

DiscreteHashSet DiscreteHashSet::intersection(const DiscreteHashSet& other) const {
  if (form_ == Form::Listed && other.form_ == Form::Listed) return DiscreteHashSet(Form::Listed, common(runs(), other.runs()));
  if (form_ == Form::Listed) return DiscreteHashSet(Form::Listed, minus(runs(), other.runs()));
  if (other.form_ == Form::Listed) return DiscreteHashSet(Form::Listed, minus(other.runs(), runs()));
  return DiscreteHashSet(Form::AllExcept, either(runs(), other.runs()));
}

DiscreteHashSet DiscreteHashSet::union_with(const DiscreteHashSet& other) const {
  if (form_ == Form::Listed && other.form_ == Form::Listed) return DiscreteHashSet(Form::Listed, either(runs(), other.runs()));
  return complement().intersection(other.complement()).complement();
}

bool DiscreteHashSet::contains(std::uint64_t n) const {
  const auto r = runs();
  auto it = std::upper_bound(r.begin(), r.end(), n, [](std::uint64_t v, const Run& run) { return v < run.first; });
  const bool listed = it != r.begin() && std::prev(it)->last >= n;
  return form_ == Form::Listed ? listed : !listed;
}

std::optional<std::uint64_t> DiscreteHashSet::first_from(std::uint64_t n) const {
  const auto r = runs();
  // The first run that ends at or after `n`.
  auto it = std::lower_bound(r.begin(), r.end(), n, [](const Run& run, std::uint64_t v) { return run.last < v; });
  const bool in_run = it != r.end() && it->first <= n;
  if (form_ == Form::Listed) {
    if (it == r.end()) return std::nullopt;
    return in_run ? n : it->first;
  }
  if (!in_run) return n;
  if (it->last == kMax) return std::nullopt;
  return it->last + 1;  // runs never touch: the next number is free
}

std::optional<std::vector<std::uint64_t>> DiscreteHashSet::few_numbers(std::size_t limit) const {
  if (form_ != Form::Listed || listed_count() > limit) return std::nullopt;
  return numbers();
}

std::uint64_t DiscreteHashSet::hash() const {
  // The form, then the bounds of the runs.
  std::uint64_t h = static_cast<std::uint64_t>(form_);
  for (const Run& r : runs()) h = hash_mix(hash_mix(h, r.first), r.last);
  return h;
}

std::string DiscreteHashSet::text() const {
  const bool all = form_ == Form::AllExcept;
  const std::uint64_t count = listed_count();
  if (count == 0) return all ? "any alternative" : "no valid alternatives";
  if (count == 1)
    return fmt::format(fmt::runtime(all ? "any alternative except nr {}" : "alternative nr {}"), runs().front().first);
  // "2, 5, and 7)": ", " between items, "and " before the last, then ")".
  std::vector<std::string> items;
  for (const Run& r : runs()) {
    if (r.last - r.first >= 2) {
      items.push_back(fmt::format("{} to {}", r.first, r.last));
    } else {
      items.push_back(fmt::format("{}", r.first));
      if (r.last != r.first) items.push_back(fmt::format("{}", r.last));
    }
  }
  std::string out = all ? "any alternative except numbers " : "one of alternatives ";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? ", and " : ", ") + items[i];
  return out + ")";
}

}  // namespace kestro::solve
