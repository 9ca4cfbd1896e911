#include "platform/WindowPresence.h"
