// Hierarchical table views exported as CSV through
// export_table_csv_from_model(..., hierarchical=True).
package Hier {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Hub;
    part def Wheel {
        part hub : Hub;
    }
    part def Car {
        part front : Wheel;
        part engine : Engine;
    }
    part def Engine;
    // Only a standard-library feature: nothing qualifies.
    part def Bare {
        attribute n : ScalarValues::Integer;
    }
    package Parts;

    view Flat : TableView {
        expose Car;
        view title :> columnViews;
    }
    view Two : HierarchicalTableView {
        expose Car;
        expose Wheel;
    }
    view Zero : HierarchicalTableView;
    view InPackage : HierarchicalTableView {
        expose Parts;
    }
    view Empty : HierarchicalTableView {
        expose Bare;
    }
    view Tree : HierarchicalTableView {
        expose Car;
        view kind :> columnViews {
            attribute :>> featureRepresentation :> ColRep::qualifiedName;
        }
    }
}
