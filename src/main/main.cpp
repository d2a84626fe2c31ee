/*
 * Hands the arguments and production update setup to app_main, returning its result.
 */
#include "main/app_main.hpp"
#include "update/update_setup.hpp"

int main(int argc, char** argv) {
  return veldra_desktop::app_main(argc, argv, {veldra_desktop::production_update_setup(), {}});
}
