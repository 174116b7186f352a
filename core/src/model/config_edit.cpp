// Format-keeping edits of `kestro.toml`.
#include "kestro/model/config_edit.hpp"

namespace kestro::model {

std::expected<void, ConfigWriteError> add_project_source_to_config(const fs::path& path, std::string_view iri,
                                                                    const OverrideSource& source) {
  (void)path;
  (void)iri;
  (void)source;
  return std::unexpected(ConfigWriteError::InvalidProjects{"not implemented"});
}

std::expected<void, ConfigWriteError> remove_source_from_config(const fs::path& path, std::string_view iri) {
  (void)path;
  (void)iri;
  return std::unexpected(ConfigWriteError::InvalidProjects{"not implemented"});
}

}  // namespace kestro::model
