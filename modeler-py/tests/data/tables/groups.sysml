// Table views whose columns fan out into table groups.
package Groups {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Wheel {
        port hub;
        port rim;
    }
    part def Car {
        part front : Wheel;
        part spare;
    }
    part def Bike {
        part frame;
    }
    part def Cart;

    view Fans : TableView {
        ref byPart = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        ref thenPort = PV::UsageFan(byPart, PV::UsageKind::portUsage);
        view parts :> columnViews { :>> columnFeature = byPart; }
        view ports :> columnViews { :>> columnFeature = thenPort; }
        view itself :> columnViews;
        view broken :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, 0); }
    }

    view Flat : TableView {
        view owner :> columnViews { :>> columnFeature = PV::Owner(baseViewElement); }
        view parts :> columnViews { :>> columnFeature = PV::UsageList(baseViewElement, PV::UsageKind::partUsage); }
    }
}
