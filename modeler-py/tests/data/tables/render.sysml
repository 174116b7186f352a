// Flat table views rendered row by row.
package Render {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Kind;
    part a : Kind;
    part b : Kind;
    part c;

    // `a` is exposed twice and becomes one row.
    view Twice : TableView {
        expose a;
        expose a;
        expose b;
        view title :> columnViews;
    }
    // Columns naming the definition `Kind` where a chain or a usage kind
    // belongs: each is its own column's problem, the title keeps its value.
    view Definitions : TableView {
        expose a;
        view title :> columnViews;
        view kind :> columnViews { :>> columnFeature = Kind; }
        view usageKind :> columnViews { :>> columnFeature = PV::UsageList(baseViewElement, Kind); }
    }
    view Nothing : TableView {
        view title :> columnViews;
    }
    view Library : TableView {
        expose ScalarValues::*;
        view title :> columnViews;
    }
    // The filter fails on every element that is no Kind.
    view Raising : TableView {
        expose a;
        expose c;
        filter hastype Kind or 5 [kg] == 5;
        view title :> columnViews;
    }
    // A fan written straight into a column is that column's problem; the
    // older notations render, each with its hint.
    view Hinted : TableView {
        expose a;
        view fan :> columnViews { :>> columnFeature = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage); }
        view oldOwner :> columnViews { attribute :>> featureToRender = CT::owner; }
        view declared :> columnViews { attribute :>> featureRepresentation = ColRep::declaredName; }
    }
}
