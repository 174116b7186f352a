// Elements each step family navigates from and to.
package Nav {
    part def A :> B, C;
    part def B :> D;
    part def C :> D;
    part def D;
    part def Loop1 :> Loop2;
    part def Loop2 :> Loop1;

    part twice : D, D;
    part once : D;

    part def Car {
        part wheel;
        view camera;
        port plug;
        attribute <mass> weight;
        attribute Mass;
        attribute massive;
    }
    part def Van :> Car {
        part seat;
        attribute mass;
    }

    requirement def Safe {
        subject car : Car;
        assume constraint warm;
        require constraint fast;
        assert constraint checked;
        requirement inner;
        constraint plain;
        require constraint slow;
    }
    requirement def Bare;
    requirement bare;

    metadata def Safety;
    metadata def Other;
    part def Tagged {
        metadata other : Nav::Safety;
        metadata Safety : Other;
    }
}

package NavUser {
    part def Derived :> NavLib::Base {
        part own;
    }
}
