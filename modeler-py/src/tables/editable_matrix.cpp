#include "plovik/tables/editable_matrix.hpp"

namespace plovik::tables {

TablesResult<EditableMatrix> populate_editable_matrix(const api::Model&, const ViewLibrary&, std::string_view,
                                                      MatrixLoadProgress*) {
  return std::unexpected(TablesError(TablesError::Internal{"editable matrices are not available yet"}));
}

}  // namespace plovik::tables
