// Views whose planned file names collide or need sanitizing.
package P {
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    view v : TableView;
    view V : TableView;
    view 'my view' : MatrixView;
    view 'Grüße' : EditableMatrixView;
    view : TableView;
    view general;
}
