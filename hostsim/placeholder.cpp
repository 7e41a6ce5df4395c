// Placeholder until the stand-in host lands.
