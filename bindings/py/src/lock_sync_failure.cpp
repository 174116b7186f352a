/*
 * Turns the result of a lock or sync run into Python objects, for success and failure alike.
 * Conflicts and sync outcomes become dicts, and a failure becomes a PyException for the caller to
 * raise. lock_sync_error_to_py chooses the exception slot from the alternative held, packs the
 * details as keyword arguments with the same dict converters, and passes both to raise_with.
 * Conversion errors are not checked step by step: DictBuilder carries the first one to finish().
 */
#include "kestro_py/lock_sync_failure.hpp"

#include "kestro/utils/url_redaction.hpp"
#include "kestro_py/convert.hpp"
#include "kestro_py/py_dict.hpp"
#include "kestro_py/py_errors.hpp"

namespace kestro::py {

using commands::ErrorClass;

namespace {

PyResult<PyRef> bool_to_py(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyResult<PyRef> records_to_py(const std::vector<SyncRecord>& records) {
  return list_to_py(records, [](const SyncRecord& record) {
    DictBuilder dict(2);
    dict.set("iri", iri_to_py(record.iri));
    dict.set("version", str_to_py(record.version));
    // finish() can only be called on an rvalue, as it gives up the builder's dict or its first
    // failure.
    return std::move(dict).finish();
  });
}

// A conflict with every IRI and text in it as it may be shown.
PyResult<PyRef> conflict_to_py(const commands::SolveConflict& conflict) {
  return std::visit(
      [](const auto& f) -> PyResult<PyRef> {
        using F = std::decay_t<decltype(f)>;
        // Six is the entry count of the largest alternative, NoVersions; Constraint sets four and
        // the last branch three.
        DictBuilder dict(6);
        if constexpr (std::is_same_v<F, commands::SolveConflict::Constraint>) {
          dict.set("kind", str_to_py("Constraint"));
          dict.set("iri", iri_to_py(f.iri));
          dict.set("constraint", str_to_py(f.constraint));
          dict.set("required_by", optional_iri_to_py(f.required_by));
        } else if constexpr (std::is_same_v<F, commands::SolveConflict::NoVersions>) {
          dict.set("kind", str_to_py("NoVersions"));
          dict.set("iri", iri_to_py(f.iri));
          dict.set("constraint", str_to_py(f.constraint));
          dict.set("defaulted", bool_to_py(f.defaulted));
          dict.set("found", str_list_to_py(f.found));
          dict.set("required_by", optional_iri_to_py(f.required_by));
        } else {
          // This branch takes whatever is neither Constraint nor NoVersions, so a further
          // alternative with `iri` and `reason` members would compile and be labelled NotFound.
          dict.set("kind", str_to_py("NotFound"));
          dict.set("iri", iri_to_py(f.iri));
          // The reason is free text that can quote URLs, so it is redacted here.
          dict.set("reason", str_to_py(url::redact_urls_in_text(f.reason)));
        }
        return std::move(dict).finish();
      },
      conflict.value);
}

// The class of `slot` called with the message and the keywords, or the
// failure to build the keywords.
PyException raise_with(ErrorClass slot, const HintedText& message, PyResult<PyRef> kwargs) {
  // A keyword that could not be built wins over the failure being reported: its exception is
  // returned and the message and hints are dropped.
  if (!kwargs) return std::move(kwargs.error());
  return registered_exception(slot, message.text, kwargs->get(), message.hints);
}

}  // namespace

PyResult<PyRef> solve_conflicts_to_py(const std::vector<commands::SolveConflict>& conflicts) {
  return list_to_py(conflicts, conflict_to_py);
}

PyResult<PyRef> sync_outcome_to_py(const SyncOutcome& outcome) {
  DictBuilder dict(3);
  dict.set("installed", records_to_py(outcome.installed));
  dict.set("pruned", records_to_py(outcome.pruned));
  dict.set("kept", records_to_py(outcome.kept));
  return std::move(dict).finish();
}

// Taken by value so that the visitor can move an exception out of it.
PyException lock_sync_error_to_py(LockSyncFailure failure) {
  return std::visit(
      [](auto& f) -> PyException {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, LockSyncFailure::Raised>) {
          // Already a Python exception, so it passes through without a new class or keywords.
          return std::move(f.exception);
        } else if constexpr (std::is_same_v<F, LockSyncFailure::Solve>) {
          DictBuilder kwargs(3);
          kwargs.set("conflicts", solve_conflicts_to_py(f.conflicts));
          kwargs.set("report", str_to_py(url::redact_urls_in_text(f.report)));
          kwargs.set("kind", str_to_py(f.kind));
          return raise_with(ErrorClass::Solve, f.message, std::move(kwargs).finish());
        } else if constexpr (std::is_same_v<F, LockSyncFailure::LockFileWrite>) {
          DictBuilder kwargs(1);
          // A failed lock file write reports `wrote` as True unconditionally, while the two cases
          // below read it from the failure.
          kwargs.set("wrote", bool_to_py(true));
          return raise_with(ErrorClass::Project, f.message, std::move(kwargs).finish());
        } else if constexpr (std::is_same_v<F, LockSyncFailure::Sync>) {
          DictBuilder kwargs(2);
          // What the sync had done before it failed, in the same form as a successful outcome.
          kwargs.set("partial", sync_outcome_to_py(f.partial));
          kwargs.set("wrote", bool_to_py(f.wrote));
          return raise_with(ErrorClass::Sync, f.message, std::move(kwargs).finish());
        } else {
          DictBuilder kwargs(1);
          kwargs.set("wrote", bool_to_py(f.wrote));
          return raise_with(ErrorClass::Env, f.message, std::move(kwargs).finish());
        }
      },
      failure.value);
}

}  // namespace kestro::py
