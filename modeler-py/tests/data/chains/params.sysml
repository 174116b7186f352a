// Step calls with the parameters each family accepts or refuses.
package Params {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    view Columns : TableView {
        ref heritageFan = PV::HeritageFan(baseViewElement, 2);
        ref constraintsFan = PV::RequirementConstraintsFan(baseViewElement);
        ref constraintsUsageKind = PV::RequirementConstraintsFan(baseViewElement, PV::UsageKind::partUsage);

        view heritageNone :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement); }
        view heritage3 :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, 3); }
        view heritageMinus1 :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, -1); }
        view heritage0 :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, 0); }
        view heritageMinus2 :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, -2); }
        view heritageText :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, "3"); }
        view heritageSum :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, 1 + 2); }
        view heritageFan2 :> columnViews { :>> columnFeature = heritageFan; }
        view heritageFirst :> columnViews { :>> columnFeature = PV::HeritageFirst(baseViewElement); }
        view heritageFirstDepth :> columnViews { :>> columnFeature = PV::HeritageFirst(baseViewElement, 2); }
        view ownerWithParameter :> columnViews { :>> columnFeature = PV::Owner(baseViewElement, 1); }
        view usageFirst :> columnViews { :>> columnFeature = PV::UsageFirst(baseViewElement); }
        view usagePorts :> columnViews { :>> columnFeature = PV::UsageFirst(baseViewElement, PV::UsageKind::portUsage, true); }
        view usageThree :> columnViews { :>> columnFeature = PV::UsageFirst(baseViewElement, PV::UsageKind::portUsage, true, false); }
        view usageBadKind :> columnViews { :>> columnFeature = PV::UsageList(baseViewElement, PV::NameType::name); }
        view usageBadFlag :> columnViews { :>> columnFeature = PV::UsageList(baseViewElement, PV::UsageKind::partUsage, 1); }
        view namedNoName :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement); }
        view namedOnlyName :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement, "mass"); }
        view namedEmpty :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement, "", PV::NameType::name); }
        view namedNotText :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement, 5, PV::NameType::name); }
        view namedBadType :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement, "mass", PV::UsageKind::usage); }
        view namedAll :> columnViews { :>> columnFeature = PV::NamedUsage(baseViewElement, "mass", PV::NameType::shortName, PV::UsageKind::partUsage, false); }
        view constraintsDefault :> columnViews { :>> columnFeature = constraintsFan; }
        view constraintsWrongKind :> columnViews { :>> columnFeature = constraintsUsageKind; }
        view constraintsAssumed :> columnViews { :>> columnFeature = PV::RequirementConstraintsList(baseViewElement, PV::RequirementConstraintKindPV::assumed); }
        view tagEmpty :> columnViews { :>> columnFeature = PV::MetadataUsageTag(baseViewElement, "", PV::NameType::name); }
        view tagOnlyName :> columnViews { :>> columnFeature = PV::MetadataUsageTag(baseViewElement, "Safety"); }
        view tag :> columnViews { :>> columnFeature = PV::MetadataUsageTag(baseViewElement, "Safety", PV::NameType::name); }
        view secondBad :> columnViews { :>> columnFeature = PV::HeritageFirst(PV::Owner(baseViewElement), 1); }
    }
}
