library package PartsLibrary {
    part def Bolt {
        attribute size = 8;
    }
}
