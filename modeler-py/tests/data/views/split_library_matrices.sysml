// The matrix half of a view library split over two documents, with a view
// of its own: only the document of TableView is the library's.
package PlovikViews {
    package MatrixViewDefinitions {
        view def MatrixView {
            view rowView;
            view columnView;
            view cellView;
        }
        view def EditableMatrixView :> MatrixView;
        view def ConnectionMatrixView :> EditableMatrixView;
        view def AllocationMatrixView :> EditableMatrixView;
        view def RequirementMatrixView :> EditableMatrixView;
    }
    view inMatrixDocument : MatrixViewDefinitions::MatrixView;
}
