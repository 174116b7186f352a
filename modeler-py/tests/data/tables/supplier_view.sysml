// A table over an element of an external library and one of the project.
package SupplierView {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Pump {
        attribute rate = 5;
    }

    view pumps : TableView {
        expose Supplier::Pump;
        expose Pump;
        view rate :> columnViews {
            :>> columnFeature = PV::NamedUsage(baseViewElement, "rate", PV::NameType::name,
                                               PV::UsageKind::attributeUsage);
            attribute :>> featureRepresentation :> ColRep::featureValue;
        }
    }
}
