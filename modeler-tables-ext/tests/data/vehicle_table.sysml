// A user's table of the part usages of the release's simple vehicle model.
package VehicleTable {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    view vehicleParts : TableView {
        expose SimpleVehicleModel::**;
        filter @SysML::PartUsage;
        view name :> columnViews;
        view type :> columnViews { :>> columnFeature = PV::DefinitionsList(baseViewElement); }
    }
}
