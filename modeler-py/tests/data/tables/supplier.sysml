// A supplier's library, loaded as an external library.
package Supplier {
    part def Pump {
        attribute rate = 5;
    }
}
