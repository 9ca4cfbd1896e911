// The source of the tests' precompiled header target: the header is all it builds.
