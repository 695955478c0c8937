// The precompiled header needs a source of its own target to be built from.
