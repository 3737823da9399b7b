#include "dropfiles/common.h"
