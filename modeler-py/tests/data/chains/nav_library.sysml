// A library loaded as standard library: its usages never reach a column.
standard library package NavLib {
    part def Base {
        part libPart;
        attribute mass;
    }
}
