#include "kestro/utils/styles.hpp"

#include <fmt/format.h>

#include "kestro/utils/calendar.hpp"
#include "kestro/utils/log.hpp"
#include "kestro/utils/text.hpp"

namespace kestro {

namespace {

constexpr std::pair<Effect, int> kEffectCodes[] = {
    {kBold, 1}, {kDimmed, 2}, {kItalic, 3}, {kUnderline, 4}, {kBlink, 5}, {kInvert, 7}, {kHidden, 8}, {kStrikethrough, 9},
};

int code(Color c) { return static_cast<int>(c); }

Style colored_style(Color fg, uint16_t effects) { return Style{fg, std::nullopt, std::nullopt, effects}; }

}  // namespace

std::string Style::render() const {
  std::string out;
  for (const auto& [effect, sgr] : kEffectCodes)
    if (effects & effect) out += fmt::format("\x1b[{}m", sgr);
  if (fg) out += fmt::format("\x1b[3{}m", code(*fg));
  if (bg) out += fmt::format("\x1b[4{}m", code(*bg));
  if (underline) out += fmt::format("\x1b[58;5;{}m", code(*underline));
  return out;
}

std::string Style::render_reset() const { return is_plain() ? std::string() : std::string("\x1b[0m"); }

StyleTable StyleTable::plain() { return StyleTable{}; }

StyleTable StyleTable::colored() {
  const Style green_bold = colored_style(Color::Green, kBold);
  const Style cyan_bold = colored_style(Color::Cyan, kBold);
  const Style yellow_bold = colored_style(Color::Yellow, kBold);
  return StyleTable{{
      green_bold,                             // status verbs
      green_bold,                             //
      cyan_bold,                              //
      colored_style(Color::Cyan, 0),          //
      colored_style(Color::Red, kBold),       // failure marks
      yellow_bold,                            //
      cyan_bold,                              // note prefix
      green_bold,                             //
      cyan_bold,                              //
      yellow_bold,                            //
      Style{std::nullopt, std::nullopt, std::nullopt, kDimmed},  // quiet marks
  }};
}

const StyleTable& StyleCell::get() {
  std::call_once(once_, [this] { table_ = StyleTable::plain(); });
  return table_;
}

void StyleCell::set(StyleTable table) {
  std::call_once(once_, [&] { table_ = std::move(table); });
}

namespace {
StyleCell& global_cell() {
  static StyleCell cell;
  return cell;
}
}  // namespace

const StyleTable& global_styles() { return global_cell().get(); }
void set_global_styles(StyleTable table) { global_cell().set(std::move(table)); }

namespace {

// The control function a text holds at `i` when one starts there: ESC and
// the byte after it, or a C1 control (U+0080-U+009F, two bytes in UTF-8),
// as the one code it stands for (ESC [ and U+009B are both CSI, 0x9b).
// Zero when none starts there; `*length` its bytes.
unsigned char control_at(std::string_view text, std::size_t i, std::size_t* length) {
  const auto c = static_cast<unsigned char>(text[i]);
  const bool next = i + 1 < text.size();
  const auto after = next ? static_cast<unsigned char>(text[i + 1]) : 0;
  if (c == 0xC2 && after >= 0x80 && after <= 0x9F) {
    *length = 2;
    return after;
  }
  if (c != 0x1B) return 0;
  if (after >= 0x40 && after <= 0x5F) {
    *length = 2;
    return static_cast<unsigned char>(after + 0x40);
  }
  *length = next ? 2 : 1;
  return 0x1B;
}

}  // namespace

std::string strip_styles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    const unsigned char control = control_at(text, i, &length);
    if (control == 0) {
      out += text[i++];
      continue;
    }
    i += length;
    if (control == 0x9B) {
      // CSI: parameters and intermediates up to a final byte 0x40-0x7e.
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      if (i < text.size()) ++i;
    } else if (control == 0x90 || control == 0x98 || control == 0x9D || control == 0x9E || control == 0x9F) {
      // A control string (DCS, SOS, OSC, PM, APC): up to BEL or ST, whole.
      while (i < text.size()) {
        if (text[i] == '\a') {
          ++i;
          break;
        }
        std::size_t end = 0;
        if (control_at(text, i, &end) == 0x9C) {
          i += end;
          break;
        }
        ++i;
      }
    }
    // Any other escape is the escape character and the byte after it, or a
    // lone C1 control: dropped.
  }
  return out;
}

std::string plain_record_text(std::string_view message) {
  std::string text = strip_styles(message);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

std::string format_composed_status_line(const StyleTable& styles, std::string_view verb, std::string_view rest) {
  const Style& style = styles.status();
  return fmt::format("{}{:>12}{} {}", style.render(), verb, style.render_reset(), rest);
}

std::string format_status_line(const StyleTable& styles, std::string_view verb, std::string_view rest) {
  // The rest names files, URLs and projects, texts from outside: escaped.
  return format_composed_status_line(styles, verb, escape_controls(rest, LineFeeds::Keep));
}

void log_status(std::string_view target, std::string_view verb, std::string_view rest) {
  if (log::enabled(log::Level::Info, target))
    log::emit(log::Level::Info, target, format_status_line(global_styles(), verb, rest));
}

std::string format_utc_timestamp(int64_t seconds, uint32_t nanoseconds) {
  (void)nanoseconds;  // fractions are cut off
  const time::CivilTime c = time::to_civil_utc(time::Timestamp{seconds, 0});
  const std::string y = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", y, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace kestro
