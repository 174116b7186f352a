// Cell views whose filters decide which traceabilities a matrix cell could
// receive, and cell types the cell views show or hide.
package Probe {
    private import PlovikViews::*;
    private import PlovikViews::MatrixViewDefinitions::*;

    part def System {
        part a;
    }
    abstract part def Hidden;
    part def AnonHolder {
        part;
    }

    view DerivationOnly : EditableMatrixView {
        view :>> cellView {
            expose System;
            filter @ RequirementDerivation::derivation;
        }
    }
    view Unfiltered : EditableMatrixView {
        view :>> cellView {
            expose System;
        }
    }
    view AbstractCell : EditableMatrixView {
        view :>> cellView {
            expose Hidden;
        }
    }
    view UnnamedCell : EditableMatrixView {
        view :>> cellView {
            expose AnonHolder::*;
        }
    }
}
