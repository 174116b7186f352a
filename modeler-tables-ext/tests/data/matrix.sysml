// Read-only matrix views exported as CSV through export_matrix_csv_from_model.
package M {
    private import PlovikViews::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    // One row, two columns: a connection from the row to the first column
    // and one from the second column to the row.
    package Dir {
        part r;
        part c1;
        part c2;
        connection forth connect r to c1;
        connection back connect c2 to r;
    }
    view undirected : MatrixView {
        view :>> rowView { expose Dir::r; }
        view :>> columnView { expose Dir::c1; expose Dir::c2; }
        view :>> cellView { expose Dir::*; }
    }
    view row2col : MatrixView {
        view :>> rowView { expose Dir::r; }
        view :>> columnView { expose Dir::c1; expose Dir::c2; }
        view :>> cellView { expose Dir::*; attribute :>> direction = "row2col"; }
    }
    view col2row : MatrixView {
        view :>> rowView { expose Dir::r; }
        view :>> columnView { expose Dir::c1; expose Dir::c2; }
        view :>> cellView { expose Dir::*; attribute :>> direction = "col2row"; }
    }
    view wrongCase : MatrixView {
        view :>> rowView { expose Dir::r; }
        view :>> columnView { expose Dir::c1; expose Dir::c2; }
        view :>> cellView { expose Dir::*; attribute :>> direction = "Row2Col"; }
    }

    // A connection between two part usages links their definitions.
    package Defs {
        part def Engine;
        part def Wheel;
        part e : Engine;
        part w : Wheel;
        connection drive connect e to w;
    }
    view throughDefinitions : MatrixView {
        view :>> rowView { expose Defs::Engine; }
        view :>> columnView { expose Defs::Wheel; }
        view :>> cellView { expose Defs::*; }
    }

    // A connection between features nested in the row and the column.
    package Nested {
        part a { part inner; }
        part b { part inner; }
        connection deep connect a.inner to b.inner;
    }
    view weakHidden : MatrixView {
        view :>> rowView { expose Nested::a; }
        view :>> columnView { expose Nested::b; }
        view :>> cellView { expose Nested::*; }
    }
    view weakShown : MatrixView {
        view :>> rowView { expose Nested::a; }
        view :>> columnView { expose Nested::b; }
        view :>> cellView { expose Nested::*; attribute :>> showWeakTraceability = true; }
    }

    // A connection and an allocation from a port of the row element.
    package Ports {
        part a { port p; }
        part c;
        connection viaPort connect a.p to c;
        allocation allocated allocate a.p to c;
    }
    view portsOpaque : MatrixView {
        view :>> rowView { expose Ports::a; }
        view :>> columnView { expose Ports::c; }
        view :>> cellView { expose Ports::viaPort; }
    }
    view portsTransparent : MatrixView {
        view :>> rowView { expose Ports::a; }
        view :>> columnView { expose Ports::c; }
        view :>> cellView { expose Ports::viaPort; attribute :>> portsAreTransparent = true; }
    }
    view portsAllocation : MatrixView {
        view :>> rowView { expose Ports::a; }
        view :>> columnView { expose Ports::c; }
        view :>> cellView { expose Ports::allocated; attribute :>> portsAreTransparent = true; }
    }

    // Ports declared in part definitions, connected through usages of them:
    // a transparent port stands for the usage the chain reaches it through,
    // unless its owner is on an axis itself.
    package InheritedPorts {
        part def Starter { port gear; }
        part def Motor { port flyWheel; }
        part def BigMotor :> Motor;
        part starter : Starter;
        part motor : BigMotor;
        connection crank connect starter.gear to motor.flyWheel;
    }
    view inheritedPorts : MatrixView {
        view :>> rowView { expose InheritedPorts::starter; }
        view :>> columnView { expose InheritedPorts::motor; }
        view :>> cellView { expose InheritedPorts::crank; attribute :>> portsAreTransparent = true; }
    }
    view inheritedPortsOpaque : MatrixView {
        view :>> rowView { expose InheritedPorts::starter; }
        view :>> columnView { expose InheritedPorts::motor; }
        view :>> cellView { expose InheritedPorts::crank; }
    }
    view inheritedPortOwners : MatrixView {
        view :>> rowView { expose InheritedPorts::Starter; }
        view :>> columnView { expose InheritedPorts::Motor; expose InheritedPorts::motor; }
        view :>> cellView { expose InheritedPorts::crank; attribute :>> portsAreTransparent = true; }
    }

    // Rows and columns of the same elements.
    package Same {
        part a;
        part b;
        connection ab connect a to b;
        connection aa connect a to a;
    }
    view same : MatrixView {
        view :>> rowView { expose Same::*; filter hastype SysML::PartUsage; }
        view :>> columnView { expose Same::*; filter hastype SysML::PartUsage; }
        view :>> cellView { expose Same::*; }
    }

    // Child views inherited from a specialised definition, and child views
    // that are only named like the library's.
    view def SameMatrix :> MatrixView {
        view :>> rowView { expose Same::a; }
        view :>> columnView { expose Same::b; }
        view :>> cellView { expose Same::ab; }
    }
    view inherited : SameMatrix;
    view namedOnly {
        view rowView { expose Same::a; }
        view columnView { expose Same::b; }
        view cellView { expose Same::ab; }
    }
    view noCellView {
        view rowView { expose Same::a; }
        view columnView { expose Same::b; }
    }
    view libraryRows : MatrixView {
        view :>> rowView { expose ScalarValues::*; }
        view :>> columnView { expose Same::b; }
        view :>> cellView { expose Same::ab; }
    }

    // Labels by the axis view's representation.
    package Labels {
        part <s1> both;
        part <s2>;
        part onlyName;
        part;
    }
    view byName : MatrixView {
        view :>> rowView { expose Labels::*; }
        view :>> columnView { expose Labels::both; }
        view :>> cellView { expose Same::ab; }
    }
    view byShortName : MatrixView {
        view :>> rowView { expose Labels::*; attribute :>> representation = "shortName"; }
        view :>> columnView { expose Labels::both; }
        view :>> cellView { expose Same::ab; }
    }
    view byQualifiedName : MatrixView {
        view :>> rowView { expose Labels::*; attribute :>> representation = "qualifiedName"; }
        view :>> columnView { expose Labels::both; }
        view :>> cellView { expose Same::ab; }
    }
}
