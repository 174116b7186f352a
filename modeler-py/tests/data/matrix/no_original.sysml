// A derivation library whose "original" metadata is missing.
standard library package RequirementDerivation {
    metadata def <derive> DerivedRequirementMetadata;
    metadata def <derivation> DerivationMetadata;
}
