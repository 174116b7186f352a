#include "kestro_py/auth_hint.hpp"

#include "kestro_py/gil.hpp"

namespace kestro::py {

ExceptionSlot exception_slot(commands::ErrorClass kind) {
  using commands::ErrorClass;
  switch (kind) {
    case ErrorClass::Project: return ExceptionSlot::Project;
    case ErrorClass::Env: return ExceptionSlot::Env;
    case ErrorClass::Resolution: return ExceptionSlot::Resolution;
    case ErrorClass::NotFound: return ExceptionSlot::NotFound;
    case ErrorClass::Auth: return ExceptionSlot::Auth;
    case ErrorClass::IndexProtocol: return ExceptionSlot::IndexProtocol;
    case ErrorClass::Solve: return ExceptionSlot::Solve;
    case ErrorClass::Sync: return ExceptionSlot::Sync;
  }
  return ExceptionSlot::Project;
}

PyException raise_classified(const commands::ClassifiedError& error) {
  GilAcquire gil;
  return registered_exception(exception_slot(error.kind), error.message);
}

}  // namespace kestro::py
