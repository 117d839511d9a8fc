/*
 * Hands every argument after the program name to run_main and exits with its status.
 */
#include <string>
#include <vector>

#include "main/run.h"

int main(int argc, char** argv) { return ombry::run_main(std::vector<std::string>(argv + 1, argv + argc)); }
