#include "main/app_main.hpp"

int main(int argc, char** argv) {
  return veldra_desktop::app_main(argc, argv);
}
