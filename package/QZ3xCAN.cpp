#include "package/QZ3xCAN.h"
