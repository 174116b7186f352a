// A view library without navigation steps, whose column views declare no
// `columnFeature`.
standard library package PlovikViews {
    view def ContentView {
        ref baseViewElement;
    }
    package TableViewDefinitions {
        view def TableView :> ContentView {
            view columnViews[*] : ContentView;
        }
        view def HierarchicalTableView :> TableView {
            view hierarchicalColumn :> columnViews;
        }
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
