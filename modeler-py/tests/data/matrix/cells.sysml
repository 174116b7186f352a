// Read-only matrices whose cells and notes the tests look into.
package Cells {
    private import PlovikViews::MatrixViewDefinitions::*;
    private import RequirementDerivation::*;

    package Parts {
        part a { part inner; }
        part b { part inner; }
        part;
        requirement need;
        connection ab connect a to b;
        connection again connect a to b;
        connection aa connect a to a;
        connection deep connect a.inner to b.inner;
        allocation share allocate b to a;
        #derivation connection fromNeed connect need to b;
    }
    view everything : MatrixView {
        view :>> rowView { expose Parts::*; filter not istype SysML::ConnectionUsage; }
        view :>> columnView { expose Parts::*; filter not istype SysML::ConnectionUsage; }
        view :>> cellView { expose Parts::*; attribute :>> showWeakTraceability = true; }
    }
    view nested : MatrixView {
        view :>> rowView { expose Parts::a; }
        view :>> columnView { expose Parts::b; attribute :>> verticalColumnNames = true; }
        view :>> cellView { expose Parts::deep; expose Parts::share; attribute :>> showWeakTraceability = true; attribute :>> direction = "row2col"; }
    }
    view empty : MatrixView {
        view :>> cellView { expose Parts::*; }
    }
}
