// Table views whose options, column orders and row heights are read.
package Options {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    enum def Speed { quick; slow; }

    view Defaults : TableView;

    view Set : TableView {
        attribute :>> includeAbstractElements = true;
        attribute :>> exposeFeaturesAndHeritage = "yes";
        attribute :>> globalFilter = "hastype PartUsage";
        attribute :>> maxRowHeight = 40;
    }

    view Huge : TableView {
        attribute :>> globalFilter = Speed::quick;
        attribute :>> maxRowHeight = 4294967296;
    }

    view Negative : TableView {
        attribute :>> maxRowHeight = -3;
    }

    view Tall : TableView {
        attribute :>> maxRowHeight = "tall";
    }

    view Ordered : TableView {
        view a :> columnViews;
        view b :> columnViews;
        view c :> columnViews;
        attribute :>> columnOrder = (b, a, Speed::slow, b);
    }

    view Single : TableView {
        view a :> columnViews;
        view b :> columnViews;
        attribute :>> columnOrder = b;
    }

    view Unlisted : TableView {
        view a :> columnViews;
        attribute :>> columnOrder = Speed::quick;
    }

    view Pinned : HierarchicalTableView {
        view a :> columnViews;
        view b :> columnViews;
        view tree :> hierarchicalColumn, columnViews;
        attribute :>> columnOrder = (b, tree, a, tree);
    }

    view PinnedOmitted : HierarchicalTableView {
        view a :> columnViews;
        view tree :> hierarchicalColumn, columnViews;
        attribute :>> columnOrder = a;
    }
}
