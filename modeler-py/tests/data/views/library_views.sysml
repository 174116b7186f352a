// A standard-library document between the user and the view library.
standard library package LibraryViews {
    private import PlovikViews::TableViewDefinitions::*;

    view def LibraryTable :> TableView;
    view libraryView : TableView;
}
