// Views of every kind exported together through export_views_from_model.
package Many {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    part def Wheel;
    part def Car {
        part front : Wheel;
    }
    package Links {
        part r;
        part c;
        connection link connect r to c;
    }

    view other;
    view nothing : TableView {
        view title :> columnViews;
    }
    view cars : TableView {
        expose Car;
        view title :> columnViews;
    }
    view links : MatrixView {
        view :>> rowView { expose Links::r; }
        view :>> columnView { expose Links::c; }
        view :>> cellView { expose Links::*; }
    }
    view tree : HierarchicalTableView {
        expose Car;
        view kind :> columnViews;
    }
    view : TableView {
        expose Car;
        view title :> columnViews;
    }
}
