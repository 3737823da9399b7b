// Lotmara: an online-auction door for bulletin-board systems.
#include "auction/startup.h"

int main(int argc, char** argv) { return lotmara::RunStartup(argc, argv); }
