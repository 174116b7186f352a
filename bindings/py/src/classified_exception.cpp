#include "kestro_py/classified_exception.hpp"

#include "kestro_py/gil.hpp"

namespace kestro::py {

PyException raise_classified(const commands::ClassifiedError& error) {
  GilAcquire gil;
  return registered_exception(error.kind, error.message.text, nullptr, error.message.hints);
}

}  // namespace kestro::py
