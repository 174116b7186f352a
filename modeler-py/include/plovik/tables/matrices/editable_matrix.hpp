// The editable matrix: a matrix whose cells can receive new traceabilities,
// with what an editor needs to create one later (the cell type, its feature
// forest and the elements that forest names).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plovik/api/engine_classes.hpp"
#include "plovik/tables/matrices/matrix_cells.hpp"
#include "plovik/tables/matrices/matrix_data.hpp"
#include "plovik/tables/model/feature_tree.hpp"
#include "plovik/tables/tables_error.hpp"
#include "plovik/tables/views/view_library.hpp"

namespace plovik::tables {

// What a session keeps of an editable matrix for later edits.
struct MatrixEditContext {
  std::vector<FeatureTreeNode> feature_forest;
};

struct EditableMatrix {
  MatrixData matrix;
  std::string cell_type_id;
  std::shared_ptr<MatrixEditContext> edit_context;
  ElementRegistry element_registry;
};

// Populates the editable matrix view whose path text is `view_path`.
TablesResult<EditableMatrix> populate_editable_matrix(const api::Model& model, const ViewLibrary& library,
                                                      std::string_view view_path, MatrixLoadProgress* progress);

}  // namespace plovik::tables
