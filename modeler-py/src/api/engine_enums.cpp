/*
 * Translates between C++ enumerations and the engine's Python ones by position in a table of
 * attribute names. Reading compares the object with the class's variants in turn and casts the
 * matching index; writing uses the enumerator's value as the index and fetches that attribute. The
 * order of each table therefore has to match the C++ enumerators, counted from zero. The class is
 * looked up anew on every call, and a Python failure is returned as a value.
 */
#include "plovik/api/engine_enums.hpp"

#include <array>
#include <span>
#include <string>

namespace plovik::api::mirrors {

namespace {

// One engine enumeration: where its class lives and its variants' attribute
// names in variant order.
struct EnumMirror {
  const char* module;
  const char* name;
  // A view that owns nothing; the tables below have static storage, so the mirrors built for a
  // call can point into them.
  std::span<const char* const> variants;
};

std::expected<ObjectRef, EngineException> enum_class(const EnumMirror& mirror) {
  // The module is normally loaded already: taken from `sys.modules`, it
  // costs one lookup rather than a call of the import machinery per read.
  ObjectRef name = ObjectRef::steal(PyUnicode_FromString(mirror.module));
  if (!name) return std::unexpected(EngineException::fetch());
  ObjectRef module = ObjectRef::steal(PyImport_GetModule(name.get()));
  // PyImport_GetModule returns null without an exception when the module is not loaded, and only
  // then is it imported. Null with an exception is a failed lookup, which the next check reports.
  if (!module && !PyErr_Occurred()) module = ObjectRef::steal(PyImport_Import(name.get()));
  if (!module) return std::unexpected(EngineException::fetch());
  ObjectRef cls = ObjectRef::steal(PyObject_GetAttrString(module.get(), mirror.name));
  if (!cls) return std::unexpected(EngineException::fetch());
  return cls;
}

// Returns the variant's position. With severity_names, the Hint object matches at index 3 after
// four attribute lookups.
std::expected<std::size_t, EngineException> read_variant(const EnumMirror& mirror, PyObject* object) {
  auto cls = enum_class(mirror);
  if (!cls) return std::unexpected(std::move(cls.error()));
  for (std::size_t i = 0; i < mirror.variants.size(); ++i) {
    ObjectRef value = ObjectRef::steal(PyObject_GetAttrString(cls->get(), mirror.variants[i]));
    if (!value) return std::unexpected(EngineException::fetch());
    // Identity, not equality: a plain integer that compares equal to a variant is still rejected.
    if (value.get() == object) return i;
  }
  std::string message = std::string("Object is not a `") + mirror.name + "` variant";
  // Raised and fetched straight away, so the caller receives a real ValueError instance like the
  // other failures.
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return std::unexpected(EngineException::fetch());
}

// The index is not range-checked, so the value passed in must be below the table's size.
std::expected<ObjectRef, EngineException> write_variant(const EnumMirror& mirror, std::size_t variant) {
  auto cls = enum_class(mirror);
  if (!cls) return std::unexpected(std::move(cls.error()));
  ObjectRef value = ObjectRef::steal(PyObject_GetAttrString(cls->get(), mirror.variants[variant]));
  if (!value) return std::unexpected(EngineException::fetch());
  return value;
}

template <typename E>
std::expected<E, EngineException> read_as(const EnumMirror& mirror, PyObject* object) {
  auto variant = read_variant(mirror, object);
  if (!variant) return std::unexpected(std::move(variant.error()));
  // The cast is unchecked and is right only while the table follows the enumerator order of E.
  return static_cast<E>(*variant);
}

// Position is the value: Inout is read as 1 and Out as 2. Reordering a table compiles without
// complaint but changes what is read.
constexpr std::array<const char*, 3> feature_direction_names{"In", "Inout", "Out"};
constexpr std::array<const char*, 2> requirement_constraint_names{"Assumption", "Requirement"};
constexpr std::array<const char*, 4> severity_names{"Error", "Warning", "Information", "Hint"};
constexpr std::array<const char*, 3> tier_names{"StandardLibrary", "External", "Project"};
// The array size is written by hand. A surplus name fails to compile, but a missing one leaves a
// null pointer in the last slot, which would then be passed to the attribute lookup. Reading
// Select, at index 38, walks the whole table.
constexpr std::array<const char*, 39> operator_names{
    "If", "NullCoalescing", "Implies", "LogicalOr", "Or", "Xor", "LogicalAnd", "And", "Equals", "Same",
    "NotEquals", "NotSame", "IsType", "HasType", "At", "AtAt", "As", "Meta", "Less", "LessEqual",
    "Greater", "GreaterEqual", "Range", "Plus", "Minus", "Multiply", "Divide", "Modulo", "ExponentStar",
    "ExponentCaret", "Conjugation", "Not", "All", "Quantity", "Comma", "Dot", "Collect", "Index", "Select"};
// Used for writing only: the enumerator with value 4 fetches STDLIB.
constexpr std::array<const char*, 5> document_kind_names{"MODEL", "ENVIRONMENT", "ALL", "USER", "STDLIB"};
constexpr std::array<const char*, 2> name_id_names{"Regular", "Short"};

}  // namespace

std::expected<FeatureDirectionKind, EngineException> read_feature_direction_kind(PyObject* object) {
  return read_as<FeatureDirectionKind>({"_plovik.core", "FeatureDirectionKind", feature_direction_names}, object);
}
std::expected<RequirementConstraintKind, EngineException> read_requirement_constraint_kind(PyObject* object) {
  return read_as<RequirementConstraintKind>({"_plovik.core", "RequirementConstraintKind", requirement_constraint_names},
                                            object);
}
std::expected<DiagnosticSeverity, EngineException> read_diagnostic_severity(PyObject* object) {
  return read_as<DiagnosticSeverity>({"_plovik.core", "DiagnosticSeverity", severity_names}, object);
}
std::expected<DocumentTier, EngineException> read_document_tier(PyObject* object) {
  return read_as<DocumentTier>({"_plovik.core", "DocumentTier", tier_names}, object);
}
std::expected<Operator, EngineException> read_operator(PyObject* object) {
  return read_as<Operator>({"_plovik.core", "Operator", operator_names}, object);
}

// Unlike the other enumerations here, this class is taken from _plovik._loading.
std::expected<ObjectRef, EngineException> document_kind_to_py(DocumentKind kind) {
  return write_variant({"_plovik._loading", "DocumentKind", document_kind_names}, static_cast<std::size_t>(kind));
}
std::expected<ObjectRef, EngineException> name_id_to_py(NameID id) {
  return write_variant({"_plovik.core", "NameID", name_id_names}, static_cast<std::size_t>(id));
}

}  // namespace plovik::api::mirrors
