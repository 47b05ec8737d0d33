/*
 * Program entry point; returns whatever RunTallowmere returns.
 */
#include "ui/startup.h"

int main(int argc, char** argv) { return tallow::RunTallowmere(argc, argv); }
