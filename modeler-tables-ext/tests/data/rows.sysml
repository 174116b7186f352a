// Views whose listing rows show every name fallback, a path that needs
// quoting and two views whose file names collide.
package Rows {
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    view def Tree :> HierarchicalTableView;

    view plain : TableView;
    view <short> : TableView;
    view : MatrixView;
    view 'say "hi"' : TableView;
    view tree : Tree;
    view editable : EditableMatrixView;
    view other;
    view Clash : TableView;
    view clash : TableView;
}
