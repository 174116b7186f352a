// A complete view library, except that HierarchicalTableView has no
// hierarchicalColumn.
standard library package PlovikViews {
    package TableViewDefinitions {
        view def TableView;
        view def HierarchicalTableView :> TableView;
    }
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
}
