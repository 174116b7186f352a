// Table views whose columns are resolved into plans.
package Columns {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    view Empty : TableView;

    view Widths : TableView {
        view w80 :> columnViews { attribute :>> columnWidth = 80; }
        view w0 :> columnViews { attribute :>> columnWidth = 0; }
        view wBig :> columnViews { attribute :>> columnWidth = 2147483648; }
        view wReal :> columnViews { attribute :>> columnWidth = 120.9; }
        view wHalf :> columnViews { attribute :>> columnWidth = 0.5; }
        view wNegative :> columnViews { attribute :>> columnWidth = -3; }
        view wText :> columnViews { attribute :>> columnWidth = "wide"; }
        view wNone :> columnViews;
    }

    view Representations : TableView {
        view byValue :> columnViews { attribute :>> featureRepresentation = ColRep::declaredName; }
        view bySubsetting :> columnViews { attribute :>> featureRepresentation :> ColRep::declaredName; }
        view byUserAttribute :> columnViews { attribute :>> featureRepresentation :> shortForm; }
        view byNothing :> columnViews { attribute :>> featureRepresentation :> plainText; }
        view inherited :> columnViews;
        view documented :> columnViews {
            attribute :>> featureRepresentation :> ColRep::specificDocumentation {
                attribute documentationName = "Rationale";
            }
        }
        attribute shortForm :> ColRep::shortName;
        attribute plainText;
    }

    view Legacy : TableView {
        view owner :> columnViews {
            attribute :>> featureToRender = CT::owner;
            :>> columnFeature = PV::Subject(baseViewElement);
            attribute :>> defaultValue = "none";
        }
        view attrValue :> columnViews { attribute :>> featureToRender = CT::attributeValue; }
        view chain :> columnViews { :>> columnFeature = PV::Owner(baseViewElement); }
        view language :> columnViews {
            attribute :>> featureToRender = CT::constraintLanguage {
                attribute :>> constraintName = "limit";
                attribute :>> constraintType = CT::constraintLanguage::ConstraintType::asserted;
            }
        }
        view inheritsBinding :> owner;
        view inheritsDefault :> columnViews {
            attribute :>> featureToRender default CT::owner;
        }
        view inheritsDefaultChild :> inheritsDefault;
    }

    view Chains : TableView {
        ref byPart = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        ref thenPort = PV::UsageFan(byPart, PV::UsageKind::portUsage);
        view one :> columnViews { :>> columnFeature = byPart; }
        view two :> columnViews { :>> columnFeature = thenPort; }
        view plain :> columnViews { :>> columnFeature = PV::Owner(baseViewElement); }
        view listNotLast :> columnViews { :>> columnFeature = PV::Owner(PV::HeritageList(baseViewElement)); }
        view htvFirst :> columnViews { :>> columnFeature = PV::UsageHTV(baseViewElement); }
        view htvSecond :> columnViews { :>> columnFeature = PV::UsageHTV(PV::Owner(baseViewElement)); }
        view badParameter :> columnViews { :>> columnFeature = PV::HeritageList(baseViewElement, 0); }
        view filtered :> columnViews {
            :>> columnFeature = PV::Owner(baseViewElement);
            attribute :>> columnFilter = "hastype PartUsage";
            attribute :>> notApplicableValue = "n/a";
        }
    }

    view Parallel : TableView {
        ref byPart = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        ref byPort = PV::UsageFan(baseViewElement, PV::UsageKind::portUsage);
        view one :> columnViews { :>> columnFeature = byPart; }
        view two :> columnViews { :>> columnFeature = byPort; }
    }

    // The library is a standard-library document, whose general types are
    // not followed: a tree column names `columnViews` as well.
    view Tree : HierarchicalTableView {
        ref byPart = PV::UsageFan(baseViewElement, PV::UsageKind::partUsage);
        view a :> columnViews { :>> columnFeature = byPart; }
        view b :> columnViews { :>> columnFeature = PV::UsageHTV(baseViewElement); }
        view tree :> hierarchicalColumn, columnViews { :>> columnFeature = PV::Owner(baseViewElement); }
        view fanningTree :> hierarchicalColumn, columnViews { :>> columnFeature = byPart; }
    }

    view TreeInherited : HierarchicalTableView {
        view x :> columnViews;
        view notAColumn;
        view :> columnViews;
    }

    view Applicability : TableView {
        view subj :> columnViews { :>> columnFeature = PV::Subject(baseViewElement); }
        view owner :> columnViews { :>> columnFeature = PV::Owner(baseViewElement); }
        view constraints :> columnViews { :>> columnFeature = PV::RequirementConstraintsList(baseViewElement); }
        view legacy :> columnViews { attribute :>> featureToRender = CT::heritage; }
    }

    part def Car {
        part wheel;
    }
    requirement def Safe;
}
