// A second view whose path text equals one of exposure.sysml.
package Exposure {
    view twin;
}
