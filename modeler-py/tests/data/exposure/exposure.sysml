// Views exposing types whose general types and features widen the exposure.
package Exposure {
    private import PlovikViews::TableViewDefinitions::*;
    private import ExposureLibrary::*;

    abstract part def Abstract;
    part def D;
    part def B :> D {
        part b1 : D;
    }
    part def C :> D;
    part def A :> B, C, Abstract, LibBase {
        part wheel : Wheel;
        ref part link : Link;
        part plain;
    }
    part def Wheel;
    part def Link;
    part def Loop1 :> Loop2;
    part def Loop2 :> Loop1;
    part def Chained {
        part hop;
    }
    ref part refThing;
    part odd;
    package Inner;

    view mixed : TableView {
        expose A;
        expose Abstract;
        expose Inner;
        expose refThing;
    }
    view loops : TableView {
        expose Loop1;
        expose Loop2;
    }
    view fromLibrary : TableView {
        expose LibHolder;
    }
    view chained : TableView {
        expose Chained;
    }
    view unreadable : TableView {
        expose odd;
    }
    view empty : TableView;
    view twin : TableView;
}
