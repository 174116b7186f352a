// Columns over a view library without navigation steps.
package Bare {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    calc def Owner { in x; }

    view V : TableView {
        view noFeature :> columnViews;
        view call :> columnViews { ref columnFeature = Owner(baseViewElement); }
    }
}
