#include "kestro/utils/log.hpp"

#include <mutex>

#include "kestro/utils/url_redaction.hpp"

namespace kestro::log {

namespace {
std::mutex g_mutex;
std::shared_ptr<Sink> g_sink;
// Raised whenever the sink changes, so that every site asks again.
std::atomic<std::uint64_t> g_interest_generation{1};
thread_local ScopedCapture* t_capture = nullptr;

// Replaces the sink and sets the maximum level from it; gives the previous.
std::shared_ptr<Sink> exchange_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  set_max_level(sink ? sink->max_level() : LevelFilter::Trace);
  std::swap(g_sink, sink);
  g_interest_generation.fetch_add(1, std::memory_order_acq_rel);
  return sink;
}

// A record's texts as they may be shown: every URL in them redacted.
void redact_record(std::string& message, std::vector<Field>* fields) {
  message = url::redact_urls_in_text(message);
  if (fields == nullptr) return;
  for (Field& field : *fields)
    if (auto* text = std::get_if<std::string>(&field.value)) *text = url::redact_urls_in_text(*text);
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

std::string field_text(const FieldValue& value) {
  struct Text {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(std::uint64_t v) const { return fmt::format("{}", v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(double v) const {
      std::string text = fmt::format("{}", v);
      if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
      return text;
    }
  };
  return std::visit(Text{}, value);
}

std::string message_with_fields(std::string_view message, std::span<const Field> fields) {
  std::string text(message);
  for (const Field& field : fields) {
    if (!text.empty()) text += ' ';
    text += field.name;
    text += '=';
    text += field_text(field.value);
  }
  return text;
}

bool try_set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  if (g_sink) return false;
  set_max_level(sink ? sink->max_level() : LevelFilter::Trace);
  g_sink = std::move(sink);
  g_interest_generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(g_mutex);
  return g_sink;
}

void rebuild_interest() { g_interest_generation.fetch_add(1, std::memory_order_acq_rel); }

bool enabled(Level level, std::string_view target) {
  if (!level_admitted(level)) return false;
  if (t_capture != nullptr) return true;
  auto sink = current_sink();
  return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message) {
  redact_record(message, nullptr);
  if (t_capture != nullptr) {
    t_capture->records_.push_back(Record{level, std::string(target), std::move(message)});
    return;
  }
  if (auto sink = current_sink()) sink->write(Record{level, std::string(target), std::move(message)});
}

bool detail::site_wanted(const Site& site) {
  if (t_capture != nullptr) return true;
  const std::uint64_t generation = g_interest_generation.load(std::memory_order_acquire);
  std::uint64_t cached = site.interest_.load(std::memory_order_acquire);
  if ((cached >> 2) != generation) {
    auto sink = current_sink();
    const Interest fresh = sink ? sink->interest(site) : Interest::Never;
    cached = (generation << 2) | static_cast<std::uint64_t>(fresh);
    site.interest_.store(cached, std::memory_order_release);
  }
  switch (static_cast<Interest>(cached & 3)) {
    case Interest::Never: return false;
    case Interest::Always: return true;
    case Interest::Sometimes: break;
  }
  auto sink = current_sink();
  return sink && sink->enabled(site.level(), site.target());
}

void emit(const Site& site, std::string message, std::vector<Field> fields) {
  redact_record(message, &fields);
  Record record{site.level(), std::string(site.target()), std::move(message), std::move(fields), &site};
  if (t_capture != nullptr) {
    t_capture->records_.push_back(std::move(record));
    return;
  }
  if (auto sink = current_sink()) sink->write(record);
}

void replay(std::vector<Record> records) {
  for (Record& record : records) {
    if (record.site != nullptr) {
      if (enabled(*record.site)) emit(*record.site, std::move(record.message), std::move(record.fields));
    } else if (enabled(record.level, record.target)) {
      emit(record.level, record.target, std::move(record.message));
    }
  }
}

ScopedCapture::ScopedCapture() : previous_(t_capture) { t_capture = this; }
ScopedCapture::~ScopedCapture() { t_capture = previous_; }

ScopedSink::ScopedSink(std::shared_ptr<Sink> sink) : previous_level_(max_level()) {
  previous_ = exchange_sink(std::move(sink));
}
ScopedSink::~ScopedSink() {
  exchange_sink(std::move(previous_));
  set_max_level(previous_level_);
}

}  // namespace kestro::log
