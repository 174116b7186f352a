// The table half of a view library split over two documents, with a view
// of its own, which belongs to the library.
package PlovikViews {
    package TableViewDefinitions {
        view def TableView;
        view def HierarchicalTableView :> TableView;
    }
    view inTableDocument : TableViewDefinitions::TableView;
}
