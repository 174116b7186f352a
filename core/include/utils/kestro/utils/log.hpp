// The logging facade: records with a level, a target (a module path such as
// `kestro_core::model`), a message and named fields, handed to one
// process-wide sink. The first sink installed stays (the Python bridge and the
// command line each try to install theirs). Without a sink, records are
// dropped.
//
// Two gates stand before a record is formatted:
// - the process-wide maximum level, one relaxed atomic read: a record above it
//   is dropped before anything else is asked (installing a sink sets it from
//   the sink's own maximum);
// - for records written through an event site (a static `Site` naming level,
//   target and source position), the sink's interest in that site, asked once
//   and cached in the site until another sink is installed. A site the sink
//   "sometimes" wants is asked again per record through `Sink::enabled`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kestro/utils/error.hpp"

namespace kestro::log {

// An error written into a record with its chain (`render_error_chain`): a
// record is an edge of its own, where the chain is rendered, and only when
// the record is written.
struct ErrorChain {
  const Error& error;
};
inline ErrorChain error_chain(const Error& error) { return {error}; }

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

// The most verbose level admitted process-wide; `Off` admits none.
enum class LevelFilter { Off = 0, Error, Warn, Info, Debug, Trace };

namespace detail {
inline std::atomic<LevelFilter> g_max_level{LevelFilter::Trace};
}  // namespace detail

inline LevelFilter max_level() { return detail::g_max_level.load(std::memory_order_relaxed); }
inline void set_max_level(LevelFilter filter) { detail::g_max_level.store(filter, std::memory_order_relaxed); }
// Whether the process-wide maximum level admits `level`.
inline bool level_admitted(Level level) { return static_cast<int>(level) <= static_cast<int>(max_level()); }

// The value of a named field.
using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string name;
  FieldValue value;
  friend bool operator==(const Field&, const Field&) = default;
};

// "find_view", "42", "1.5", "2.0", "true": texts as they are, integers in
// decimal, reals in their shortest round-trip form with a fraction always
// shown.
std::string field_text(const FieldValue& value);
// The message followed by " name=value" per field ("ms=1.5 count=3" when the
// message is empty).
std::string message_with_fields(std::string_view message, std::span<const Field> fields);

// Whether a sink wants the records of a site: never, always, or per record
// as `Sink::enabled` answers.
enum class Interest : std::uint8_t { Never = 1, Sometimes = 2, Always = 3 };

class Site;
namespace detail {
// The sink's interest in `site`, asked once and cached (the level is checked
// by the caller).
bool site_wanted(const Site& site);
}  // namespace detail

// One place in the code that writes records: a static object whose level,
// target and position are fixed. It caches the installed sink's interest.
class Site {
 public:
  constexpr Site(Level level, std::string_view target, std::string_view module_path, std::string_view file,
                 std::uint32_t line)
      : level_(level), target_(target), module_path_(module_path), file_(file), line_(line) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  Level level() const { return level_; }
  std::string_view target() const { return target_; }
  std::string_view module_path() const { return module_path_; }
  std::string_view file() const { return file_; }
  std::uint32_t line() const { return line_; }

 private:
  friend bool detail::site_wanted(const Site& site);
  Level level_;
  std::string_view target_;
  std::string_view module_path_;
  std::string_view file_;
  std::uint32_t line_;
  // (interest generation << 2) | Interest; 0 until first asked.
  mutable std::atomic<std::uint64_t> interest_{0};
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields = {};
  // The site that wrote the record; null for records written by level and
  // target alone.
  const Site* site = nullptr;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level, std::string_view) const { return true; }
  // Asked once per site (and again after another sink is installed).
  virtual Interest interest(const Site&) const { return Interest::Sometimes; }
  // The process-wide maximum level this sink sets when it is installed.
  virtual LevelFilter max_level() const { return LevelFilter::Trace; }
  virtual void write(const Record& record) = 0;
};

// Installs `sink` unless one is installed already, and then sets the
// process-wide maximum level from it. Returns whether it was installed.
bool try_set_sink(std::shared_ptr<Sink> sink);
// The installed sink, or nullptr.
std::shared_ptr<Sink> current_sink();
// Forgets every site's cached interest (for a sink whose filters changed).
void rebuild_interest();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string message);

// Whether a record of `site` would be written: the maximum level (inline,
// one comparison), then the sink's cached interest in the site.
inline bool enabled(const Site& site) { return level_admitted(site.level()) && detail::site_wanted(site); }
// Writes a record of `site`; callers check `enabled(site)` first.
void emit(const Site& site, std::string message, std::vector<Field> fields);

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(level, target)) emit(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Trace, target, f, std::forward<Args>(args)...);
}

// While alive, every record emitted on this thread is captured here (and
// not passed to the process-wide sink). The maximum level still applies.
// Tests read what a call logged; work done ahead on a helper thread keeps
// its records to be replayed where that work is taken up, so that they come
// out in the order a single thread would have written them.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  const std::vector<Record>& records() const { return records_; }
  std::vector<Record> take() { return std::move(records_); }

 private:
  friend void emit(Level, std::string_view, std::string);
  friend void emit(const Site&, std::string, std::vector<Field>);
  std::vector<Record> records_;
  ScopedCapture* previous_;
};

// Writes captured records again, in order, each one only when its site (or
// its level and target) is wanted now.
void replay(std::vector<Record> records);

// For tests: while alive, `sink` stands in for the process-wide sink (and
// sets the maximum level from it); the previous sink and level come back at
// the end.
class ScopedSink {
 public:
  explicit ScopedSink(std::shared_ptr<Sink> sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  std::shared_ptr<Sink> previous_;
  LevelFilter previous_level_;
};

// For tests: while alive, the maximum level is `filter`.
class ScopedMaxLevel {
 public:
  explicit ScopedMaxLevel(LevelFilter filter) : previous_(max_level()) { set_max_level(filter); }
  ~ScopedMaxLevel() { set_max_level(previous_); }
  ScopedMaxLevel(const ScopedMaxLevel&) = delete;
  ScopedMaxLevel& operator=(const ScopedMaxLevel&) = delete;

 private:
  LevelFilter previous_;
};

}  // namespace kestro::log

template <>
struct fmt::formatter<kestro::log::ErrorChain> : fmt::formatter<std::string_view> {
  auto format(const kestro::log::ErrorChain& chain, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestro::render_error_chain(chain.error), ctx);
  }
};
