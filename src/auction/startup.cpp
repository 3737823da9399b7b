#include "auction/startup.h"

namespace lotmara {

int RunStartup(int, char**) { return 0; }
void MainMenu() {}
void QuitToBbs() { for (;;) {} }

}  // namespace lotmara
