#include "kestro/utils/zip_error.hpp"

// The error sum of zip_error.hpp, compiled here once.
template class kestro::ErrorSum<kestro::zip::ZipError, kestro::zip::ZipErrorVariants>;
