// Views whose filter conditions keep, drop or fail on their elements.
package Filters {
    private import PlovikViews::TableViewDefinitions::*;

    metadata def Tag;
    part def Kind;
    part a : Kind {
        @Tag;
    }
    part b : Kind;
    part c;
    package Scratch;

    view unfiltered : TableView {
        expose a;
        expose b;
        expose c;
    }
    view byKind : TableView {
        filter hastype Kind;
    }
    // Short-circuit: the second condition fails on every element it meets.
    view kindThenRaise : TableView {
        filter hastype Kind;
        filter 5 [kg] == 5;
    }
    // Raises only for the elements that are no Kind.
    view raisesOnOthers : TableView {
        filter hastype Kind or 5 [kg] == 5;
    }
    view unresolved : TableView {
        filter noSuchName;
    }
    view requirements : TableView {
        filter hastype SysML::RequirementUsage;
    }
    view parts : TableView {
        filter hastype SysML::PartUsage;
    }
    view : TableView {
        filter 5 [kg] == 5;
    }
}
