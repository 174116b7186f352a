// Export of many views: a generated model with V table views (default 200)
// over P parts each (default 50), exported once through
// `export_views_from_model` on a loaded model and once view by view through
// a `TablesSession` (warm model, one build), in views per second, each in an
// interpreter of its own. Both print the peak resident set after the first
// 10 views and after all V; the run fails when the peak grows by 50 MB or
// more between the two, since nothing of one view's export should stay.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "peer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kGrowthBoundMb = 50;

// Writes the model, then exports: "views" (10 first, then all) through the
// module function, or "session" through one session, printing
// "<name> <value>" lines for `bench::run_python`.
constexpr const char* kScript = R"PY(
import pathlib, resource, sys, time
standin, out_dir, mode, views, parts = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
sys.path.insert(0, standin)
import _plovik
import _plovik_ext as ext

model_file = out_dir / "bench.sysml"
lines = ["package Bench {", "    private import PlovikViews::TableViewDefinitions::*;", "    package Parts {"]
lines += [f"        part p{i};" for i in range(parts)]
lines.append("    }")
for v in range(views):
    lines.append(f"    view v{v} : TableView {{ expose Parts::*; view title :> columnViews; }}")
lines.append("}")
model_file.write_text("\n".join(lines) + "\n")

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

def exported(count):
    return len([p for p in (out_dir / "csv").iterdir()]) == count

(out_dir / "csv").mkdir()
if mode == "views":
    model, diagnostics = _plovik.try_load_model([model_file], stdlib_paths=[pathlib.Path(standin) / "_plovik" / "stdlib"])
    assert str(diagnostics) == "", str(diagnostics)
    first = [ext.parse_qualified_name(f"Bench::v{v}") for v in range(10)]
    outcomes, _ = ext.export_views_from_model(model, out_dir / "csv", first)
    assert exported(10)
    print("peak_after_10", peak_mb())
    started = time.perf_counter()
    outcomes, _ = ext.export_views_from_model(model, out_dir / "csv")
    seconds = time.perf_counter() - started
    assert all(o.error is None for o in outcomes) and exported(views)
else:
    session = ext.TablesSession()
    rows = session.list_views([model_file])
    for row in rows[:10]:
        assert session.export_table_csv_to_file([model_file], row.path, out_dir / "csv" / row.planned_file_name)
    print("peak_after_10", peak_mb())
    started = time.perf_counter()
    for row in rows:
        assert session.export_table_csv_to_file([model_file], row.path, out_dir / "csv" / row.planned_file_name)
    seconds = time.perf_counter() - started
    assert exported(views)
print("peak_after_all", peak_mb())
print("views_per_second", views / seconds)
)PY";

}  // namespace

int main(int argc, char** argv) {
  const int views = argc > 1 ? std::stoi(argv[1]) : 200;
  const int parts = argc > 2 ? std::stoi(argv[2]) : 50;
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-views-export-{}", ::getpid());
  bool within_bound = true;
  std::map<std::string, std::map<std::string, double>> figures;
  for (const char* mode : {"views", "session"}) {
    const fs::path run_dir = dir / mode;
    fs::create_directories(run_dir);
    auto got = bench::run_python(run_dir, kScript,
                                 fmt::format("'{}' '{}' {} {} {}", PLOVIK_ENGINE_STANDIN_DIR, run_dir.string(), mode,
                                             views, parts));
    if (!got || !got->contains("views_per_second")) {
      std::fprintf(stderr, "the %s run failed\n", mode);
      fs::remove_all(dir);
      return 1;
    }
    figures[mode] = *got;
  }
  fmt::print("{} table views of {} rows each\n", views, parts);
  bench::header();
  bench::row("export_views_from_model", figures["views"]["views_per_second"],
             figures["session"]["views_per_second"], "views/s", "TablesSession per view");
  for (const char* mode : {"views", "session"}) {
    const double after_10 = figures[mode]["peak_after_10"];
    const double after_all = figures[mode]["peak_after_all"];
    fmt::print("{:<34} peak RSS {:.1f} MB after 10 views, {:.1f} MB after {} (growth {:.1f} MB, bound {:.0f})\n",
               mode == std::string("views") ? "export_views_from_model" : "TablesSession", after_10, after_all, views,
               after_all - after_10, kGrowthBoundMb);
    if (after_all - after_10 >= kGrowthBoundMb) within_bound = false;
  }
  fs::remove_all(dir);
  return within_bound ? 0 : 1;
}
