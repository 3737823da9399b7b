#include "door/prompt.h"
