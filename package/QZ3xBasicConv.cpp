#include "package/QZ3xBasic.h"
