#include "plovik/tables/soundness.hpp"

namespace plovik::tables {

std::vector<CollectedDiagnostic> collect_diagnostic_records(PyObject*, bool) { return {}; }
std::vector<DiagnosticRecord> collect_error_records(PyObject*) { return {}; }
SoundnessReport tiered_soundness_report(PyObject*, const SoundnessScope&) { return {}; }
SoundnessScope new_soundness_scope() { return {}; }

}  // namespace plovik::tables
