// Definitions and hierarchical views whose columns the tree-node renderer
// is tested with.
package TreeRows {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Hub;
    part def Wheel {
        port a;
        port b;
        port c;
    }
    part def Pump {
        attribute rate = 5;
    }

    // One row per port of a node's element.
    view Ports : HierarchicalTableView {
        ref byPort = PV::UsageFan(baseViewElement, PV::UsageKind::portUsage);
        view ports :> columnViews { :>> columnFeature = byPort; }
    }
    // An editable attribute value.
    view Rates : HierarchicalTableView {
        view rate :> columnViews {
            :>> columnFeature = PV::NamedUsage(baseViewElement, "rate", PV::NameType::name,
                                               PV::UsageKind::attributeUsage);
            attribute :>> featureRepresentation :> ColRep::featureValue;
        }
    }
}
