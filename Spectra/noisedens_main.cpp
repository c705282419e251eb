// noisedens_main.cpp - the estimator program noisedens: one run of its dialogue.
#include "noisedens.h"

int main() { return noisedens::run(); }
