// Loaded as a standard-library document: its features never become nodes.
package PlanLibrary {
    part def LibBase {
        part libFeature : LibPart;
    }
    part def LibPart;
}
