// stationctl: shows and changes which input device serves which station.
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  return station::ctl::run_stationctl(argc, argv, std::cout, std::cerr);
}
