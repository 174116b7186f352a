// Attributes read as text by the shared model readers.
package Members {
    private import PlovikViews::TableViewDefinitions::*;

    enum def Colour { red; green; }
    part def Base {
        attribute inheritedTitle = "from base";
    }
    part def Holder :> Base {
        attribute title = "Hello";
        attribute colour = Colour::green;
        attribute count = 5;
        attribute empty;
        attribute broken = noSuchName;
        attribute title = "second";
    }
    view table : TableView {
        view price :> columnViews {
            attribute heading = "Price";
            attribute colour = Colour::red;
        }
    }
    part <s1> shortOnly;
    part <s2>;
}
