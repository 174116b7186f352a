// Hierarchical views whose feature trees are built and planned.
package Plan {
    private import PlovikViews::*;
    private import PlovikViews::TableViewDefinitions::*;
    private import PlanLibrary::*;

    metadata def Hidden;

    part def Wheel;
    part def Bolt;
    part def Nut;
    part def Driver;
    part def Piston;
    part def Engine {
        part piston : Piston;
    }

    // Library features, reference usages and traceability usages are no
    // top-level nodes; `Wheel` is the definition of two of them.
    part def Car :> LibBase {
        part engine : Engine;
        part wheel : Wheel;
        part spare : Wheel;
        ref part driver : Driver;
        connection link connect engine to wheel;
        allocation load allocate engine to wheel;
    }
    view CarTree : HierarchicalTableView {
        expose Car;
    }
    view CarTreeWithReferences : HierarchicalTableView {
        expose Car;
        attribute :>> includeReferenceElements = true;
    }

    // The hidden engine goes with its piston, which the filter would keep.
    part def HiddenEngine {
        @Hidden;
        part piston : Piston;
    }
    part def Rig {
        part motor : HiddenEngine;
        part bolt : Bolt;
    }
    view RigTree : HierarchicalTableView {
        expose Rig;
        filter not (@Hidden);
    }

    // Features with no single definition have no rows: the first planned
    // child of each takes its place.
    part def Kit {
        part bare {
            part one : Bolt;
            part two : Nut;
        }
        part twice : Bolt, Nut {
            part inner : Nut;
            part outer : Bolt;
        }
    }
    view KitTree : HierarchicalTableView {
        expose Kit;
    }

    // `LoopA::b` comes back on its own path below both usages of `LoopA`.
    part def LoopA {
        part b : LoopB;
    }
    part def LoopB {
        part back : LoopA;
    }
    part def Loops {
        part front : LoopA;
        part rear : LoopA;
    }
    view LoopTree : HierarchicalTableView {
        expose Loops;
    }

    // Nested features: an abstract definition's usage and a reference usage
    // are left out unless the view includes them; a connection never shows.
    abstract part def Shape;
    part def Frame {
        part shape : Shape;
        part beam : Bolt;
        ref part owner : Driver;
        connection joint connect beam to owner;
    }
    part def Bike {
        part frame : Frame;
    }
    view BikeTree : HierarchicalTableView {
        expose Bike;
    }
    view BikeTreeWide : HierarchicalTableView {
        expose Bike;
        attribute :>> includeReferenceElements = true;
        attribute :>> includeAbstractElements = true;
    }

    view TwoRoots : HierarchicalTableView {
        expose Car;
        expose Rig;
    }
    view NoRoot : HierarchicalTableView;
    package Parts;
    view PackageRoot : HierarchicalTableView {
        expose Parts;
    }
}
