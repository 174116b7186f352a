// Why an index entry's project failed: its archive's download or the fetch
// of its records, apart from the project: the combined resolver's project
// error holds it by value.
#pragma once

#include "kestro/remote/namespace.hpp"

#include <string>
#include <variant>

#include "kestro/remote/fetch_error.hpp"
#include "kestro/remote/remote_kpar_error.hpp"
#include "kestro/utils/error_sum.hpp"

namespace kestro::remote {

struct IndexEntryVariants {
  struct Downloaded { RemoteKparError err; };
  struct Fetch { FetchJsonError err; };
  using Sum = std::variant<Downloaded, Fetch>;
};

// Reads exactly as the error it holds.
class IndexEntryError : public ErrorSum<IndexEntryError, IndexEntryVariants> {
 public:
  using ErrorSum::ErrorSum;
  static ShownAs text_of(const Downloaded& v) { return {v.err}; }
  static ShownAs text_of(const Fetch& v) { return {v.err}; }
};

}  // namespace kestro::remote

// Compiled once, in index_entry.cpp.
extern template class kestro::ErrorSum<kestro::remote::IndexEntryError, kestro::remote::IndexEntryVariants>;
