// The table CSV writer against Python's csv module writing the same rows
// (200 000 records of 8 fields, some needing quotes) into memory.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "plovik/tables/csv/csv_writer.hpp"

namespace {

// Builds every row before the clock starts, times the writer from construction to the finished
// bytes, then has a Python script build the same rows and report its own time and length. The
// field formulas exist twice, in `row_of` and in the script, and must change together for the
// comparison to hold.
constexpr int kRows = 200000;

std::vector<std::string> row_of(int i) {
  std::vector<std::string> fields;
  for (int f = 0; f < 8; ++f) {
    // The comma and the double quotes force this field to be quoted; the others stay plain, as row
    // 2, field 1 gives `value-17`.
    if (f == 3) fields.push_back("Part " + std::to_string(i) + ", \"main\"");
    else fields.push_back("value-" + std::to_string(i * 8 + f));
  }
  return fields;
}

}  // namespace

int main() {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) rows.push_back(row_of(i));
  auto start = std::chrono::steady_clock::now();
  plovik::tables::CsvWriter writer;
  for (const auto& row : rows) (void)writer.write_record(std::span<const std::string>(row));
  std::string bytes = writer.take_bytes();
  double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // The script starts its timer after building its rows, so interpreter start-up stays out of the
  // figure.
  std::string script =
      "import csv, io, time\n"
      "rows = [[('Part %d, \"main\"' % i) if f == 3 else 'value-%d' % (i * 8 + f) for f in range(8)] for i in "
      "range(" + std::to_string(kRows) + ")]\n"
      "t = time.perf_counter(); out = io.StringIO(); w = csv.writer(out); w.writerows(rows); n = len(out.getvalue())\n"
      "print('%.1f %d' % ((time.perf_counter() - t) * 1000, n))\n";
  // The script goes through a file: its quotes would fight the shell's.
  char path[] = "/tmp/bench-csv-XXXXXX";
  // Fills in the X's of `path` in place, so the command below names the real file.
  int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return 1;
  ::close(fd);
  std::string command = std::string(KESTRO_BENCH_PYTHON) + " " + path;
  // Stays -1 when Python gives no readable result.
  double theirs = -1;
  long their_bytes = 0;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %ld", &theirs, &their_bytes) != 2) theirs = -1;
    ::pclose(pipe);
  }
  ::unlink(path);
  std::printf("csv writer, %d records: ours %.1f ms (%zu bytes), python csv %.1f ms (%ld chars)\n", kRows, ours,
              bytes.size(), theirs, their_bytes);
  return 0;
}
