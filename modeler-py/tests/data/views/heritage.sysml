// Heritage cycles and a type that lists nothing.
package Heritage {
    part def A :> B;
    part def B :> A;
    part def C :> A;
    part def Lone;
}
