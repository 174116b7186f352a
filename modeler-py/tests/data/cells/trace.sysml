package Trace {
    part def Car {
        part engine {
            part piston;
        }
        part wheel;
        connection drive connect engine to wheel;
        allocation load allocate engine to wheel;
    }
    part def Multi {
        attribute many [*];
        attribute one [1];
    }
    part def MultiUse :> Multi {
        attribute :>> many = (1, 2);
        attribute both :>> many :> one = (1, 2);
    }
}
package '__plovik$probe#ns:7f3a9c2e-b41d!';
