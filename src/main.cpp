// The process entry: everything happens in run().
#include "src/lib/run.hpp"

int main() { ombrelta::run(); }
