// Hierarchical views rendered whole: trees with circular references and a
// definition used twice.
package Tree {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;

    part def Loop {
        part again : Loop;
    }
    part def Knot {
        part tie : Knot;
    }
    part def OneLoop {
        part l : Loop;
    }
    part def TwoLoops {
        part l : Loop;
        part k : Knot;
    }
    part def Pump;
    part def Station {
        part inlet : Pump;
        part outlet : Pump;
    }

    view Circular : HierarchicalTableView {
        expose OneLoop;
    }
    view Circulars : HierarchicalTableView {
        expose TwoLoops;
    }
    view Pumps : HierarchicalTableView {
        expose Station;
    }
    // The filter fails on every element that is no Station.
    view Raising : HierarchicalTableView {
        expose Station;
        filter hastype Station or 5 [kg] == 5;
    }
    view Flat : TableView {
        expose Station;
    }
}
