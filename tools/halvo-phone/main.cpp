/*
 * Passes the arguments after the program name to cli::run and exits with its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return halvo::phone::cli::run(args, std::cout, std::cerr);
}
