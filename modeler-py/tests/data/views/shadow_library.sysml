// A second package of the view library's table definitions.
package PlovikViews {
    package TableViewDefinitions {
        view def TableView;
        view def HierarchicalTableView;
    }
}
