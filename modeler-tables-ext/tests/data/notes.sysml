// Views whose render has something to tell: a rejected chain, a chain that
// applies to no row, the two deprecated notations, and a filter that fails.
package Notes {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    part def Wheel;
    part def Car {
        part front : Wheel;
        part rear : Wheel;
    }

    // A fan written straight into the column: the column is rejected.
    view DirectFan : TableView {
        expose Car;
        view wheels :> columnViews {
            :>> columnFeature = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        }
    }
    // The same fan bound through a named ref: a row per wheel, nothing told.
    view BoundFan : TableView {
        expose Car;
        ref wheel = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        view title :> columnViews;
        view wheels :> columnViews { :>> columnFeature = wheel; }
    }
    view Subjectless : TableView {
        expose Car;
        view subjectOf :> columnViews { :>> columnFeature = PV::Subject(baseViewElement); }
    }
    view Legacy : TableView {
        expose Car;
        view oldOwner :> columnViews { attribute :>> featureToRender = CT::owner; }
    }
    view ValueForm : TableView {
        expose Car;
        view declared :> columnViews { attribute :>> featureRepresentation = ColRep::declaredName; }
    }
    // `UsageHTV` needs the hierarchy a flat table lacks.
    view FlatHTV : TableView {
        expose Car;
        view usage :> columnViews { :>> columnFeature = PV::UsageHTV(baseViewElement); }
    }
    view Tree : HierarchicalTableView {
        expose Car;
        view usage :> columnViews { :>> columnFeature = PV::UsageHTV(baseViewElement); }
        view oldOwner :> columnViews { attribute :>> featureToRender = CT::owner; }
    }
    // No rows: nothing to write, the column still rejected.
    view EmptyFan : TableView {
        view wheels :> columnViews {
            :>> columnFeature = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        }
    }

    // The filter fails on every element that is no Kind: values skipped.
    part def Kind;
    attribute kg;
    part k : Kind;
    part plain;
    connection link connect k to plain;
    view Raising : TableView {
        expose k;
        expose plain;
        filter hastype Kind or 5 [kg] == 5;
        view title :> columnViews;
    }
    view RaisingMatrix : MatrixView {
        view :>> rowView { expose k; expose plain; filter hastype Kind or 5 [kg] == 5; }
        view :>> columnView { expose plain; }
        view :>> cellView { expose link; }
    }
}
