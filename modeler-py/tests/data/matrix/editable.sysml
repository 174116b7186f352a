// Editable matrices: the axes hold definitions, the cell view exposes the
// one type whose usages stand for them.
package Edit {
    private import PlovikViews::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    part def Engine;
    part def Wheel;
    part def Seat;
    abstract part def Frame;
    part def Car {
        part engine : Engine;
        part front : Wheel;
        part rear : Wheel;
        connection drive connect engine to front;
    }
    package Loose;

    // Library definitions are not searched for their own general types, so
    // an editable kind names EditableMatrixView itself.
    view def ConnectionEditor :> ConnectionMatrixView, EditableMatrixView;
    view def AllocationEditor :> AllocationMatrixView, EditableMatrixView;

    // Seat has no usage in Car, Wheel two.
    view Connections : ConnectionEditor {
        view :>> rowView { expose Engine; expose Seat; }
        view :>> columnView { expose Wheel; }
        view :>> cellView {
            expose Car;
            attribute :>> exposeFeaturesAndHeritage = true;
            filter hastype SysML::ConnectionUsage and not (@ RequirementDerivation::derivation);
        }
    }
    view AnyKind : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Car; }
    }
    view AbstractCellType : AllocationEditor {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Frame; }
    }
    // A usage whose definition holds it again.
    part def Loop {
        part inner : Loop;
    }
    part def Looped {
        part outer : Loop;
    }
    view Circular : EditableMatrixView {
        view :>> rowView { expose Loop; }
        view :>> columnView { expose Loop; }
        view :>> cellView { expose Looped; }
    }

    // Filters that admit no traceability at all.
    view NoConnection : ConnectionEditor {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Car; filter hastype SysML::PartUsage; }
    }
    view NoKind : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Car; filter hastype SysML::PartUsage; }
    }
    view UsageOnAxes : EditableMatrixView {
        view :>> rowView { expose Engine; expose Car::engine; }
        view :>> columnView { expose Car::front; }
        view :>> cellView { expose Car; }
    }
    view UsageInColumns : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; expose Car::front; }
        view :>> cellView { expose Car; }
    }
    view NoCellType : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { }
    }
    view TwoCellTypes : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Car; expose Engine; }
    }
    view CellNotType : EditableMatrixView {
        view :>> rowView { expose Engine; }
        view :>> columnView { expose Wheel; }
        view :>> cellView { expose Loose; }
    }
}
