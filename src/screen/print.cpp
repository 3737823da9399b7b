#include "screen/print.h"
