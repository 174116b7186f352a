// User views of every kind, and views that are not listed on their own.
package Kinds {
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;
    private import LibraryViews::*;

    view def MyHierarchy :> HierarchicalTableView;
    view def EditableTable :> EditableMatrixView, TableView;
    view def HierarchicalMatrix :> MatrixView, HierarchicalTableView;

    view plain : TableView;
    view hierarchy : MyHierarchy;
    view editableTable : EditableTable;
    view hierarchicalMatrix : HierarchicalMatrix;
    view matrix : MatrixView;
    view editable : EditableMatrixView;
    // Typed by library definitions that specialize the kinds: not expanded.
    view connectionMatrix : ConnectionMatrixView;
    view throughLibrary : LibraryTable;
    view other;
    view def Holder {
        view inDefinition : TableView;
    }
    view outer : TableView {
        view inView : TableView;
    }
    view : TableView;
}
