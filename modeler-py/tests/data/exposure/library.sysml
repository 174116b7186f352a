// Loaded as a standard-library document: never walked into by the widening.
package ExposureLibrary {
    part def LibBase {
        part libFeature;
    }
    part def LibHolder {
        part front;
        part back;
    }
}
