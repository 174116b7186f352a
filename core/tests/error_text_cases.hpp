// A table row of rendered error texts: the error and its whole rendered
// chain (head line and cause lines).
#pragma once

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "kestro/utils/error.hpp"

namespace kestro {

struct ErrorTextCase {
  const char* what;
  ErrorPtr error;
  std::string rendered;
};

// A chain as the cases write it: each listed error's text followed by its
// own hints and those of the causes its text shows, each on a line led by
// "hint: ", then its listed causes alike.
inline std::string rendered_with_hints(const Error& error) {
  auto with_own = [](const Error& e) {
    std::string text = e.message();
    const Error* next = listed_cause(e);
    for (const Error* shown = &e; shown != nullptr && shown != next; shown = shown->cause())
      for (const std::string& hint : shown->hints()) text += "\nhint: " + hint;
    return text;
  };
  std::string text = with_own(error);
  bool first = true;
  for (const Error* next = listed_cause(error); next != nullptr; next = listed_cause(*next)) {
    if (first) text += '\n';
    first = false;
    text += "  caused by: " + with_own(*next) + "\n";
  }
  return text;
}

template <typename Cases>
void expect_rendered(const Cases& cases) {
  for (const ErrorTextCase& c : cases) EXPECT_EQ(rendered_with_hints(*c.error), c.rendered) << c.what;
}

}  // namespace kestro
