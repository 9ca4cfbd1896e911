#include "platform/Codepage.h"
