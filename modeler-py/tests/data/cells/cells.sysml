package Cells {
    attribute def kg;
    enum def Colour { enum red; enum green; }
    attribute def Count :> ScalarValues::Integer;

    part def Base {
        doc /* Plain text ![wiring](img/wiring.png) more text */
        attribute named default = 3;
        attribute fixed = 7;
        attribute : ScalarValues::Integer default = 4;
        port p {
            doc Note /* port note */
        }
    }
    part def Derived :> Base {
        doc Spec /* first */
        doc Spec /* second */
        comment /* not documentation */
    }
    part def Values {
        attribute text = "hello";
        attribute three [1] = (1, 2, 3);
        attribute many [*] = (1, 2, 3);
        attribute broken [2..1] = (1, 2, 3);
        attribute flag : ScalarValues::Boolean = true;
        attribute colour : Colour = Colour::red;
        attribute colours : Colour [*] = (Colour::red, Colour::green);
        attribute reps : ColRep [*] = (ColRep::name, ColRep::shortName);
        attribute mixed : ScalarValues::Integer, ScalarValues::Real [*] = (1, 2);
        attribute ints : ScalarValues::Integer [*] = (1, true);
        attribute reals : ScalarValues::Real [*] = (1, 2.5);
        attribute mass = 5 [kg];
        attribute untypedInt = 4;
        attribute untypedNone;
        attribute untypedTrue = true;
        attribute counted : Count = 5;
        attribute countedText : Count = "five";
        attribute firstInteger : ScalarValues::Integer, ScalarValues::Real = 2;
        in attribute inward;
        inout attribute both;
        out attribute outward;
    }
    part def Checks {
        constraint positive {
            rep language "ocl" /* self.x > 0 */
            rep language "alf" /* x > 0; */
        }
    }
    part def MoreValues :> Values {
        attribute :>> flag;
    }
}
